#pragma once
#include <cstddef>
#include <cstdint>

// The RSA public operation x^e mod n on the Montgomery arithmetic of MontMath.h, on the IFMA unit
// where the code path in use is "ifma" (MontPath.h), on big-endian numbers. The values are public:
// it may branch on them.
struct RsaPublicKey {
    const uint8_t* n;
    size_t nLen;
    const uint8_t* e;
    size_t eLen;
};

// Results in LibTomCrypt's numbering, as its rsa_exptmod gives them:
//   CRYPT_NOP              a modulus the Montgomery arithmetic does not take (even, below 3, or
//                          above 2048 bits): nothing is done, the caller takes the general path
//   CRYPT_PK_INVALID_SIZE  an input not below n
//   CRYPT_BUFFER_OVERFLOW  a result with more significant bytes than outLen
//   CRYPT_OK               the result right-aligned in the outLen bytes at out
// An exponent of 0 gives 1. On failure nothing is written.
int RsaPublicOp(const RsaPublicKey& key, const uint8_t* in, size_t inLen, uint8_t* out, size_t outLen);

// The products the public operation with the modulus n (big-endian) runs on the code path in use:
// "portable", "adx" or "ifma", or null when n takes the general path (LibTomMath). Tests and
// benchmarks show with it that the path they force is the one the operation runs.
const char* RsaPublicKernelName(const uint8_t* n, size_t nLen);
