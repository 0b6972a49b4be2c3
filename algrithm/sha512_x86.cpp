// SHA-512 compression built for BMI2, whose rorx rotates without overwriting its source and
// so saves a copy for each of the six rotations of a round.
#include "algrithm/hash_blocks.h"
#if defined(TOKEN_HASH_X86)
#define SHA512_BODY_NAME Sha512X86Bmi2
#define SHA512_BODY_ATTR __attribute__((target("bmi2")))
#include "algrithm/sha512_body.inc"
#endif
