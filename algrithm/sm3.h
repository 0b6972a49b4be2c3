#pragma once
#include <cstddef>
#include <cstdint>

#include "util/export.h"

// SM3 hash (GB/T 32905 / GM/T 0004) and HMAC-SM3 (RFC 2104). The context is caller-allocated,
// so its layout is part of the interface.
struct sm3_context {
    uint32_t total[2];         // bytes absorbed: low word, high word
    uint32_t state[8];         // chaining value V
    unsigned char buffer[64];  // bytes of an incomplete block
    unsigned char ipad[64];    // HMAC: key XOR 0x36
    unsigned char opad[64];    // HMAC: key XOR 0x5C
};
static_assert(sizeof(sm3_context) == 232, "sm3_context is interface layout");
static_assert(offsetof(sm3_context, total) == 0, "sm3_context is interface layout");
static_assert(offsetof(sm3_context, state) == 8, "sm3_context is interface layout");
static_assert(offsetof(sm3_context, buffer) == 40, "sm3_context is interface layout");
static_assert(offsetof(sm3_context, ipad) == 104, "sm3_context is interface layout");
static_assert(offsetof(sm3_context, opad) == 168, "sm3_context is interface layout");

TOKEN_C_EXPORT void sm3_starts(sm3_context* ctx);
// A length of 0 or less absorbs nothing.
TOKEN_C_EXPORT void sm3_update(sm3_context* ctx, const unsigned char* input, int ilen);
// Writes the digest; the context must be started again before further use.
TOKEN_C_EXPORT void sm3_finish(sm3_context* ctx, unsigned char output[32]);
TOKEN_C_EXPORT void sm3(const unsigned char* input, int ilen, unsigned char output[32]);
// Digest of a file: 0, or 1 when it cannot be opened (output untouched), or 2 on a read error
// (output then holds the digest of the bytes read before it).
TOKEN_C_EXPORT int sm3_file(const char* path, unsigned char output[32]);

TOKEN_C_EXPORT void sm3_hmac_starts(sm3_context* ctx, const unsigned char* key, int keylen);
TOKEN_C_EXPORT void sm3_hmac_update(sm3_context* ctx, const unsigned char* input, int ilen);
TOKEN_C_EXPORT void sm3_hmac_finish(sm3_context* ctx, unsigned char output[32]);
TOKEN_C_EXPORT void sm3_hmac(const unsigned char* key, int keylen, const unsigned char* input, int ilen,
                             unsigned char output[32]);
