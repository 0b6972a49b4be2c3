#ifndef TOKEN_ALGRITHM_MD5_H
#define TOKEN_ALGRITHM_MD5_H
// MD5 (RFC 1321) whose final call leaves the digest in the context, and HMAC-MD5 (RFC 2104).
#include <stdint.h>

#include "util/export.h"

typedef struct MD5_CTX {
    uint32_t count[2];   // message length in bits: low word, then high word
    uint32_t state[4];   // A, B, C, D
    uint8_t buffer[64];  // bytes of the current, not yet complete block
    uint8_t digest[16];  // set by MD5Final
} MD5_CTX;

typedef struct HMAC_MD5_CTX {
    MD5_CTX inner;     // inner hash, started with the key XOR 0x36
    uint8_t opad[64];  // the key XOR 0x5C
} HMAC_MD5_CTX;

TOKEN_C_EXPORT void MD5Init(MD5_CTX* ctx);
TOKEN_C_EXPORT void MD5Update(MD5_CTX* ctx, const unsigned char* data, unsigned int len);
// Pads and finishes; the digest is then in ctx->digest. The context is not reset.
TOKEN_C_EXPORT void MD5Final(MD5_CTX* ctx);

// A key longer than 64 bytes is replaced by its MD5.
TOKEN_C_EXPORT void HMACMD5Init(HMAC_MD5_CTX* ctx, const unsigned char* key, unsigned int keyLen);
TOKEN_C_EXPORT void HMACMD5Update(HMAC_MD5_CTX* ctx, const unsigned char* data, unsigned int len);
TOKEN_C_EXPORT void HMACMD5Final(HMAC_MD5_CTX* ctx, unsigned char out[16]);

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(MD5_CTX) == 104, "MD5_CTX is caller-allocated: its layout is interface");
static_assert(offsetof(MD5_CTX, count) == 0, "MD5_CTX layout");
static_assert(offsetof(MD5_CTX, state) == 8, "MD5_CTX layout");
static_assert(offsetof(MD5_CTX, buffer) == 24, "MD5_CTX layout");
static_assert(offsetof(MD5_CTX, digest) == 88, "MD5_CTX layout");
static_assert(sizeof(HMAC_MD5_CTX) == 168, "HMAC_MD5_CTX is caller-allocated: its layout is interface");
static_assert(offsetof(HMAC_MD5_CTX, inner) == 0, "HMAC_MD5_CTX layout");
static_assert(offsetof(HMAC_MD5_CTX, opad) == 104, "HMAC_MD5_CTX layout");
#endif

#endif
