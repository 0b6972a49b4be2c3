#pragma once
// Run-time choice of the code path behind the big-number arithmetic of the RSA operations.
//
// Three paths: "portable" (C++ on 64-bit limbs, with kernels unrolled for the prime sizes of
// RSA-1024 and RSA-2048), "adx" (the same, with the products of 1024-bit numbers in assembly on
// mulx/adcx/adox; x86-64 with BMI2 and ADX) and "ifma" (AVX-512 IFMA, x86-64 only: the two halves
// of a private operation side by side, and the public operation; its other products as on "adx"
// where the processor has it). The fastest path the processor offers is used unless a test or benchmark forces another.
// Every path gives the same results; only the time differs.
namespace mont {

enum class Path { Portable, Adx, Ifma };

const char* PathName(Path p);  // "portable", "adx" or "ifma"

// The path in use.
Path ActivePath();
// Test and benchmark hook: use this path from now on. False (and no change) when the processor
// cannot run it.
bool ForcePath(Path p);
// Back to the automatic choice.
void ResetPath();

}  // namespace mont
