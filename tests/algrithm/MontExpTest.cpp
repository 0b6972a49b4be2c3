// The constant-time modular exponentiations (portable and IFMA paths) against OpenSSL's
// BN_mod_exp, on random odd moduli of the sizes RSA keys give their primes and moduli.
#include <openssl/bn.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "algrithm/ModInverse.h"
#include "algrithm/MontIfma.h"
#include "algrithm/MontMath.h"

namespace {

using mont::Limb;

struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn Random(int bits, bool odd) {
    Bn b(BN_new());
    BN_rand(b.get(), bits, BN_RAND_TOP_ONE, odd ? BN_RAND_BOTTOM_ODD : BN_RAND_BOTTOM_ANY);
    return b;
}

Bn Below(const BIGNUM* m) {
    Bn b(BN_new());
    BN_rand_range(b.get(), m);
    return b;
}

std::vector<Limb> Limbs(const BIGNUM* b, size_t n) {
    std::vector<Limb> v(mont::kMaxLimbs, 0);
    BN_bn2lebinpad(b, reinterpret_cast<unsigned char*>(v.data()), static_cast<int>(n * 8));
    return v;
}

Bn FromLimbs(const Limb* x, size_t n) {
    return Bn(BN_lebin2bn(reinterpret_cast<const unsigned char*>(x), static_cast<int>(n * 8), nullptr));
}

Bn ModExp(const BIGNUM* b, const BIGNUM* e, const BIGNUM* m) {
    Bn r(BN_new());
    BN_CTX* ctx = BN_CTX_new();
    BN_mod_exp(r.get(), b, e, m, ctx);
    BN_CTX_free(ctx);
    return r;
}

size_t LimbsOf(int bits) { return static_cast<size_t>((bits + 63) / 64); }

// Bases: random, 0, 1 and m - 1.
Bn Base(const BIGNUM* m, int kind) {
    Bn b(BN_new());
    if (kind == 0) return Below(m);
    if (kind == 1) BN_zero(b.get());
    if (kind == 2) BN_one(b.get());
    if (kind == 3) BN_sub(b.get(), m, BN_value_one());
    return b;
}

class MontExp : public ::testing::TestWithParam<int> {};

TEST_P(MontExp, PortableSecretAndPublicExponentsMatchOpenSsl) {
    const int bits = GetParam();
    const size_t n = LimbsOf(bits);
    for (int kind = 0; kind < 4; ++kind) {
        Bn m = Random(bits, true), b = Base(m.get(), kind), e = Random(bits, false);
        mont::Modulus mod;
        ASSERT_TRUE(mod.Init(Limbs(m.get(), n).data(), n));
        std::vector<Limb> base = Limbs(b.get(), n), exp = Limbs(e.get(), n), r(mont::kMaxLimbs);
        mod.ToMont(r.data(), base.data());
        mod.ExpSecret(r.data(), r.data(), exp.data(), n);
        mod.FromMont(r.data(), r.data());
        EXPECT_EQ(BN_cmp(FromLimbs(r.data(), n).get(), ModExp(b.get(), e.get(), m.get()).get()), 0) << "kind " << kind;

        const Limb e65537[1] = {65537};
        Bn small(BN_new());
        BN_set_word(small.get(), 65537);
        mod.ToMont(r.data(), base.data());
        mod.ExpPublic(r.data(), r.data(), e65537, 1);
        mod.FromMont(r.data(), r.data());
        EXPECT_EQ(BN_cmp(FromLimbs(r.data(), n).get(), ModExp(b.get(), small.get(), m.get()).get()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Bits, MontExp, ::testing::Values(127, 512, 520, 1024, 1536, 2048));

// Moduli at the edges of their limb count, where the column sums, the doubled products of a
// square and the final subtraction carry furthest: all limbs ones but the last few bits (just
// below R), only the top bit and the low bit set (just above R / 2), and a random one. Operands
// include m - 1 (limbs of all ones against such a modulus); exponents include zero and all ones.
// 8 and 16 limbs run the unrolled kernels, 9 the loops.
TEST(MontKernels, ExtremeModuliAndOperandsMatchOpenSsl) {
    BN_CTX* ctx = BN_CTX_new();
    for (size_t n : {size_t(8), size_t(9), size_t(16)}) {
        const int bits = static_cast<int>(64 * n);
        Bn high(BN_new()), low(BN_new());
        BN_set_bit(high.get(), bits);
        BN_sub_word(high.get(), 159);  // 2^bits - 159
        BN_set_bit(low.get(), bits - 1);
        BN_add_word(low.get(), 1);  // 2^(bits-1) + 1
        Bn moduli[] = {std::move(high), std::move(low), Random(bits, true)};
        for (const Bn& m : moduli) {
            Bn mMinus1(BN_dup(m.get())), mMinus2(BN_dup(m.get()));
            BN_sub_word(mMinus1.get(), 1);
            BN_sub_word(mMinus2.get(), 2);
            Bn zero(BN_new()), one(BN_new());
            BN_zero(zero.get());
            BN_one(one.get());
            Bn random = Below(m.get());
            const BIGNUM* operands[] = {zero.get(), one.get(), mMinus1.get(), mMinus2.get(), random.get()};
            mont::Modulus mod;
            ASSERT_TRUE(mod.Init(Limbs(m.get(), n).data(), n));
            for (const BIGNUM* a : operands) {
                for (const BIGNUM* b : operands) {
                    std::vector<Limb> am(mont::kMaxLimbs), bm(mont::kMaxLimbs), r(mont::kMaxLimbs);
                    mod.ToMont(am.data(), Limbs(a, n).data());
                    mod.ToMont(bm.data(), Limbs(b, n).data());
                    mod.MontMul(r.data(), am.data(), bm.data());
                    mod.FromMont(r.data(), r.data());
                    Bn want(BN_new());
                    BN_mod_mul(want.get(), a, b, m.get(), ctx);
                    ASSERT_EQ(BN_cmp(FromLimbs(r.data(), n).get(), want.get()), 0) << n << " limbs, product";
                }
                std::vector<Limb> am(mont::kMaxLimbs), r(mont::kMaxLimbs);
                mod.ToMont(am.data(), Limbs(a, n).data());
                mod.MontSqr(r.data(), am.data());
                mod.FromMont(r.data(), r.data());
                Bn want(BN_new());
                BN_mod_sqr(want.get(), a, m.get(), ctx);
                ASSERT_EQ(BN_cmp(FromLimbs(r.data(), n).get(), want.get()), 0) << n << " limbs, square";

                Bn allOnes(BN_new());
                BN_set_bit(allOnes.get(), bits);
                BN_sub_word(allOnes.get(), 1);
                for (const BIGNUM* e : {zero.get(), allOnes.get(), mMinus2.get()}) {
                    mod.ExpSecret(r.data(), am.data(), Limbs(e, n).data(), n);
                    mod.FromMont(r.data(), r.data());
                    EXPECT_EQ(BN_cmp(FromLimbs(r.data(), n).get(), ModExp(a, e, m.get()).get()), 0)
                        << n << " limbs, exponent of " << BN_num_bits(e) << " bits";
                }
            }
        }
    }
    BN_CTX_free(ctx);
}

// The IFMA pair takes moduli of different lengths side by side (an RSA key's primes may differ).
TEST(MontIfmaPair, SecretAndPublicExponentsMatchOpenSsl) {
    if (!mont::IfmaUsable()) GTEST_SKIP() << "no AVX-512 IFMA here";
    const int sizes[][2] = {{512, 512}, {520, 500}, {1024, 1024}, {1024, 1000}, {1100, 1090}};
    for (const auto& s : sizes) {
        for (int kind = 0; kind < 4; ++kind) {
            Bn ma = Random(s[0], true), mb = Random(s[1], true);
            Bn ba = Base(ma.get(), kind), bb = Base(mb.get(), 3 - kind);
            const size_t na = LimbsOf(s[0]), nb = LimbsOf(s[1]), ne = na > nb ? na : nb;
            Bn ea = Random(64 * static_cast<int>(ne) - 3, false), eb = Random(s[1], false);
            mont::Modulus A, B;
            ASSERT_TRUE(A.Init(Limbs(ma.get(), na).data(), na));
            ASSERT_TRUE(B.Init(Limbs(mb.get(), nb).data(), nb));
            mont::IfmaPair pair;
            ASSERT_TRUE(pair.Init(A, B));
            std::vector<Limb> xa = Limbs(ba.get(), na), xb = Limbs(bb.get(), nb), ra(mont::kMaxLimbs), rb(mont::kMaxLimbs);
            pair.ExpSecret(xa.data(), Limbs(ea.get(), ne).data(), ra.data(), xb.data(), Limbs(eb.get(), ne).data(),
                           rb.data(), ne);
            EXPECT_EQ(BN_cmp(FromLimbs(ra.data(), na).get(), ModExp(ba.get(), ea.get(), ma.get()).get()), 0)
                << s[0] << " kind " << kind;
            EXPECT_EQ(BN_cmp(FromLimbs(rb.data(), nb).get(), ModExp(bb.get(), eb.get(), mb.get()).get()), 0)
                << s[1] << " kind " << kind;

            const Limb e65537[1] = {65537};
            Bn small(BN_new());
            BN_set_word(small.get(), 65537);
            pair.ExpPublic(xa.data(), ra.data(), xb.data(), rb.data(), e65537, 1);
            EXPECT_EQ(BN_cmp(FromLimbs(ra.data(), na).get(), ModExp(ba.get(), small.get(), ma.get()).get()), 0);
            EXPECT_EQ(BN_cmp(FromLimbs(rb.data(), nb).get(), ModExp(bb.get(), small.get(), mb.get()).get()), 0);
        }
    }
}

TEST(ModInverse, MatchesOpenSslAndRefusesNonInvertible) {
    BN_CTX* ctx = BN_CTX_new();
    for (int bits : {64, 65, 200, 1024, 2048}) {
        for (int i = 0; i < 8; ++i) {
            Bn m = Random(bits, true), y = Below(m.get());
            if (i == 0) BN_one(y.get());
            if (i == 1) BN_sub(y.get(), m.get(), BN_value_one());
            const size_t n = LimbsOf(bits);
            Bn want(BN_mod_inverse(nullptr, y.get(), m.get(), ctx));
            std::vector<Limb> out(mont::kMaxLimbs);
            const bool ok = mont::ModInverseVarTime(out.data(), Limbs(y.get(), n).data(), Limbs(m.get(), n).data(), n);
            ASSERT_EQ(ok, want != nullptr) << bits;
            if (ok) EXPECT_EQ(BN_cmp(FromLimbs(out.data(), n).get(), want.get()), 0) << bits << " #" << i;
        }
    }
    // A common factor: 3 * 5 and 3.
    const Limb m[1] = {15}, y[1] = {3};
    Limb out[1];
    EXPECT_FALSE(mont::ModInverseVarTime(out, y, m, 1));
    BN_CTX_free(ctx);
}

}  // namespace
