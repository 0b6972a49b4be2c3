// RSA and SM2 key objects on an emulated Mass1 key: stored, reloaded by a new device object,
// used on the card and checked against OpenSSL, and deleted; and the SM2 key agreement object
// over a Mass1 private key.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "algrithm/UtilEcc.h"
#include "test_hex.h"
#include "tests/tokenh_lib/key/KeyTestSupport.h"
#include "tests/tokenh_lib/object/ScopedUpperLayer.h"
#include "tokenh_lib/container/ObjectAgreement.h"
#include "tokenh_lib/factory/FactoryKeySymmMemory.h"
#include "tokenh_lib/mass1/ObjectKeyMass1.h"
#include "tokenh_lib/object/UpperLayerCalls.h"
#include "tokenh_lib/session/ObjectKeySession.h"
#include "util/ErrorCodes.h"

namespace {

using keytest::Bytes;
using keytest::Pkey;
using mass1keytest::CipherRoom;
using mass1keytest::Right;
using objtest::Owned;

// Turns a hex string into bytes with testhex::FromHex; here it spells the session key of the
// envelope test.
Bytes H(const std::string& s) { return testhex::FromHex(s); }

// Fixture that builds Mass1 key objects on the base fixture's device, application and emulated
// card, and collects the commands the card received. Each object it makes is held through Owned.
class Mass1KeyObjects : public objtest::Mass1Objects {
protected:
    // `stored`: the key holds the object in its slot (as for one the library loads).
    Owned<CObjectKeyPubRSAMass1> PubRSA(uint8_t slot, bool stored = false) {
        // Each helper makes the object for the slot with the matching keytest::Make function and
        // hands it to PlaceMass1 with that same slot, so the object and the slot it is placed in
        // cannot differ.
        return Owned<CObjectKeyPubRSAMass1>(
            keytest::PlaceMass1(keytest::MakePubRSAMass1(device, app, slot), slot, stored));
    }
    Owned<CObjectKeyPrvRSAMass1> PrvRSA(uint8_t slot, bool stored = false) {
        return Owned<CObjectKeyPrvRSAMass1>(
            keytest::PlaceMass1(keytest::MakePrvRSAMass1(device, app, slot), slot, stored));
    }
    Owned<CObjectKeyPubECCMass1> PubECC(uint8_t slot, bool stored = false) {
        return Owned<CObjectKeyPubECCMass1>(
            keytest::PlaceMass1(keytest::MakePubECCMass1(device, app, slot), slot, stored));
    }
    Owned<CObjectKeyPrvECCMass1> PrvECC(uint8_t slot, bool stored = false) {
        return Owned<CObjectKeyPrvECCMass1>(
            keytest::PlaceMass1(keytest::MakePrvECCMass1(device, app, slot), slot, stored));
    }
    // The APDUs with this class and instruction byte sent since the last call.
    std::vector<Bytes> SentWith(uint8_t cla, uint8_t ins) {
        // Keeps only APDUs of at least two bytes whose first byte is the class and second byte the
        // instruction, in the order the card received them.
        std::vector<Bytes> out;
        for (const auto& a : card.received)
            if (a.size() >= 2 && a[0] == cla && a[1] == ins) out.push_back(a);
        // Emptying the log makes consecutive calls return disjoint sets of commands; the commands
        // that did not match are dropped too.
        card.received.clear();
        return out;
    }
};

// A 1024-bit pair with public exponent 3 is saved to the card and read back by fresh objects after
// Reconnect. It is checked against OpenSSL for signing and decryption, then deleted along with its
// files.
TEST_F(Mass1KeyObjects, AnRsaPairIsStoredReloadedAndUsedWithItsOwnExponent) {
    Pkey ossl = keytest::RsaKeyWithExponent(1024, 3);
    const Struct_RSAPRIVATEKEYBLOB blob = keytest::RsaBlob(ossl.get(), 1024);
    auto prv = PrvRSA(1);
    ASSERT_EQ(0u, prv->Import(&blob));
    // After ImportPrivateKey the key file 0x0105 of slot 1 must exist. Save then writes the
    // attribute record to file 0x0104.
    ASSERT_EQ(0u, prv->ImportPrivateKey());
    ASSERT_NE(nullptr, FileOf(0x0105));
    ASSERT_EQ(0u, prv->Save());
    // The record holds no CRT part, and only the user may read it.
    auto records = std::make_unique<CAttributeList>();
    // The record in file 0x0104 is parsed through CAttributeContentMass1 into a new attribute
    // list, so each stored attribute can be checked.
    records->SetContentCodec(new CAttributeContentMass1());
    ASSERT_EQ(0u, records->PasteObjectFromContent(RecordOf(0x0104)));
    EXPECT_TRUE(records->HasValue(CKA_MODULUS));
    for (CK_ATTRIBUTE_TYPE t : {CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT})
        EXPECT_EQ(nullptr, records->FindAttribute(t));
    EXPECT_EQ(1, records->GetBoolAttr(CKA_PRIVATE));
    // Access condition 0x22 on the record file equals the right GetDeviceRight reports once the
    // user PIN has been verified in the PIN tests.
    EXPECT_EQ(0x22, FileOf(0x0104)->ac1);
    // ObjectIndex() is read by slot. After its save, slot 1 holds 3 for the private RSA key, and
    // slot 0 holds 2 for the public key saved below.
    EXPECT_EQ(3, ObjectIndex()[1]);

    auto pub = PubRSA(0);
    const Struct_RSAPUBLICKEYBLOB pubBlob = keytest::PublicPart(blob);
    ASSERT_EQ(0u, pub->Import(&pubBlob));
    ASSERT_EQ(0u, pub->Save());
    EXPECT_EQ(2, ObjectIndex()[0]);

    // Reconnect gives a new device object, so the objects made with stored set get everything from
    // the card through Load.
    Reconnect();
    auto pub2 = PubRSA(0, true);
    auto prv2 = PrvRSA(1, true);
    ASSERT_EQ(0u, pub2->Load());
    ASSERT_EQ(0u, prv2->Load());
    Struct_RSAPUBLICKEYBLOB back;
    ASSERT_EQ(0u, pub2->Export(&back));
    EXPECT_EQ(0, std::memcmp(back.Modulus, blob.Modulus, sizeof(back.Modulus)));
    // The card's key file answers 65537; the key's record keeps its real exponent.
    EXPECT_EQ((Bytes{0, 0, 0, 3}), Bytes(back.PublicExponent, back.PublicExponent + 4));

    const Bytes msg = {'s', 'i', 'g', 'n', 'e', 'd'};
    const Bytes di = keytest::Sha256DigestInfo(msg);
    // A 1024-bit key gives 128-byte signatures and cipher blocks, hence the fixed sizes.
    Bytes sig(128);
    ULONG len = 128;
    ASSERT_EQ(0u, prv2->SignData(di.data(), static_cast<ULONG>(di.size()), sig.data(), &len));
    // OpenSSL verifies with the original key, so the card signed with the imported private key
    // reloaded from its file.
    EXPECT_TRUE(keytest::OsslVerify(ossl.get(), msg, sig));
    EXPECT_EQ(0u, pub2->Verify(di.data(), static_cast<ULONG>(di.size()), sig.data(), 128));
    const Bytes secret = {'o', 'p', 'e', 'n'};
    const Bytes enc = keytest::OsslRsaEncrypt(ossl.get(), secret);
    Bytes block(128);
    len = 128;
    ASSERT_EQ(0u, prv2->Decrypt(enc.data(), 128, block.data(), &len));
    // Only the last four bytes of the 128-byte output are compared: the secret ends the block
    // Decrypt returns.
    EXPECT_EQ(secret, Bytes(block.end() - 4, block.end()));

    ASSERT_EQ(0u, pub2->Delete());
    ASSERT_EQ(0u, prv2->Delete());
    // Deleting both objects sets their index entries back to zero. It also removes the four files
    // of slots 0 and 1, at 0x0101 + 3 × slot and the file after it.
    EXPECT_EQ(0, ObjectIndex()[0]);
    EXPECT_EQ(0, ObjectIndex()[1]);
    for (uint16_t fid : {0x0101, 0x0102, 0x0104, 0x0105}) EXPECT_EQ(nullptr, FileOf(fid)) << std::hex << fid;
}

TEST_F(Mass1KeyObjects, AGeneratedPairSignsForOpenSsl) {
    auto prv = PrvRSA(4);
    // With a null blob and no CKA_MODULUS_BITS, GenRSAKeyPair returns 0xD1. Once CKA_MODULUS_BITS
    // is 1024, it generates on the card and reports the public part.
    EXPECT_EQ(0xD1u, prv->GenRSAKeyPair(nullptr));
    prv->GetAttrList()->InsertULONG(CKA_MODULUS_BITS, 1024);
    Struct_RSAPUBLICKEYBLOB pubBlob{};
    ASSERT_EQ(0u, prv->GenRSAKeyPair(&pubBlob));
    ASSERT_EQ(0u, prv->Import(&pubBlob));
    // The OpenSSL key is built only from the reported public blob, so a successful verify ties the
    // card's private key to that blob.
    Pkey ossl = mass1keytest::RsaFromBlob(pubBlob);
    const Bytes msg = {'g', 'e', 'n'};
    const Bytes di = keytest::Sha256DigestInfo(msg);
    Bytes sig(128);
    ULONG len = 128;
    ASSERT_EQ(0u, prv->SignData(di.data(), static_cast<ULONG>(di.size()), sig.data(), &len));
    EXPECT_TRUE(keytest::OsslVerify(ossl.get(), msg, sig));
}

// A 240-byte SM4 envelope body reaches the card in pieces whose sizes are falling powers of two.
TEST_F(Mass1KeyObjects, EnvelopesGoToTheCardInPieces) {
    auto prv = PrvRSA(2);
    prv->GetAttrList()->InsertULONG(CKA_MODULUS_BITS, 1024);
    Struct_RSAPUBLICKEYBLOB pubBlob{};
    ASSERT_EQ(0u, prv->GenRSAKeyPair(&pubBlob));
    Pkey ossl = mass1keytest::RsaFromBlob(pubBlob);
    const Bytes sessionKey = H("8899AABBCCDDEEFF0011223344556677");
    const Bytes wrapped = keytest::OsslRsaEncrypt(ossl.get(), sessionKey);
    Bytes plain(240);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i);
    const Bytes data = keytest::Sm4Ecb(sessionKey, plain, true);
    // Empties the log so SentWith below sees only the commands of DeEnvelope.
    card.received.clear();
    std::vector<BYTE> out;
    ASSERT_EQ(0u, prv->DeEnvelope(0x401, wrapped.data(), 128, data.data(), 240, out));
    EXPECT_EQ(plain, out);
    std::vector<size_t> pieces;
    for (const Bytes& a : SentWith(0xA0, 0x88))
        if (a.size() > 4 && a[2] == 0x0F) pieces.push_back(a[4]);
    // 240 splits as 128 + 64 + 32 + 16, taking at each step the largest power of two that fits in
    // what remains.
    EXPECT_EQ((std::vector<size_t>{128, 64, 32, 16}), pieces);

    // 200 bytes are not whole blocks: refused before anything is sent.
    out.clear();
    // 200 is not a multiple of the 16-byte SM4 block, so the call fails with no command sent and
    // out left empty.
    EXPECT_EQ(SAR_INDATALENERR, prv->DeEnvelope(0x401, wrapped.data(), 128, data.data(), 200, out));
    EXPECT_TRUE(card.received.empty());
    EXPECT_TRUE(out.empty());
}

// An SM2 pair with CKA_TOKEN set is imported into slots 5 and 6, reloaded, and used for signing
// and for encryption in both directions against OpenSSL. A pair generated on the card is checked
// next, and the imported pair is deleted last.
TEST_F(Mass1KeyObjects, AnSm2PairIsStoredReloadedAndUsedWithOpenSsl) {
    mass1emu::Sm2Key k;
    ASSERT_TRUE(mass1emu::Sm2Generate(k));
    const Struct_ECCPUBLICKEYBLOB pubBlob = keytest::Sm2Public(k);
    const Struct_ECCPRIVATEKEYBLOB prvBlob = keytest::Sm2Private(k);
    auto prv = PrvECC(6);
    prv->GetAttrList()->InsertBOOL(CKA_TOKEN, 1);
    ASSERT_EQ(0u, prv->Import(&prvBlob));
    EXPECT_EQ(256u, prv->GetEccBits());
    ASSERT_EQ(0u, prv->Save());
    auto pub = PubECC(5);
    pub->GetAttrList()->InsertBOOL(CKA_TOKEN, 1);
    ASSERT_EQ(0u, pub->Import(&pubBlob));
    ASSERT_EQ(0u, pub->Save());
    // The index entries read 9 for the public SM2 key and 10 for the private one, against 2 and 3
    // for RSA.
    EXPECT_EQ(9, ObjectIndex()[5]);
    EXPECT_EQ(10, ObjectIndex()[6]);

    Reconnect();
    auto pub2 = PubECC(5, true);
    auto prv2 = PrvECC(6, true);
    ASSERT_EQ(0u, pub2->Load());
    ASSERT_EQ(0u, prv2->Load());
    Struct_ECCPUBLICKEYBLOB back;
    ASSERT_EQ(0u, pub2->Export(&back));
    // The exported public blob matches the imported one byte for byte.
    EXPECT_EQ(0, std::memcmp(&back, &pubBlob, sizeof(back)));

    const Bytes msg = {'r', 'e', 'c', 'e', 'i', 'p', 't'};
    // Sign and Verify take the 32-byte digest, while OpenSSL verifies from the message itself.
    // Sm2Hash must therefore give the digest OpenSSL derives from the same public key and message.
    const Bytes e = keytest::Sm2Hash(pubBlob, msg);
    Struct_ECCSIGNATUREBLOB sig{};
    ASSERT_EQ(0u, prv2->Sign(e.data(), 32, &sig));
    Pkey osslPub = mass1keytest::Sm2FromBlob(pubBlob);
    EXPECT_TRUE(mass1keytest::OsslSm2Verify(osslPub.get(), msg, sig));
    EXPECT_EQ(0u, pub2->Verify(e.data(), 32, &sig));

    const Bytes plain = {'m', 'a', 's', 's', '1'};
    Pkey pair = mass1keytest::Sm2FromPoint(k.x, k.y, k.d);
    const Bytes raw = mass1keytest::OsslSm2Encrypt(pair.get(), plain);
    CipherRoom theirs(plain.size());
    // OpenSSL's encoded ciphertext is converted into the cipher blob layout for a 256-bit curve,
    // in room CipherRoom sized for the plaintext length.
    ASSERT_TRUE(CUtilEcc::ConvertBufToCipher(raw.data(), static_cast<ULONG>(raw.size()), 256, theirs.get()));
    Bytes out(plain.size());
    ULONG len = static_cast<ULONG>(out.size());
    ASSERT_EQ(0u, prv2->Decrypt(theirs.get(), out.data(), &len));
    EXPECT_EQ(plain, out);
    CipherRoom ours(plain.size());
    ASSERT_EQ(0u, pub2->Encrypt(plain.data(), static_cast<ULONG>(plain.size()), ours.get()));
    // Room for two 32-byte coordinates, a 32-byte hash and the five ciphertext bytes: 96 + 5 =
    // 101.
    Bytes oursRaw(96 + plain.size());
    ASSERT_GT(CUtilEcc::ConvertCipherToBuf(ours.get(), 256, oursRaw.data(), static_cast<ULONG>(oursRaw.size())), 0);
    EXPECT_EQ(plain, mass1keytest::OsslSm2Decrypt(pair.get(), oursRaw));

    // A pair generated on the card.
    auto gen = PrvECC(7);
    // The object's CKA_ECC_BITS is set to 256 before GenECCKeyPair makes the pair on the card.
    gen->GetAttrList()->InsertULONG(CKA_ECC_BITS, 256);
    Struct_ECCPUBLICKEYBLOB genPub{};
    ASSERT_EQ(0u, gen->GenECCKeyPair(&genPub));
    const Bytes e2 = keytest::Sm2Hash(genPub, msg);
    ASSERT_EQ(0u, gen->Sign(e2.data(), 32, &sig));
    Pkey genOssl = mass1keytest::Sm2FromBlob(genPub);
    EXPECT_TRUE(mass1keytest::OsslSm2Verify(genOssl.get(), msg, sig));

    ASSERT_EQ(0u, prv2->Delete());
    ASSERT_EQ(0u, pub2->Delete());
    EXPECT_EQ(0, ObjectIndex()[5]);
    // Slot 6's second file, 0x0101 + 3 × 6 + 1 = 0x0114, is gone once the private key is deleted.
    EXPECT_EQ(nullptr, FileOf(0x0101 + 3 * 6 + 1));
}

// Upper-layer calls that make numbered session-key handles and remember their key bytes.
class RecordingUpperLayer : public IUpperLayerCalls {
public:
    // SymmECB is refused with SAR_NOTSUPPORTYETERR; the test relies on SetSymmKey alone.
    uint32_t SymmECB(uintptr_t, uint32_t, bool, const unsigned char*, uint32_t, const unsigned char*,
                     unsigned char*) override {
        return SAR_NOTSUPPORTYETERR;
    }
    uint32_t SetSymmKey(uintptr_t device, const unsigned char* key, uint32_t length, uint32_t algId,
                        uintptr_t* handle) override {
        lastDevice = device;
        lastAlg = algId;
        *handle = ++next;
        keys[*handle] = Bytes(key, key + length);
        return 0;
    }
    uintptr_t next = 0x7000;
    // lastDevice and lastAlg keep only the arguments of the latest call.
    uintptr_t lastDevice = 0;
    uint32_t lastAlg = 0;
    std::map<uintptr_t, Bytes> keys;
};

// SM2 key agreement: the initiator side runs through CObjectAgreementMass0 over a Mass1 private
// key, and the responder side is computed by the emulator. Both must give the same 16 bytes.
TEST_F(Mass1KeyObjects, AnAgreementYieldsTheKeyThePeerComputes) {
    mass1emu::Sm2Key own, ownTemp, peer, peerTemp;
    for (auto* k : {&own, &ownTemp, &peer, &peerTemp}) ASSERT_TRUE(mass1emu::Sm2Generate(*k));
    auto* prv = keytest::MakePrvECCMass1(device, app, 8);
    // AddRef gives the test a reference, which it drops near the end to make the private key
    // disappear.
    prv->AddRef();
    const Struct_ECCPRIVATEKEYBLOB ownBlob = keytest::Sm2Private(own);
    ASSERT_EQ(0u, prv->Import(&ownBlob));

    const Bytes ownId = {'A', 'l', 'i', 'c', 'e'}, peerId = {'B', 'o', 'b'};
    const Struct_ECCPUBLICKEYBLOB ownPub = keytest::Sm2Public(own), ownTempPub = keytest::Sm2Public(ownTemp);
    const Struct_ECCPRIVATEKEYBLOB ownTempPrv = keytest::Sm2Private(ownTemp);
    Struct_ECCPUBLICKEYBLOB peerPub = keytest::Sm2Public(peer), peerTempPub = keytest::Sm2Public(peerTemp);
    // The agreement receives the private key only as its safe handle, together with the
    // initiator's public key, temporary pair and identity.
    Owned<CObjectAgreementMass0> agreement(CObjectAgreementMass0::CreateObj(1, 0x401, prv->GetSafeHandle(), &ownPub,
                                                                            &ownTempPrv, &ownTempPub, ownId.data(),
                                                                            static_cast<ULONG>(ownId.size())));
    ASSERT_TRUE(agreement);
    ASSERT_EQ(0u, agreement->Open());

    // The responder's side, computed apart from the card.
    const Bytes zA = mass1emu::Sm2Z(ownId, own.x, own.y), zB = mass1emu::Sm2Z(peerId, peer.x, peer.y);
    Bytes expected;
    // The responder uses its own static and temporary private keys and the initiator's public
    // points, with zA for the initiator and zB for itself, and asks for 16 bytes.
    ASSERT_TRUE(mass1emu::Sm2KeyExchange(peer.d, peerTemp.d, peerTemp.x, own.x, own.y, ownTemp.x, ownTemp.y, zA, zB, 16,
                                         expected));
    std::vector<BYTE> agreed;
    ASSERT_EQ(0u,
              agreement->GenerateKey(&peerPub, &peerTempPub, peerId.data(), static_cast<ULONG>(peerId.size()), agreed));
    EXPECT_EQ(expected, agreed);

    // The default upper layer makes a session key of the device from the agreed key: it enciphers
    // as a host key made from the expected bytes does.
    uintptr_t handle = 0;
    // The handle form passes the agreed key to the upper layer, which by default makes a session
    // key of the device.
    ASSERT_EQ(
        0u, agreement->GenerateKey(&peerPub, &peerTempPub, peerId.data(), static_cast<ULONG>(peerId.size()), &handle));
    {
        CObjectRef<ObjectKeySessionBase> made = CObjectRef<ObjectKeySessionBase>::FromHandle(handle);
        ASSERT_TRUE(made);
        // made already holds its own reference, so closing the handed-out one keeps the key alive
        // for the comparison.
        CBaseObject::CloseHandle(handle);  // the reference GenerateKey handed out
        // A host key made from the expected bytes with the same algorithm 0x401 must encipher the
        // block to the same result.
        CObjectRef<ObjectKeySessionBase> host(FactoryKeySymmMemory::Instance().Create(expected.data(), 0x401));
        ASSERT_TRUE(host);
        host->AddRef();
        Struct_BLOCKCIPHERPARAM param{};
        BYTE block[16] = {1, 2, 3}, a[16], b[16];
        ULONG na = 16, nb = 16;
        ASSERT_EQ(0u, made->EncryptInit(param));
        ASSERT_EQ(0u, made->Encrypt(block, 16, a, &na));
        ASSERT_EQ(0u, host->EncryptInit(param));
        ASSERT_EQ(0u, host->Encrypt(block, 16, b, &nb));
        EXPECT_EQ(Bytes(a, a + 16), Bytes(b, b + 16));
    }
    RecordingUpperLayer upper;
    uintptr_t h1 = 0, h2 = 0;
    {
        // While it is installed, the handle form goes through upper.SetSymmKey; the scope removes
        // it afterwards.
        ScopedUpperLayer installed(&upper);
        ASSERT_EQ(
            0u, agreement->GenerateKey(&peerPub, &peerTempPub, peerId.data(), static_cast<ULONG>(peerId.size()), &h1));
        ASSERT_EQ(
            0u, agreement->GenerateKey(&peerPub, &peerTempPub, peerId.data(), static_cast<ULONG>(peerId.size()), &h2));
    }
    // Each call makes a new key: two distinct handles holding the same agreed bytes, made for this
    // device with algorithm 0x401.
    EXPECT_NE(h1, h2);
    EXPECT_EQ(expected, upper.keys[h1]);
    EXPECT_EQ(expected, upper.keys[h2]);
    EXPECT_EQ(device->GetSafeHandle(), upper.lastDevice);
    EXPECT_EQ(0x401u, upper.lastAlg);

    // Once the private key is gone, the agreement cannot name it.
    prv->Release();
    EXPECT_EQ(SAR_INVALIDPARAMERR, agreement->GenerateKey(&peerPub, &peerTempPub, peerId.data(),
                                                          static_cast<ULONG>(peerId.size()), &handle));
    agreed.clear();
    EXPECT_EQ(SAR_KEYNOTFOUNTERR,
              agreement->GenerateKey(&peerPub, &peerTempPub, peerId.data(), static_cast<ULONG>(peerId.size()), agreed));
    // The factory's CreateObject, called with no arguments, gives no object.
    EXPECT_EQ(nullptr, FactoryAgreementMass0().CreateObject());
}

}  // namespace
