#pragma once
// The code paths of the big-number arithmetic behind the RSA operations (impl_paths.h).
//
// Four paths: "portable" (C++ on 64-bit limbs, with kernels unrolled for the prime sizes of
// RSA-1024 and RSA-2048), "avx2" (the portable products, with the two halves of a private
// operation on the AVX2 unit where the primes are larger than 512 bits, for x86-64 processors
// without BMI2 and ADX: at 512 bits the portable products are the faster), "adx" (the portable
// path, with the products of 512-bit and 1024-bit numbers in assembly on mulx/adcx/adox; x86-64
// with BMI2 and ADX) and "ifma" (AVX-512 IFMA, x86-64 only: the two halves of a private operation
// side by side, and the public operation; its other products as on "adx" where the processor has
// it). The fastest path the processor offers is used unless a test or benchmark forces another.
// Every path gives the same results; only the time differs.
#include <cstddef>

#include "algrithm/impl_paths.h"

namespace mont {

struct Kernel;

struct Path {
    const char* name;  // "portable", "avx2", "adx" or "ifma"
    bool (*available)();
    // The products and the secret exponentiation of this path for moduli of n limbs.
    const Kernel& (*kernel)(size_t n);
    // Whether the two halves of a private operation and the public operation run on the IFMA unit.
    bool ifma;
    // The two halves of a private operation run on the AVX2 unit when the larger prime has at
    // least this many limbs; 0: never.
    size_t avx2FromLimbs;
};

// The paths and the one in use.
ImplPaths<Path>& Paths();

}  // namespace mont
