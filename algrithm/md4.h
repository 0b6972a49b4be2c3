#ifndef TOKEN_ALGRITHM_MD4_H
#define TOKEN_ALGRITHM_MD4_H
// MD4 (RFC 1320) whose final call leaves the digest in the context.
#include <stdint.h>

#include "util/export.h"

// Note the field order differs from MD5_CTX: state first, then the bit count.
typedef struct MD4_CTX {
    uint32_t state[4];   // A, B, C, D
    uint32_t count[2];   // message length in bits: low word, then high word
    uint8_t buffer[64];  // bytes of the current, not yet complete block
    uint8_t digest[16];  // set by MD4Final
} MD4_CTX;

TOKEN_C_EXPORT void MD4Init(MD4_CTX* ctx);
TOKEN_C_EXPORT void MD4Update(MD4_CTX* ctx, const unsigned char* data, unsigned int len);
// Pads and finishes; the digest is then in ctx->digest. The context is not reset.
TOKEN_C_EXPORT void MD4Final(MD4_CTX* ctx);

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(MD4_CTX) == 104, "MD4_CTX is caller-allocated: its layout is interface");
static_assert(offsetof(MD4_CTX, state) == 0, "MD4_CTX layout");
static_assert(offsetof(MD4_CTX, count) == 16, "MD4_CTX layout");
static_assert(offsetof(MD4_CTX, buffer) == 24, "MD4_CTX layout");
static_assert(offsetof(MD4_CTX, digest) == 88, "MD4_CTX layout");
#endif

#endif
