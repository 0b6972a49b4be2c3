// Threads signing with one key at once share the blinding factors kept for it: each takes its
// own, and every signature is right.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "algrithm/RSASoft.h"
#include "algrithm/RsaBlinding.h"

namespace {

void Put(EVP_PKEY* p, const char* name, BYTE* field, size_t width) {
    BIGNUM* bn = nullptr;
    ASSERT_EQ(1, EVP_PKEY_get_bn_param(p, name, &bn));
    BN_bn2binpad(bn, field, static_cast<int>(width));
    BN_clear_free(bn);
}

TEST(RsaBlindingThreads, ThreadsSigningWithOneKeyAllGetTheRightSignature) {
    EVP_PKEY* pkey = EVP_RSA_gen(1024);
    ASSERT_NE(nullptr, pkey);
    Struct_RSAPRIVATEKEYBLOB blob;
    std::memset(&blob, 0, sizeof(blob));
    blob.AlgID = 0x00010000;
    blob.BitLen = 1024;
    Put(pkey, OSSL_PKEY_PARAM_RSA_E, blob.PublicExponent, sizeof(blob.PublicExponent));
    Put(pkey, OSSL_PKEY_PARAM_RSA_FACTOR1, blob.Prime1, sizeof(blob.Prime1));
    Put(pkey, OSSL_PKEY_PARAM_RSA_FACTOR2, blob.Prime2, sizeof(blob.Prime2));
    Put(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT1, blob.Prime1Exponent, sizeof(blob.Prime1Exponent));
    Put(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT2, blob.Prime2Exponent, sizeof(blob.Prime2Exponent));
    Put(pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, blob.Coefficient, sizeof(blob.Coefficient));
    EVP_PKEY_free(pkey);

    // One input whose signature every thread makes many times, through renewals of the factors.
    std::vector<BYTE> block(128, 0x5A);
    block[0] = 0x01;
    std::vector<BYTE> expected;
    ASSERT_EQ(0u, CRSASoft::RSA_Decrypt(&blob, block.data(), static_cast<int>(block.size()), expected));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (unsigned i = 0; i < rsablind::kUses + 4; ++i) {
                std::vector<BYTE> s;
                if (CRSASoft::RSA_Decrypt(&blob, block.data(), static_cast<int>(block.size()), s) != 0 || s != expected)
                    ++wrong;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(0, wrong.load());
}

}  // namespace
