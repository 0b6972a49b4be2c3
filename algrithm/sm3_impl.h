#pragma once
// Internal: the SM3 compression code paths and the choice between them. The exported functions
// run the path chosen from the processor's features; tests and benchmarks may force any one.
#include <cstddef>
#include <cstdint>

#include "algrithm/impl_paths.h"

namespace sm3_impl {

struct Impl {
    const char* name;
    bool (*available)();
    // Compresses `blocks` consecutive 64-byte blocks into the chaining value.
    void (*compress)(uint32_t state[8], const uint8_t* data, size_t blocks);
};

void CompressPortable(uint32_t state[8], const uint8_t* data, size_t blocks);

// The paths and the one in use.
ImplPaths<Impl>& Paths();

// Per-architecture path tables (defined in sm3_x86.cpp / sm3_arm.cpp), slowest first.
extern const Impl* const kArchImpls[];
extern const size_t kArchImplCount;

}  // namespace sm3_impl
