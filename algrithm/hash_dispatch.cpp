#include "algrithm/hash_dispatch.h"

#include <atomic>
#include <cstring>

#include "algrithm/hash_blocks.h"

#include "algrithm/cpu_features.h"
#if defined(TOKEN_HASH_ARM64) && defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace hashpath {
namespace {

CpuFeatures Detect() {
    CpuFeatures f;
#if defined(TOKEN_HASH_X86)
    const cpu_features::X86& x86 = cpu_features::Get();
    f.x86Ssse3 = x86.ssse3;
    f.x86Sse41 = x86.sse41;
    f.x86Sha = x86.sha;
    f.x86Bmi2 = x86.bmi2;
    f.x86Avx2 = x86.avx2;
    f.x86Avx512 = x86.avx512f && x86.avx512vl;
#endif
#if defined(TOKEN_HASH_ARM64) && defined(__linux__)
    unsigned long hw = getauxval(AT_HWCAP);
    f.armSha1 = (hw & HWCAP_SHA1) != 0;
    f.armSha2 = (hw & HWCAP_SHA2) != 0;
#if defined(HWCAP_SHA512)
    f.armSha512 = (hw & HWCAP_SHA512) != 0;
#endif
#endif
    return f;
}

bool Always() { return true; }
#if defined(TOKEN_HASH_X86)
bool HasX86Sha() { return Cpu().x86Sha && Cpu().x86Sse41 && Cpu().x86Ssse3; }
bool HasBmi2() { return Cpu().x86Bmi2; }
bool HasAvx2Bmi2() { return Cpu().x86Avx2 && Cpu().x86Bmi2; }
bool HasAvx512Bmi2() { return HasAvx2Bmi2() && Cpu().x86Avx512; }
#endif
#if defined(TOKEN_HASH_ARM64)
bool HasArmSha1() { return Cpu().armSha1; }
bool HasArmSha2() { return Cpu().armSha2; }
bool HasArmSha512() { return Cpu().armSha512; }
#endif

template <typename Fn>
struct Path {
    const char* name;
    bool (*usable)();
    Fn fn;
};

const Path<Block32Fn> kSha1Paths[] = {
    {"portable", Always, impl::Sha1Portable},
#if defined(TOKEN_HASH_X86)
    {"x86-sha", HasX86Sha, impl::Sha1X86Sha},
#endif
#if defined(TOKEN_HASH_ARM64)
    {"arm-ce", HasArmSha1, impl::Sha1ArmCe},
#endif
};
const Path<Block32Fn> kSha256Paths[] = {
    {"portable", Always, impl::Sha256Portable},
#if defined(TOKEN_HASH_X86)
    {"x86-sha", HasX86Sha, impl::Sha256X86Sha},
#endif
#if defined(TOKEN_HASH_ARM64)
    {"arm-ce", HasArmSha2, impl::Sha256ArmCe},
#endif
};
const Path<Block64Fn> kSha512Paths[] = {
    {"portable", Always, impl::Sha512Portable},
#if defined(TOKEN_HASH_X86)
    {"x86-bmi2", HasBmi2, impl::Sha512X86Bmi2},           {"x86-avx2", HasAvx2Bmi2, impl::Sha512X86Avx2},
    {"x86-avx512", HasAvx512Bmi2, impl::Sha512X86Avx512},
#endif
#if defined(TOKEN_HASH_ARM64)
    {"arm-ce", HasArmSha512, impl::Sha512ArmCe},
#endif
};
const Path<Block32Fn> kMd5Paths[] = {
    {"portable", Always, impl::Md5Portable},
};

// The last usable path of a list is the preferred one.
template <typename Fn, size_t N>
Fn Best(const Path<Fn> (&paths)[N]) {
    Fn best = paths[0].fn;
    for (const auto& p : paths)
        if (p.usable()) best = p.fn;
    return best;
}

template <typename Fn, size_t N>
const char* NameOf(const Path<Fn> (&paths)[N], Fn fn) {
    for (const auto& p : paths)
        if (p.fn == fn) return p.name;
    return "";
}

template <typename Fn, size_t N>
PathList Usable(const Path<Fn> (&paths)[N]) {
    static_assert(N <= sizeof(PathList::names) / sizeof(PathList::names[0]), "path list too short");
    PathList list{};
    for (const auto& p : paths)
        if (p.usable()) list.names[list.count++] = p.name;
    return list;
}

template <typename Fn, size_t N>
bool Force(const Path<Fn> (&paths)[N], std::atomic<Fn>& slot, const char* name) {
    for (const auto& p : paths) {
        if (name && std::strcmp(name, p.name) == 0 && p.usable()) {
            slot.store(p.fn, std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

// Each slot starts at a resolver that installs the best path on first use and then runs it.
void Sha1Resolve(uint32_t* s, const uint8_t* p, size_t n);
void Sha256Resolve(uint32_t* s, const uint8_t* p, size_t n);
void Sha512Resolve(uint64_t* s, const uint8_t* p, size_t n);
void Md5Resolve(uint32_t* s, const uint8_t* p, size_t n);

std::atomic<Block32Fn> g_sha1{Sha1Resolve};
std::atomic<Block32Fn> g_sha256{Sha256Resolve};
std::atomic<Block64Fn> g_sha512{Sha512Resolve};
std::atomic<Block32Fn> g_md5{Md5Resolve};

void Sha1Resolve(uint32_t* s, const uint8_t* p, size_t n) {
    Block32Fn fn = Best(kSha1Paths);
    g_sha1.store(fn, std::memory_order_relaxed);
    fn(s, p, n);
}
void Sha256Resolve(uint32_t* s, const uint8_t* p, size_t n) {
    Block32Fn fn = Best(kSha256Paths);
    g_sha256.store(fn, std::memory_order_relaxed);
    fn(s, p, n);
}
void Sha512Resolve(uint64_t* s, const uint8_t* p, size_t n) {
    Block64Fn fn = Best(kSha512Paths);
    g_sha512.store(fn, std::memory_order_relaxed);
    fn(s, p, n);
}
void Md5Resolve(uint32_t* s, const uint8_t* p, size_t n) {
    Block32Fn fn = Best(kMd5Paths);
    g_md5.store(fn, std::memory_order_relaxed);
    fn(s, p, n);
}

}  // namespace

const CpuFeatures& Cpu() {
    static const CpuFeatures features = Detect();
    return features;
}

void Sha1Blocks(uint32_t state[5], const uint8_t* blocks, size_t count) {
    if (count) g_sha1.load(std::memory_order_relaxed)(state, blocks, count);
}
void Sha256Blocks(uint32_t state[8], const uint8_t* blocks, size_t count) {
    if (count) g_sha256.load(std::memory_order_relaxed)(state, blocks, count);
}
void Sha512Blocks(uint64_t state[8], const uint8_t* blocks, size_t count) {
    if (count) g_sha512.load(std::memory_order_relaxed)(state, blocks, count);
}
void Md5Blocks(uint32_t state[4], const uint8_t* blocks, size_t count) {
    if (count) g_md5.load(std::memory_order_relaxed)(state, blocks, count);
}

PathList AvailablePaths(Digest d) {
    switch (d) {
    case Digest::Sha1: return Usable(kSha1Paths);
    case Digest::Sha256: return Usable(kSha256Paths);
    case Digest::Sha512: return Usable(kSha512Paths);
    case Digest::Md5: return Usable(kMd5Paths);
    }
    return PathList{};
}

const char* ActivePath(Digest d) {
    switch (d) {
    case Digest::Sha1: {
        Block32Fn fn = g_sha1.load();
        return NameOf(kSha1Paths, fn == Sha1Resolve ? Best(kSha1Paths) : fn);
    }
    case Digest::Sha256: {
        Block32Fn fn = g_sha256.load();
        return NameOf(kSha256Paths, fn == Sha256Resolve ? Best(kSha256Paths) : fn);
    }
    case Digest::Sha512: {
        Block64Fn fn = g_sha512.load();
        return NameOf(kSha512Paths, fn == Sha512Resolve ? Best(kSha512Paths) : fn);
    }
    case Digest::Md5: {
        Block32Fn fn = g_md5.load();
        return NameOf(kMd5Paths, fn == Md5Resolve ? Best(kMd5Paths) : fn);
    }
    }
    return "";
}

bool ForcePath(Digest d, const char* name) {
    switch (d) {
    case Digest::Sha1: return Force(kSha1Paths, g_sha1, name);
    case Digest::Sha256: return Force(kSha256Paths, g_sha256, name);
    case Digest::Sha512: return Force(kSha512Paths, g_sha512, name);
    case Digest::Md5: return Force(kMd5Paths, g_md5, name);
    }
    return false;
}

void ResetPaths() {
    g_sha1.store(Sha1Resolve);
    g_sha256.store(Sha256Resolve);
    g_sha512.store(Sha512Resolve);
    g_md5.store(Md5Resolve);
}

}  // namespace hashpath
