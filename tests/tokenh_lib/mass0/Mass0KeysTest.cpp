// RSA and SM2 key objects on an emulated Mass0 key: stored, reloaded by a new device object,
// used on the card and checked against OpenSSL, and deleted.
#include <gtest/gtest.h>

#include <cstring>

#include "algrithm/UtilEcc.h"
#include "test_hex.h"
#include "tests/tokenh_lib/key/KeyTestSupport.h"
#include "tokenh_lib/mass0/AttributeContentMass0.h"
#include "tokenh_lib/mass0/ObjectKeyMass0.h"
#include "util/ErrorCodes.h"

namespace {

using keytest::Bytes;
using keytest::Pkey;
using mass1keytest::CipherRoom;
using mass1keytest::Right;
using objtest::Owned;

// Turns hex text into bytes; the calls here pass it with spaces between groups.
Bytes H(const std::string& s) { return testhex::FromHex(s); }

// A fixture that creates key objects on the Mass0 device. Each factory takes a record index, an
// attribute file id and a value file id.
class Mass0KeyObjects : public objtest::Mass0Objects {
protected:
    // Owned takes each raw object from the keytest factory, so it is freed when the test ends.
    Owned<CObjectKeyPubRSAMass0> PubRSA(uint8_t index, uint16_t attrEf, uint16_t valueEf) {
        return Owned<CObjectKeyPubRSAMass0>(keytest::MakePubRSAMass0(app, &mass, index, attrEf, valueEf));
    }
    Owned<CObjectKeyPrvRSAMass0> PrvRSA(uint8_t index, uint16_t attrEf, uint16_t valueEf) {
        return Owned<CObjectKeyPrvRSAMass0>(keytest::MakePrvRSAMass0(app, &mass, index, attrEf, valueEf));
    }
    Owned<CObjectKeyPubECCMass0> PubECC(uint8_t index, uint16_t attrEf, uint16_t valueEf) {
        return Owned<CObjectKeyPubECCMass0>(keytest::MakePubECCMass0(app, &mass, index, attrEf, valueEf));
    }
    Owned<CObjectKeyPrvECCMass0> PrvECC(uint8_t index, uint16_t attrEf, uint16_t valueEf) {
        return Owned<CObjectKeyPrvECCMass0>(keytest::MakePrvECCMass0(app, &mass, index, attrEf, valueEf));
    }
    // The private key of a PCIe slot key at record 0.
    CObjectKeyPrvRSAMass0PCIE* SlotKey(uint16_t attrEf, uint16_t valueEf) {
        return dynamic_cast<CObjectKeyPrvRSAMass0PCIE*>(
            keytest::PlaceMass0(mass0wiring::MakePrvRSASlot(app, &mass), 0, 0x03, attrEf, valueEf));
    }
    // The record of index i as stored, into an object's location record.
    template <class K>
    void FromIndex(K& key, unsigned i) {
        const Bytes record = IndexRecord(i);
        std::copy(record.begin(), record.end(), key->GetPropertyRecord()->record);
    }
};

TEST_F(Mass0KeyObjects, AnRsaPairIsStoredReloadedAndUsedWithItsOwnExponent) {
    Pkey ossl = keytest::RsaKeyWithExponent(1024, 3);
    const Struct_RSAPRIVATEKEYBLOB blob = keytest::RsaBlob(ossl.get(), 1024);

    auto prv = PrvRSA(1, 0x5002, 0x5003);
    ASSERT_EQ(0u, prv->Import(&blob));
    // Writes the key file. The next checks show it is an RSA private file of 343 bytes.
    ASSERT_EQ(0u, prv->ImportPrivateKey());
    ASSERT_NE(nullptr, Ef(0x5003));
    EXPECT_EQ(kMass0EfRsaPrivate, Ef(0x5003)->type);
    EXPECT_EQ(343u, Ef(0x5003)->data.size());
    ASSERT_EQ(0u, prv->ClearPrvateAttr());
    ASSERT_EQ(0u, prv->Save());

    auto pub = PubRSA(0, 0x5000, 0x5001);
    const Struct_RSAPUBLICKEYBLOB pubBlob = keytest::PublicPart(blob);
    ASSERT_EQ(0u, pub->Import(&pubBlob));
    ASSERT_EQ(0u, pub->Save());
    // The public key file: header, the modulus record, the exponent record (the card's file
    // format records 65537).
    Bytes file = H("C1 06 C0 08 13 00 00 02 C1 81 00");
    // The modulus of a 1024-bit key is the last 128 bytes of the 256-byte field.
    file.insert(file.end(), blob.Modulus + 128, blob.Modulus + 256);
    // This tail is the same as for exponent 65537, although the key's exponent is 3. The real
    // exponent is kept in the attribute record.
    const Bytes tail = H("C1 05 00 00 01 00 01");
    file.insert(file.end(), tail.begin(), tail.end());
    ASSERT_NE(nullptr, Ef(0x5001));
    EXPECT_EQ(file, Ef(0x5001)->data);
    EXPECT_EQ(0x0F, Ef(0x5001)->readRight);
    // The attribute record leaves the modulus to the key file; the exponent stays in it.
    auto records = std::make_unique<CAttributeList>();
    records->SetContentCodec(new CAttributeContentMass0());
    ASSERT_EQ(0u, records->PasteObjectFromContent(Ef(0x5000)->data));
    EXPECT_EQ(nullptr, records->FindAttribute(CKA_MODULUS));
    EXPECT_TRUE(records->HasValue(CKA_PUBLIC_EXPONENT));

    const Bytes msg = {'d', 'e', 'c', 'l', 'a', 'r', 'e'};
    // The card signs a SHA-256 DigestInfo built on the host.
    const Bytes di = keytest::Sha256DigestInfo(msg);
    Bytes sig(128);
    ULONG len = 128;
    ASSERT_EQ(0u, prv->SignData(di.data(), static_cast<ULONG>(di.size()), sig.data(), &len));
    EXPECT_TRUE(keytest::OsslVerify(ossl.get(), msg, sig));

    // A new device object sees only what is on the card. Everything below is reloaded from files
    // and index records.
    Reconnect();
    auto pub2 = PubRSA(0, 0, 0);
    FromIndex(pub2, 0);
    auto prv2 = PrvRSA(1, 0, 0);
    FromIndex(prv2, 1);
    // Loading the private key needs the modulus size, which the index record does not give the
    // object.
    prv2->GetAttrList()->InsertULONG(CKA_MODULUS_BITS, 1024);  // the application sets it from the record
    ASSERT_EQ(0u, pub2->Load());
    ASSERT_EQ(0u, prv2->Load());
    Struct_RSAPUBLICKEYBLOB back;
    ASSERT_EQ(0u, pub2->Export(&back));
    EXPECT_EQ(0, std::memcmp(back.Modulus, blob.Modulus, sizeof(back.Modulus)));
    // The exponent 3 comes back from the attribute record, not from the key file's tail.
    EXPECT_EQ((Bytes{0, 0, 0, 3}), Bytes(back.PublicExponent, back.PublicExponent + 4));
    EXPECT_EQ(0u, pub2->Verify(di.data(), static_cast<ULONG>(di.size()), sig.data(), 128));

    // Signing and decryption after reloading, for OpenSSL.
    ASSERT_EQ(0u, prv2->SignData(di.data(), static_cast<ULONG>(di.size()), sig.data(), &len));
    EXPECT_TRUE(keytest::OsslVerify(ossl.get(), msg, sig));
    const Bytes secret = {'k', 'e', 'y'};
    const Bytes enc = keytest::OsslRsaEncrypt(ossl.get(), secret);
    Bytes plain(128);
    len = 128;
    ASSERT_EQ(0u, prv2->Decrypt(enc.data(), 128, plain.data(), &len));
    // Only the last three bytes are compared, so the check does not depend on how much of the
    // block Decrypt returns.
    EXPECT_EQ(secret, Bytes(plain.end() - 3, plain.end()));

    ASSERT_EQ(0u, pub2->Delete());
    ASSERT_EQ(0u, prv2->Delete());
    // Deleting an object resets its 18-byte index record to 0xFF and removes both of its files.
    EXPECT_EQ(Bytes(18, 0xFF), IndexRecord(0));
    EXPECT_EQ(Bytes(18, 0xFF), IndexRecord(1));
    for (uint16_t id : {0x5000, 0x5001, 0x5002, 0x5003}) EXPECT_EQ(nullptr, Ef(id)) << std::hex << id;
}

class Mass0KeyEnvelopes : public Mass0KeyObjects {
protected:
    void SetUp() override {
        Mass0KeyObjects::SetUp();
        // The static pointer keeps one 2048-bit key, built on the first SetUp and reused by every
        // later test in the process.
        static Pkey* key = nullptr;
        if (!key) key = new Pkey(keytest::RsaKeyWithExponent(2048, 65537));
        ossl = key->get();
        blob = keytest::RsaBlob(ossl, 2048);
        prv = PrvRSA(0, 0x5000, 0x5001);
        ASSERT_EQ(0u, prv->Import(&blob));
        ASSERT_EQ(0u, prv->ImportPrivateKey());
        // Clears the commands from setup and import, so Sent() shows only the test's own commands.
        card.ClearReceived();
    }
    EVP_PKEY* ossl = nullptr;
    Struct_RSAPRIVATEKEYBLOB blob;
    Owned<CObjectKeyPrvRSAMass0> prv;
    const Bytes sessionKey = H("00112233445566778899AABBCCDDEEFF");
};

TEST_F(Mass0KeyEnvelopes, DataEnvelopedByOpenSslOpens) {
    const Bytes wrapped = keytest::OsslRsaEncrypt(ossl, sessionKey);
    const Bytes plain(48, 0x5C);
    const Bytes data = keytest::Sm4Ecb(sessionKey, plain, true);
    std::vector<BYTE> out;
    // The 256-byte wrapped key matches the 2048-bit key, and the data passed with it is SM4-ECB.
    ASSERT_EQ(0u, prv->DeEnvelope(0x401, wrapped.data(), 256, data.data(), 48, out));
    EXPECT_EQ(plain, out);
    // SM4 runs on the host: the card saw only the key operation.
    EXPECT_EQ(1u, Sent().size());
}

TEST_F(Mass0KeyEnvelopes, MalformedEnvelopesAreRefused) {
    std::vector<BYTE> out;
    const Bytes data = keytest::Sm4Ecb(sessionKey, Bytes(48, 1), true);
    // A partial block: refused before the key is used.
    const Bytes wrapped = keytest::OsslRsaEncrypt(ossl, sessionKey);
    // 40 bytes is not a whole number of 16-byte blocks, so the key is never used.
    EXPECT_EQ(SAR_INDATALENERR, prv->DeEnvelope(0x401, wrapped.data(), 256, data.data(), 40, out));
    EXPECT_TRUE(Sent().empty());
    // A wrapped block that is no type-2 block.
    Pkey pubOnly = mass1keytest::RsaFromBlob(keytest::PublicPart(blob));
    const Bytes notType2 =
        keytest::OsslRsaEncrypt(pubOnly.get(), keytest::Block(256, 0x00, 0x01, 0xFF, 0x00, sessionKey), RSA_NO_PADDING);
    EXPECT_EQ(SAR_RSADECERR, prv->DeEnvelope(0x401, notType2.data(), 256, data.data(), 48, out));
    // A key that is not 16 bytes.
    const Bytes longKey = keytest::OsslRsaEncrypt(ossl, Bytes(24, 0x77));
    // A 24-byte unwrapped key is refused as the wrong length, and out stays empty.
    EXPECT_EQ(SAR_INDATALENERR, prv->DeEnvelope(0x401, longKey.data(), 256, data.data(), 48, out));
    EXPECT_TRUE(out.empty());
}

TEST_F(Mass0KeyEnvelopes, AnEnvelopedKeyOpensWithItsOwnSize) {
    Pkey inner = keytest::RsaKeyWithExponent(1024, 65537);
    Bytes der = keytest::RsaPrivateDer(inner.get());
    // Zero-pads the DER to a whole number of 16-byte blocks. For example, 610 bytes becomes (610 +
    // 15) / 16 · 16 = 624.
    der.resize((der.size() + 15) / 16 * 16, 0);
    const Bytes data = keytest::Sm4Ecb(sessionKey, der, true);
    const Bytes wrapped = keytest::OsslRsaEncrypt(ossl, sessionKey);
    Struct_RSAPRIVATEKEYBLOB opened;
    ASSERT_EQ(0u, prv->DeEnvelope(0x401, wrapped.data(), 256, data.data(), static_cast<ULONG>(data.size()), &opened));
    const Struct_RSAPRIVATEKEYBLOB want = keytest::RsaBlob(inner.get(), 1024);
    EXPECT_EQ(1024u, opened.BitLen);  // the opened key's size, not the 2048 bits of the key that opened it
    EXPECT_EQ(0, std::memcmp(opened.Modulus, want.Modulus, sizeof(want.Modulus)));
    // One memcmp over five field widths relies on the five CRT fields following each other in the
    // blob.
    EXPECT_EQ(0, std::memcmp(opened.Prime1, want.Prime1, 5 * sizeof(want.Prime1)));
    EXPECT_EQ(0, std::memcmp(opened.PublicExponent, want.PublicExponent, 4));
}

TEST_F(Mass0KeyObjects, AnSm2PairIsStoredReloadedAndUsedWithOpenSsl) {
    mass1emu::Sm2Key k;
    ASSERT_TRUE(mass1emu::Sm2Generate(k));
    const Struct_ECCPUBLICKEYBLOB pubBlob = keytest::Sm2Public(k);
    const Struct_ECCPRIVATEKEYBLOB prvBlob = keytest::Sm2Private(k);

    auto prv = PrvECC(3, 0x5012, 0x5013);
    // CKA_TOKEN is set before Save.
    prv->GetAttrList()->InsertBOOL(CKA_TOKEN, 1);
    ASSERT_EQ(0u, prv->Import(&prvBlob));
    ASSERT_EQ(0u, prv->Save());
    ASSERT_NE(nullptr, Ef(0x5013));
    // The private key file gets read right 0x11, the same right that refused reads without the PIN
    // in the other suite.
    EXPECT_EQ(0x11, Ef(0x5013)->readRight);
    auto pub = PubECC(2, 0x5010, 0x5011);
    pub->GetAttrList()->InsertBOOL(CKA_TOKEN, 1);
    ASSERT_EQ(0u, pub->Import(&pubBlob));
    ASSERT_EQ(0u, pub->Save());
    Bytes xy = k.x;
    xy.insert(xy.end(), k.y.begin(), k.y.end());
    ASSERT_NE(nullptr, Ef(0x5011));
    // The point file holds x then y, with no header.
    EXPECT_EQ(xy, Ef(0x5011)->data);
    const Bytes record = IndexRecord(2);
    EXPECT_EQ(H("12 01 00000000 1050 1150"), Bytes(record.begin(), record.begin() + 10));

    const Bytes msg = {'i', 'n', 'v', 'o', 'i', 'c', 'e'};
    // The hash includes the public key, so OpenSSL can verify the message itself against the
    // signature.
    const Bytes e = keytest::Sm2Hash(pubBlob, msg);
    Struct_ECCSIGNATUREBLOB sig{};
    ASSERT_EQ(0u, prv->Sign(e.data(), 32, &sig));
    Pkey osslPub = mass1keytest::Sm2FromBlob(pubBlob);
    EXPECT_TRUE(mass1keytest::OsslSm2Verify(osslPub.get(), msg, sig));

    Reconnect();
    auto pub2 = PubECC(2, 0, 0);
    FromIndex(pub2, 2);
    auto prv2 = PrvECC(3, 0, 0);
    FromIndex(prv2, 3);
    // The point file's size: the application keeps it in the record's value length.
    pub2->GetPropertyRecord()->SetValueLength(64);
    ASSERT_EQ(0u, pub2->Load());
    ASSERT_EQ(0u, prv2->Load());
    Struct_ECCPUBLICKEYBLOB back;
    ASSERT_EQ(0u, pub2->Export(&back));
    EXPECT_EQ(0, std::memcmp(&back, &pubBlob, sizeof(back)));
    EXPECT_EQ(0u, pub2->Verify(e.data(), 32, &sig));
    Bytes wrong = e;
    wrong[0] ^= 1;
    EXPECT_NE(0u, pub2->Verify(wrong.data(), 32, &sig));

    // OpenSSL's ciphertext decrypts on the card; the card's decrypts with OpenSSL.
    const Bytes plain = {'s', 'm', '2', ' ', 'd', 'a', 't', 'a'};
    Pkey osslPair = mass1keytest::Sm2FromPoint(k.x, k.y, k.d);
    const Bytes raw = mass1keytest::OsslSm2Encrypt(osslPair.get(), plain);
    CipherRoom theirs(plain.size());
    ASSERT_TRUE(CUtilEcc::ConvertBufToCipher(raw.data(), static_cast<ULONG>(raw.size()), 256, theirs.get()));
    ULONG len = 0;
    card.ClearReceived();
    // A null output asks only for the length, 8 here, and sends nothing.
    ASSERT_EQ(0u, prv2->Decrypt(theirs.get(), nullptr, &len));
    EXPECT_EQ(plain.size(), len);
    EXPECT_TRUE(Sent().empty());
    Bytes out(plain.size());
    len = static_cast<ULONG>(out.size() - 1);
    // A buffer one byte short is refused. The next call passes len as this refused call left it.
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, prv2->Decrypt(theirs.get(), out.data(), &len));
    ASSERT_EQ(0u, prv2->Decrypt(theirs.get(), out.data(), &len));
    EXPECT_EQ(plain, out);
    CipherRoom ours(plain.size());
    ASSERT_EQ(0u, pub2->Encrypt(plain.data(), static_cast<ULONG>(plain.size()), ours.get()));
    Bytes oursRaw(96 + plain.size());
    // The converted ciphertext is 96 bytes longer than the plaintext.
    ASSERT_GT(CUtilEcc::ConvertCipherToBuf(ours.get(), 256, oursRaw.data(), static_cast<ULONG>(oursRaw.size())), 0);
    EXPECT_EQ(plain, mass1keytest::OsslSm2Decrypt(osslPair.get(), oursRaw));

    BYTE blobOut[132];
    // Assigns 0 to len and passes its address. A null buffer asks for the size of the 132-byte
    // blob.
    EXPECT_EQ(0u, pub2->ExportPublicKey(nullptr, &(len = 0)));
    EXPECT_EQ(132u, len);
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, pub2->ExportPublicKey(blobOut, &(len = 131)));
    // After the refusal, len holds the size that is needed.
    EXPECT_EQ(132u, len);

    ASSERT_EQ(0u, prv2->Delete());
    ASSERT_EQ(0u, pub2->Delete());
    EXPECT_EQ(nullptr, Ef(0x5011));
    EXPECT_EQ(nullptr, Ef(0x5013));
}

TEST_F(Mass0KeyObjects, AnSm2EnvelopeOpensOnTheDevice) {
    mass1emu::Sm2Key k, inner;
    ASSERT_TRUE(mass1emu::Sm2Generate(k));
    ASSERT_TRUE(mass1emu::Sm2Generate(inner));
    auto prv = PrvECC(0, 0x5000, 0x5001);
    const Struct_ECCPRIVATEKEYBLOB prvBlob = keytest::Sm2Private(k);
    ASSERT_EQ(0u, prv->Import(&prvBlob));

    const Bytes sessionKey = H("0F1E2D3C4B5A69788796A5B4C3D2E1F0");
    Pkey pair = mass1keytest::Sm2FromPoint(k.x, k.y, k.d);
    const Bytes raw = mass1keytest::OsslSm2Encrypt(pair.get(), sessionKey);
    // The 16 spare bytes hold the ciphertext of the session key.
    Bytes room(sizeof(SKF_ENVELOPEDKEYBLOB) + 16, 0);
    auto* env = reinterpret_cast<SKF_ENVELOPEDKEYBLOB*>(room.data());
    env->Version = 1;
    env->ulSymmAlgID = 0x401;
    env->ulBits = 256;
    const Bytes encD = keytest::Sm4Ecb(sessionKey, inner.d, true);
    // The encrypted scalar is 32 bytes, right-aligned in the 64-byte field.
    std::copy(encD.begin(), encD.end(), env->cbEncryptedPriKey + 32);
    env->PubKey = keytest::Sm2Public(inner);
    ASSERT_TRUE(CUtilEcc::ConvertBufToCipher(raw.data(), static_cast<ULONG>(raw.size()), 256, &env->ECCCipherBlob));

    Struct_ECCPRIVATEKEYBLOB opened{};
    card.ClearReceived();
    ASSERT_EQ(0u, prv->DeEnvelope(env, &opened));
    EXPECT_EQ(256u, opened.BitLen);
    EXPECT_EQ(inner.d, Right(opened.PrivateKey, 64, 32));
    // Only the session key's decryption reaches the card; the private key blocks are SM4 on the
    // host.
    EXPECT_EQ(1u, Sent().size());  // the session key's decryption; the blocks are SM4 on the host

    env->ulBits = 512;  // the encrypted key field holds no more than 256 bits
    EXPECT_EQ(SAR_INDATALENERR, prv->DeEnvelope(env, &opened));
    env->ulBits = 256;
    // A 24-byte session key is refused before anything is sent.
    env->ECCCipherBlob.CipherLen = 24;
    EXPECT_EQ(SAR_INDATALENERR, prv->DeEnvelope(env, &opened));
    EXPECT_TRUE(Sent().empty());
    // A null envelope is refused as an invalid parameter.
    EXPECT_EQ(SAR_INVALIDPARAMERR, prv->DeEnvelope(nullptr, &opened));
}

TEST_F(Mass0KeyObjects, APcieSlotKeyIsReadFromItsFileIntoItsBlob) {
    struct Case {
        unsigned bits;
        size_t fileSize;
    } cases[] = {{1024, 343}, {2048, 663}};
    for (const Case& c : cases) {
        Pkey ossl = keytest::RsaKeyWithExponent(c.bits, 65537);
        const Struct_RSAPRIVATEKEYBLOB blob = keytest::RsaBlob(ossl.get(), c.bits);
        // Each CRT part is half the modulus, for example 64 bytes for 1024 bits.
        const size_t half = c.bits / 16;
        // Header, then Q, P, U, DQ, DP each after a 3-byte header.
        Bytes file(11, 0xA1);
        const BYTE* parts[] = {blob.Prime2, blob.Prime1, blob.Coefficient, blob.Prime2Exponent, blob.Prime1Exponent};
        for (size_t i = 0; i < 5; ++i) {
            if (i) file.insert(file.end(), 3, 0xA2);
            file.insert(file.end(), parts[i] + 128 - half, parts[i] + 128);
        }
        // 11 + 5·64 + 4·3 = 343, and 11 + 5·128 + 4·3 = 663.
        ASSERT_EQ(c.fileSize, file.size());
        // Gives each key size its own file: 0x5031 for 1024 bits and 0x5032 for 2048.
        const uint16_t id = static_cast<uint16_t>(0x5030 + c.bits / 1024);
        ASSERT_EQ(0u, mass.CreateEF(kMass0EfRsaPrivate, id, 0x11, 0x11, static_cast<unsigned>(file.size())));
        // BinaryWrite writes into the file that CreateEF just made current.
        ASSERT_EQ(0u, mass.BinaryWrite(file, NORMAL));

        Owned<CObjectKeyPrvRSAMass0PCIE> key(SlotKey(0x5040, id));
        ASSERT_NE(nullptr, key);
        BehavorObjectLoadValueMass0RSAPrvPCIE load(key.get(), key->GetPropertyRecord(), &mass);
        ASSERT_EQ(0u, load.LoadValue());
        const Struct_RSAPRIVATEKEYBLOB got = key->GetRSAPRIVATEKEYBLOB();
        EXPECT_EQ(c.bits, got.BitLen);
        // Loading fills the five CRT fields and BitLen from the file's fixed offsets.
        EXPECT_EQ(0, std::memcmp(got.Prime1, blob.Prime1, 5 * sizeof(blob.Prime1)));

        const Bytes secret = {'p', 'c', 'i', 'e'};
        const Bytes enc = keytest::OsslRsaEncrypt(ossl.get(), secret);
        Bytes out(c.bits / 8);
        ULONG len = static_cast<ULONG>(out.size());
        ASSERT_EQ(0u, key->Decrypt(enc.data(), len, out.data(), &len));
        EXPECT_EQ(secret, Bytes(out.end() - 4, out.end()));
    }
    // A file too short for its five parts is refused without reading past it.
    ASSERT_EQ(0u, mass.CreateEF(kMass0EfRsaPrivate, 0x5039, 0x11, 0x11, 200));
    Owned<CObjectKeyPrvRSAMass0PCIE> key(SlotKey(0x5040, 0x5039));
    ASSERT_NE(nullptr, key);
    BehavorObjectLoadValueMass0RSAPrvPCIE load(key.get(), key->GetPropertyRecord(), &mass);
    EXPECT_EQ(SAR_FAIL, load.LoadValue());
    // A failed load leaves the blob's BitLen at 0.
    EXPECT_EQ(0u, key->GetRSAPRIVATEKEYBLOB().BitLen);
}

}  // namespace
