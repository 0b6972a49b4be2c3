#ifndef TOKEN_ALGRITHM_SHA2_H
#define TOKEN_ALGRITHM_SHA2_H
// SHA-256, SHA-384 and SHA-512 (FIPS 180-2): binary Init/Update/Final and hex-text End/Data.
//
// libcrypto exports the same names. A program that links both and lists token-lib first has its
// own calls answered here, so Init, Update and Final answer as libcrypto's header promises: 1 when
// done, 0 when refused (a null context, null data of a length above 0, a null digest), and never
// touch more of a context than libcrypto's SHA256_CTX and SHA512_CTX hold (112 and 216 bytes).
#include <stddef.h>
#include <stdint.h>

#include "util/export.h"

#define SHA256_BLOCK_LENGTH 64
#define SHA256_DIGEST_LENGTH 32
#define SHA256_DIGEST_STRING_LENGTH (SHA256_DIGEST_LENGTH * 2 + 1)
#define SHA384_BLOCK_LENGTH 128
#define SHA384_DIGEST_LENGTH 48
#define SHA384_DIGEST_STRING_LENGTH (SHA384_DIGEST_LENGTH * 2 + 1)
#define SHA512_BLOCK_LENGTH 128
#define SHA512_DIGEST_LENGTH 64
#define SHA512_DIGEST_STRING_LENGTH (SHA512_DIGEST_LENGTH * 2 + 1)

typedef struct _SHA256_CTX {
    uint32_t state[8];
    uint64_t bitcount;  // message length in bits
    uint8_t buffer[SHA256_BLOCK_LENGTH];
} SHA256_CTX;

typedef struct _SHA512_CTX {
    uint64_t state[8];
    uint64_t bitcount[2];  // message length in bits: low word, then high word
    uint8_t buffer[SHA512_BLOCK_LENGTH];
} SHA512_CTX;

typedef SHA512_CTX SHA384_CTX;

TOKEN_C_EXPORT int SHA256_Init(SHA256_CTX* ctx);
TOKEN_C_EXPORT int SHA256_Update(SHA256_CTX* ctx, const uint8_t* data, size_t len);
TOKEN_C_EXPORT int SHA256_Final(uint8_t digest[SHA256_DIGEST_LENGTH], SHA256_CTX* ctx);
TOKEN_C_EXPORT char* SHA256_End(SHA256_CTX* ctx, char buffer[SHA256_DIGEST_STRING_LENGTH]);
TOKEN_C_EXPORT char* SHA256_Data(const uint8_t* data, size_t len, char buffer[SHA256_DIGEST_STRING_LENGTH]);
// Compresses one 64-byte block into the state (no length or buffer bookkeeping).
TOKEN_C_EXPORT void SHA256_Transform(SHA256_CTX* ctx, const uint8_t block[SHA256_BLOCK_LENGTH]);

TOKEN_C_EXPORT int SHA384_Init(SHA384_CTX* ctx);
TOKEN_C_EXPORT int SHA384_Update(SHA384_CTX* ctx, const uint8_t* data, size_t len);
TOKEN_C_EXPORT int SHA384_Final(uint8_t digest[SHA384_DIGEST_LENGTH], SHA384_CTX* ctx);
TOKEN_C_EXPORT char* SHA384_End(SHA384_CTX* ctx, char buffer[SHA384_DIGEST_STRING_LENGTH]);
TOKEN_C_EXPORT char* SHA384_Data(const uint8_t* data, size_t len, char buffer[SHA384_DIGEST_STRING_LENGTH]);

TOKEN_C_EXPORT int SHA512_Init(SHA512_CTX* ctx);
TOKEN_C_EXPORT int SHA512_Update(SHA512_CTX* ctx, const uint8_t* data, size_t len);
TOKEN_C_EXPORT int SHA512_Final(uint8_t digest[SHA512_DIGEST_LENGTH], SHA512_CTX* ctx);
TOKEN_C_EXPORT char* SHA512_End(SHA512_CTX* ctx, char buffer[SHA512_DIGEST_STRING_LENGTH]);
TOKEN_C_EXPORT char* SHA512_Data(const uint8_t* data, size_t len, char buffer[SHA512_DIGEST_STRING_LENGTH]);
// Compresses one 128-byte block into the state (no length or buffer bookkeeping).
TOKEN_C_EXPORT void SHA512_Transform(SHA512_CTX* ctx, const uint8_t block[SHA512_BLOCK_LENGTH]);
// Padding and final compression shared by SHA-384 and SHA-512; the digest is then the state.
TOKEN_C_EXPORT void SHA512_Last(SHA512_CTX* ctx);

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(SHA256_CTX) == 104, "SHA256_CTX is caller-allocated: its layout is interface");
static_assert(offsetof(SHA256_CTX, state) == 0, "SHA256_CTX layout");
static_assert(offsetof(SHA256_CTX, bitcount) == 32, "SHA256_CTX layout");
static_assert(offsetof(SHA256_CTX, buffer) == 40, "SHA256_CTX layout");
static_assert(sizeof(SHA512_CTX) == 208, "SHA512_CTX is caller-allocated: its layout is interface");
static_assert(offsetof(SHA512_CTX, state) == 0, "SHA512_CTX layout");
static_assert(offsetof(SHA512_CTX, bitcount) == 64, "SHA512_CTX layout");
static_assert(offsetof(SHA512_CTX, buffer) == 80, "SHA512_CTX layout");
#endif

#endif
