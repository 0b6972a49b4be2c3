// Every algorithm's self-test lets in each path the processor offers, and keeps a faulty path out
// of use: for each function of a path record,
// a path that is the portable one but for a fault in that function is refused. The faults are
// those of a wide kernel: one bit of the last block of a run of several blocks (or of a round key,
// or of one S-box entry), so a self-test that checked one block only, or skipped a function, would
// let the path in.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "algrithm/MontKernels.h"
#include "algrithm/MontMath.h"
#include "algrithm/MontPath.h"
#include "algrithm/aes_impl.h"
#include "algrithm/cpu_features.h"
#include "algrithm/hash_dispatch.h"
#include "algrithm/sm3_impl.h"
#include "algrithm/sm4_impl.h"
#include "code_paths.h"

namespace {

TEST(SelfTest, EveryPathTheProcessorOffersPassesIt) {
    codepaths::ExpectEveryOfferedPathUsable(aes_impl::Paths());
    codepaths::ExpectEveryOfferedPathUsable(sm4_impl::Paths());
    codepaths::ExpectEveryOfferedPathUsable(sm3_impl::Paths());
    codepaths::ExpectEveryOfferedPathUsable(hashpath::Sha1Paths());
    codepaths::ExpectEveryOfferedPathUsable(hashpath::Sha256Paths());
    codepaths::ExpectEveryOfferedPathUsable(hashpath::Sha512Paths());
    codepaths::ExpectEveryOfferedPathUsable(hashpath::Md5Paths());
    codepaths::ExpectEveryOfferedPathUsable(mont::Paths());
}

// The portable path's record of an algorithm, the base of its faulty paths.
template <class Impl>
const Impl& PortableOf(ImplPaths<Impl>& paths) {
    return *paths.All().front();
}

// Flips a bit of the last 16-byte block of a run of several.
void Spoil(uint8_t* out, size_t blocks) {
    if (blocks > 1) out[16 * blocks - 1] ^= 0x20;
}

// Each entry: the faulty path, named after the function at fault. The self-test accepts the
// portable path itself and refuses every faulty one.
template <class Impl>
void ExpectEveryFaultRefused(ImplPaths<Impl>& paths, const std::vector<Impl>& faulty) {
    EXPECT_TRUE(paths.PassesSelfTest(PortableOf(paths)));
    for (const Impl& impl : faulty) EXPECT_FALSE(paths.PassesSelfTest(impl)) << impl.name;
}

const aes_impl::Impl& Aes() { return PortableOf(aes_impl::Paths()); }

TEST(SelfTest, AesRefusesAFaultInAnyFunction) {
    using aes_impl::Schedule;
    aes_impl::Impl expand = Aes(), ecbEnc = Aes(), ecbDec = Aes(), cbcEnc = Aes(), cbcDec = Aes();
    expand.name = "expand";
    expand.expand = [](const uint8_t* key, size_t len, Schedule& s) {
        const bool ok = Aes().expand(key, len, s);
        s.enc[16 * s.rounds] ^= 1;  // the last round key
        return ok;
    };
    ecbEnc.name = "ecbEnc";
    ecbEnc.ecbEnc = [](const Schedule& s, const uint8_t* in, uint8_t* out, size_t blocks) {
        Aes().ecbEnc(s, in, out, blocks);
        Spoil(out, blocks);
    };
    ecbDec.name = "ecbDec";
    ecbDec.ecbDec = [](const Schedule& s, const uint8_t* in, uint8_t* out, size_t blocks) {
        Aes().ecbDec(s, in, out, blocks);
        Spoil(out, blocks);
    };
    cbcEnc.name = "cbcEnc";
    cbcEnc.cbcEnc = [](const Schedule& s, uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks) {
        Aes().cbcEnc(s, iv, in, out, blocks);
        Spoil(out, blocks);
    };
    cbcDec.name = "cbcDec";
    cbcDec.cbcDec = [](const Schedule& s, uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks) {
        Aes().cbcDec(s, iv, in, out, blocks);
        Spoil(out, blocks);
    };
    ExpectEveryFaultRefused(aes_impl::Paths(), {expand, ecbEnc, ecbDec, cbcEnc, cbcDec});
}

const sm4_impl::Impl& Sm4() { return PortableOf(sm4_impl::Paths()); }

TEST(SelfTest, Sm4RefusesAFaultInAnyFunction) {
    sm4_impl::Impl tau = Sm4(), ecb = Sm4(), cbcDec = Sm4(), cbcEnc = Sm4();
    tau.name = "tau";
    tau.tau = [](uint32_t x) { return Sm4().tau(x) ^ ((x & 0xff) == 0x37 ? 1u : 0u); };  // one S-box entry
    ecb.name = "ecb";
    ecb.ecb = [](const uint32_t rk[32], const uint8_t* in, uint8_t* out, size_t blocks) {
        Sm4().ecb(rk, in, out, blocks);
        Spoil(out, blocks);
    };
    cbcDec.name = "cbc_dec";
    cbcDec.cbc_dec = [](const uint32_t rk[32], uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks) {
        Sm4().cbc_dec(rk, iv, in, out, blocks);
        Spoil(out, blocks);
    };
    cbcEnc.name = "cbc_enc";
    cbcEnc.cbc_enc = [](const uint32_t rk[32], uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks) {
        Sm4().cbc_enc(rk, iv, in, out, blocks);
        Spoil(out, blocks);
    };
    ExpectEveryFaultRefused(sm4_impl::Paths(), {tau, ecb, cbcDec, cbcEnc});
}

const sm3_impl::Impl& Sm3() { return PortableOf(sm3_impl::Paths()); }

TEST(SelfTest, Sm3RefusesAFaultInItsCompression) {
    sm3_impl::Impl compress = Sm3();
    compress.name = "compress";
    compress.compress = [](uint32_t state[8], const uint8_t* data, size_t blocks) {
        Sm3().compress(state, data, blocks);
        if (blocks > 1) state[7] ^= 1;
    };
    ExpectEveryFaultRefused(sm3_impl::Paths(), {compress});
}

// The digests' block functions, one fault each.
template <class Word, ImplPaths<hashpath::BlockPath<Word>>& (*Paths)()>
void ExpectDigestFaultRefused() {
    hashpath::BlockPath<Word> blocks = PortableOf(Paths());
    blocks.name = "blocks";
    blocks.blocks = [](Word* state, const uint8_t* data, size_t count) {
        PortableOf(Paths()).blocks(state, data, count);
        if (count > 1) state[1] ^= 1;
    };
    ExpectEveryFaultRefused(Paths(), {blocks});
}

TEST(SelfTest, DigestsRefuseAFaultInTheirBlockFunction) {
    ExpectDigestFaultRefused<uint32_t, hashpath::Sha1Paths>();
    ExpectDigestFaultRefused<uint32_t, hashpath::Sha256Paths>();
    ExpectDigestFaultRefused<uint64_t, hashpath::Sha512Paths>();
    ExpectDigestFaultRefused<uint32_t, hashpath::Md5Paths>();
}

// The Montgomery paths: the portable kernel of 512-bit or 1024-bit numbers (the primes of RSA-1024
// and RSA-2048) with a fault in its product, its square or its secret exponentiation.
using mont::Kernel;
using mont::Limb;

template <size_t N>
const Kernel& PortableN() {
    return mont::PortableKernel(N);
}

template <size_t N>
const Kernel kMulFault = {"mul",
                          [](Limb* r, const Limb* a, const Limb* b, const Limb* m, Limb k0, size_t n) {
                              PortableN<N>().mul(r, a, b, m, k0, n);
                              r[n - 1] ^= 1;
                          },
                          PortableN<N>().sqr, PortableN<N>().expSecret};
template <size_t N>
const Kernel kSqrFault = {"sqr", PortableN<N>().mul,
                          [](Limb* r, const Limb* a, const Limb* m, Limb k0, size_t n) {
                              PortableN<N>().sqr(r, a, m, k0, n);
                              r[0] ^= 1;
                          },
                          PortableN<N>().expSecret};
template <size_t N>
const Kernel kExpFault = {"expSecret", PortableN<N>().mul, PortableN<N>().sqr,
                          [](const mont::Modulus& mod, Limb* r, const Limb* base, const Limb* exp, size_t expLimbs) {
                              PortableN<N>().expSecret(mod, r, base, exp, expLimbs);
                              r[1] ^= 1;
                          }};

template <size_t N, const Kernel& kFault>
const Kernel& FaultyKernel(size_t n) {
    return n == N ? kFault : mont::PortableKernel(n);
}

TEST(SelfTest, MontgomeryRefusesAFaultInAnyKernelFunction) {
    const mont::Path& portable = PortableOf(mont::Paths());
    const mont::Path mul8 = {"mul8", portable.available, FaultyKernel<8, kMulFault<8>>, false, 0};
    const mont::Path sqr8 = {"sqr8", portable.available, FaultyKernel<8, kSqrFault<8>>, false, 0};
    const mont::Path exp8 = {"expSecret8", portable.available, FaultyKernel<8, kExpFault<8>>, false, 0};
    const mont::Path mul16 = {"mul16", portable.available, FaultyKernel<16, kMulFault<16>>, false, 0};
    const mont::Path sqr16 = {"sqr16", portable.available, FaultyKernel<16, kSqrFault<16>>, false, 0};
    const mont::Path exp16 = {"expSecret16", portable.available, FaultyKernel<16, kExpFault<16>>, false, 0};
    ExpectEveryFaultRefused(mont::Paths(), {mul8, sqr8, exp8, mul16, sqr16, exp16});
}

// A processor with fewer extensions, emulated by withholding them as OpenSSL's OPENSSL_ia32cap
// does (leaf 7 EBX bits), gets the fastest path of each algorithm that it can run. Each row needs
// the extensions it names from the processor; a row it cannot show is skipped.
class Withheld : public ::testing::Test {
protected:
    void TearDown() override { Choose(0, 0); }
    static void Choose(unsigned long long leaf1, unsigned long long leaf7) {
        cpu_features::WithholdX86(leaf1, leaf7);
        hashpath::Sha256Paths().Reconsider();
        mont::Paths().Reconsider();
    }
};

TEST_F(Withheld, EachEmulatedProcessorGetsItsFastestPath) {
    const cpu_features::X86 real = cpu_features::X86Features();
    bool avx2Compiled = false;
    for (const mont::Path* path : mont::Paths().All()) avx2Compiled = avx2Compiled || std::string(path->name) == "avx2";
    constexpr unsigned long long kSha = 0x20000000, kIfma = 0x200000, kAdx = 0x80000, kAvx512 = 0x10000, kBmi2 = 0x100,
                                 kAvx2 = 0x20, kNoVector7 = kSha | kIfma | kAdx | kAvx512 | kBmi2 | kAvx2;
    constexpr unsigned long long kAvx = 0x1000000000000000;  // leaf 1 ECX bit 28
    struct Row {
        const char* what;
        unsigned long long withheld1, withheld7;
        bool shown;          // the processor has what the row needs
        const char* sha256;  // the automatic choice, or null where the row does not tell
        const char* mont;
    } rows[] = {
        {"everything", 0, 0, real.sha && real.avx512ifma, "x86-sha", "ifma"},
        {"no SHA extensions", 0, kSha, real.avx2 && real.bmi2 && real.ssse3, "x86-avx2", nullptr},
        {"no IFMA", 0, kIfma, real.adx && real.bmi2, nullptr, "adx"},
        {"no IFMA, ADX, BMI2", 0, kIfma | kAdx | kBmi2, real.avx2, nullptr, avx2Compiled ? "avx2" : "portable"},
        {"no AVX2, AVX-512, ADX, BMI2, SHA", 0, kNoVector7, real.avx && real.ssse3, "x86-avx", "portable"},
        {"no AVX either", kAvx, kNoVector7, real.ssse3, "x86-ssse3", "portable"},
    };
    for (const Row& row : rows) {
        if (!row.shown) continue;
        SCOPED_TRACE(row.what);
        Choose(row.withheld1, row.withheld7);
        if (row.sha256) EXPECT_STREQ(hashpath::Sha256Paths().Active().name, row.sha256);
        if (row.mont) EXPECT_STREQ(mont::Paths().Active().name, row.mont);
    }
    // Nothing withheld: what the processor offers comes back.
    Choose(0, 0);
    EXPECT_EQ(cpu_features::X86Features().sha, real.sha);
    EXPECT_EQ(cpu_features::X86Features().avx512ifma, real.avx512ifma);
}

}  // namespace
