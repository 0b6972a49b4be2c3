#pragma once
// Block functions of every code path (internal to the digest sources and their dispatch).
#include <cstddef>
#include <cstdint>

namespace hashpath {
namespace impl {

void Sha1Portable(uint32_t* state, const uint8_t* blocks, size_t count);
void Sha256Portable(uint32_t* state, const uint8_t* blocks, size_t count);
void Sha512Portable(uint64_t* state, const uint8_t* blocks, size_t count);
void Md5Portable(uint32_t* state, const uint8_t* blocks, size_t count);

#if defined(__x86_64__) || defined(__i386__)
#define TOKEN_HASH_X86 1
void Sha1X86Sha(uint32_t* state, const uint8_t* blocks, size_t count);
void Sha256X86Sha(uint32_t* state, const uint8_t* blocks, size_t count);
void Sha256X86Avx2(uint32_t* state, const uint8_t* blocks, size_t count);
void Sha256X86Ssse3(uint32_t* state, const uint8_t* blocks, size_t count);
void Sha256X86Avx(uint32_t* state, const uint8_t* blocks, size_t count);
void Sha512X86Bmi2(uint64_t* state, const uint8_t* blocks, size_t count);
void Sha512X86Avx2(uint64_t* state, const uint8_t* blocks, size_t count);
void Sha512X86Avx512(uint64_t* state, const uint8_t* blocks, size_t count);
#endif

// The ARMv8 cryptography-extension paths need a compiler whose arm_neon.h offers the SHA
// intrinsics to a function built for "+crypto" (GCC), or a build for a processor that has them.
#if defined(__aarch64__) && \
    (defined(__ARM_FEATURE_CRYPTO) || defined(__ARM_FEATURE_SHA2) || (defined(__GNUC__) && !defined(__clang__)))
#define TOKEN_HASH_ARM64 1
void Sha1ArmCe(uint32_t* state, const uint8_t* blocks, size_t count);
void Sha256ArmCe(uint32_t* state, const uint8_t* blocks, size_t count);
void Sha512ArmCe(uint64_t* state, const uint8_t* blocks, size_t count);
#endif

}  // namespace impl
}  // namespace hashpath
