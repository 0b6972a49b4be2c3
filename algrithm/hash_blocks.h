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
void Sha512X86Bmi2(uint64_t* state, const uint8_t* blocks, size_t count);
#endif

#if defined(__aarch64__)
#define TOKEN_HASH_ARM64 1
void Sha1ArmCe(uint32_t* state, const uint8_t* blocks, size_t count);
void Sha256ArmCe(uint32_t* state, const uint8_t* blocks, size_t count);
#endif

}  // namespace impl
}  // namespace hashpath
