// MD5 compression built for BMI2 (andn for the negated terms, rorx for the rotations).
#include "algrithm/hash_blocks.h"
#if defined(TOKEN_HASH_X86)
#define MD5_BODY_NAME Md5X86Bmi2
#define MD5_BODY_ATTR __attribute__((target("bmi,bmi2")))
#include "algrithm/md5_body.inc"
#endif
