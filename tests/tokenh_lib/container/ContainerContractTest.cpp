// What every family that stores its containers on the key must do, run on each of them: key
// pairs generated on the card sign for OpenSSL, imported and enveloped keys sign and decrypt for
// OpenSSL, certificates and keys are found again after reconnecting, a container opened before
// the user PIN signs after it, deleting a container takes its members off the key, a replacement
// the card refuses leaves the old key whole and usable, and session keys round-trip under the
// exchange keys. A family joins with its fixture (ContainerFamilies.h) in `Families`.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/tokenh_lib/container/ContainerFamilies.h"

namespace {

using namespace contest;

// The contract derives from the family fixture, so `this->` reaches that family's Container,
// StoredCount, refusal hooks and Check* members. Each TYPED_TEST runs once per type in Families.
template <class Family>
class ContainerContract : public Family {};

using Families = ::testing::Types<Mass0ContainerKeys, Mass1ContainerKeys>;
// A type added to Families must provide every member the tests call, including
// kLoadsPrivateKeysAtLogIn, ReplacementRefusals, Refuse, RefusalReached and the three Check*
// hooks.
TYPED_TEST_SUITE(ContainerContract, Families);

// Signing pairs (specification 1) are generated on the card, and OpenSSL must verify their
// signatures. The container type follows the kind of key generated.
TYPED_TEST(ContainerContract, GeneratedPairsSignForOpenSsl) {
    CObjectContainerBase* rsa = this->Container("RSA");
    ASSERT_NE(rsa, nullptr);
    ASSERT_EQ(GenRSA(rsa, 1, 2048), 0u);
    EXPECT_TRUE(RsaSignatureVerifies(rsa, 1, "declaration"));
    EXPECT_EQ(rsa->GetContainerType(), conspec::kTypeRSA);
    this->CheckGeneratedRsaPair(rsa);

    CObjectContainerBase* sm2 = this->Container("SM2");
    ASSERT_NE(sm2, nullptr);
    ASSERT_EQ(GenECC(sm2, 1), 0u);
    EXPECT_TRUE(Sm2SignatureVerifies(sm2, 1, "invoice"));
    EXPECT_EQ(sm2->GetContainerType(), conspec::kTypeECC);
    // Exactly one SM2 public and one private object are stored after one generation.
    EXPECT_EQ(1u, this->StoredCount(Stored::EccPublic));
    EXPECT_EQ(1u, this->StoredCount(Stored::EccPrivate));
    // Keys of the other key specification are not there.
    Struct_ECCSIGNATUREBLOB sig{};
    const Bytes e(32, 1);
    // Only spec 1 was generated, so signing with spec 0 finds no key. An RSA operation on an SM2
    // container is a usage error rather than "not found".
    EXPECT_EQ(SAR_KEYNOTFOUNTERR, Locked(sm2, [&] { return sm2->PerformECCSignData(0, e.data(), 32, &sig); }));
    BYTE out[256];
    ULONG n = sizeof(out);
    EXPECT_EQ(SAR_KEYUSAGEERR, Locked(sm2, [&] { return sm2->PerformRSADecrypt(1, out, 128, out, &n); }));
}

// Keys imported as blobs sign and decrypt; a pair enveloped for the signing key becomes the
// exchange pair.
TYPED_TEST(ContainerContract, ImportedKeysAndEnvelopesDecryptWhatOpenSslEnciphers) {
    static keytest::Pkey ossl = keytest::RsaKeyWithExponent(2048, 65537);
    const Struct_RSAPRIVATEKEYBLOB prv = keytest::RsaBlob(ossl.get(), 2048);
    const Struct_RSAPUBLICKEYBLOB pub = keytest::PublicPart(prv);
    CObjectContainerBase* rsa = this->Container("RSA");
    ASSERT_NE(rsa, nullptr);
    // The same OpenSSL key is imported as both the exchange (0) and the signing (1) pair, private
    // part first.
    for (ULONG spec : {0ul, 1ul}) {
        ASSERT_EQ(Locked(rsa, [&] { return rsa->PerformRSAImportPrv(spec, &prv); }), 0u) << spec;
        ASSERT_EQ(Locked(rsa, [&] { return rsa->PerformRSAImportPub(spec, &pub); }), 0u) << spec;
        // Only the card's key file holds the private numbers.
        const CAttributeList* attrs = rsa->getContainerPrvKey(spec)->GetAttrList();
        EXPECT_TRUE(Value(attrs, CKA_PRIME_1).empty()) << spec;
        EXPECT_TRUE(Value(attrs, CKA_PRIME_2).empty()) << spec;
    }
    EXPECT_TRUE(RsaSignatureVerifies(rsa, 1, "imported"));
    // OpenSSL encrypts under the container's public key and the card decrypts it; the text must
    // come back unchanged.
    EXPECT_EQ(Text("tax return"), RsaDecryptsOpenSsl(rsa, Text("tax return")));
    this->CheckImportedRsaPair(rsa);

    const Bytes sessionKey = Text("fedcba9876543210");
    keytest::Pkey inner = keytest::RsaKeyWithExponent(1024, 65537);
    Bytes der = keytest::RsaPrivateDer(inner.get());
    // Pads the DER with zeros to whole 16-byte SM4 blocks. For example, 610 bytes gives (610 + 15)
    // / 16 * 16 = 624.
    der.resize((der.size() + 15) / 16 * 16, 0);
    const Bytes data = keytest::Sm4Ecb(sessionKey, der, true);
    // The SM4 key is wrapped under the OpenSSL key just imported as the signing pair, so the
    // container unwraps it with its spec 1 private key.
    const Bytes wrapped = keytest::OsslRsaEncrypt(ossl.get(), sessionKey);
    ASSERT_EQ(Locked(rsa,
                     [&] {
                         // 0x401 is the algorithm this contract accepts for envelopes; 0x402 is
                         // refused further down as not an ECB mode.
                         return rsa->PerformRSAImportKeyPair(0x401, wrapped.data(), static_cast<ULONG>(wrapped.size()),
                                                             data.data(), static_cast<ULONG>(data.size()));
                     }),
              0u);
    // After the import, decryption under the exchange key uses the enveloped inner key.
    EXPECT_EQ(Text("exchange"), RsaDecryptsOpenSsl(rsa, Text("exchange")));

    // Three SM2 keys: the signing pair, the exchange pair, and a third that travels inside the
    // envelope.
    mass1emu::Sm2Key sign, exch, enveloped;
    for (mass1emu::Sm2Key* k : {&sign, &exch, &enveloped}) ASSERT_TRUE(mass1emu::Sm2Generate(*k));
    CObjectContainerBase* sm2 = this->Container("SM2");
    ASSERT_NE(sm2, nullptr);
    const Struct_ECCPUBLICKEYBLOB signPub = keytest::Sm2Public(sign), exchPub = keytest::Sm2Public(exch);
    const Struct_ECCPRIVATEKEYBLOB signPrv = keytest::Sm2Private(sign), exchPrv = keytest::Sm2Private(exch);
    ASSERT_EQ(Locked(sm2, [&] { return sm2->PerformImportEccPub(1, &signPub); }), 0u);
    ASSERT_EQ(Locked(sm2, [&] { return sm2->PerformImportEccPrv(1, &signPrv); }), 0u);
    EXPECT_TRUE(Sm2SignatureVerifies(sm2, 1, "imported sm2"));
    ASSERT_EQ(Locked(sm2, [&] { return sm2->PerformImportEccPub(0, &exchPub); }), 0u);
    ASSERT_EQ(Locked(sm2, [&] { return sm2->PerformImportEccPrv(0, &exchPrv); }), 0u);
    EXPECT_EQ(Text("sm2 secret"), Sm2DecryptsOpenSsl(sm2, Text("sm2 secret")));
    // A null public blob is refused as an invalid parameter.
    EXPECT_EQ(Locked(sm2, [&] { return sm2->PerformImportEccPub(0, nullptr); }), SAR_INVALIDPARAMERR);
    // An SM2 pair enveloped for the signing key.
    Bytes room = Sm2Envelope(signPub, sessionKey, enveloped);
    ASSERT_FALSE(room.empty());
    auto* env = reinterpret_cast<SKF_ENVELOPEDKEYBLOB*>(room.data());
    ASSERT_EQ(Locked(sm2, [&] { return sm2->PerformECCImportKeyPair(env); }), 0u);
    // The enveloped SM2 pair now answers as the exchange key (spec 0).
    EXPECT_EQ(Text("sm2 exchange"), Sm2DecryptsOpenSsl(sm2, Text("sm2 exchange")));
}

// Pairs enveloped for a signing key generated on the card: only ECB modes are taken, and the
// enveloped pair becomes the exchange pair.
TYPED_TEST(ContainerContract, EnvelopedPairsBecomeTheExchangePair) {
    const Bytes sessionKey = Text("0123456789abcdef");
    // RSA: the key's DER under SM4, the SM4 key under the signing key.
    CObjectContainerBase* rsa = this->Container("RSA");
    ASSERT_NE(rsa, nullptr);
    ASSERT_EQ(GenRSA(rsa, 1, 1024), 0u);
    keytest::Pkey inner = keytest::RsaKeyWithExponent(1024, 65537);
    Bytes der = keytest::RsaPrivateDer(inner.get());
    der.resize((der.size() + 15) / 16 * 16, 0);
    const Bytes data = keytest::Sm4Ecb(sessionKey, der, true);
    // The SM4 key is wrapped under the public key read back from the card's generated pair, so
    // only the card's private key can unwrap it.
    keytest::Pkey signing = mass1keytest::RsaFromBlob(RsaPublic(rsa, 1));
    const Bytes wrapped = keytest::OsslRsaEncrypt(signing.get(), sessionKey);
    auto import = [&](ULONG alg) {
        return Locked(rsa, [&] {
            return rsa->PerformRSAImportKeyPair(alg, wrapped.data(), static_cast<ULONG>(wrapped.size()), data.data(),
                                                static_cast<ULONG>(data.size()));
        });
    };
    // The refused import leaves spec 0 without any key, not a half-imported one.
    EXPECT_EQ(import(0x402), SAR_INVALIDPARAMERR) << "not an ECB mode";
    EXPECT_EQ(rsa->getContainerPrvKey(0), nullptr);
    ASSERT_EQ(import(0x401), 0u);
    const Struct_RSAPUBLICKEYBLOB want = keytest::PublicPart(keytest::RsaBlob(inner.get(), 1024));
    const Struct_RSAPUBLICKEYBLOB got = RsaPublic(rsa, 0);
    // The whole structs are compared, so algorithm, bit length and right-aligned fields must all
    // match the inner key.
    EXPECT_EQ(0, std::memcmp(&want, &got, sizeof(want)));
    EXPECT_EQ(Text("opened"), RsaDecryptsOpenSsl(rsa, Text("opened")));

    // SM2: the private key under SM4, the SM4 key enciphered for the signing key.
    CObjectContainerBase* sm2 = this->Container("SM2");
    ASSERT_NE(sm2, nullptr);
    ASSERT_EQ(GenECC(sm2, 1), 0u);
    mass1emu::Sm2Key key;
    ASSERT_TRUE(mass1emu::Sm2Generate(key));
    Bytes room = Sm2Envelope(EccPublic(sm2, 1), sessionKey, key);
    ASSERT_FALSE(room.empty());
    auto* env = reinterpret_cast<SKF_ENVELOPEDKEYBLOB*>(room.data());
    ASSERT_EQ(Locked(sm2, [&] { return sm2->PerformECCImportKeyPair(env); }), 0u);
    const Struct_ECCPUBLICKEYBLOB exch = EccPublic(sm2, 0);
    // The exchange public key is exactly the PubKey carried in the envelope.
    EXPECT_EQ(0, std::memcmp(&exch, &env->PubKey, sizeof(exch)));
    EXPECT_EQ(Text("enveloped"), Sm2DecryptsOpenSsl(sm2, Text("enveloped")));
    // The same blob, accepted a moment ago, is refused once its symmetric algorithm is 0x402.
    env->ulSymmAlgID = 0x402;
    EXPECT_EQ(Locked(sm2, [&] { return sm2->PerformECCImportKeyPair(env); }), SAR_INVALIDPARAMERR);
}

TYPED_TEST(ContainerContract, CertificatesAndKeysAreFoundAgainAfterReconnecting) {
    keytest::Pkey key = keytest::RsaKeyWithExponent(1024, 65537);
    const Bytes signCert = SelfSigned(key.get(), "signing", false);
    const Bytes caCert = SelfSigned(key.get(), "ca", true);
    CObjectContainerBase* c = this->Container("K");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(GenECC(c, 1), 0u);
    // The signing public key is kept, to prove the same pair is found again after reconnecting.
    const Bytes signing = PublicKeyBlob(c, 1);
    auto import = [&](ULONG spec, const Bytes& der) {
        CAttributeList tmpl;
        tmpl.InsertBYTE(CKA_VALUE, der.data(), static_cast<long>(der.size()));
        return Locked(c, [&] { return c->PerformImportCert(spec, &tmpl, nullptr); });
    };
    ASSERT_EQ(import(1, signCert), 0u);
    ASSERT_EQ(import(conspec::kCA, caCert), 0u);
    this->CheckImportedCertificates(c, signCert);
    CAttributeList notToken;
    notToken.InsertBYTE(CKA_VALUE, signCert.data(), static_cast<long>(signCert.size()));
    notToken.InsertBOOL(CKA_TOKEN, 0);
    // A certificate template with CKA_TOKEN false is refused as inconsistent; these families store
    // only token objects.
    EXPECT_EQ(CKR_TEMPLATE_INCONSISTENT, Locked(c, [&] { return c->PerformImportCert(0, &notToken, nullptr); }));

    this->ReconnectAndLogIn();
    // `false` opens the existing container by name instead of creating it.
    c = this->Container("K", false);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(signing, PublicKeyBlob(c, 1));
    EXPECT_TRUE(Sm2SignatureVerifies(c, 1, "after reconnecting"));
    for (auto row : {std::make_pair(1ul, &signCert), std::make_pair(0xFFul, &caCert)}) {
        auto* cert = dynamic_cast<CObjectCertificateBase*>(c->getContainerCert(row.first));
        ASSERT_NE(cert, nullptr) << row.first;
        ULONG n = 0;
        // Two calls: a null buffer returns the length in `n`, then a buffer of that size receives
        // the DER.
        ASSERT_EQ(cert->ExportCertificate(nullptr, &n), 0u);
        Bytes out(n);
        ASSERT_EQ(cert->ExportCertificate(out.data(), &n), 0u);
        EXPECT_EQ(*row.second, out) << row.first;
    }
    // Nothing was imported under spec 0, so no certificate is found there.
    EXPECT_EQ(c->getContainerCert(0), nullptr);
}

// Opened before the user PIN, a container has no private key (its attribute file needs the PIN);
// once the PIN is verified the keys sign and decrypt.
TYPED_TEST(ContainerContract, AContainerOpenedBeforeThePinSignsAfterIt) {
    CObjectContainerBase* c = this->Container("C1");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(GenRSA(c, 1, 1024), 0u);
    // An exchange pair is generated as well, so the decryption after the PIN has a key.
    ASSERT_EQ(GenRSA(c, 0, 1024), 0u);
    const Bytes signing = PublicKeyBlob(c, 1);

    this->ReconnectWithoutPin();
    c = this->Container("C1", false);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(signing, PublicKeyBlob(c, 1));
    // Only the public part is loaded without the PIN, so signing must fail until Verify succeeds.
    EXPECT_EQ(c->getContainerPrvKey(1), nullptr) << "private keys are loaded after the user PIN";
    EXPECT_FALSE(RsaSignatureVerifies(c, 1, "before the PIN"));
    ASSERT_EQ(apptest::Verify(this->app, 1, apptest::kUserPin), 0u);
    // Mass0 loads private keys during Verify. The other family loads them on first use, so this
    // check applies only where loading at log-in is declared.
    if (TypeParam::kLoadsPrivateKeysAtLogIn) ASSERT_NE(c->getContainerPrvKey(1), nullptr);
    EXPECT_TRUE(RsaSignatureVerifies(c, 1, "after the PIN"));
    EXPECT_EQ(Text("both"), RsaDecryptsOpenSsl(c, Text("both")));
    EXPECT_EQ(c->GetContainerType(), conspec::kTypeRSA);
}

// A container deleted once its callers closed it, in the same session or in a new one in which
// it was never opened.
TYPED_TEST(ContainerContract, DeletingAContainerTakesItsMembersOffTheKey) {
    // Two passes. The first closes its handles in the same session. The second reconnects, so the
    // container is never opened in the session that deletes it. Each pass recreates "C1", which
    // works only if the previous delete removed it.
    keytest::Pkey key = keytest::RsaKeyWithExponent(1024, 65537);
    const Bytes der = SelfSigned(key.get(), "member", true);
    for (bool newSession : {false, true}) {
        SCOPED_TRACE(newSession ? "new session" : "same session");
        CObjectContainerBase* c = this->Container("C1");
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(GenRSA(c, 1, 1024), 0u);
        CAttributeList tmpl;
        tmpl.InsertBYTE(CKA_VALUE, der.data(), static_cast<long>(der.size()));
        ASSERT_EQ(Locked(c, [&] { return c->PerformImportCert(1, &tmpl, nullptr); }), 0u);
        if (newSession)
            this->ReconnectAndLogIn();
        else
            this->CloseAll();
        // The delete goes through the application under its lock, as a manager would call it.
        ASSERT_EQ(apptest::Locked(this->app, [&] { return this->app->PerformContainerDelete("C1"); }), 0u);
        for (Stored kind : {Stored::Container, Stored::Certificate, Stored::RsaPublic, Stored::RsaPrivate})
            EXPECT_EQ(0u, this->StoredCount(kind)) << static_cast<int>(kind);
    }
}

TYPED_TEST(ContainerContract, AReplacementTheCardFailsLeavesTheOldKeyUsable) {
    CObjectContainerBase* c = this->Container("C1");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(GenRSA(c, 1, 1024), 0u);
    const Bytes old = PublicKeyBlob(c, 1);
    for (const auto& refusal : this->ReplacementRefusals()) {
        SCOPED_TRACE(refusal.step);
        this->Refuse(refusal);
        EXPECT_NE(GenRSA(c, 1, 1024), 0u);
        // Without this check, a failure for some other reason would also satisfy the EXPECT_NE
        // above.
        EXPECT_TRUE(this->RefusalReached(refusal));
        this->ClearRefusals();
        EXPECT_EQ(old, PublicKeyBlob(c, 1));
        EXPECT_TRUE(RsaSignatureVerifies(c, 1, refusal.step));
        // Exactly one stored pair remains, so a refused replacement leaves no stray half of the
        // new pair.
        EXPECT_EQ(1u, this->StoredCount(Stored::RsaPublic));
        EXPECT_EQ(1u, this->StoredCount(Stored::RsaPrivate));
    }
    // After reconnecting, the old key is read back from the card rather than from the objects of
    // the first session.
    this->ReconnectAndLogIn();
    c = this->Container("C1", false);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(old, PublicKeyBlob(c, 1));
    EXPECT_TRUE(RsaSignatureVerifies(c, 1, "old key after reconnecting"));

    // A replacement that succeeds takes the old pair off the card.
    ASSERT_EQ(GenRSA(c, 1, 1024), 0u);
    EXPECT_NE(old, PublicKeyBlob(c, 1));
    EXPECT_EQ(1u, this->StoredCount(Stored::RsaPublic));
    EXPECT_EQ(1u, this->StoredCount(Stored::RsaPrivate));
    EXPECT_TRUE(RsaSignatureVerifies(c, 1, "new key"));
}

TYPED_TEST(ContainerContract, SessionKeysRoundTripUnderTheExchangeKeys) {
    SessionKeyRecorder recorder;
    CObjectContainerBase* rsa = this->Container("RSA");
    ASSERT_NE(rsa, nullptr);
    ASSERT_EQ(GenRSA(rsa, 0, 1024), 0u);
    const Struct_RSAPUBLICKEYBLOB pub = RsaPublic(rsa, 0);
    ULONG n = 0;
    void* exported = nullptr;
    // A null output buffer is a size query. For a 1024-bit modulus it gives 128 bytes.
    EXPECT_EQ(0u, Locked(rsa, [&] { return rsa->PerformRSAExportSessionKey(0x401, &pub, nullptr, &n, &exported); }));
    EXPECT_EQ(128u, n);
    EXPECT_TRUE(recorder.keys.empty()) << "a size query makes no key";
    Bytes wrapped(n);
    ASSERT_EQ(0u,
              Locked(rsa, [&] { return rsa->PerformRSAExportSessionKey(0x401, &pub, wrapped.data(), &n, &exported); }));
    void* imported = nullptr;
    ASSERT_EQ(0u, Locked(rsa, [&] { return rsa->PerformImportSessionKey(0x401, wrapped.data(), n, &imported); }));
    // The export and the import each recorded one key, and the two are the same bytes.
    ASSERT_EQ(2u, recorder.keys.size());
    EXPECT_EQ(recorder.keys[0], recorder.keys[1]);
    EXPECT_TRUE(SameSessionKey(exported, imported));
    CBaseObject::CloseHandle(reinterpret_cast<uintptr_t>(exported));
    CBaseObject::CloseHandle(reinterpret_cast<uintptr_t>(imported));

    CObjectContainerBase* sm2 = this->Container("SM2");
    ASSERT_NE(sm2, nullptr);
    ASSERT_EQ(GenECC(sm2, 0), 0u);
    const Struct_ECCPUBLICKEYBLOB eccPub = EccPublic(sm2, 0);
    mass1keytest::CipherRoom cipher(16);
    ASSERT_EQ(0u,
              Locked(sm2, [&] { return sm2->PerformECCExportSessionKey(0x401, &eccPub, cipher.get(), &exported); }));
    // The blob's fixed part is two 64-byte coordinates, a 32-byte hash and a 4-byte length: 164
    // bytes. With 16 cipher bytes that comes to 180.
    const ULONG size = static_cast<ULONG>(offsetof(Struct_ECCCIPHERBLOB, Cipher) + cipher.get()->CipherLen);
    EXPECT_EQ(180u, size);
    EXPECT_EQ(SAR_INDATALENERR,
              Locked(sm2, [&] { return sm2->PerformImportSessionKey(0x401, cipher.bytes.data(), 164, &imported); }));
    ASSERT_EQ(0u,
              Locked(sm2, [&] { return sm2->PerformImportSessionKey(0x401, cipher.bytes.data(), size, &imported); }));
    EXPECT_TRUE(SameSessionKey(exported, imported));
    CBaseObject::CloseHandle(reinterpret_cast<uintptr_t>(exported));
    CBaseObject::CloseHandle(reinterpret_cast<uintptr_t>(imported));
    // A blob whose ciphertext length runs past the bytes given is refused before it is read.
    EXPECT_EQ(SAR_INDATALENERR, Locked(sm2, [&] {
                  return sm2->PerformImportSessionKey(0x401, cipher.bytes.data(), size - 1, &imported);
              }));
    // Every session key made: 16 random bytes, none of them zero.
    ASSERT_EQ(4u, recorder.keys.size());
    for (const Bytes& k : recorder.keys) {
        EXPECT_EQ(16u, k.size());
        EXPECT_EQ(k.end(), std::find(k.begin(), k.end(), 0));
    }

    // A container without keys imports nothing.
    CObjectContainerBase* empty = this->Container("Empty");
    ASSERT_NE(empty, nullptr);
    // A container with no exchange key refuses before unwrapping anything.
    EXPECT_EQ(SAR_KEYNOTFOUNTERR,
              Locked(empty, [&] { return empty->PerformImportSessionKey(0x401, wrapped.data(), 128, &imported); }));
}

TYPED_TEST(ContainerContract, AModulusTooShortForThePaddingExportsNoKey) {
    SessionKeyRecorder recorder;
    CObjectContainerBase* c = this->Container("C1");
    ASSERT_NE(c, nullptr);
    // A 160-bit modulus: room for the 16 key bytes but not for eight padding bytes.
    Struct_RSAPUBLICKEYBLOB tiny{};
    tiny.AlgID = 0x00010000;
    tiny.BitLen = 160;
    // The 20-byte modulus sits right-aligned at the end of the 256-byte field. Exponent 3 sits in
    // the last byte of its 4-byte field.
    std::memset(tiny.Modulus + 256 - 20, 0xC5, 20);
    tiny.PublicExponent[3] = 3;
    Bytes out(20);
    ULONG n = 20;
    void* key = nullptr;
    // 20 bytes of modulus cannot hold 16 key bytes plus the padding, so encryption fails.
    EXPECT_EQ(SAR_RSAENCERR,
              Locked(c, [&] { return c->PerformRSAExportSessionKey(0x401, &tiny, out.data(), &n, &key); }));
    EXPECT_EQ(key, nullptr);
    // The recorder is still empty, so the length is checked before any session key is made.
    EXPECT_TRUE(recorder.keys.empty());
}

}  // namespace
