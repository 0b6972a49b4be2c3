#pragma once
// Run-time choice of the block functions behind SHA-1, SHA-256, SHA-512 and MD5.
//
// Each digest has its code paths (impl_paths.h): portable C first, then the paths that need
// processor features. The first use picks the fastest path the processor offers that passes the
// self-test; every path produces the same state from the same input, so the exported functions
// behave identically whichever runs. Tests force each path in turn to run the same vectors
// through all of them.
#include <cstddef>
#include <cstdint>

#include "algrithm/impl_paths.h"

namespace hashpath {

// One code path of a digest's block function over `Word`-sized state words.
template <typename Word>
struct BlockPath {
    const char* name;
    bool (*available)();
    // Compresses `count` consecutive blocks into the chaining state.
    void (*blocks)(Word* state, const uint8_t* blocks, size_t count);
};
using Block32Path = BlockPath<uint32_t>;
using Block64Path = BlockPath<uint64_t>;

// Compress `count` consecutive 64-byte (SHA-512: 128-byte) blocks into the chaining state.
void Sha1Blocks(uint32_t state[5], const uint8_t* blocks, size_t count);
void Sha256Blocks(uint32_t state[8], const uint8_t* blocks, size_t count);
void Sha512Blocks(uint64_t state[8], const uint8_t* blocks, size_t count);
void Md5Blocks(uint32_t state[4], const uint8_t* blocks, size_t count);

// The paths of each digest and the one in use.
ImplPaths<Block32Path>& Sha1Paths();
ImplPaths<Block32Path>& Sha256Paths();
ImplPaths<Block64Path>& Sha512Paths();
ImplPaths<Block32Path>& Md5Paths();

}  // namespace hashpath
