// CCipherBase: the shared algorithm object, PKCS#5 padding and its strict removal.
#include "CipherTestSupport.h"

using namespace cipher_test;

namespace {

const std::vector<BYTE> kKey = Hex("2b7e151628aed2a6abf7158809cf4f3c");

// Casting the one key object to each mode class and back up to CCipherBase gives the same address
// only when all four modes share a single CCipherBase part, which is what lets one algorithm
// object and one block length (16 for AES) serve every mode.
TEST(CipherBase, FourModesShareOneBaseAndOneAlgorithmObject) {
    auto key = MakeKey(Alg::AES, kKey);
    CCipherBase* viaEcb = static_cast<CCipherECB*>(key.get());
    CCipherBase* viaCbc = static_cast<CCipherCBC*>(key.get());
    CCipherBase* viaCfb = static_cast<CCipherCFB*>(key.get());
    CCipherBase* viaOfb = static_cast<CCipherOFB*>(key.get());
    EXPECT_EQ(viaEcb, viaCbc);
    EXPECT_EQ(viaEcb, viaCfb);
    EXPECT_EQ(viaEcb, viaOfb);
    EXPECT_NE(key->GetKeySymm(), nullptr);
    EXPECT_EQ(key->GetBlockLen(), 16u);
}

TEST(CipherBase, AlgorithmObjectIsInstalledOnce) {
    auto key = MakeKey(Alg::AES, kKey);
    ObjectKeySymmBase* first = key->GetKeySymm();
    // While an algorithm object is installed, a second SetKeySymm is refused with false and the
    // first object stays in place, so a key cannot switch algorithm after it is made.
    EXPECT_FALSE(key->SetKeySymm(std::unique_ptr<ObjectKeySymmBase>(new ObjectKeySymmDes())));
    EXPECT_EQ(key->GetKeySymm(), first);
}

TEST(CipherBase, WithoutAlgorithmObjectEveryModeRefuses) {
    // Built with no algorithm object: the block length reads 0, and each mode's Init and data
    // calls stop with SAR_NOTINITIALIZEERR.
    SessionKeyForTests key(nullptr);
    const BYTE iv[16] = {};
    const BYTE data[16] = {};
    BYTE out[64];
    ULONG len = sizeof(out);
    EXPECT_EQ(key.GetBlockLen(), 0u);
    EXPECT_EQ(key.ECB_EncryptInit(0), static_cast<ULONG>(SAR_NOTINITIALIZEERR));
    EXPECT_EQ(key.ECB_Encrypt(data, 16, out, &len), static_cast<ULONG>(SAR_NOTINITIALIZEERR));
    EXPECT_EQ(key.CBC_EncryptInit(iv, 16, 0), static_cast<ULONG>(SAR_NOTINITIALIZEERR));
    EXPECT_EQ(key.CFB_EncryptInit(iv, 16, 128, 0), static_cast<ULONG>(SAR_NOTINITIALIZEERR));
    EXPECT_EQ(key.OFB_Encrypt(data, 16, out, &len), static_cast<ULONG>(SAR_NOTINITIALIZEERR));
    std::vector<BYTE> v(16);
    // With a block length of 0, padding adds nothing, and the 16 unpadded bytes are still refused
    // by the padding check.
    key.Pkcs5Padding(v);
    EXPECT_EQ(v.size(), 16u);
    EXPECT_EQ(key.Pkcs5UnPadding(v), static_cast<ULONG>(SAR_DECRYPTPADERR));
}

TEST(CipherBase, Pkcs5PaddingAddsOneToAWholeBlock) {
    auto key = MakeKey(Alg::AES, kKey);
    struct Case {
        size_t len;
        size_t padded;
        BYTE value;
    } cases[] = {{0, 16, 0x10}, {1, 16, 0x0F}, {15, 16, 0x01}, {16, 32, 0x10}, {17, 32, 0x0F}};
    for (const Case& c : cases) {
        std::vector<BYTE> v(c.len, 0x33);
        key->Pkcs5Padding(v);
        ASSERT_EQ(v.size(), c.padded) << c.len;
        for (size_t i = c.len; i < v.size(); ++i) EXPECT_EQ(v[i], c.value) << c.len;
    }
}

TEST(CipherBase, Pkcs5UnpaddingAcceptsOnlyWellFormedPadding) {
    auto key = MakeKey(Alg::AES, kKey);
    struct Case {
        const char* name;
        std::vector<BYTE> data;
        bool ok;
        size_t left;
    };
    // The refused cases check that the last byte is 1 to 16 and that every pad byte equals it.
    // badTwo ends 0x41 0x02, so the second check fails. twenty ends in 20, which is above the
    // 16-byte block, even though 20 bytes of 20 are present.
    std::vector<BYTE> full(16, 0x10), two(16, 0x41), badTwo(16, 0x41), zero(16, 0x41), big(16, 0x41), twenty(32, 20);
    two[14] = two[15] = 0x02;
    badTwo[15] = 0x02;  // second-last byte is not 0x02
    zero[15] = 0x00;
    big[15] = 0x11;
    std::vector<BYTE> oneBlockPlus(32, 0x41);
    oneBlockPlus[31] = 0x01;
    const Case cases[] = {
        {"whole block of 0x10", full, true, 0},
        {"two bytes of 0x02", two, true, 14},
        {"one byte of 0x01 after a block", oneBlockPlus, true, 31},
        {"0x02 after a different byte", badTwo, false, 16},
        {"last byte 0", zero, false, 16},
        {"last byte above the block length", big, false, 16},
        {"20 bytes of 20 with a 16-byte block", twenty, false, 32},
        {"not whole blocks", std::vector<BYTE>(15, 0x01), false, 15},
        {"empty", {}, false, 0},
    };
    for (const Case& c : cases) {
        std::vector<BYTE> v = c.data;
        // Success strips exactly the last byte's count, so 0x01 leaves 31 of 32 bytes. A refusal
        // returns SAR_DECRYPTPADERR with the length unchanged.
        EXPECT_EQ(key->Pkcs5UnPadding(v), c.ok ? 0u : static_cast<ULONG>(SAR_DECRYPTPADERR)) << c.name;
        EXPECT_EQ(v.size(), c.left) << c.name;
        if (!c.ok) {
            EXPECT_EQ(v, c.data) << c.name << ": refused data must stay unchanged";
        }
    }
}

TEST(CipherBase, ForwardsAlgorithmErrorsUnchanged) {
    auto key = MakeKey(Alg::AES, kKey);
    ASSERT_EQ(key->ECB_EncryptInit(0), 0u);
    // The error code set on the AES object after Init is expected back from EncryptECB as it is,
    // with nothing appended to out.
    AesOf(*key)->failNext = 0x0A0000FE;
    std::vector<BYTE> out;
    EXPECT_EQ(key->EncryptECB(std::vector<BYTE>(16), out), 0x0A0000FEu);
    EXPECT_TRUE(out.empty());
}

TEST(CipherBase, KeyOfTheWrongLengthFailsEveryInit) {
    // MakeKey accepts the 7-byte DES key; the length is refused only when a mode is initialised,
    // and in all four modes alike.
    auto key = MakeKey(Alg::DES, Hex("0123456789abcd"));  // 7 bytes
    const BYTE iv[8] = {};
    EXPECT_EQ(key->ECB_EncryptInit(0), static_cast<ULONG>(SAR_INDATALENERR));
    EXPECT_EQ(key->CBC_DecryptInit(iv, 8, 0), static_cast<ULONG>(SAR_INDATALENERR));
    EXPECT_EQ(key->CFB_EncryptInit(iv, 8, 64, 0), static_cast<ULONG>(SAR_INDATALENERR));
    EXPECT_EQ(key->OFB_DecryptInit(iv, 8, 64, 0), static_cast<ULONG>(SAR_INDATALENERR));
}

}  // namespace
