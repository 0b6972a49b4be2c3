// SHA-512 compression, portable build.
#define SHA512_BODY_NAME Sha512Portable
#define SHA512_BODY_ATTR
#include "algrithm/sha512_body.inc"
