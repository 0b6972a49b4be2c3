// The Montgomery arithmetic and the constant-time modular exponentiations against OpenSSL, on
// random odd moduli of the sizes RSA keys give their primes and moduli, and on edge values; every
// test of a Modulus runs on each code path whose kernels it can pick (portable, adx), the IFMA
// and AVX2 pairs on their own.
#include <openssl/bn.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "algrithm/ModInverse.h"
#include "algrithm/MontAvx2.h"
#include "algrithm/MontIfma.h"
#include "algrithm/MontMath.h"
#include "algrithm/MontPath.h"
#include "code_paths.h"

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

// The paths with kernels of their own for a Modulus ("ifma" takes those of "adx"); a Modulus
// picks them when it is prepared.
const auto kPaths = ::testing::Values(std::string("portable"), std::string("adx"));

class MontExp : public codepaths::OnEachPath<mont::Path, mont::Paths, std::tuple<int, std::string>> {};

TEST_P(MontExp, SecretAndPublicExponentsMatchOpenSsl) {
    const int bits = std::get<0>(GetParam());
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

INSTANTIATE_TEST_SUITE_P(Bits, MontExp, ::testing::Combine(::testing::Values(127, 512, 520, 1024, 1536, 2048), kPaths),
                         [](const ::testing::TestParamInfo<std::tuple<int, std::string>>& i) {
                             return std::to_string(std::get<0>(i.param)) + "_" + std::get<1>(i.param);
                         });

class MontKernels : public codepaths::OnEachPath<mont::Path, mont::Paths> {};

// Moduli at the edges of their limb count, where the column sums, the doubled products of a
// square and the final subtraction carry furthest: all limbs ones but the last few bits (just
// below R), only the top bit and the low bit set (just above R / 2), and a random one. Operands
// include m - 1 (limbs of all ones against such a modulus); exponents include zero and all ones.
// 8 and 16 limbs run the unrolled kernels (16 the adx ones on that path), 9 the loops.
TEST_P(MontKernels, ExtremeModuliAndOperandsMatchOpenSsl) {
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

// Products and squares of 8-limb and 16-limb numbers (the 512-bit primes of RSA-1024 and the
// 1024-bit ones of RSA-2048) on random moduli, each kind of operand with each other, against
// a * b / R mod m made by OpenSSL. Moduli: random,
// just below R (limbs all ones above the lowest) and just above R / 2. Operands: random, 0, 1,
// m - 1, R mod m and m - R mod m (1 and -1 in Montgomery form), and numbers below m whose top
// limbs are m's; the first factor of a product, which may reach R, also all ones and all ones in
// the top half. Each result is also written over the operands.
void RandomProductsMatchOpenSsl(size_t n) {
    const int bits = 64 * static_cast<int>(n);
    constexpr int kBelowM = 7, kKinds = 9;
    BN_CTX* ctx = BN_CTX_new();
    Bn R(BN_new());
    BN_set_bit(R.get(), bits);
    Bn half(BN_new());
    BN_set_bit(half.get(), bits / 2);
    // Below m for a kind below kBelowM; the others may reach R.
    auto operand = [&](const BIGNUM* m, int kind) {
        Bn v(BN_new());
        switch (kind) {
        case 0: v = Below(m); break;
        case 1: BN_zero(v.get()); break;
        case 2: BN_one(v.get()); break;
        case 3: BN_sub(v.get(), m, BN_value_one()); break;
        case 4: BN_mod(v.get(), R.get(), m, ctx); break;
        case 5:
            BN_mod(v.get(), R.get(), m, ctx);
            BN_sub(v.get(), m, v.get());
            break;
        case 6:
            BN_sub(v.get(), m, Below(half.get()).get());
            BN_sub_word(v.get(), 1);
            break;
        case 7: BN_sub(v.get(), R.get(), BN_value_one()); break;
        default:
            BN_sub(v.get(), R.get(), Below(half.get()).get());
            BN_sub_word(v.get(), 1);
            break;
        }
        return v;
    };
    for (int round = 0; round < 24; ++round) {
        Bn m = Random(bits, true);
        if (round % 3 == 1) {  // R - small odd: limbs all ones above the lowest
            BN_sub(m.get(), R.get(), Random(8 + round, true).get());
        } else if (round % 3 == 2) {  // R / 2 + small odd
            BN_rshift1(m.get(), R.get());
            BN_add(m.get(), m.get(), Random(8 + round, true).get());
        }
        mont::Modulus mod;
        ASSERT_TRUE(mod.Init(Limbs(m.get(), n).data(), n));
        Bn rinv(BN_mod_inverse(nullptr, R.get(), m.get(), ctx));
        auto montMul = [&](const BIGNUM* a, const BIGNUM* b) {
            Bn r(BN_new());
            BN_mod_mul(r.get(), a, b, m.get(), ctx);
            BN_mod_mul(r.get(), r.get(), rinv.get(), m.get(), ctx);
            return r;
        };
        auto same = [&](const std::vector<Limb>& got, const Bn& want) {
            return BN_cmp(FromLimbs(got.data(), n).get(), want.get()) == 0;
        };
        for (int i = 0; i < kKinds * kBelowM; ++i) {
            Bn a = operand(m.get(), i % kKinds), b = operand(m.get(), i / kKinds);
            const std::vector<Limb> av = Limbs(a.get(), n), bv = Limbs(b.get(), n);
            const Bn product = montMul(a.get(), b.get());
            std::vector<Limb> r(mont::kMaxLimbs);
            mod.MontMul(r.data(), av.data(), bv.data());
            ASSERT_TRUE(same(r, product)) << "round " << round << ", product " << i;
            r = av;
            mod.MontMul(r.data(), r.data(), bv.data());
            ASSERT_TRUE(same(r, product)) << "round " << round << ", product over a " << i;
            r = bv;
            mod.MontMul(r.data(), av.data(), r.data());
            ASSERT_TRUE(same(r, product)) << "round " << round << ", product over b " << i;
            if (i % kKinds != 0) continue;  // one square of each b
            const Bn square = montMul(b.get(), b.get());
            mod.MontSqr(r.data(), bv.data());
            ASSERT_TRUE(same(r, square)) << "round " << round << ", square " << i;
            r = bv;
            mod.MontSqr(r.data(), r.data());
            ASSERT_TRUE(same(r, square)) << "round " << round << ", square over a " << i;
            r = bv;
            mod.MontMul(r.data(), r.data(), r.data());
            ASSERT_TRUE(same(r, square)) << "round " << round << ", product of a with itself " << i;
        }
    }
    BN_CTX_free(ctx);
}

TEST_P(MontKernels, RandomProductsOf512And1024BitNumbersMatchOpenSsl) {
    for (size_t n : {size_t(8), size_t(16)}) {
        SCOPED_TRACE(std::to_string(n) + " limbs");
        RandomProductsMatchOpenSsl(n);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, MontKernels, kPaths, codepaths::TestName);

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
            std::vector<Limb> xa = Limbs(ba.get(), na), xb = Limbs(bb.get(), nb), ra(mont::kMaxLimbs),
                              rb(mont::kMaxLimbs);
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

// The AVX2 pair (radix 2^29, four digits to a register) with moduli at the edges of its register
// counts (the largest modulus a count takes, 116 bits a register less 2, and one bit more), side
// by side with moduli of other lengths; each modulus just below a power of two (where carries run
// furthest) or random; bases 0, 1, m - 1 and random; exponents all ones, zero and random.
TEST(MontAvx2Pair, SecretExponentsMatchOpenSsl) {
    if (!mont::Avx2Usable()) GTEST_SKIP() << "no AVX2 here";
    const int sizes[][2] = {{64, 64},   {230, 231},   {346, 347},   {512, 512}, {520, 500},
                            {810, 811}, {1024, 1024}, {1024, 1000}, {1042, 900}};
    for (const auto& s : sizes) {
        for (int kind = 0; kind < 4; ++kind) {
            Bn ma = Random(s[0], true), mb = Random(s[1], true);
            if (kind % 2 == 0) {  // 2^bits - 159: all ones but a few low bits
                BN_zero(ma.get());
                BN_set_bit(ma.get(), s[0]);
                BN_sub_word(ma.get(), 159);
            }
            Bn ba = Base(ma.get(), kind), bb = Base(mb.get(), 3 - kind);
            const size_t na = LimbsOf(s[0]), nb = LimbsOf(s[1]), ne = na > nb ? na : nb;
            Bn ea(BN_new()), eb = Random(s[1], false);
            if (kind == 1) {
                BN_zero(ea.get());
            } else {
                BN_set_bit(ea.get(), 64 * static_cast<int>(ne));
                BN_sub_word(ea.get(), 1);
            }
            mont::Modulus A, B;
            ASSERT_TRUE(A.Init(Limbs(ma.get(), na).data(), na));
            ASSERT_TRUE(B.Init(Limbs(mb.get(), nb).data(), nb));
            mont::Avx2Pair pair;
            ASSERT_TRUE(pair.Init(A, B));
            std::vector<Limb> xa = Limbs(ba.get(), na), xb = Limbs(bb.get(), nb), ra(mont::kMaxLimbs),
                              rb(mont::kMaxLimbs);
            pair.ExpSecret(xa.data(), Limbs(ea.get(), ne).data(), ra.data(), xb.data(), Limbs(eb.get(), ne).data(),
                           rb.data(), ne);
            EXPECT_EQ(BN_cmp(FromLimbs(ra.data(), na).get(), ModExp(ba.get(), ea.get(), ma.get()).get()), 0)
                << s[0] << " bits, kind " << kind;
            EXPECT_EQ(BN_cmp(FromLimbs(rb.data(), nb).get(), ModExp(bb.get(), eb.get(), mb.get()).get()), 0)
                << s[1] << " bits, kind " << kind;
        }
    }
    // A modulus longer than the pair takes is refused.
    Bn big = Random(1043, true);
    mont::Modulus A, B;
    ASSERT_TRUE(A.Init(Limbs(big.get(), 17).data(), 17));
    ASSERT_TRUE(B.Init(Limbs(big.get(), 17).data(), 17));
    mont::Avx2Pair pair;
    EXPECT_FALSE(pair.Init(A, B));
}

// The single modulus on the IFMA unit (the public operation's) with the moduli at the edges of
// its lane counts: just below 2^bits and just above 2^(bits - 1), for one or two limbs, for 1038
// bits (20 lanes of 52 bits filled to the last bit the products allow: 4m < 2^1040) and for other
// sizes up to 2048 bits; bases 0, 1, m - 1 and random; public exponents 0, 1, 3, 65537 and
// 2^64 - 1.
TEST(MontIfmaModulus, PublicExponentsMatchOpenSsl) {
    if (!mont::IfmaUsable()) GTEST_SKIP() << "no AVX-512 IFMA here";
    for (int bits : {62, 64, 520, 1024, 1038, 1500, 2048}) {
        const size_t n = LimbsOf(bits);
        Bn high(BN_new()), low(BN_new());
        BN_set_bit(high.get(), bits);
        BN_sub_word(high.get(), 159);
        BN_set_bit(low.get(), bits - 1);
        BN_add_word(low.get(), 1);
        Bn moduli[] = {std::move(high), std::move(low), Random(bits, true)};
        for (const Bn& m : moduli) {
            mont::Modulus mod;
            ASSERT_TRUE(mod.Init(Limbs(m.get(), n).data(), n));
            mont::IfmaModulus ifma;
            ASSERT_TRUE(ifma.Init(mod));
            for (int kind = 0; kind < 4; ++kind) {
                Bn b = Base(m.get(), kind);
                for (uint64_t e : {uint64_t(0), uint64_t(1), uint64_t(3), uint64_t(65537), ~uint64_t(0)}) {
                    const Limb exp[1] = {e};
                    std::vector<Limb> r(mont::kMaxLimbs);
                    ifma.ExpPublic(Limbs(b.get(), n).data(), r.data(), exp, 1);
                    Bn be(BN_new());
                    BN_set_word(be.get(), e);
                    EXPECT_EQ(BN_cmp(FromLimbs(r.data(), n).get(), ModExp(b.get(), be.get(), m.get()).get()), 0)
                        << bits << " bits, base kind " << kind << ", exponent " << e;
                }
            }
        }
    }
}

// The inverse against OpenSSL's: random moduli (some with zero top limbs), y from the edges (1,
// 2, m - 1, (m + 1) / 2, a power of two) and random, y at or above m (what the exponent of a key
// gives: p - 1 modulo dP), and values with no inverse, which give zero.
TEST(ModInverse, MatchesOpenSslAndRefusesNonInvertible) {
    BN_CTX* ctx = BN_CTX_new();
    for (int bits : {64, 65, 200, 1000, 1024, 2048}) {
        const size_t n = LimbsOf(bits);
        const size_t limbs = bits == 1000 ? 16 : n;  // 1000 bits in 16 limbs: the top one zero
        for (int i = 0; i < 12; ++i) {
            Bn m = Random(bits, true), y = Below(m.get());
            switch (i) {
            case 0: BN_one(y.get()); break;
            case 1: BN_set_word(y.get(), 2); break;
            case 2: BN_sub(y.get(), m.get(), BN_value_one()); break;
            case 3:
                BN_add(y.get(), m.get(), BN_value_one());
                BN_rshift1(y.get(), y.get());
                break;
            case 4:
                BN_zero(y.get());
                BN_set_bit(y.get(), bits - 1);
                break;
            case 5: {  // at or above m, in the same limbs: m + a random value below R - m
                Bn room(BN_new());
                BN_set_bit(room.get(), static_cast<int>(64 * limbs));
                BN_sub(room.get(), room.get(), m.get());
                BN_add(y.get(), m.get(), Below(room.get()).get());
                break;
            }
            case 6:  // a common factor: 3 of m and y
                m = Random(bits - 2, true);
                BN_mul_word(m.get(), 3);
                BN_set_word(y.get(), 3);
                break;
            default: break;
            }
            Bn want(BN_mod_inverse(nullptr, y.get(), m.get(), ctx));
            std::vector<Limb> out(mont::kMaxLimbs, 0x5A);
            const Limb ok =
                mont::ModInverse(out.data(), Limbs(y.get(), limbs).data(), Limbs(m.get(), limbs).data(), limbs);
            ASSERT_EQ(ok != 0, want != nullptr) << bits << " #" << i;
            EXPECT_TRUE(ok == 0 || ok == ~Limb(0));
            if (ok) {
                EXPECT_EQ(BN_cmp(FromLimbs(out.data(), limbs).get(), want.get()), 0) << bits << " #" << i;
            } else {
                EXPECT_EQ(BN_is_zero(FromLimbs(out.data(), limbs).get()), 1) << bits << " #" << i;
            }
        }
    }
    // A common factor in one limb: 3 * 5 and 3; and y = 0.
    const Limb m[1] = {15}, three[1] = {3}, zero[1] = {0};
    Limb out[1];
    EXPECT_EQ(mont::ModInverse(out, three, m, 1), 0u);
    EXPECT_EQ(mont::ModInverse(out, zero, m, 1), 0u);
    BN_CTX_free(ctx);
}

// Moduli outside the inverse's domain (even ones, 1 and 0) are refused whatever y is, with out
// zero: the steps that halve modulo m hold for an odd m > 1 only.
TEST(ModInverse, RefusesEvenModuliAndOne) {
    struct Case {
        const char* what;
        std::vector<Limb> m;  // least significant limb first
    } cases[] = {
        {"2", {2}},       {"4", {4}},
        {"10", {10}},     {"2^64 - 2", {~Limb(1)}},
        {"2^64", {0, 1}}, {"an even 1024-bit number", {}},
        {"1", {1}},       {"1 in 16 limbs", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"0", {0}},
    };
    Bn even = Random(1024, false);
    BN_clear_bit(even.get(), 0);
    cases[5].m = Limbs(even.get(), 16);
    cases[5].m.resize(16);
    for (const Case& c : cases) {
        const size_t n = c.m.size();
        for (Limb y0 : {Limb(1), Limb(3), Limb(0x9e3779b97f4a7c15)}) {
            std::vector<Limb> m = c.m, y(n, 0), out(mont::kMaxLimbs, 0x5A);
            m.resize(mont::kMaxLimbs);
            y[0] = y0;
            y.resize(mont::kMaxLimbs);
            EXPECT_EQ(mont::ModInverse(out.data(), y.data(), m.data(), n), 0u) << c.what << ", y = " << y0;
            for (size_t i = 0; i < n; ++i) EXPECT_EQ(out[i], 0u) << c.what << ", y = " << y0;
        }
    }
}

}  // namespace
