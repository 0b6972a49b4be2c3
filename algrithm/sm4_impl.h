#pragma once
// Internal: the SM4 code paths and the choice between them. The exported functions run the
// path chosen from the processor's features; tests and benchmarks may force any available one.
#include <cstddef>
#include <cstdint>

#include "algrithm/impl_paths.h"

namespace sm4_impl {

// Multi-block kernels. rk holds the 32 round keys in the order they are applied.
// in and out may be the same buffer (never partially overlapping).
struct Impl {
    const char* name;
    bool (*available)();
    // The S-box on each byte of a word, for the key schedule.
    uint32_t (*tau)(uint32_t x);
    void (*ecb)(const uint32_t rk[32], const uint8_t* in, uint8_t* out, size_t blocks);
    void (*cbc_dec)(const uint32_t rk[32], uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks);
    void (*cbc_enc)(const uint32_t rk[32], uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks);
};

// The key schedule with the given S-box function (every path applies the S-box without table
// look-ups, so that no key-dependent memory access is made).
void ExpandKey(uint32_t (*tau)(uint32_t), const uint8_t key[16], uint32_t rk[32]);

// The portable path (sm4_portable.cpp, bit-sliced): the fallback, and the reference the other
// paths are checked against.
uint32_t TauPortable(uint32_t x);
void EcbPortable(const uint32_t rk[32], const uint8_t* in, uint8_t* out, size_t blocks);
void CbcEncPortable(const uint32_t rk[32], uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks);
void CbcDecPortable(const uint32_t rk[32], uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks);

// CBC decryption over an ECB kernel that handles `chunk` blocks at a time well.
void CbcDecWithEcb(void (*ecb)(const uint32_t*, const uint8_t*, uint8_t*, size_t), size_t chunk, const uint32_t rk[32],
                   uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks);

// The paths and the one in use.
ImplPaths<Impl>& Paths();

// Per-architecture path tables (defined in sm4_x86.cpp / sm4_arm.cpp), slowest first.
extern const Impl* const kArchImpls[];
extern const size_t kArchImplCount;

}  // namespace sm4_impl
