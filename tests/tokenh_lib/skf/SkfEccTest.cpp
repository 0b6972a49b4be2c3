// The ECC exports that take a caller's key blob, on an emulated Mass1 key: a signature over SM3
// with the SM2 value Z made through the exports verifies with OpenSSL, ciphertexts cross between
// the key and OpenSSL, and blobs whose bit length does not fit their record are refused before
// anything reaches the key.
#include <gtest/gtest.h>

#include <cstring>

#include "algrithm/UtilEcc.h"
#include "emu/EmuInquiry.h"
#include "emu/EmuSeam.h"
#include "emu/mass1/Mass1CardNode.h"
#include "include/skf.h"
#include "tests/tokenh_lib/mass1/Mass1KeyTestSupport.h"
#include "util/ErrorCodes.h"

using namespace mass1keytest;

namespace {

const char kName[] = "/dev/zqw_sk_ukey9";

class SkfEcc : public ::testing::Test {
protected:
    void SetUp() override {
        keys = mass1emu::RegisterKeyHandlers(card);
        seam->AddNode(kName, emu::InquiryMass1("1.02"), node.Handler());
        ASSERT_EQ(0u, SKF_ConnectDev(kName, &dev));
        ASSERT_EQ(0u, SKF_InitDev_SN_Label(dev, "SER44", "ECC"));
        ASSERT_TRUE(mass1emu::Sm2Generate(k));
        prv.BitLen = 256;
        std::copy(k.d.begin(), k.d.end(), prv.PrivateKey + 32);
        pub.BitLen = 256;
        std::copy(k.x.begin(), k.x.end(), pub.XCoordinate + 32);
        std::copy(k.y.begin(), k.y.end(), pub.YCoordinate + 32);
        card.received.clear();
    }
    void TearDown() override {
        if (dev) SKF_DisConnectDev(dev);
    }

    // SM3 over Z and the message, through the hash exports.
    Bytes DigestWithZ(const Bytes& msg) {
        HANDLE hash = nullptr;
        Bytes e(32);
        ULONG n = 32;
        EXPECT_EQ(0u, SKF_DigestInit(dev, SGD_SM3, &pub, reinterpret_cast<const BYTE*>(kDefaultId), 16, &hash));
        EXPECT_EQ(0u, SKF_DigestUpdate(hash, msg.data(), static_cast<ULONG>(msg.size())));
        EXPECT_EQ(0u, SKF_DigestFinal(hash, e.data(), &n));
        SKF_CloseHandle(hash);
        return e;
    }

    emu::ScopedEmuSeam seam;
    mass1emu::Mass1Card card;
    std::shared_ptr<mass1emu::Mass1KeyState> keys;
    mass1emu::Mass1CardNode node{card};
    DEVHANDLE dev = nullptr;
    mass1emu::Sm2Key k;
    ECCPRIVATEKEYBLOB prv{};
    ECCPUBLICKEYBLOB pub{};
};

TEST_F(SkfEcc, SignatureOverTheDigestWithZVerifiesWithOpenSsl) {
    const Bytes msg = {'t', 'a', 'x', ' ', 'r', 'e', 't', 'u', 'r', 'n'};
    Bytes e = DigestWithZ(msg);
    ECCSIGNATUREBLOB sig{};
    ASSERT_EQ(0u, SKF_ExtECCSign(dev, &prv, e.data(), 32, &sig));
    Pkey key = Sm2FromPoint(k.x, k.y);
    ASSERT_TRUE(key);
    // OpenSSL hashes the message with the default ID itself: the digest was its SM2 digest.
    EXPECT_TRUE(OsslSm2Verify(key.get(), msg, sig));
    EXPECT_EQ(0u, SKF_ECCVerify(dev, &pub, e.data(), 32, &sig));
    EXPECT_EQ(0u, SKF_ExtECCVerify(dev, &pub, e.data(), 32, &sig));
    e[5] ^= 1;
    EXPECT_NE(0u, SKF_ExtECCVerify(dev, &pub, e.data(), 32, &sig));
}

TEST_F(SkfEcc, CiphertextsCrossBetweenTheKeyAndOpenSsl) {
    Pkey key = Sm2FromPoint(k.x, k.y, k.d);
    ASSERT_TRUE(key);
    const Bytes plain = {'s', 'e', 's', 's', 'i', 'o', 'n', ' ', 'k', 'e', 'y', ' ', 'b', 'y', 't', 'e', 's'};
    CipherRoom room(plain.size());
    ASSERT_EQ(0u, SKF_ExtECCEncrypt(dev, &pub, plain.data(), static_cast<ULONG>(plain.size()), room.get()));
    Bytes raw(96 + plain.size());
    ASSERT_GT(CUtilEcc::ConvertCipherToBuf(room.get(), 256, raw.data(), static_cast<ULONG>(raw.size())), 0);
    EXPECT_EQ(plain, OsslSm2Decrypt(key.get(), raw));

    const Bytes fromOssl = OsslSm2Encrypt(key.get(), plain);
    CipherRoom theirs(plain.size());
    ASSERT_TRUE(CUtilEcc::ConvertBufToCipher(fromOssl.data(), static_cast<ULONG>(fromOssl.size()), 256, theirs.get()));
    ULONG n = 0;
    ASSERT_EQ(0u, SKF_ExtECCDecrypt(dev, &prv, theirs.get(), nullptr, &n));
    EXPECT_EQ(plain.size(), n);
    Bytes out(plain.size());
    n = static_cast<ULONG>(out.size() - 1);
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, SKF_ExtECCDecrypt(dev, &prv, theirs.get(), out.data(), &n));
    EXPECT_EQ(plain.size(), n);
    ASSERT_EQ(0u, SKF_ExtECCDecrypt(dev, &prv, theirs.get(), out.data(), &n));
    EXPECT_EQ(plain, out);
}

// A bit length outside the record's 512-bit fields, not whole bytes, or with bytes of the field
// above it set: refused, and nothing is sent to the key.
TEST_F(SkfEcc, BlobsWhoseBitLengthDoesNotFitTheirRecordAreRefused) {
    const Bytes e(32, 0x5A);
    ECCSIGNATUREBLOB sig{};
    CipherRoom room(16);
    CipherRoom cipher(16);
    cipher.get()->CipherLen = 16;
    BYTE plain[16] = {};
    ULONG n = sizeof(plain);
    struct Change {
        const char* what;
        void (*apply)(ECCPUBLICKEYBLOB&, ECCPRIVATEKEYBLOB&);
    } changes[] = {
        {"no bits", [](ECCPUBLICKEYBLOB& p, ECCPRIVATEKEYBLOB& d) { p.BitLen = d.BitLen = 0; }},
        {"wider than the field", [](ECCPUBLICKEYBLOB& p, ECCPRIVATEKEYBLOB& d) { p.BitLen = d.BitLen = 520; }},
        {"not whole bytes", [](ECCPUBLICKEYBLOB& p, ECCPRIVATEKEYBLOB& d) { p.BitLen = d.BitLen = 255; }},
        {"huge", [](ECCPUBLICKEYBLOB& p, ECCPRIVATEKEYBLOB& d) { p.BitLen = d.BitLen = 0xFFFFFFF8u; }},
        {"bytes above the bit length",
         [](ECCPUBLICKEYBLOB& p, ECCPRIVATEKEYBLOB& d) {
             p.XCoordinate[31] = 1;
             p.YCoordinate[0] = 1;
             d.PrivateKey[31] = 1;
         }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        ECCPUBLICKEYBLOB badPub = pub;
        ECCPRIVATEKEYBLOB badPrv = prv;
        c.apply(badPub, badPrv);
        EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_ExtECCSign(dev, &badPrv, e.data(), 32, &sig));
        EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_ExtECCVerify(dev, &badPub, e.data(), 32, &sig));
        EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_ECCVerify(dev, &badPub, e.data(), 32, &sig));
        EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_ExtECCEncrypt(dev, &badPub, e.data(), 16, room.get()));
        EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_ExtECCDecrypt(dev, &badPrv, cipher.get(), plain, &n));
        EXPECT_TRUE(card.received.empty());
    }
}

}  // namespace
