// Mass2 containers on the emulated card, opened through the application: key pairs the card
// generates, signatures and decryptions OpenSSL checks, the container read back from the card,
// and the card's answers checked before they are believed.
#include <cstring>
#include <functional>

#include "emu/mass1/Mass1CardPkCrypto.h"
#include "emu/mass2/Mass2CardCrypto.h"
#include "tests/tokenh_lib/app/AppTestSupport.h"
#include "tests/tokenh_lib/container/ContainerTestSupport.h"
#include "tests/tokenh_lib/mass1/Mass1KeyTestSupport.h"
#include "tokenh_lib/device/FactoryKeySymmBase.h"
#include "tokenh_lib/key/ObjectKeyECC.h"
#include "tokenh_lib/key/ObjectKeyPubRSA.h"
#include "tokenh_lib/mac/ObjectMac.h"
#include "tokenh_lib/mass2/ContainerMass2.h"
#include "tokenh_lib/mass2/ObjectKeySessionMass2.h"

namespace {

using contest::Bytes;
using contest::Locked;
using contest::Text;
using contest::Value;
using mass1keytest::Pkey;

constexpr CK_ULONG kBits = 1024;

// Each test starts from a fresh container: application APP1 is opened, the user PIN is verified,
// and container C1 is created and then opened. Any failing step stops SetUp through ASSERT, so
// test bodies never run with a null app or con.
class Mass2Container : public apptest::Mass2Key {
protected:
    void SetUp() override {
        Mass2Key::SetUp();
        app = Open("APP1");
        ASSERT_NE(app, nullptr);
        ASSERT_EQ(apptest::Verify(app, 1, apptest::kUserPin), 0u);
        // Container creation comes after PIN verification. Like every container call in these
        // tests, it runs inside a Locked wrapper.
        ASSERT_EQ(apptest::Locked(app, [&] { return app->PerformContainerCreate("C1"); }), 0u);
        OpenC1();
    }
    // The destructor gives back the handle reference that OpenC1 took, even when a test ends early
    // on a failed ASSERT.
    ~Mass2Container() override { CloseC1(); }

    // If the open fails, the ASSERT returns before con is set, so con stays null and CloseC1 has
    // nothing to release.
    void OpenC1() {
        uintptr_t handle = 0;
        ASSERT_EQ(apptest::OpenContainer(app, "C1", &handle), 0u);
        // The handle's reference, which CloseC1 gives back, keeps it alive.
        con = CObjectRef<CObjectContainerMass2>::FromHandle(handle).get();
        ASSERT_NE(con, nullptr);
    }
    // con is cleared after the handle is closed, so a second call does nothing. This matters when
    // a test has already called CloseC1 and the destructor calls it again.
    void CloseC1() {
        if (con) CBaseObject::CloseHandle(con->GetSafeHandle());
        con = nullptr;
    }
    // Reopen drops the open container and opens C1 again, so its key and certificate objects are
    // rebuilt by the opening. Tests use it to check what the card kept.
    void Reopen() {
        CloseC1();
        OpenC1();
    }

    // GenRsa asks for a kBits-bit pair in slot spec and returns only the status. The handles it
    // receives are not kept; tests reach the keys through getContainerPrvKey and
    // getContainerPubKey.
    uint32_t GenRsa(ULONG spec) {
        CAttributeList tmpl;
        tmpl.InsertULONG(CKA_MODULUS_BITS, kBits);
        void* prv = nullptr;
        void* pub = nullptr;
        return Locked(con, [&] { return con->PerformGenKeyPairRSA(spec, &tmpl, nullptr, &prv, &pub); });
    }
    // GenEcc works like GenRsa but passes 256 through the same CKA_MODULUS_BITS attribute.
    uint32_t GenEcc(ULONG spec) {
        CAttributeList tmpl;
        tmpl.InsertULONG(CKA_MODULUS_BITS, 256);
        void* prv = nullptr;
        void* pub = nullptr;
        return Locked(con, [&] { return con->PerformGenKeyPairECC(spec, &tmpl, nullptr, &prv, &pub); });
    }
    // RsaPublic returns a zero-initialised blob when the slot holds no public key or the key is
    // not RSA. EccPublic below does the same for ECC keys.
    Struct_RSAPUBLICKEYBLOB RsaPublic(ULONG spec) {
        Struct_RSAPUBLICKEYBLOB blob{};
        if (auto* key = dynamic_cast<CObjectKeyPubRSABase*>(con->getContainerPubKey(spec))) key->Export(&blob);
        return blob;
    }
    Struct_ECCPUBLICKEYBLOB EccPublic(ULONG spec) {
        Struct_ECCPUBLICKEYBLOB blob{};
        if (auto* key = dynamic_cast<CObjectKeyPubECCBase*>(con->getContainerPubKey(spec))) key->Export(&blob);
        return blob;
    }
    // The card's raw private-key operation through the container.
    uint32_t Private(bool sign, ULONG spec, const Bytes& in, Bytes& out) {
        // The output is sized to one modulus, 1024 / 8 = 128 bytes, and n tells the container that
        // size. On success out is cut to the length the container reports; on failure it is
        // emptied, so no stale bytes remain.
        out.assign(kBits / 8, 0);
        ULONG n = kBits / 8;
        const uint32_t rc = Locked(con, [&] {
            return sign ? con->PerformRSASignData(spec, in.data(), static_cast<ULONG>(in.size()), out.data(), &n)
                        : con->PerformRSADecrypt(spec, in.data(), static_cast<ULONG>(in.size()), out.data(), &n);
        });
        out.resize(rc == 0 ? n : 0);
        return rc;
    }
    // Sent counts the commands the emulated card has received. Tests compare the count before and
    // after a call to show the call sent nothing.
    size_t Sent() const { return card.received.size(); }

    CApplicationBase* app = nullptr;
    CObjectContainerMass2* con = nullptr;
};

// A PKCS#1 v1.5 type 1 block of k bytes around `data`.
Bytes Type1(const Bytes& data, size_t k) {
    // The block is 00 01, then FF filler, then a 00 separator, then data at the end. For k = 128
    // and a 51-byte SHA-256 DigestInfo, the separator lands at index 128 - 51 - 1 = 76, FF fills
    // indices 2 to 75, and data fills 77 to 127. The data must be at most k - 3 bytes long.
    Bytes block(k, 0xFF);
    block[0] = 0;
    block[1] = 1;
    block[k - data.size() - 1] = 0;
    std::copy(data.begin(), data.end(), block.end() - static_cast<long>(data.size()));
    return block;
}

TEST_F(Mass2Container, TheCardsRsaPairSignsAndDecryptsAndIsFoundAgain) {
    // Slot 0 cannot be generated and is refused with SAR_INVALIDPARAMERR; slot 1 is the one the
    // card generates.
    EXPECT_EQ(GenRsa(0), SAR_INVALIDPARAMERR) << "the card generates the signing pair only";
    ASSERT_EQ(GenRsa(1), 0u);
    EXPECT_EQ(Value(con->getContainerPrvKey(1)->GetAttrList(), CKA_LABEL), Text("C1&RSAKey2"));
    EXPECT_EQ(Value(con->getContainerPubKey(1)->GetAttrList(), CKA_LABEL), Text("C1&RSAKey2"));
    // After an RSA pair exists the container reports type 1. The ECC test below expects 0 for an
    // empty container and 2 after an ECC pair.
    EXPECT_EQ(con->GetContainerType(), 1u);
    const Struct_RSAPUBLICKEYBLOB blob = RsaPublic(1);
    Pkey peer = mass1keytest::RsaFromBlob(blob);
    ASSERT_TRUE(peer);

    const Bytes msg = Text("signed on the card");
    Bytes sig;
    // A complete type 1 block is built here, so the card does a raw private-key operation. OpenSSL
    // then checks the result as a SHA-256 PKCS#1 signature.
    ASSERT_EQ(Private(true, 1, Type1(mass1keytest::Sha256DigestInfo(msg), kBits / 8), sig), 0u);
    EXPECT_TRUE(mass1keytest::OsslVerifySha256(peer.get(), msg, sig));
    // A DigestInfo alone, as the signing export's callers pass it, is signed in a type 1 block.
    Bytes bare;
    ASSERT_EQ(Private(true, 1, mass1keytest::Sha256DigestInfo(msg), bare), 0u);
    // Equal signatures show that the container padded the bare 51-byte DigestInfo exactly as Type1
    // does.
    EXPECT_EQ(bare, sig);

    const Bytes secret = Text("for the card only");
    Bytes block;
    ASSERT_EQ(Private(false, 1, mass1keytest::OsslRsaEncrypt(peer.get(), secret), block), 0u);
    // The decryption result is the raw 128-byte block with the padding in front, so only its tail
    // is compared with the secret.
    EXPECT_EQ(Bytes(block.end() - static_cast<long>(secret.size()), block.end()), secret);

    // A size query is answered from the key, without a command.
    const size_t before = Sent();
    ULONG n = 0;
    // With a null output, n is set to the key size, 128.
    EXPECT_EQ(Locked(con, [&] { return con->PerformRSASignData(1, sig.data(), 16, nullptr, &n); }), 0u);
    EXPECT_EQ(n, kBits / 8);
    // A 10-byte buffer gets SAR_BUFFER_TOO_SMALL, and n is corrected to 128.
    n = 10;
    EXPECT_EQ(Locked(con, [&] { return con->PerformRSASignData(1, sig.data(), 16, sig.data(), &n); }),
              SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, kBits / 8);
    // Neither query reached the card.
    EXPECT_EQ(Sent(), before);

    // Read back from the card: the same public key, and private-key work goes on.
    Reopen();
    ASSERT_NE(con->getContainerPrvKey(1), nullptr);
    const Struct_RSAPUBLICKEYBLOB again = RsaPublic(1);
    // After the reopen, the whole public blob must match what was exported before.
    EXPECT_EQ(std::memcmp(&again, &blob, sizeof(blob)), 0);
    EXPECT_EQ(Private(true, 1, Type1(mass1keytest::Sha256DigestInfo(msg), kBits / 8), sig), 0u);
    EXPECT_TRUE(mass1keytest::OsslVerifySha256(peer.get(), msg, sig));
    // Only the signing pair was generated, so slot 0 stays empty and a decryption with it fails
    // with SAR_KEYNOTFOUNTERR.
    EXPECT_EQ(con->getContainerPrvKey(0), nullptr);
    Bytes none;
    EXPECT_EQ(Private(false, 0, secret, none), SAR_KEYNOTFOUNTERR);
}

TEST_F(Mass2Container, TheImportedExchangePairDecryptsWithItsOwnKey) {
    ASSERT_EQ(GenRsa(1), 0u);
    Pkey signer = mass1keytest::RsaFromBlob(RsaPublic(1));
    // The exchange key as PKCS#1 DER, padded and enciphered in ECB under a session key that is
    // wrapped for the signing key.
    Struct_RSAPRIVATEKEYBLOB exchangeBlob{};
    Pkey exchange = mass1keytest::OsslRsaKey(kBits, exchangeBlob);
    unsigned char* der = nullptr;
    const int derLength = i2d_PrivateKey(exchange.get(), &der);
    ASSERT_GT(derLength, 0);
    Bytes plain(der, der + derLength);
    OPENSSL_free(der);
    // The padding is always 1 to 16 bytes, each holding the pad length. For example, a 609-byte
    // DER gives 609 % 16 = 1, so 15 bytes of value 15 are added. A length that is already a
    // multiple of 16 gets a full block of sixteen 16s.
    const size_t pad = 16 - plain.size() % 16;
    plain.insert(plain.end(), pad, static_cast<unsigned char>(pad));
    const Bytes symKey(16, 0x3C);
    Bytes encrypted;
    ASSERT_TRUE(mass2emu::Sm4Ecb(symKey, plain, true, encrypted));
    // The 16-byte session key is enciphered under the signing pair's public key. The card must use
    // the slot 1 private key to recover it before it can decipher the DER.
    const Bytes wrapped = mass1keytest::OsslRsaEncrypt(signer.get(), symKey);
    ASSERT_EQ(Locked(con,
                     [&] {
                         // The wrapped session key and the enciphered DER go in together in a
                         // single import call, which names the symmetric algorithm 0x401.
                         return con->PerformRSAImportKeyPair(0x401, wrapped.data(), static_cast<ULONG>(wrapped.size()),
                                                             encrypted.data(), static_cast<ULONG>(encrypted.size()));
                     }),
              0u);
    ASSERT_NE(con->getContainerPrvKey(0), nullptr);
    // The imported pair lands in slot 0 with the label C1&RSAKey1, next to the signing pair's
    // C1&RSAKey2.
    EXPECT_EQ(Value(con->getContainerPrvKey(0)->GetAttrList(), CKA_LABEL), Text("C1&RSAKey1"));

    // Data for the exchange key opens with the exchange key, not the signing key.
    const Bytes secret = Text("for the exchange key");
    Bytes block;
    // This decryption succeeds only if slot 0 holds the imported private key, because the data was
    // enciphered for the exchange key and not for the signing key.
    ASSERT_EQ(Private(false, 0, mass1keytest::OsslRsaEncrypt(exchange.get(), secret), block), 0u);
    EXPECT_EQ(Bytes(block.end() - static_cast<long>(secret.size()), block.end()), secret);
}

TEST_F(Mass2Container, ACertificateStoredOnTheCardGivesTheSigningPublicKey) {
    ASSERT_EQ(GenRsa(1), 0u);
    // The certificate belongs to a freshly generated key, not to the card's pair. That lets the
    // test tell which source the public key is later taken from.
    Pkey other(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024)));
    const Bytes der = contest::SelfSigned(other.get(), "C1 signing", true);
    CAttributeList tmpl;
    tmpl.InsertBYTE(CKA_VALUE, der.data(), static_cast<long>(der.size()));
    void* handle = nullptr;
    ASSERT_EQ(Locked(con, [&] { return con->PerformImportCert(1, &tmpl, &handle); }), 0u);
    ASSERT_NE(con->getContainerCert(1), nullptr);
    // A certificate imported for slot 1 gets the label C1&Cert2.
    EXPECT_EQ(Value(con->getContainerCert(1)->GetAttrList(), CKA_LABEL), Text("C1&Cert2"));

    Reopen();
    ASSERT_NE(con->getContainerCert(1), nullptr);
    EXPECT_EQ(Value(con->getContainerCert(1)->GetAttrList(), CKA_VALUE), der);
    EXPECT_EQ(con->getContainerCert(0), nullptr);
    // After the reopen, the slot 1 public modulus (128 bytes) matches the certificate's key, not
    // the generated pair's key.
    EXPECT_EQ(Value(con->getContainerPubKey(1)->GetAttrList(), CKA_MODULUS),
              mass1keytest::BnBytes(other.get(), OSSL_PKEY_PARAM_RSA_N, 128));

    // A certificate the card reports but cannot give fails the opening.
    CloseC1();
    // Instruction 0x4E now answers with an error status, so a certificate that the card lists
    // cannot be read back.
    card.faults.statusFor[0x4E] = 0x6A88;
    uintptr_t h = 0;
    EXPECT_NE(apptest::OpenContainer(app, "C1", &h), 0u);
}

TEST_F(Mass2Container, PublicKeysTheCardCannotKeepAreRefused) {
    ASSERT_EQ(GenRsa(1), 0u);
    Struct_RSAPUBLICKEYBLOB blob = RsaPublic(1);
    // The pointer held before the refused imports must be the same one afterwards, so a refusal
    // leaves slot 0's public key object as it was, even if it is null.
    CPkcsBase* held = con->getContainerPubKey(0);
    EXPECT_EQ(Locked(con, [&] { return con->PerformRSAImportPub(0, &blob); }), SAR_NOTSUPPORTYETERR);
    Struct_ECCPUBLICKEYBLOB ecc{};
    ecc.BitLen = 256;
    EXPECT_EQ(Locked(con, [&] { return con->PerformImportEccPub(0, &ecc); }), SAR_NOTSUPPORTYETERR);
    EXPECT_EQ(con->getContainerPubKey(0), held);
}

TEST_F(Mass2Container, TheTypeIsATypeAndCardAnswersAreChecked) {
    EXPECT_EQ(con->GetContainerType(), 0u);
    ASSERT_EQ(GenEcc(1), 0u);
    EXPECT_EQ(con->GetContainerType(), 2u);
    card.faults.statusFor[0x4A] = 0x6F00;
    // A card error on 0x4A makes GetContainerType return 0 rather than an error code.
    EXPECT_EQ(con->GetContainerType(), 0u) << "a card failure is no type";
    card.faults.statusFor.clear();

    // A public key shorter than its bit length says makes no key object.
    card.faults.truncateTo[0x88] = 40;
    Reopen();
    // The private key object is still made, but no public key object is.
    EXPECT_NE(con->getContainerPrvKey(1), nullptr);
    EXPECT_EQ(con->getContainerPubKey(1), nullptr);
    card.faults.truncateTo.clear();
    // With the cap cleared, a second reopen rebuilds the public key.
    Reopen();
    ASSERT_NE(con->getContainerPubKey(1), nullptr);

    // A decryption answer longer than the cipher text is not delivered.
    Struct_ECCCIPHERBLOB cipher{};
    // The card claims 3 plaintext bytes (00 00 00 03 then abc) for a cipher of CipherLen 1. Since
    // 3 > 1, the answer is refused even though the 4-byte out buffer has room.
    cipher.CipherLen = 1;
    BYTE out[4] = {0};
    ULONG n = sizeof(out);
    Bytes answer = {0, 0, 0, 3, 'a', 'b', 'c'};
    card.faults.answerFor[0x7D] = answer;
    EXPECT_EQ(Locked(con, [&] { return con->PerformECCDecrypt(0, &cipher, out, &n); }), ERR_CARD_ANSWER_MALFORMED);
}

TEST_F(Mass2Container, Sm2SignsAndTheImportedExchangePairDecrypts) {
    EXPECT_EQ(GenEcc(0), SAR_INVALIDPARAMERR) << "the card generates the signing pair only";
    ASSERT_EQ(GenEcc(1), 0u);
    EXPECT_EQ(Value(con->getContainerPrvKey(1)->GetAttrList(), CKA_LABEL), Text("C1&SM2Key2"));
    const Struct_ECCPUBLICKEYBLOB signing = EccPublic(1);
    Pkey signer = mass1keytest::Sm2FromBlob(signing);
    const Bytes msg = Text("signed with SM2 on the card");
    // Z is computed from the SM2 default ID 1234567812345678 and the public point. Each blob
    // coordinate field keeps its 32 bytes in the upper half of 64, at offset 32.
    Bytes z = mass1emu::Sm2Z(Text("1234567812345678"), Bytes(signing.XCoordinate + 32, signing.XCoordinate + 64),
                             Bytes(signing.YCoordinate + 32, signing.YCoordinate + 64));
    z.insert(z.end(), msg.begin(), msg.end());
    // The card signs the 32-byte SM3(Z || msg) digest. OpenSSL then verifies the signature against
    // the message itself.
    const Bytes digest = mass1keytest::Sm3(z);
    Struct_ECCSIGNATUREBLOB sig{};
    ASSERT_EQ(Locked(con, [&] { return con->PerformECCSignData(1, digest.data(), 32, &sig); }), 0u);
    EXPECT_TRUE(mass1keytest::OsslSm2Verify(signer.get(), msg, sig));
    EXPECT_EQ(Locked(con, [&] { return con->PerformECCVerifyData(1, digest.data(), 32, &sig); }), 0u);

    // The exchange pair arrives enveloped for the signing key.
    mass1emu::Sm2Key exchange;
    ASSERT_TRUE(mass1emu::Sm2Generate(exchange));
    const Bytes symKey(16, 0x5A);
    Bytes encryptedKey;
    ASSERT_TRUE(mass2emu::Sm4Ecb(symKey, exchange.d, true, encryptedKey));
    const Bytes wrapped = mass1keytest::OsslSm2Encrypt(signer.get(), symKey);  // X || Y || C || HASH
    // The 16 extra bytes past the struct give room for the 16 cipher bytes written through
    // c.Cipher.
    Bytes envelopeBytes(sizeof(SKF_ENVELOPEDKEYBLOB) + 16, 0);
    auto* envelope = reinterpret_cast<SKF_ENVELOPEDKEYBLOB*>(envelopeBytes.data());
    envelope->Version = 1;
    envelope->ulSymmAlgID = 0x401;
    envelope->ulBits = 256;
    // The enciphered private key goes at offset 32 of its field, the same upper-half layout the
    // coordinates use.
    std::copy(encryptedKey.begin(), encryptedKey.end(), envelope->cbEncryptedPriKey + 32);
    envelope->PubKey.BitLen = 256;
    std::copy(exchange.x.begin(), exchange.x.end(), envelope->PubKey.XCoordinate + 32);
    std::copy(exchange.y.begin(), exchange.y.end(), envelope->PubKey.YCoordinate + 32);
    Struct_ECCCIPHERBLOB& c = envelope->ECCCipherBlob;
    // OpenSSL's output is X || Y || C || HASH: 64 bytes of point, 16 bytes of cipher, and 32 bytes
    // of hash, 112 in all. Each part is split into its own blob field.
    std::copy(wrapped.begin(), wrapped.begin() + 32, c.XCoordinate + 32);
    std::copy(wrapped.begin() + 32, wrapped.begin() + 64, c.YCoordinate + 32);
    std::copy(wrapped.end() - 32, wrapped.end(), c.HASH);
    c.CipherLen = 16;
    std::copy(wrapped.begin() + 64, wrapped.end() - 32, c.Cipher);
    ASSERT_EQ(Locked(con, [&] { return con->PerformECCImportKeyPair(envelope); }), 0u);
    ASSERT_NE(con->getContainerPrvKey(0), nullptr);
    EXPECT_EQ(Value(con->getContainerPrvKey(0)->GetAttrList(), CKA_LABEL), Text("C1&SM2Key1"));
    const Struct_ECCPUBLICKEYBLOB exchangePublic = EccPublic(0);
    EXPECT_EQ(Bytes(exchangePublic.XCoordinate + 32, exchangePublic.XCoordinate + 64), exchange.x);

    Pkey exchangePeer = mass1keytest::Sm2FromPoint(exchange.x, exchange.y);
    const Bytes secret = Text("OpenSSL enciphered this");
    const Bytes raw = mass1keytest::OsslSm2Encrypt(exchangePeer.get(), secret);
    // For the 23-byte secret, raw is 64 + 23 + 32 = 119 bytes. The blob gets secret.size() bytes
    // of room beyond the struct for Cipher.
    Bytes blobBytes(sizeof(Struct_ECCCIPHERBLOB) + secret.size(), 0);
    auto* blob = reinterpret_cast<Struct_ECCCIPHERBLOB*>(blobBytes.data());
    std::copy(raw.begin(), raw.begin() + 32, blob->XCoordinate + 32);
    std::copy(raw.begin() + 32, raw.begin() + 64, blob->YCoordinate + 32);
    std::copy(raw.end() - 32, raw.end(), blob->HASH);
    blob->CipherLen = static_cast<ULONG>(secret.size());
    std::copy(raw.begin() + 64, raw.end() - 32, blob->Cipher);
    ULONG n = 0;
    // With a null output, n is set to the plaintext length, 23, before the real call.
    EXPECT_EQ(Locked(con, [&] { return con->PerformECCDecrypt(0, blob, nullptr, &n); }), 0u);
    EXPECT_EQ(n, secret.size());
    Bytes plain(n);
    ASSERT_EQ(Locked(con, [&] { return con->PerformECCDecrypt(0, blob, plain.data(), &n); }), 0u);
    EXPECT_EQ(plain, secret);
}

TEST_F(Mass2Container, SessionKeysAreMadeOnlyWhenTheyCanBeHandedOut) {
    ASSERT_EQ(GenRsa(1), 0u);
    Struct_RSAPRIVATEKEYBLOB peerBlob{};
    Pkey target = mass1keytest::OsslRsaKey(1024, peerBlob);
    // The target's public blob is copied field by field from its private blob.
    Struct_RSAPUBLICKEYBLOB pub{};
    pub.AlgID = peerBlob.AlgID;
    pub.BitLen = peerBlob.BitLen;
    std::memcpy(pub.Modulus, peerBlob.Modulus, sizeof(pub.Modulus));
    std::memcpy(pub.PublicExponent, peerBlob.PublicExponent, sizeof(pub.PublicExponent));

    const size_t keysBefore = card.sessionKeys.size();
    const size_t before = Sent();
    void* handle = nullptr;
    ULONG n = 0;
    // A null output gives the wrapped size, 128 bytes for a 1024-bit target.
    EXPECT_EQ(Locked(con, [&] { return con->PerformRSAExportSessionKey(0x401, &pub, nullptr, &n, &handle); }), 0u);
    EXPECT_EQ(n, 128u);
    Bytes wrapped(128);
    // A 100-byte buffer is too small.
    n = 100;
    EXPECT_EQ(Locked(con, [&] { return con->PerformRSAExportSessionKey(0x401, &pub, wrapped.data(), &n, &handle); }),
              SAR_BUFFER_TOO_SMALL);
    n = 128;
    // Algorithm 0x201 is refused.
    EXPECT_EQ(Locked(con, [&] { return con->PerformRSAExportSessionKey(0x201, &pub, wrapped.data(), &n, &handle); }),
              SAR_NOTSUPPORTYETERR)
        << "SSF33 keys are not kept on the card";
    // None of these three calls sent a command or left a session key on the card.
    EXPECT_EQ(Sent(), before);
    EXPECT_EQ(card.sessionKeys.size(), keysBefore);

    ASSERT_EQ(Locked(con, [&] { return con->PerformRSAExportSessionKey(0x401, &pub, wrapped.data(), &n, &handle); }),
              0u);
    // The successful export creates exactly one session key on the card.
    EXPECT_EQ(card.sessionKeys.size(), keysBefore + 1);
    auto* key =
        dynamic_cast<ObjectKeySessionMass2*>(CBaseObject::FindInstanceByHandle(reinterpret_cast<uintptr_t>(handle)));
    ASSERT_NE(key, nullptr);
    // The session key object is tied to the container that made it.
    EXPECT_EQ(key->GetConId(), con->GetContainerId());
    // The key OpenSSL unwraps is the card's.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, target.get(), nullptr);
    Bytes sessionKey(128);
    size_t len = sessionKey.size();
    ASSERT_EQ(EVP_PKEY_decrypt_init(ctx), 1);
    ASSERT_EQ(EVP_PKEY_decrypt(ctx, sessionKey.data(), &len, wrapped.data(), wrapped.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    sessionKey.resize(len);
    EXPECT_EQ(sessionKey.size(), 16u);
    CBaseObject::CloseHandle(reinterpret_cast<uintptr_t>(handle));
    EXPECT_EQ(card.sessionKeys.size(), keysBefore) << "closing the key destroys the card's";

    // A wrapped key of an algorithm the card does not keep is not sent.
    const size_t sent = Sent();
    // Importing a key of the refused algorithm fails before any command is sent.
    EXPECT_EQ(Locked(con, [&] { return con->PerformImportSessionKey(0x201, wrapped.data(), 128, &handle); }),
              SAR_NOTSUPPORTYETERR);
    EXPECT_EQ(Sent(), sent);
}

// The card's answers that the container, key and MAC objects check themselves (the
// commands hand them on as they come): each row's whole answer is taken, every shorter cut of it is
// refused, and so is each whole answer one byte short of a length it carries.
TEST_F(Mass2Container, AnswersTheObjectsCheckAreRefusedOneByteShort) {
    ASSERT_EQ(GenRsa(1), 0u);
    const Bytes key16(16, 0x5A), data16(16, 0x3C);
    auto sessionKey = [&](ULONG alg) {
        // Session keys are created directly from the device's symmetric factory, independent of
        // the container.
        CObjectRef<ObjectKeySessionBase> k(device->GetFactoryKeySymm()->Create(key16.data(), alg));
        if (k) k->AddRef();  // made with no reference: the holder takes the first
        return k;
    };
    // cipherRecord builds a 4-byte header, 96 bytes of 0x21, a 4-byte big-endian length, and then
    // that many bytes of 0x22. cipherRecord(16) is 120 bytes long.
    auto cipherRecord = [](uint8_t cipherLength) {
        Bytes r = {0x00, 0x00, 0x01, 0x00};
        r.resize(4 + 96, 0x21);
        r.insert(r.end(), {0x00, 0x00, 0x00, cipherLength});
        r.resize(r.size() + cipherLength, 0x22);
        return r;
    };
    // ins selects which command's answer the card's faults replace. run returns 0 only when the
    // whole operation succeeded.
    struct Row {
        const char* what;
        uint8_t ins;
        Bytes whole;  // the answer data the card gives, with 90 00
        std::vector<Bytes> shortOfALength;
        std::function<uint32_t()> run;
    };
    // The public-key answer is a 4-byte header, 128 bytes of modulus, and a 4-byte exponent, 136
    // bytes in all.
    Bytes publicKey = {0x00, 0x00, 0x04, 0x00};
    publicKey.resize(4 + 128, 0xC3);
    publicKey.insert(publicKey.end(), {0x00, 0x01, 0x00, 0x01});
    // Both records get the same two trailing bytes. The short variant differs only in being built
    // for 15 cipher bytes instead of 16.
    Bytes sessionKeyUnderSm2 = cipherRecord(16), sessionKeyShort = cipherRecord(15);
    for (Bytes* b : {&sessionKeyUnderSm2, &sessionKeyShort}) b->insert(b->end(), {0x00, 0x11});
    const Row rows[] = {
        {"RSA private-key operation",
         0x58,
         Bytes(128, 0x01),
         {},
         [&] {
             Bytes out;
             return Private(false, 1, Bytes(128, 0x00), out);
         }},
        {"public key read back from the card",
         0x88,
         publicKey,
         {},
         [&] {
             Reopen();
             // run returns 0 when the reopen rebuilt the slot 1 public key and 1 when it did not.
             return con->getContainerPubKey(1) ? 0u : 1u;
         }},
        {"SM2 plaintext of 16 bytes",
         0x7D,
         [] {
             Bytes a = {0x00, 0x00, 0x00, 0x10};
             a.resize(4 + 16, 0x23);
             return a;
         }(),
         {[] {
             Bytes a = {0x00, 0x00, 0x00, 0x0F};
             a.resize(4 + 15, 0x23);
             return a;
         }()},
         [&] {
             // The buffer is sized to Cipher's offset plus 16, so CipherLen 16 fits inside it.
             std::vector<unsigned char> room(offsetof(Struct_ECCCIPHERBLOB, Cipher) + 16, 0x24);
             auto* cipher = reinterpret_cast<Struct_ECCCIPHERBLOB*>(room.data());
             cipher->CipherLen = 16;
             BYTE out[16];
             ULONG n = sizeof(out);
             return Locked(con, [&] { return con->PerformECCDecrypt(0, cipher, out, &n); });
         }},
        {"session key exported under an SM2 key",
         0x78,
         sessionKeyUnderSm2,
         {sessionKeyShort},
         [&] {
             Struct_ECCPUBLICKEYBLOB pub{};
             pub.BitLen = 256;
             std::memset(pub.XCoordinate + 32, 0x25, 32);
             std::memset(pub.YCoordinate + 32, 0x26, 32);
             std::vector<unsigned char> room(sizeof(Struct_ECCCIPHERBLOB) + 16);
             void* handle = nullptr;
             const uint32_t rc = Locked(con, [&] {
                 return con->PerformECCExportSessionKey(0x401, &pub,
                                                        reinterpret_cast<Struct_ECCCIPHERBLOB*>(room.data()), &handle);
             });
             // The exported key's handle is closed on every run, so keys do not pile up across the
             // many cut answers.
             if (handle) CBaseObject::CloseHandle(reinterpret_cast<uintptr_t>(handle));
             return rc;
         }},
        {"MAC of one block",
         0xC2,
         Bytes(16, 0x28),
         {},
         [&] {
             auto k = sessionKey(0x402);
             // A missing key or MAC factory returns 1, which fails the whole-answer check rather
             // than passing silently.
             if (!k || !k->GetFactoryMac()) return 1u;
             CObjectRef<ObjectMacBase> mac(k->GetFactoryMac()->Create());
             if (!mac) return 1u;
             // Like the session key, the MAC object is created without a reference.
             mac->AddRef();
             Struct_BLOCKCIPHERPARAM param{};
             param.IVLen = 16;
             BYTE out[16];
             ULONG n = sizeof(out);
             uint32_t rc = mac->MacInit(&param);
             if (!rc) rc = mac->MacDoUpdate(data16.data(), 16);
             // The first non-zero status stops the chain and is returned.
             return rc ? rc : mac->MacDoFinal(out, &n);
         }},
        {"one block enciphered",
         0xA6,
         Bytes(16, 0x29),
         {},
         [&] {
             auto k = sessionKey(0x401);
             if (!k) return 1u;
             Struct_BLOCKCIPHERPARAM param{};
             BYTE out[16];
             ULONG n = sizeof(out);
             uint32_t rc = k->EncryptInit(param);
             return rc ? rc : k->Encrypt(data16.data(), 16, out, &n);
         }},
    };
    for (const Row& row : rows) {
        // The whole answer must succeed. Every prefix of 0 to size - 1 bytes must then fail; for
        // the 128-byte RSA answer that is 128 runs.
        card.faults.answerFor[row.ins] = row.whole;
        EXPECT_EQ(row.run(), 0u) << row.what << " on its whole answer";
        for (size_t keep = 0; keep < row.whole.size(); ++keep) {
            card.faults.answerFor[row.ins] = Bytes(row.whole.begin(), row.whole.begin() + static_cast<long>(keep));
            EXPECT_NE(row.run(), 0u) << row.what << ": cut to " << keep << " of " << row.whole.size() << " bytes";
        }
        for (const Bytes& shorter : row.shortOfALength) {
            card.faults.answerFor[row.ins] = shorter;
            EXPECT_NE(row.run(), 0u) << row.what << ": one byte short of a length it carries";
        }
        // The faults are cleared after each row, so the next row starts from the card's normal
        // answers.
        card.faults.answerFor.clear();
    }
}

}  // namespace
