// The blinding factors kept per key with many callers: threads signing with one key at once
// share them (each takes its own, and every signature is right), threads arriving at a renewal
// wait for the one new factor, and a forked child draws its own.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "algrithm/RSASoft.h"
#include "algrithm/RsaBlinding.h"
#include "in_child.h"

namespace {

void Put(EVP_PKEY* p, const char* name, BYTE* field, size_t width) {
    BIGNUM* bn = nullptr;
    ASSERT_EQ(1, EVP_PKEY_get_bn_param(p, name, &bn));
    BN_bn2binpad(bn, field, static_cast<int>(width));
    BN_clear_free(bn);
}

EVP_PKEY* Generate(unsigned long e) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    BIGNUM* exponent = BN_new();
    BN_set_word(exponent, e);
    EVP_PKEY* pkey = nullptr;
    if (EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 1024) != 1 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, exponent) != 1 || EVP_PKEY_keygen(ctx, &pkey) != 1)
        pkey = nullptr;
    BN_free(exponent);
    EVP_PKEY_CTX_free(ctx);
    return pkey;
}

// Threads starting at once with a key new to the process (so that they meet at its first draw,
// and, for a key without its exponent, at the derivation of the exponent) and signing many
// times, through renewals of the factors: every signature is OpenSSL's.
TEST(RsaBlindingThreads, ThreadsSigningWithOneKeyAllGetTheRightSignature) {
    for (unsigned long e : {65537ul, 3ul}) {
        SCOPED_TRACE(e == 3 ? "a key with e = 3 whose blob gives none" : "a key with its exponent");
        EVP_PKEY* pkey = Generate(e);
        ASSERT_NE(nullptr, pkey);
        Struct_RSAPRIVATEKEYBLOB blob;
        std::memset(&blob, 0, sizeof(blob));
        blob.AlgID = 0x00010000;
        blob.BitLen = 1024;
        if (e != 3) Put(pkey, OSSL_PKEY_PARAM_RSA_E, blob.PublicExponent, sizeof(blob.PublicExponent));
        Put(pkey, OSSL_PKEY_PARAM_RSA_FACTOR1, blob.Prime1, sizeof(blob.Prime1));
        Put(pkey, OSSL_PKEY_PARAM_RSA_FACTOR2, blob.Prime2, sizeof(blob.Prime2));
        Put(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT1, blob.Prime1Exponent, sizeof(blob.Prime1Exponent));
        Put(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT2, blob.Prime2Exponent, sizeof(blob.Prime2Exponent));
        Put(pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, blob.Coefficient, sizeof(blob.Coefficient));

        // One input whose signature every thread makes many times; OpenSSL's raw signature of it.
        std::vector<BYTE> block(128, 0x5A), expected(128);
        block[0] = 0x01;
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
        size_t len = expected.size();
        ASSERT_EQ(1, EVP_PKEY_sign_init(ctx));
        ASSERT_EQ(1, EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING));
        ASSERT_EQ(1, EVP_PKEY_sign(ctx, expected.data(), &len, block.data(), block.size()));
        EVP_PKEY_CTX_free(ctx);
        EVP_PKEY_free(pkey);

        std::atomic<int> wrong{0}, ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                ++ready;
                while (ready.load() < 4) std::this_thread::yield();
                for (unsigned i = 0; i < rsablind::kUses + 4; ++i) {
                    std::vector<BYTE> s;
                    if (CRSASoft::RSA_Decrypt(&blob, block.data(), static_cast<int>(block.size()), s) != 0 ||
                        s != expected)
                        ++wrong;
                }
            });
        }
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(0, wrong.load());
    }
}

// Two prepared primes of a test key (any odd moduli serve: the cache only squares the factors),
// a key identity of their own per test, and the exponent 65537.
struct CacheKey {
    mont::Modulus P, Q;
    rsablind::KeyId id{};
    mont::Limb e[mont::kMaxLimbs] = {65537};
    explicit CacheKey(uint8_t tag) {
        mont::Limb p[16], q[16];
        for (size_t i = 0; i < 16; ++i) {
            p[i] = 0x9E3779B97F4A7C15ull * (i + 1);
            q[i] = 0xC2B2AE3D27D4EB4Full * (i + 3);
        }
        p[0] |= 1;
        q[0] |= 1;
        EXPECT_TRUE(P.Init(p, 16));
        EXPECT_TRUE(Q.Init(q, 16));
        std::memset(id.digest, tag, sizeof(id.digest));
    }
};

// Fills the factors with a value of its own per draw (the draw's number), so that factors handed
// out can be told apart.
void FillFactors(rsablind::Factors& f, uint64_t draw) { f.ap[0] = f.aip[0] = f.aq[0] = f.aiq[0] = draw + 2; }

// Threads that need a key's factors while a new one is being drawn wait for that draw: one draw
// serves rsablind::kUses operations however many threads arrive at a renewal, and no factor is
// handed out twice.
TEST(RsaBlindingThreads, ThreadsAtARenewalWaitForOneDraw) {
    CacheKey key(0xA1);
    constexpr int kThreads = 8;
    constexpr unsigned kPerThread = 2 * rsablind::kUses;
    std::atomic<uint64_t> draws{0};
    auto draw = [&](rsablind::Factors& f) {
        FillFactors(f, draws.fetch_add(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // long enough for all to arrive
        return true;
    };
    std::mutex seenLock;
    std::set<std::pair<mont::Limb, mont::Limb>> seen;
    std::atomic<int> repeated{0}, ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            for (unsigned i = 0; i < kPerThread; ++i) {
                rsablind::Factors f;
                ASSERT_TRUE(rsablind::Take(key.id, key.e, key.P, key.Q, draw, f));
                std::lock_guard<std::mutex> lock(seenLock);
                if (!seen.insert({f.ap[0], f.ap[1]}).second) ++repeated;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(draws.load(), kThreads * kPerThread / rsablind::kUses);
    EXPECT_EQ(repeated.load(), 0);
}

// A child forked without exec does not continue its parent's sequence of factors (the next it
// would take is the one the parent takes next): it draws its own, and the parent goes on with its
// sequence.
TEST(RsaBlindingFork, ForkedChildDrawsItsOwnFactors) {
    CacheKey key(0xB2);
    std::atomic<uint64_t> draws{0};
    auto draw = [&](rsablind::Factors& f) {
        FillFactors(f, draws.fetch_add(1));
        return true;
    };
    rsablind::Factors f;
    ASSERT_TRUE(rsablind::Take(key.id, key.e, key.P, key.Q, draw, f));
    ASSERT_TRUE(rsablind::Take(key.id, key.e, key.P, key.Q, draw, f));
    ASSERT_EQ(draws.load(), 1u);
    auto child = [&] {
        rsablind::Factors g;
        const bool drew = rsablind::Take(key.id, key.e, key.P, key.Q, draw, g) && draws.load() == 2;
        return drew && g.ap[0] == 3 ? 0 : 1;
    };
    EXPECT_EQ(0, forktest::InChild(child)) << "the child drew a factor of its own";
    ASSERT_TRUE(rsablind::Take(key.id, key.e, key.P, key.Q, draw, f));
    EXPECT_EQ(draws.load(), 1u) << "the parent keeps its own";
}

// A child forked while another thread of the parent is in the middle of taking factors finds the
// cache usable, not locked by a thread that does not exist in the child.
TEST(RsaBlindingFork, ChildForkedWhileAThreadTakesFactorsTakesItsOwn) {
    CacheKey busy(0xC3), other(0xC4);
    std::atomic<uint64_t> draws{0};
    auto draw = [&](rsablind::Factors& f) {
        FillFactors(f, draws.fetch_add(1));
        return true;
    };
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        rsablind::Factors f;
        while (!stop.load()) rsablind::Take(busy.id, busy.e, busy.P, busy.Q, draw, f);
    });
    int failedFork = -1, status = 0;
    for (int i = 0; i < 24 && failedFork < 0; ++i) {
        status = forktest::InChild([&] {
            rsablind::Factors g;
            return rsablind::Take(other.id, other.e, other.P, other.Q, draw, g) &&
                           rsablind::Take(busy.id, busy.e, busy.P, busy.Q, draw, g)
                       ? 0
                       : 1;
        });
        if (status != 0) failedFork = i;
    }
    stop = true;
    worker.join();
    EXPECT_EQ(failedFork, -1) << "child ended with " << status;
}

}  // namespace
