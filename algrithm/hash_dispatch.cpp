/*
 * Routes the SHA-1, SHA-256, SHA-512 and MD5 block functions to an implementation held in one
 * ImplPaths table per algorithm. Each table gets a portable path, the candidate paths compiled for
 * this architecture, and a check that compares a candidate's output with the portable code. The
 * Blocks functions call whichever path the table's Active() returns, and the Paths accessors
 * expose the tables themselves. The candidates' availability tests read cpu_features, and MD5 has
 * no candidates, only the portable path.
 */
#include "algrithm/hash_dispatch.h"

#include <cstring>

#include "algrithm/cpu_features.h"
#include "algrithm/hash_blocks.h"

namespace hashpath {
namespace {

// A path joins only when it gives the portable code's chaining value over one block and over a
// run long enough for every kernel width (the SHA-512 vector paths take two blocks at a time and
// a last odd one alone).
template <typename Word, void (*Portable)(Word*, const uint8_t*, size_t)>
bool AgreesWithPortable(const BlockPath<Word>& path) {
    // Five 128-byte blocks cover SHA-512; the algorithms with 64-byte blocks read only the first
    // 64 or 320 bytes.
    uint8_t data[128 * 5];
    for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(i * 13 + 5);
    for (size_t count : {1, 5}) {
        Word want[8], got[8];
        // Both runs start from the same non-zero chaining value, one multiple of a constant per
        // word truncated to Word, so a path that mishandles the incoming state fails the
        // comparison.
        for (size_t i = 0; i < 8; ++i) want[i] = got[i] = static_cast<Word>(0x0123456789abcdefull * (i + 1));
        Portable(want, data, count);
        path.blocks(got, data, count);
        if (std::memcmp(want, got, sizeof want) != 0) return false;
    }
    return true;
}

// This is the availability test of the portable paths, which are offered on any processor.
bool Always() { return true; }

const Block32Path kSha1Portable = {"portable", Always, impl::Sha1Portable};
const Block32Path kSha256Portable = {"portable", Always, impl::Sha256Portable};
const Block64Path kSha512Portable = {"portable", Always, impl::Sha512Portable};
const Block32Path kMd5Portable = {"portable", Always, impl::Md5Portable};

// The paths of each processor family, slowest first.
#if defined(TOKEN_HASH_X86)
bool HasX86Sha() {
    const cpu_features::X86& f = cpu_features::X86Features();
    // The x86 SHA paths are offered only when SSE4.1 and SSSE3 are reported along with SHA.
    return f.sha && f.sse41 && f.ssse3;
}
bool HasSsse3() { return cpu_features::X86Features().ssse3; }
bool HasAvx() { return cpu_features::X86Features().avx && HasSsse3(); }
bool HasBmi2() { return cpu_features::X86Features().bmi2; }
bool HasAvx2Bmi2() { return cpu_features::X86Features().avx2 && HasBmi2(); }
bool HasAvx512Bmi2() {
    const cpu_features::X86& f = cpu_features::X86Features();
    // AVX-512 paths also require the AVX2 and BMI2 conditions, so withholding either disables
    // them.
    return HasAvx2Bmi2() && f.avx512f && f.avx512vl;
}

const Block32Path kSha1X86Sha = {"x86-sha", HasX86Sha, impl::Sha1X86Sha};
const Block32Path kSha256X86Sha = {"x86-sha", HasX86Sha, impl::Sha256X86Sha};
const Block32Path kSha256Ssse3 = {"x86-ssse3", HasSsse3, impl::Sha256X86Ssse3};
const Block32Path kSha256Avx = {"x86-avx", HasAvx, impl::Sha256X86Avx};
const Block32Path kSha256Avx2 = {"x86-avx2", HasAvx2Bmi2, impl::Sha256X86Avx2};
const Block64Path kSha512Bmi2 = {"x86-bmi2", HasBmi2, impl::Sha512X86Bmi2};
const Block64Path kSha512Avx2 = {"x86-avx2", HasAvx2Bmi2, impl::Sha512X86Avx2};
const Block64Path kSha512Avx512 = {"x86-avx512", HasAvx512Bmi2, impl::Sha512X86Avx512};

const Block32Path* const kSha1Arch[] = {&kSha1X86Sha};
const Block32Path* const kSha256Arch[] = {&kSha256Ssse3, &kSha256Avx, &kSha256Avx2, &kSha256X86Sha};
const Block64Path* const kSha512Arch[] = {&kSha512Bmi2, &kSha512Avx2, &kSha512Avx512};
// The counts are passed separately from the arrays because the arrays of a family with no
// candidates hold one nullptr to stay legal arrays, with a count of 0.
const size_t kSha1ArchCount = 1, kSha256ArchCount = 4, kSha512ArchCount = 3;
#elif defined(TOKEN_HASH_ARM64)
bool HasArmSha1() { return cpu_features::Arm64Features().sha1; }
bool HasArmSha2() { return cpu_features::Arm64Features().sha2; }
bool HasArmSha512() { return cpu_features::Arm64Features().sha512; }

const Block32Path kSha1ArmCe = {"arm-ce", HasArmSha1, impl::Sha1ArmCe};
const Block32Path kSha256ArmCe = {"arm-ce", HasArmSha2, impl::Sha256ArmCe};
const Block64Path kSha512ArmCe = {"arm-ce", HasArmSha512, impl::Sha512ArmCe};

const Block32Path* const kSha1Arch[] = {&kSha1ArmCe};
const Block32Path* const kSha256Arch[] = {&kSha256ArmCe};
const Block64Path* const kSha512Arch[] = {&kSha512ArmCe};
const size_t kSha1ArchCount = 1, kSha256ArchCount = 1, kSha512ArchCount = 1;
#else
const Block32Path* const kSha1Arch[] = {nullptr};
const Block32Path* const kSha256Arch[] = {nullptr};
const Block64Path* const kSha512Arch[] = {nullptr};
const size_t kSha1ArchCount = 0, kSha256ArchCount = 0, kSha512ArchCount = 0;
#endif
const Block32Path* const kMd5Arch[] = {nullptr};
const size_t kMd5ArchCount = 0;

// The agreement test is instantiated with the table's own word size and portable function, so each
// candidate is compared against its own algorithm.
IMPL_PATHS_CONSTINIT ImplPaths<Block32Path> g_sha1(kSha1Portable, kSha1Arch, kSha1ArchCount,
                                                   AgreesWithPortable<uint32_t, impl::Sha1Portable>);
IMPL_PATHS_CONSTINIT ImplPaths<Block32Path> g_sha256(kSha256Portable, kSha256Arch, kSha256ArchCount,
                                                     AgreesWithPortable<uint32_t, impl::Sha256Portable>);
IMPL_PATHS_CONSTINIT ImplPaths<Block64Path> g_sha512(kSha512Portable, kSha512Arch, kSha512ArchCount,
                                                     AgreesWithPortable<uint64_t, impl::Sha512Portable>);
IMPL_PATHS_CONSTINIT ImplPaths<Block32Path> g_md5(kMd5Portable, kMd5Arch, kMd5ArchCount,
                                                  AgreesWithPortable<uint32_t, impl::Md5Portable>);

}  // namespace

void Sha1Blocks(uint32_t state[5], const uint8_t* blocks, size_t count) {
    // A zero count returns without calling any path, so no path is ever given an empty run.
    if (count) g_sha1.Active().blocks(state, blocks, count);
}
void Sha256Blocks(uint32_t state[8], const uint8_t* blocks, size_t count) {
    if (count) g_sha256.Active().blocks(state, blocks, count);
}
void Sha512Blocks(uint64_t state[8], const uint8_t* blocks, size_t count) {
    if (count) g_sha512.Active().blocks(state, blocks, count);
}
void Md5Blocks(uint32_t state[4], const uint8_t* blocks, size_t count) {
    if (count) g_md5.Active().blocks(state, blocks, count);
}

ImplPaths<Block32Path>& Sha1Paths() { return g_sha1; }
ImplPaths<Block32Path>& Sha256Paths() { return g_sha256; }
ImplPaths<Block64Path>& Sha512Paths() { return g_sha512; }
ImplPaths<Block32Path>& Md5Paths() { return g_md5; }

}  // namespace hashpath
