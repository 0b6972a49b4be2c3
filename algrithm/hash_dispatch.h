#pragma once
// Run-time choice of the block functions behind SHA-1, SHA-256, SHA-512 and MD5.
//
// Each digest has a list of code paths (portable C first, then the paths that need processor
// features). The first use picks the fastest path the processor offers; every path produces the
// same state from the same input, so the exported functions behave identically whichever runs.
// Tests force each available path in turn to run the same vectors through all of them.
#include <cstddef>
#include <cstdint>

namespace hashpath {

using Block32Fn = void (*)(uint32_t* state, const uint8_t* blocks, size_t count);
using Block64Fn = void (*)(uint64_t* state, const uint8_t* blocks, size_t count);

enum class Digest { Sha1, Sha256, Sha512, Md5 };

// Compress `count` consecutive 64-byte (SHA-512: 128-byte) blocks into the chaining state.
void Sha1Blocks(uint32_t state[5], const uint8_t* blocks, size_t count);
void Sha256Blocks(uint32_t state[8], const uint8_t* blocks, size_t count);
void Sha512Blocks(uint64_t state[8], const uint8_t* blocks, size_t count);
void Md5Blocks(uint32_t state[4], const uint8_t* blocks, size_t count);

// Names of the paths this processor can run for a digest, portable first.
struct PathList {
    const char* names[4];
    size_t count;
};
PathList AvailablePaths(Digest d);
// Name of the path in use (choosing it if nothing has been used yet).
const char* ActivePath(Digest d);
// Test hook: use the named path from now on. False (and no change) if it is unknown or the
// processor cannot run it. Not for use while other threads hash.
bool ForcePath(Digest d, const char* name);
// Back to the automatic choice.
void ResetPaths();

// Processor features the paths depend on (detected once).
struct CpuFeatures {
    bool x86Sha = false;     // SHA-1/SHA-256 extensions
    bool x86Sse41 = false;   // needed beside them (blend, extract)
    bool x86Ssse3 = false;   // byte shuffles
    bool x86Bmi2 = false;    // rorx: three-operand rotates
    bool x86Avx2 = false;    // with OS support for the ymm state
    bool x86Avx512 = false;  // F and VL, with OS support for the zmm state
    bool armSha1 = false;    // ARMv8 cryptography extensions
    bool armSha2 = false;
    bool armSha512 = false;  // ARMv8.2 SHA512 instructions
};
const CpuFeatures& Cpu();

}  // namespace hashpath
