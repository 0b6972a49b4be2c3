#pragma once
// Internal: the instruction-set extensions of the processor that the cryptographic code paths
// can use, each family read once, here and nowhere else: x86 with CPUID (and XGETBV for the
// register state the OS saves), ARMv8 from the hardware capabilities Linux reports.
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

struct Arm64 {
    bool aes = false;  // the cryptography extensions: AESE/AESD/AESMC/AESIMC
    bool sha1 = false;
    bool sha2 = false;    // SHA-256
    bool sha512 = false;  // ARMv8.2
    bool sm3 = false;
    bool sm4 = false;
};

// All false on other processor families.
const X86& X86Features();
const Arm64& Arm64Features();

// Benchmarks and tests that emulate a processor with fewer extensions withhold some from then on,
// named by their CPUID bits as OpenSSL's OPENSSL_ia32cap names them: `leaf1` is leaf 1's EDX in
// its low half and ECX in its high half, `leaf7` leaf 7's EBX in its low half and ECX in its high
// half; a set bit withholds that feature. Zero for both restores what the processor offers. The
// library never calls it. The code paths chosen before stay until their tables reconsider
// (ImplPaths::Reconsider); call it while no other thread uses the cryptographic code.
void WithholdX86(unsigned long long leaf1, unsigned long long leaf7);

}  // namespace cpu_features
