// The key operations of the Mass1 device command set, through the device object and its frames
// to the emulated key: SM1 and SSF33 with a caller's key, SM2 and RSA with keys handed over
// through the temporary slot (which must not keep a private key afterwards).
#include <gtest/gtest.h>

#include <cstring>

#include "algrithm/UtilEcc.h"
#include "emu/EmuInquiry.h"
#include "emu/EmuSeam.h"
#include "emu/mass1/Mass1CardNode.h"
#include "tests/tokenh_lib/mass1/Mass1KeyTestSupport.h"
#include "tokenh_lib/mass1/ApduMgrMass1ECC.h"
#include "tokenh_lib/mass1/ApduMgrMass1RSA.h"
#include "tokenh_lib/mass1/UKeyMass1.h"
#include "util/ErrorCodes.h"

using namespace mass1keytest;

namespace {

const char kName[] = "/dev/zqw_sk_ukey8";

class Mass1DeviceKeys : public ::testing::Test {
protected:
    void SetUp() override {
        keys = mass1emu::RegisterKeyHandlers(card);
        seam->AddNode(kName, emu::InquiryMass1("1.02"), node.Handler());
        device = CUKeyBase::createInstance(kName);
        ASSERT_NE(nullptr, device);
        device->AddRef();
        ASSERT_EQ(0u, device->Connect());
        ASSERT_EQ(0u, device->lock(kLockWaitForever));
        ASSERT_EQ(0u, device->PerformInitDev("SER43"));
        card.received.clear();
    }
    void TearDown() override {
        if (device) {
            device->unlock();
            device->Release();
        }
    }
    std::vector<std::string> Sent() { return TakeReceivedApdus(card); }
    // The private scalar the temporary slot would give out now.
    Bytes SlotD() {
        Struct_ECCPRIVATEKEYBLOB prv{};
        EXPECT_EQ(0u, CApduMgrMass1ECC::ECC_TMP_ExportPrv(device, &prv));
        return Right(prv.PrivateKey, 64, 32);
    }
    Struct_ECCPRIVATEKEYBLOB Sm2Private(const mass1emu::Sm2Key& k) {
        Struct_ECCPRIVATEKEYBLOB prv{};
        prv.BitLen = 256;
        std::copy(k.d.begin(), k.d.end(), prv.PrivateKey + 32);
        return prv;
    }
    Struct_ECCPUBLICKEYBLOB Sm2Public(const mass1emu::Sm2Key& k) {
        Struct_ECCPUBLICKEYBLOB pub{};
        pub.BitLen = 256;
        std::copy(k.x.begin(), k.x.end(), pub.XCoordinate + 32);
        std::copy(k.y.begin(), k.y.end(), pub.YCoordinate + 32);
        return pub;
    }

    emu::ScopedEmuSeam seam;
    mass1emu::Mass1Card card;
    std::shared_ptr<mass1emu::Mass1KeyState> keys;
    mass1emu::Mass1CardNode node{card};
    CUKeyBase* device = nullptr;
};

TEST_F(Mass1DeviceKeys, Sm1AndSsf33WithTheCallersKey) {
    unsigned char key[16], in[16], out[16], back[16];
    for (int i = 0; i < 16; ++i) {
        key[i] = static_cast<unsigned char>(0xA0 + i);
        in[i] = static_cast<unsigned char>(i);
    }
    ASSERT_EQ(0u, device->PerformEnc_SM1(key, in, out));
    ASSERT_EQ(0u, device->PerformDec_SSF33(key, in, back));
    auto sent = Sent();
    ASSERT_EQ(2u, sent.size());
    const std::string k = EmuMass1Context::Hex(Bytes(key, key + 16)), d = EmuMass1Context::Hex(Bytes(in, in + 16));
    EXPECT_EQ("0088080030" + k + std::string(32, '0') + d, sent[0]);
    EXPECT_EQ("0088070020" + k + d, sent[1]);
    // Round trips (the two algorithms have no public definition; the key is the reference).
    for (bool sm1 : {true, false}) {
        ASSERT_EQ(0u, sm1 ? device->PerformEnc_SM1(key, in, out) : device->PerformEnc_SSF33(key, in, out));
        EXPECT_NE(0, std::memcmp(in, out, 16));
        ASSERT_EQ(0u, sm1 ? device->PerformDec_SM1(key, out, back) : device->PerformDec_SSF33(key, out, back));
        EXPECT_EQ(0, std::memcmp(in, back, 16));
    }
    // SM1 and SSF33 are different ciphers.
    unsigned char other[16];
    ASSERT_EQ(0u, device->PerformEnc_SSF33(key, in, other));
    ASSERT_EQ(0u, device->PerformEnc_SM1(key, in, out));
    EXPECT_NE(0, std::memcmp(other, out, 16));
    // An answer that is not one block is not a result.
    card.AddFault({0x88, mass1emu::Fault::TruncateData, 0, 15, 1});
    EXPECT_EQ(SAR_FAIL, device->PerformEnc_SM1(key, in, out));
}

TEST_F(Mass1DeviceKeys, Sm2SignatureOfAHandedOverKeyVerifiesWithOpenSsl) {
    mass1emu::Sm2Key k;
    ASSERT_TRUE(mass1emu::Sm2Generate(k));
    Struct_ECCPRIVATEKEYBLOB prv = Sm2Private(k);
    Struct_ECCPUBLICKEYBLOB pub = Sm2Public(k);
    const Bytes msg = {'d', 'e', 'c', 'l', 'a', 'r', 'a', 't', 'i', 'o', 'n'};
    Bytes z;
    ASSERT_EQ(0u, device->PerformProProcessing1(&pub, reinterpret_cast<const unsigned char*>(kDefaultId), 16, z));
    z.insert(z.end(), msg.begin(), msg.end());
    Bytes e = Sm3(z);
    Struct_ECCSIGNATUREBLOB sig{};
    ASSERT_EQ(0u, device->PerformSM2_Sign(&prv, e.data(), 32, &sig));
    Pkey key = Sm2FromPoint(k.x, k.y);
    ASSERT_TRUE(key);
    EXPECT_TRUE(OsslSm2Verify(key.get(), msg, sig));
    EXPECT_NE(k.d, SlotD());  // the handed-over key is gone from the slot
    EXPECT_EQ(0u, device->PerformSM2_Verify(&pub, e.data(), 32, &sig));
    e[0] ^= 0x80;
    EXPECT_EQ(SAR_FAIL, device->PerformSM2_Verify(&pub, e.data(), 32, &sig));
}

TEST_F(Mass1DeviceKeys, Sm2CiphertextBetweenTheKeyAndOpenSsl) {
    mass1emu::Sm2Key k;
    ASSERT_TRUE(mass1emu::Sm2Generate(k));
    Struct_ECCPRIVATEKEYBLOB prv = Sm2Private(k);
    Struct_ECCPUBLICKEYBLOB pub = Sm2Public(k);
    Pkey key = Sm2FromPoint(k.x, k.y, k.d);
    ASSERT_TRUE(key);
    const Bytes plain = {'S', 'M', '2', ' ', 'p', 'l', 'a', 'i', 'n', 't', 'e', 'x', 't'};

    CipherRoom room(plain.size());
    ASSERT_EQ(0u, device->PerformSM2_Encrypt(&pub, plain.data(), static_cast<int>(plain.size()), room.get()));
    Bytes raw(96 + plain.size());
    ASSERT_GT(CUtilEcc::ConvertCipherToBuf(room.get(), 256, raw.data(), static_cast<ULONG>(raw.size())), 0);
    EXPECT_EQ(plain, OsslSm2Decrypt(key.get(), raw));

    Bytes fromOssl = OsslSm2Encrypt(key.get(), plain);
    CipherRoom theirs(plain.size());
    ASSERT_TRUE(CUtilEcc::ConvertBufToCipher(fromOssl.data(), static_cast<ULONG>(fromOssl.size()), 256, theirs.get()));
    Bytes out(plain.size());
    ASSERT_EQ(0u, device->PerformSM2_Decrypt(&prv, theirs.get(), out.data()));
    EXPECT_EQ(plain, out);
    EXPECT_NE(k.d, SlotD());
}

TEST_F(Mass1DeviceKeys, Sm2GeneratedPairIsConsistentAndLeavesTheSlot) {
    Struct_ECCPUBLICKEYBLOB pub{};
    Struct_ECCPRIVATEKEYBLOB prv{};
    ASSERT_EQ(0u, device->PerformECCGenerate(256, &pub, &prv));
    EXPECT_EQ(256u, pub.BitLen);
    EXPECT_EQ(256u, prv.BitLen);
    // OpenSSL signs with the exported d and verifies with the exported point.
    Bytes d = Right(prv.PrivateKey, 64, 32);
    Pkey pair = Sm2FromPoint(Right(pub.XCoordinate, 64, 32), Right(pub.YCoordinate, 64, 32), d);
    ASSERT_TRUE(pair);
    EVP_PKEY_CTX* check = EVP_PKEY_CTX_new_from_pkey(nullptr, pair.get(), nullptr);
    EXPECT_EQ(1, EVP_PKEY_pairwise_check(check));
    EVP_PKEY_CTX_free(check);
    EXPECT_NE(d, SlotD());
}

TEST_F(Mass1DeviceKeys, Sm2VerifyStopsAtAFailingImport) {
    mass1emu::Sm2Key k;
    ASSERT_TRUE(mass1emu::Sm2Generate(k));
    Struct_ECCPUBLICKEYBLOB pub = Sm2Public(k);
    Struct_ECCSIGNATUREBLOB sig{};
    Bytes e(32, 1);
    card.AddFault({0x94, mass1emu::Fault::ForceSw, 0x6A84, 0, 1});
    EXPECT_EQ(SAR_NO_ROOM, device->PerformSM2_Verify(&pub, e.data(), 32, &sig));
    auto sent = Sent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(0u, sent[0].rfind("A094810022", 0));
}

class Mass1DeviceRsa : public Mass1DeviceKeys, public ::testing::WithParamInterface<unsigned> {};

INSTANTIATE_TEST_SUITE_P(Sizes, Mass1DeviceRsa, ::testing::Values(1024u, 2048u));

// The pair is made in the temporary slot and given out whole: the public record is filled, and
// the slot no longer holds the private components.
TEST_P(Mass1DeviceRsa, GeneratedPairFillsBothRecordsAndLeavesTheSlot) {
    const unsigned bits = GetParam();
    Struct_RSAPUBLICKEYBLOB pub;
    std::memset(&pub, 0, sizeof(pub));
    Struct_RSAPRIVATEKEYBLOB prv{};
    ASSERT_EQ(0u, device->PerformRSA_GenKeyPair(bits, &pub, &prv));
    EXPECT_EQ(0x00010000u, pub.AlgID);
    EXPECT_EQ(bits, pub.BitLen);
    EXPECT_EQ(0, std::memcmp(pub.Modulus, prv.Modulus, sizeof(pub.Modulus)));
    EXPECT_EQ(0, std::memcmp(pub.PublicExponent, "\x00\x01\x00\x01", 4));
    EXPECT_NE(0, pub.Modulus[256 - bits / 8]);

    // OpenSSL enciphers to the public record; the private record's CRT components decipher
    // (the host's software RSA is not involved: OpenSSL's own CRT arithmetic).
    const size_t h = bits / 16;
    mass1emu::RsaCrt crt;
    crt.p = Right(prv.Prime1, 128, h);
    crt.q = Right(prv.Prime2, 128, h);
    crt.dp = Right(prv.Prime1Exponent, 128, h);
    crt.dq = Right(prv.Prime2Exponent, 128, h);
    crt.qinv = Right(prv.Coefficient, 128, h);
    Pkey key = RsaFromBlob(pub);
    ASSERT_TRUE(key);
    Bytes m(bits / 8, 0x42);
    m[0] = 0x00;  // below the modulus
    Bytes c = OsslRsaEncrypt(key.get(), m, RSA_NO_PADDING), back;
    ASSERT_EQ(bits / 8, c.size());
    ASSERT_TRUE(mass1emu::RsaPrivateCrt(crt, c, back));
    EXPECT_EQ(m, back);

    // The slot: its components are no longer the ones given out.
    Struct_RSAPRIVATEKEYBLOB slot{};
    ASSERT_EQ(0u, CApduMgrMass1RSA::RSA_TMP_ExportPrv(device, bits, &slot));
    EXPECT_NE(0, std::memcmp(slot.Prime1, prv.Prime1, sizeof(prv.Prime1)));
    EXPECT_NE(0, std::memcmp(slot.Prime2, prv.Prime2, sizeof(prv.Prime2)));
    EXPECT_NE(0, std::memcmp(slot.Coefficient, prv.Coefficient, sizeof(prv.Coefficient)));
}

TEST_F(Mass1DeviceKeys, RsaPairOfAnUnknownSizeIsRefused) {
    Struct_RSAPUBLICKEYBLOB pub{};
    Struct_RSAPRIVATEKEYBLOB prv{};
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, device->PerformRSA_GenKeyPair(1536, &pub, &prv));
    EXPECT_TRUE(Sent().empty());
}

}  // namespace
