// Key derivation and HMAC of PKCS#12 against libcrypto and the RFC 2202 test cases.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pkcs12.h>

#include <string>
#include <vector>

#include "cryptapilib/pkcs12/Asn1P12Util.h"
#include "test_hex.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Hex(const std::string& h) { return testhex::FromHex(h); }
Bytes Rep(unsigned char c, size_t n) { return Bytes(n, c); }
Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }
using testhex::ToHex;

struct HmacCase {
    Bytes key;
    Bytes data;
    const char* sha1;
    const char* md5;
};

// RFC 2202, test cases 1 to 7 (the truncated case 5 compared in full).
const std::vector<HmacCase>& Rfc2202() {
    static const std::vector<HmacCase> cases = {
        {Rep(0x0b, 20), Str("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00", nullptr},
        {Rep(0x0b, 16), Str("Hi There"), nullptr, "9294727a3638bb1c13f48ef8158bfc9d"},
        {Str("Jefe"), Str("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79",
         "750c783e6ab0b503eaa86e310a5db738"},
        {Rep(0xaa, 20), Rep(0xdd, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3", nullptr},
        {Rep(0xaa, 16), Rep(0xdd, 50), nullptr, "56be34521d144c88dbb8c733f0e8b3f6"},
        {Hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Rep(0xcd, 50),
         "4c9007f4026250c6bc8414f9bf50c86c2d7235da", "697eaf0aca3a3aea3a75164746ffaa79"},
        {Rep(0x0c, 20), Str("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04", nullptr},
        {Rep(0x0c, 16), Str("Test With Truncation"), nullptr, "56461ef2342edc00f9bab995690efd4c"},
        {Rep(0xaa, 80), Str("Test Using Larger Than Block-Size Key - Hash Key First"),
         "aa4ae5e15272d00e95705637ce8a3b55ed402112", "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {Rep(0xaa, 80), Str("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91", "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    return cases;
}

TEST(P12Util, HmacMatchesRfc2202) {
    for (const auto& c : Rfc2202()) {
        if (c.sha1) {
            unsigned char out[20];
            CAsn1P12Util::HMacSHA1(c.data.data(), int(c.data.size()), c.key.data(), int(c.key.size()), out);
            EXPECT_EQ(ToHex(out, 20), c.sha1);
        }
        if (c.md5) {
            unsigned char out[16];
            CAsn1P12Util::HMacMd5(c.data.data(), int(c.data.size()), c.key.data(), int(c.key.size()), out);
            EXPECT_EQ(ToHex(out, 16), c.md5);
        }
    }
}

// Keys of 0, 63, 64 (used as it is) and 65 octets (replaced by its digest) against libcrypto.
TEST(P12Util, HmacKeyLengthsMatchLibcrypto) {
    Bytes data = Str("the quick brown fox");
    for (size_t klen : {0u, 1u, 20u, 63u, 64u, 65u, 200u}) {
        Bytes key(klen);
        for (size_t i = 0; i < klen; ++i) key[i] = static_cast<unsigned char>(i * 7 + 1);
        unsigned char ours[20], theirs[20];
        unsigned int tl = 0;
        CAsn1P12Util::HMacSHA1(data.data(), int(data.size()), key.data(), int(klen), ours);
        HMAC(EVP_sha1(), key.data(), int(klen), data.data(), data.size(), theirs, &tl);
        EXPECT_EQ(ToHex(ours, 20), ToHex(theirs, 20)) << klen;
        unsigned char om[16], tm[16];
        CAsn1P12Util::HMacMd5(data.data(), int(data.size()), key.data(), int(klen), om);
        HMAC(EVP_md5(), key.data(), int(klen), data.data(), data.size(), tm, &tl);
        EXPECT_EQ(ToHex(om, 16), ToHex(tm, 16)) << klen;
    }
}

struct KdfCase {
    std::string secret;
    size_t saltLen;
    int iterations;
    int n;
};

// IDs 1, 2, 3 over lengths around the 20-octet rounds, salts from none to several blocks, and
// secrets from empty to longer than one 64-octet block.
TEST(P12Util, DerivationMatchesLibcrypto) {
    const std::vector<KdfCase> cases = {
        {"1234", 8, 2048, 20},
        {"1234", 8, 2048, 24},
        {"1234", 8, 1, 5},
        {"1234", 8, 0, 8},
        {"", 8, 3, 40},
        {"password", 0, 1, 24},
        {"password", 20, 1000, 64},
        {"password", 64, 7, 61},
        {"password", 65, 2, 100},
        {std::string(40, 'x'), 8, 5, 24},  // BMP form 82 octets: two blocks of P
        {std::string(31, 'y'), 16, 1, 1},  // BMP form exactly 64 octets
        {"\xe9t\xe9", 8, 2, 24},           // 8-bit characters stand for the same code points
    };
    for (const auto& c : cases) {
        Bytes salt(c.saltLen);
        for (size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<unsigned char>(0xA5 ^ (i * 13));
        for (unsigned char id : {1, 2, 3}) {
            Bytes ours;
            ASSERT_TRUE(CAsn1P12Util::DeriveKeyAsc(salt.data(), int(salt.size()), c.iterations, c.secret.c_str(), -1,
                                                   id, c.n, ours));
            ASSERT_EQ(ours.size(), size_t(c.n));
            // BMP form built here for libcrypto's Unicode entry: 00 c per character, then 00 00.
            Bytes bmp;
            for (unsigned char ch : c.secret) {
                bmp.push_back(0);
                bmp.push_back(ch);
            }
            bmp.push_back(0);
            bmp.push_back(0);
            Bytes theirs(c.n);
            ASSERT_EQ(PKCS12_key_gen_uni(bmp.data(), int(bmp.size()), salt.data(), int(salt.size()), id, c.iterations,
                                         c.n, theirs.data(), EVP_sha1()),
                      1);
            EXPECT_EQ(ours, theirs) << c.secret << " id " << int(id) << " n " << c.n;

            Bytes uni;
            ASSERT_TRUE(CAsn1P12Util::DeriveKeyUni(salt.data(), int(salt.size()), c.iterations, bmp.data(),
                                                   int(bmp.size()), id, c.n, uni));
            EXPECT_EQ(uni, theirs);

            // ASCII secrets through libcrypto's UTF-8 entry give the same keys.
            bool ascii = true;
            for (unsigned char ch : c.secret) ascii = ascii && ch < 0x80;
            if (ascii) {
                Bytes utf8(c.n);
                ASSERT_EQ(PKCS12_key_gen_utf8(c.secret.c_str(), int(c.secret.size()), salt.data(), int(salt.size()), id,
                                              c.iterations, c.n, utf8.data(), EVP_sha1()),
                          1);
                EXPECT_EQ(ours, utf8);
            }
        }
    }
}

TEST(P12Util, LengthMinusOneEqualsStrlenAndOutputIsAppended) {
    const unsigned char salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    Bytes a, b = {0xEE, 0xFF};
    ASSERT_TRUE(CAsn1P12Util::DeriveKeyAsc(salt, 8, 10, "secret", -1, 1, 24, a));
    ASSERT_TRUE(CAsn1P12Util::DeriveKeyAsc(salt, 8, 10, "secret", 6, 1, 24, b));
    ASSERT_EQ(b.size(), 26u);
    EXPECT_EQ(Bytes(b.begin() + 2, b.end()), a);
    EXPECT_EQ(b[0], 0xEE);
    // The first 20 octets of a 24-octet key are the 20-octet key.
    Bytes c;
    ASSERT_TRUE(CAsn1P12Util::DeriveKeyAsc(salt, 8, 10, "secret", -1, 1, 20, c));
    EXPECT_EQ(Bytes(a.begin(), a.begin() + 20), c);
    Bytes none;
    ASSERT_TRUE(CAsn1P12Util::DeriveKeyAsc(salt, 8, 10, "secret", -1, 1, 0, none));
    EXPECT_TRUE(none.empty());
}

// With this salt two block updates give sums below 2^504 (a leading zero octet), which must
// still fill all 64 octets right-aligned for the later rounds to agree.
TEST(P12Util, BlockSumWithLeadingZeroOctet) {
    const int seed = 26;
    Bytes salt(64 * 8);
    for (size_t i = 0; i < salt.size(); ++i)
        salt[i] = static_cast<unsigned char>(((i * seed * 7 + seed) ^ (i >> 3)) & 0xFF);
    Bytes ours;
    ASSERT_TRUE(CAsn1P12Util::DeriveKeyAsc(salt.data(), int(salt.size()), 1, "pw", -1, 1, 60, ours));
    const unsigned char bmp[] = {0, 'p', 0, 'w', 0, 0};
    Bytes theirs(60);
    ASSERT_EQ(PKCS12_key_gen_uni(const_cast<unsigned char*>(bmp), 6, salt.data(), int(salt.size()), 1, 1, 60,
                                 theirs.data(), EVP_sha1()),
              1);
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(ToHex(ours.data(), 10), "6e70576d37a83155ecdb");
}

// An empty salt and an empty Unicode secret leave I empty: D alone is hashed, no block update.
TEST(P12Util, EmptySaltAndSecret) {
    Bytes ours;
    ASSERT_TRUE(CAsn1P12Util::DeriveKeyUni(nullptr, 0, 1, nullptr, 0, 3, 40, ours));
    // Every round hashes the 64 ID octets alone: SHA-1(D) twice over.
    Bytes d(64, 3);
    unsigned char a[20];
    unsigned int al = 0;
    ASSERT_EQ(EVP_Digest(d.data(), d.size(), a, &al, EVP_sha1(), nullptr), 1);
    Bytes one(a, a + 20);
    Bytes theirs = one;
    theirs.insert(theirs.end(), one.begin(), one.end());
    EXPECT_EQ(ours, theirs);
}

// A hostile iteration count is refused quickly instead of holding the caller.
TEST(P12Util, IterationCountAboveBoundIsRefused) {
    const unsigned char salt[8] = {0};
    Bytes out = {1};
    EXPECT_FALSE(CAsn1P12Util::DeriveKeyAsc(salt, 8, 0x7FFFFFFF, "pin", -1, 1, 24, out));
    EXPECT_FALSE(CAsn1P12Util::DeriveKeyAsc(salt, 8, CAsn1P12Util::kMaxIterations + 1, "pin", -1, 1, 24, out));
    EXPECT_FALSE(CAsn1P12Util::DeriveKeyAsc(salt, -1, 1, "pin", -1, 1, 24, out));
    EXPECT_EQ(out, Bytes{1});
}

}  // namespace
