/*
 * Detects the processor's extensions and caches them in function-local statics. On x86 the flags
 * come from CPUID leaves 1 and 7 plus XGETBV, and on AArch64 Linux from the auxiliary vector's
 * hardware capabilities; elsewhere every flag stays false. WithholdX86 stores two bit masks that
 * DetectX86 clears from the CPUID registers before reading them, then overwrites the cached x86
 * result with a fresh detection. The Arm64 result is const and is detected once.
 */
#include "algrithm/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#if defined(__aarch64__) && defined(__linux__)
#include <sys/auxv.h>
#endif

namespace cpu_features {
namespace {

// Bits withheld by WithholdX86, in its layout.
unsigned long long g_withheld1 = 0, g_withheld7 = 0;

X86 DetectX86() {
    X86 f;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    // If leaf 1 is unavailable, every flag stays false, the leaf-7 ones included.
    if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
    // The mask's high half lines up with ECX, so setting bit 57 of leaf1 (ECX bit 25) hides AES.
    c &= ~static_cast<unsigned>(g_withheld1 >> 32);
    f.ssse3 = (c >> 9) & 1;
    f.sse41 = (c >> 19) & 1;
    f.aes = (c >> 25) & 1;
    const bool osxsave = (c >> 27) & 1;
    const bool avxBit = (c >> 28) & 1;
    unsigned xcr0 = 0;
    // XGETBV runs only when OSXSAVE is set; otherwise xcr0 stays 0, and every AVX and AVX-512 flag
    // comes out false.
    if (osxsave) {
        unsigned hi;
        __asm__("xgetbv" : "=a"(xcr0), "=d"(hi) : "c"(0));
    }
    // The OS must save the vector registers: XMM and YMM state, and for AVX-512 also the
    // opmask and upper ZMM state.
    const bool ymmSaved = (xcr0 & 0x6) == 0x6;
    const bool zmmSaved = ymmSaved && (xcr0 & 0xe0) == 0xe0;
    f.avx = avxBit && ymmSaved;
    unsigned maxLeaf = __get_cpuid_max(0, nullptr);
    if (maxLeaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        b &= ~static_cast<unsigned>(g_withheld7);
        c &= ~static_cast<unsigned>(g_withheld7 >> 32);
        // AVX2, the AVX-512 flags and VAES also depend on the OS-saved register state checked
        // above, while BMI1, BMI2, ADX, SHA and GFNI do not.
        f.avx2 = f.avx && ((b >> 5) & 1);
        f.bmi1 = (b >> 3) & 1;
        f.bmi2 = (b >> 8) & 1;
        f.adx = (b >> 19) & 1;
        f.sha = (b >> 29) & 1;
        f.avx512f = zmmSaved && ((b >> 16) & 1);
        f.avx512bw = f.avx512f && ((b >> 30) & 1);
        f.avx512vl = f.avx512f && ((b >> 31) & 1);
        f.avx512ifma = f.avx512f && ((b >> 21) & 1);
        f.gfni = (c >> 8) & 1;
        f.vaes = f.avx && ((c >> 9) & 1);
    }
#endif
    return f;
}

Arm64 DetectArm64() {
    Arm64 f;
#if defined(__aarch64__) && defined(__linux__)
    // The bits of AT_HWCAP (the kernel's asm/hwcap.h), which older C libraries do not all name.
    constexpr unsigned long kAes = 1UL << 3, kSha1 = 1UL << 5, kSha2 = 1UL << 6, kSm3 = 1UL << 18, kSm4 = 1UL << 19,
                            kSha512 = 1UL << 21;
    const unsigned long hw = getauxval(AT_HWCAP);
    f.aes = (hw & kAes) != 0;
    f.sha1 = (hw & kSha1) != 0;
    f.sha2 = (hw & kSha2) != 0;
    f.sha512 = (hw & kSha512) != 0;
    f.sm3 = (hw & kSm3) != 0;
    f.sm4 = (hw & kSm4) != 0;
#endif
    return f;
}

// The cache is non-const so that WithholdX86 can replace it in place; the reference that
// X86Features returns stays valid and sees the new flags.
X86& DetectedX86() {
    static X86 features = DetectX86();
    return features;
}

}  // namespace

const X86& X86Features() { return DetectedX86(); }

const Arm64& Arm64Features() {
    static const Arm64 features = DetectArm64();
    return features;
}

void WithholdX86(unsigned long long leaf1, unsigned long long leaf7) {
    g_withheld1 = leaf1;
    g_withheld7 = leaf7;
    DetectedX86() = DetectX86();
}

}  // namespace cpu_features
