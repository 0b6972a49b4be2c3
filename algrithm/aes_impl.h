#pragma once
// Internal: the AES code paths and the choice between them. aes::Key runs the path chosen from the
// processor's features; tests and benchmarks may force any available one.
#include <cstddef>
#include <cstdint>

#include "algrithm/impl_paths.h"

namespace aes_impl {

// An expanded key in the form its path uses. Every path but the portable one keeps the round
// keys in the byte order of FIPS 197: enc holds rounds + 1 keys, dec those of the equivalent
// inverse cipher (the encryption keys in reverse order, the inner ones through InvMixColumns).
// The portable path keeps the same keys as bit planes (16 bits a plane, eight planes to a key).
struct Schedule {
    alignas(16) uint8_t enc[15 * 16];
    alignas(16) uint8_t dec[15 * 16];
    unsigned rounds;  // 10, 12 or 14
};

// Multi-block kernels; in and out may be the same buffer (never partially overlapping).
struct Impl {
    const char* name;
    bool (*available)();
    // Expands a key of 16, 24 or 32 bytes; false for another length.
    bool (*expand)(const uint8_t* key, size_t len, Schedule& s);
    void (*ecbEnc)(const Schedule& s, const uint8_t* in, uint8_t* out, size_t blocks);
    void (*ecbDec)(const Schedule& s, const uint8_t* in, uint8_t* out, size_t blocks);
    void (*cbcEnc)(const Schedule& s, uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks);
    void (*cbcDec)(const Schedule& s, uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks);
};

// The key expansion of FIPS 197 in byte order, with the decryption keys of the equivalent inverse
// cipher: `subWord` applies the S-box to each byte of a word (each path computes it the way its
// rounds do, so that no key-dependent table look-up is made).
bool ExpandKey(uint32_t (*subWord)(uint32_t), const uint8_t* key, size_t len, Schedule& s);

// The portable path (aes_portable.cpp): the fallback, and the reference the others are checked
// against.
bool ExpandPortable(const uint8_t* key, size_t len, Schedule& s);
void EcbEncPortable(const Schedule& s, const uint8_t* in, uint8_t* out, size_t blocks);
void EcbDecPortable(const Schedule& s, const uint8_t* in, uint8_t* out, size_t blocks);
void CbcEncPortable(const Schedule& s, uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks);
void CbcDecPortable(const Schedule& s, uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks);

// The paths and the one in use; keys set before a path is forced keep the path they were set on.
ImplPaths<Impl>& Paths();

// Per-architecture path tables (defined in aes_x86.cpp / aes_arm.cpp), slowest first.
extern const Impl* const kArchImpls[];
extern const size_t kArchImplCount;

}  // namespace aes_impl
