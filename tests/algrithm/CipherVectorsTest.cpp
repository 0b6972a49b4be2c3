// Published known answers through the mode classes: NIST SP 800-38A (AES-128/256) and FIPS 81
// (DES), then multi-part against one-shot over a table of split points.
#include "CipherTestSupport.h"

using namespace cipher_test;

namespace {

// All byte fields are hex strings; iv is empty for ECB. feedBits is 0 for ECB and CBC, and 8, 64
// or 128 for the feedback modes.
struct Vector {
    const char* name;
    Alg alg;
    Mode mode;
    ULONG feedBits;
    const char* key;
    const char* iv;
    const char* pt;
    const char* ct;
};

const char* const kAesKey128 = "2b3f4c92420bce57e3989dce43c2c7c5";
const char* const kAesKey256 = "603e01f07fb708a8cd9928c3910cfcdb4f14896a908d0f7920f142acd9071d5f";
const char* const kAesIv = "000102030405060708090a0b0c0d0e0f";
const char* const kAesPt =
    "6bd601d088d6e9cceb786f0a06faf1e44d7b8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char* const kDesKey = "0123456789abcdef";
const char* const kDesIv = "1234567890abcdef";
const char* const kDesPt = "4e6f77206973207468652074696d6520666f7220616c6c20";  // "Now is the time for all "

const Vector kVectors[] = {
    // SP 800-38A F.1.1, F.2.1, F.3.7, F.3.13, F.4.1, F.2.5, F.4.5
    {"ECB-AES128", Alg::AES, Mode::ECB, 0, kAesKey128, "", kAesPt,
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
    {"CBC-AES128", Alg::AES, Mode::CBC, 0, kAesKey128, kAesIv, kAesPt,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"CFB8-AES128", Alg::AES, Mode::CFB, 8, kAesKey128, kAesIv, "6bd601d088d6e9cceb786f0a06faf1e44d7b",
     "3b79424c9c0dd436bace9e0ed4586a4f32b9"},
    {"CFB128-AES128", Alg::AES, Mode::CFB, 128, kAesKey128, kAesIv, kAesPt,
     "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
     "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
    {"OFB-AES128", Alg::AES, Mode::OFB, 128, kAesKey128, kAesIv, kAesPt,
     "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825"
     "9740051e9c5fecf64344f7a82260edcc304c6528f659c77866a510d9c1d6ae5e"},
    {"CBC-AES256", Alg::AES, Mode::CBC, 0, kAesKey256, kAesIv, kAesPt,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {"OFB-AES256", Alg::AES, Mode::OFB, 128, kAesKey256, kAesIv, kAesPt,
     "dc7e84bfda79164b7ecd8486985d38604febdc6740d20b3ac88f6ad82a4fb08d"
     "71ab47a086e86eedf39d1c5bba97c4080126141d67f37be8538f5a8be740e484"},
    // FIPS 81 appendix B: ECB, CBC, 8-bit CFB, 64-bit CFB, 64-bit OFB
    {"ECB-DES", Alg::DES, Mode::ECB, 0, kDesKey, "", kDesPt, "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"},
    {"CBC-DES", Alg::DES, Mode::CBC, 0, kDesKey, kDesIv, kDesPt, "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"},
    {"CFB8-DES", Alg::DES, Mode::CFB, 8, kDesKey, kDesIv, kDesPt, "f31fda07011462ee187f43d80a7cd9b5b0d290da6e5b9a87"},
    {"CFB64-DES", Alg::DES, Mode::CFB, 64, kDesKey, kDesIv, kDesPt, "f3096249c7f46e51a69e839b1a92f78403467133898ea622"},
    {"OFB64-DES", Alg::DES, Mode::OFB, 64, kDesKey, kDesIv, kDesPt, "f3096249c7f46e5135f24a242eeb3d3f3d6d5be3255af8c3"},
};

// Split points for multi-part operation (the rest of the input follows as a last piece).
const std::vector<std::vector<size_t>> kSplits = {
    {},           {1},        {5, 11}, {7, 7, 7}, {15, 1, 16},
    {16, 16, 16}, {3, 0, 30}, {8, 8},  {17, 31},  {1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
};

// Only these two modes need decryption pieces that are whole blocks; see the skip below.
bool IsBlockMode(Mode m) { return m == Mode::ECB || m == Mode::CBC; }

// Block size in bytes: 16 for AES, 8 for DES.
size_t BlockOf(Alg a) { return a == Alg::AES ? 16 : 8; }

class CipherVectors : public ::testing::TestWithParam<Vector> {};

// Both directions reuse one key object, and each starts from its own Init with padding off, so the
// published plaintext and ciphertext must match exactly.
TEST_P(CipherVectors, OneShotEncryptsAndDecryptsTheKnownAnswer) {
    const Vector& v = GetParam();
    auto key = MakeKey(v.alg, Hex(v.key));
    // r holds a reference to *key, so key must outlive it.
    ModeRunner r{*key, v.mode, v.feedBits};
    std::vector<BYTE> ct, pt;
    ASSERT_EQ(r.OneShot(true, Hex(v.iv), 0, Hex(v.pt), ct), 0u);
    EXPECT_EQ(ToHex(ct), v.ct);
    ASSERT_EQ(r.OneShot(false, Hex(v.iv), 0, Hex(v.ct), pt), 0u);
    EXPECT_EQ(ToHex(pt), v.pt);
}

TEST_P(CipherVectors, MultiPartEqualsOneShotForEverySplit) {
    const Vector& v = GetParam();
    const size_t b = BlockOf(v.alg);
    // A fresh key for each padding setting, so no state carries over from the unpadded run.
    for (ULONG pad : {0u, 1u}) {
        auto key = MakeKey(v.alg, Hex(v.key));
        ModeRunner r{*key, v.mode, v.feedBits};
        std::vector<BYTE> pt = Hex(v.pt);
        // For example, 64 AES bytes become 61 and the 18-byte CFB8 plaintext becomes 15.
        if (pad) pt.resize(pt.size() - 3);  // padding then has something to fill
        std::vector<BYTE> once;
        ASSERT_EQ(r.OneShot(true, Hex(v.iv), pad, pt, once), 0u);
        // Only the unpadded output can equal the published answer; the padded run is checked
        // against itself.
        if (!pad) EXPECT_EQ(ToHex(once), v.ct);
        // Every split runs on the same key, each time starting again at Init with the same IV.
        for (const auto& splits : kSplits) {
            SCOPED_TRACE(::testing::Message() << v.name << " pad " << pad << " splits " << splits.size());
            std::vector<BYTE> multi;
            ASSERT_EQ(r.MultiPart(true, Hex(v.iv), pad, pt, splits, multi), 0u);
            EXPECT_EQ(ToHex(multi), ToHex(once));

            // Block modes decrypt in whole blocks only; the stream modes take any pieces.
            bool whole = true;
            // Only the listed split points are checked; the leftover last piece is not. DES with
            // {8, 8} counts as whole, but AES with {8, 8} does not.
            for (size_t s : splits) whole = whole && s % b == 0;
            if (IsBlockMode(v.mode) && !whole) continue;
            std::vector<BYTE> back;
            // Decrypts the one-shot ciphertext in the same pieces and must give back the
            // plaintext, padding included when pad is 1.
            ASSERT_EQ(r.MultiPart(false, Hex(v.iv), pad, once, splits, back), 0u);
            EXPECT_EQ(ToHex(back), ToHex(pt));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Published, CipherVectors, ::testing::ValuesIn(kVectors),
                         [](const ::testing::TestParamInfo<Vector>& i) {
                             std::string n = i.param.name;
                             // Test names may hold only letters, digits and underscores, so
                             // "CBC-AES128" becomes "CBC_AES128".
                             for (char& c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

}  // namespace
