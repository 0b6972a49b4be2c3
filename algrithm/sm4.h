#pragma once
#include <cstddef>
#include <cstdint>

#include "util/export.h"

// SM4 block cipher (GB/T 32907 / GM/T 0002): 128-bit block, 128-bit key, 32 rounds.
// The context is caller-allocated, so its layout is part of the interface.

#define SM4_ENCRYPT 1
#define SM4_DECRYPT 0

struct sm4_context {
    int32_t mode;     // SM4_ENCRYPT or SM4_DECRYPT, written by the key schedules
    uint32_t sk[32];  // round keys, reversed for decryption
};
static_assert(sizeof(sm4_context) == 132, "sm4_context is interface layout");
static_assert(offsetof(sm4_context, mode) == 0, "sm4_context is interface layout");
static_assert(offsetof(sm4_context, sk) == 4, "sm4_context is interface layout");

TOKEN_C_EXPORT void sm4_setkey_enc(sm4_context* ctx, const unsigned char key[16]);
TOKEN_C_EXPORT void sm4_setkey_dec(sm4_context* ctx, const unsigned char key[16]);
// ECB over ceil(length / 16) blocks (a partial last block is read and written whole); the
// direction is that of the key schedule, the mode argument is not used.
TOKEN_C_EXPORT void sm4_crypt_ecb(sm4_context* ctx, int mode, int length, const unsigned char* input,
                                  unsigned char* output);
// CBC over ceil(length / 16) blocks: mode SM4_ENCRYPT enciphers, any other value deciphers.
// The IV is updated to the last ciphertext block so that calls continue one chain.
TOKEN_C_EXPORT void sm4_crypt_cbc(sm4_context* ctx, int mode, int length, unsigned char iv[16],
                                  const unsigned char* input, unsigned char* output);
