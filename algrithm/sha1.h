#ifndef TOKEN_ALGRITHM_SHA1_H
#define TOKEN_ALGRITHM_SHA1_H
// SHA-1 (FIPS 180-1) over a caller-owned context.
#include <stdint.h>

#include "util/export.h"

typedef struct tagSHA_CTX {
    uint32_t finishFlag;     // room for a caller's finish flag; never touched here
    uint8_t digestCopy[20];  // room for a caller's copy of the digest; never touched here
    uint32_t H[5];           // chaining words H0..H4
    uint32_t lengthHigh;     // message length in bytes, high 32 bits
    uint32_t lengthLow;      // message length in bytes, low 32 bits
    uint8_t buffer[64];      // bytes of the current, not yet complete block
} tagSHA_CTX;

// Sets H0..H4 to the initial values and the length to 0.
TOKEN_C_EXPORT void A_SHAInit(tagSHA_CTX* ctx);
// Absorbs len bytes; whole blocks are compressed where they lie.
TOKEN_C_EXPORT void A_SHAUpdate(tagSHA_CTX* ctx, const unsigned char* data, unsigned int len);
// Pads and finishes; the 20 bytes of out, in memory order, are the digest. The context is then
// initialised again and can hash the next message at once.
TOKEN_C_EXPORT void A_SHAFinal(tagSHA_CTX* ctx, unsigned int out[5]);

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(tagSHA_CTX) == 116, "tagSHA_CTX is caller-allocated: its layout is interface");
static_assert(offsetof(tagSHA_CTX, finishFlag) == 0, "tagSHA_CTX layout");
static_assert(offsetof(tagSHA_CTX, digestCopy) == 4, "tagSHA_CTX layout");
static_assert(offsetof(tagSHA_CTX, H) == 24, "tagSHA_CTX layout");
static_assert(offsetof(tagSHA_CTX, lengthHigh) == 44, "tagSHA_CTX layout");
static_assert(offsetof(tagSHA_CTX, lengthLow) == 48, "tagSHA_CTX layout");
static_assert(offsetof(tagSHA_CTX, buffer) == 52, "tagSHA_CTX layout");
#endif

#endif
