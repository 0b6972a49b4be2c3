// token-lib exports SHA256_Init and the rest of the SHA-2 family under the names libcrypto gives
// its own functions. In a program linked -ltoken-lib -lcrypto (the order the library's pkg-config
// line gives a program that adds -lcrypto), libcrypto's digests must still run on libcrypto's own
// functions: its SHA-224 and SHA-512/t finish through SHA256_Final and SHA512_Final, and ours would
// write a whole SHA-256 or SHA-512 digest into its shorter output and return nothing where its
// callers read a result. The program's own calls by name still reach the library.
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_hex.h"

extern "C" {
void TokenSha256(const uint8_t* data, size_t len, uint8_t out[32]);
void TokenSha384(const uint8_t* data, size_t len, uint8_t out[48]);
void TokenSha512(const uint8_t* data, size_t len, uint8_t out[64]);
char* TokenSha256Hex(const uint8_t* data, size_t len, char out[65]);
int TokenSha256InitWritesBeyond(void);
int TokenSha512InitWritesBeyond(void);
}

namespace {

struct Digest {
    const char* name;
    const EVP_MD* (*md)();
    const char* abc;     // FIPS 180-4 example: "abc"
    const char* abc100;  // "abc" one hundred times
};

const Digest kDigests[] = {
    {"SHA-224", EVP_sha224, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7",
     "4576cbf15ad42f58012675db87e85668c6596c9e72f832cf07b55962"},
    {"SHA-512/224", EVP_sha512_224, "4634270f707b6a54daae7530460842e20e37ed265ceee9a43e8924aa",
     "a9c0d690e7c724758c6ae9024a56e9d9de2f725db850f93982439754"},
    {"SHA-512/256", EVP_sha512_256, "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23",
     "4c927819a43d1727e3f85ab06baa3c03f9d2edb8ec700dee5a3e5382c848ab7f"},
    {"SHA-256", EVP_sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "d9f5aeb06abebb3be3f38adec9a2e3b94228d52193be923eb4e24c9b56ee0930"},
    {"SHA-384", EVP_sha384,
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
     "4d37383b588f455abcd2ef85ad6bb981dab43006b9de648cbc8d617bcff4da6e123e12e85174401152952d0c5dfa3136"},
    {"SHA-512", EVP_sha512,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "01bb4dcc9a05e5e1dec199e763274f275432cefa91177f01e3d6e6353244369f"
     "a0669cddc67456c941b42ba04c7b196d6fda6700e2498dc8c83200db134b43c7"},
};

const uint8_t kAbc[] = {'a', 'b', 'c'};
constexpr uint8_t kGuard = 0xA5;

}  // namespace

// One-shot digests: the digest has the algorithm's length, matches the standard's value, and
// nothing is written past it.
TEST(Sha2BesideLibcrypto, LibcryptoDigestsWriteTheirOwnLengthAndValue) {
    for (const Digest& d : kDigests) {
        SCOPED_TRACE(d.name);
        const size_t size = static_cast<size_t>(EVP_MD_get_size(d.md()));
        std::vector<uint8_t> out(EVP_MAX_MD_SIZE + 32, kGuard);
        unsigned int length = 0;
        ASSERT_EQ(1, EVP_Digest(kAbc, sizeof(kAbc), out.data(), &length, d.md(), nullptr));
        EXPECT_EQ(size, length);
        EXPECT_EQ(d.abc, testhex::ToHex(out.data(), length));
        for (size_t i = size; i < out.size(); ++i) ASSERT_EQ(kGuard, out[i]) << "written past the digest at " << i;
    }
}

// A digest fed in many pieces: every update reports success, and the result is the digest of the
// whole message.
TEST(Sha2BesideLibcrypto, EveryUpdateOfALongStreamSucceeds) {
    for (const Digest& d : kDigests) {
        SCOPED_TRACE(d.name);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        ASSERT_NE(nullptr, ctx);
        ASSERT_EQ(1, EVP_DigestInit_ex(ctx, d.md(), nullptr));
        int failed = 0;
        for (int i = 0; i < 300; ++i) {
            if (EVP_DigestUpdate(ctx, &kAbc[i % 3], 1) != 1) ++failed;
        }
        EXPECT_EQ(0, failed) << "updates refused of 300";
        std::vector<uint8_t> out(EVP_MAX_MD_SIZE + 32, kGuard);
        unsigned int length = 0;
        EXPECT_EQ(1, EVP_DigestFinal_ex(ctx, out.data(), &length));
        EXPECT_EQ(d.abc100, testhex::ToHex(out.data(), length));
        EVP_MD_CTX_free(ctx);
    }
}

// The program's own calls by name reach token-lib's functions, with their results.
TEST(Sha2BesideLibcrypto, CallsByNameReachTheLibrary) {
    // The library's Init fills its own context (104 and 208 bytes), libcrypto's a longer one.
    EXPECT_EQ(0, TokenSha256InitWritesBeyond());
    EXPECT_EQ(0, TokenSha512InitWritesBeyond());

    uint8_t d256[32], d384[48], d512[64];
    TokenSha256(kAbc, sizeof(kAbc), d256);
    TokenSha384(kAbc, sizeof(kAbc), d384);
    TokenSha512(kAbc, sizeof(kAbc), d512);
    EXPECT_EQ(kDigests[3].abc, testhex::ToHex(d256, sizeof(d256)));
    EXPECT_EQ(kDigests[4].abc, testhex::ToHex(d384, sizeof(d384)));
    EXPECT_EQ(kDigests[5].abc, testhex::ToHex(d512, sizeof(d512)));
    char hex[65];
    EXPECT_EQ(hex + 64, TokenSha256Hex(kAbc, sizeof(kAbc), hex));
    EXPECT_STREQ(kDigests[3].abc, hex);
}
