#pragma once
// Internal: the instruction-set extensions of the processor that the cryptographic code paths
// can use, read once with CPUID (and XGETBV for the register state the OS saves).
namespace cpu_features {

struct X86 {
    bool ssse3 = false;
    bool sse41 = false;
    bool sha = false;  // SHA-1/SHA-256 extensions
    bool aes = false;
    bool avx = false;
    bool avx2 = false;
    bool bmi1 = false;
    bool bmi2 = false;
    bool adx = false;  // adcx/adox: additions on two separate carry flags
    bool gfni = false;
    bool vaes = false;
    bool avx512f = false;
    bool avx512bw = false;
    bool avx512vl = false;
    bool avx512ifma = false;  // 52-bit multiply-add
};

// All false on other processor families.
const X86& Get();

}  // namespace cpu_features
