// Mass1 containers on the emulated key, reached as the managers reach them: key pairs generated
// on the card and imported (also enciphered), certificates, RSA and SM2 operations checked by
// OpenSSL, session keys under the exchange keys, SM2 key agreement between two containers, what
// is found again after reconnecting, and a key replaced while the card fails.
#include <gtest/gtest.h>

#include <cstring>

#include "emu/FramePairNode.h"
#include "tests/tokenh_lib/app/AppTestSupport.h"
#include "tests/tokenh_lib/container/ContainerTestSupport.h"
#include "tokenh_lib/app/mass1/ApplicationMass1.h"
#include "tokenh_lib/container/ContainerAgreement.h"
#include "tokenh_lib/container/ContainerMass1.h"
#include "tokenh_lib/key/ObjectAgreement.h"
#include "tokenh_lib/key/ObjectCertificate.h"

namespace {

using namespace contest;
using apptest::kUserPin;

// Each test starts with an initialised emulated key that holds the application APP1, opened with
// the user PIN verified. Every container handle opened through Container is recorded in handles,
// and CloseAll releases them before a reconnect or at the end of the test.
class Mass1ContainerKeys : public apptest::KeyFixture {
protected:
    Mass1ContainerKeys() : KeyFixture("zqw_sk_ukey") {}
    // Runs in this order: key handlers on the card, the card's node on the seam, the connection,
    // device initialisation and authentication, and then APP1 is created and opened. If an ASSERT
    // fails here, SetUp stops and gtest skips the test body.
    void SetUp() override {
        KeyFixture::SetUp();
        keys = mass1emu::RegisterKeyHandlers(card);
        // The node's handler sends every frame through Frame, so an armed FailNth fault can strike
        // any command the managers send.
        seam->AddNode(name, emu::InquiryMass1("1.02"), node.Handler());
        Connect();
        ASSERT_EQ(device->PerformInitDev("SER16"), 0u);
        ASSERT_EQ(DevAuthenticate(*device), 0u);
        ASSERT_EQ(device->PerformCreateApp("APP1", apptest::kAdminPin, 6, kUserPin, 5, 0xFF), 0u);
        OpenApp();
    }
    void TearDown() override { CloseAll(); }

    // Used at start-up and again after each reconnect. The test
    // AContainerOpenedBeforeThePinSignsAfterIt shows that a freshly opened application has no PIN
    // verified.
    void OpenApp() {
        app = Open("APP1");
        ASSERT_NE(app, nullptr);
        ASSERT_EQ(apptest::Verify(app, 1, kUserPin), 0u);
    }
    // With create set, the container is first created under the application's lock and then
    // opened. EXPECT is used rather than ASSERT, so a failure returns nullptr and the caller's
    // ASSERT_NE stops the test. The handle is kept so that CloseAll can release it.
    CObjectContainerBase* Container(const char* name, bool create = true) {
        if (create) EXPECT_EQ(apptest::Locked(app, [&] { return app->PerformContainerCreate(name); }), 0u) << name;
        uintptr_t handle = 0;
        EXPECT_EQ(apptest::OpenContainer(app, name, &handle), 0u) << name;
        if (!handle) return nullptr;
        handles.push_back(handle);
        return CObjectContainerBase::ContainerFindByHandle(handle);
    }
    // Clearing the list stops TearDown from closing handles that a reconnect has already closed.
    void CloseAll() {
        for (uintptr_t h : handles) CBaseObject::CloseHandle(h);
        handles.clear();
    }
    void ReconnectAndLogIn() {
        CloseAll();
        Reconnect();
        OpenApp();
    }
    // The card answers 6581 to the `nth` (from 0) coming command with instruction byte `ins`.
    void FailNth(uint8_t ins, int nth) {
        failIns = ins;
        failSkip = nth;
    }
    mass1emu::Bytes Frame(const mass1emu::Bytes& frame) {
        // Only frames longer than four bytes whose byte 4 matches are counted. failSkip counts
        // down on each of them, and the fault fires when it was 0. For example, FailNth(0xD6, 6)
        // lets six matching frames through and answers the seventh. Clearing failIns makes the
        // fault fire once, and tests read failIns == 0 to know it was reached.
        if (failIns && frame.size() > 4 && frame[4] == failIns && failSkip-- == 0) {
            failIns = 0;
            return {'R', 0x00, 0x02, 0x65, 0x81};
        }
        return card.ProcessFrame(frame);
    }
    // Slots of the object index holding objects of the type.
    size_t SlotsOfType(uint8_t type) {
        std::vector<unsigned char> slots;
        auto* mass1 = dynamic_cast<CApplicationMass1*>(app);
        if (!mass1 || apptest::Locked(app, [&] { return mass1->GetIndexArray(slots, 4); })) return 0;
        return static_cast<size_t>(std::count(slots.begin(), slots.end(), type));
    }

    mass1emu::Mass1Card card;
    std::shared_ptr<mass1emu::Mass1KeyState> keys;
    emu::FramePairNode node{{0xF1, 0x3A}, {0xF2, 0x08}, [this](const mass1emu::Bytes& f) { return Frame(f); }};
    // 0 means no fault is armed; failSkip is then ignored.
    uint8_t failIns = 0;
    int failSkip = 0;
    // Replaced by each OpenApp, so a pointer from before a reconnect must not be reused.
    CApplicationBase* app = nullptr;
    std::vector<uintptr_t> handles;
};

// One RSA 2048 pair and one SM2 pair are generated on the card, each in key specification 1, and
// each must sign something OpenSSL verifies.
TEST_F(Mass1ContainerKeys, GeneratedPairsSignForOpenSsl) {
    CObjectContainerBase* rsa = Container("RSA");
    ASSERT_NE(rsa, nullptr);
    ASSERT_EQ(GenRSA(rsa, 1, 2048), 0u);
    EXPECT_TRUE(RsaSignatureVerifies(rsa, 1, "declaration"));
    EXPECT_EQ(rsa->GetContainerType(), conspec::kTypeRSA);
    const CAttributeList* record = rsa->GetAttrList();
    EXPECT_TRUE(record->HasValue(CKA_CONTAINER_SIGN_PRI_INDEX));
    EXPECT_TRUE(record->HasValue(CKA_CONTAINER_SIGN_PUB_INDEX));
    // HasAttribute rather than HasValue: with no exchange pair, the exchange index attribute must
    // be absent, not merely empty.
    EXPECT_FALSE(record->HasAttribute(CKA_CONTAINER_EXCH_PUB_INDEX));

    CObjectContainerBase* sm2 = Container("SM2");
    ASSERT_NE(sm2, nullptr);
    ASSERT_EQ(GenECC(sm2, 1), 0u);
    EXPECT_TRUE(Sm2SignatureVerifies(sm2, 1, "invoice"));
    EXPECT_EQ(sm2->GetContainerType(), conspec::kTypeECC);
    // After both generations, the index is expected to hold exactly one slot of type 9 and one of
    // type 10.
    EXPECT_EQ(1u, SlotsOfType(9));
    EXPECT_EQ(1u, SlotsOfType(10));
}

TEST_F(Mass1ContainerKeys, GenerationTemplatesAgreeOnTheKeySize) {
    CObjectContainerBase* c = Container("C1");
    ASSERT_NE(c, nullptr);
    // Generates in key specification 0 under the container's lock; rsa picks the RSA or the ECC
    // generator.
    auto gen = [&](bool rsa, const CAttributeList& prv, const CAttributeList& pub) {
        return Locked(c, [&] {
            return rsa ? c->PerformGenKeyPairRSA(0, &prv, &pub, nullptr, nullptr)
                       : c->PerformGenKeyPairECC(0, &prv, &pub, nullptr, nullptr);
        });
    };
    CAttributeList prv, pub;
    prv.InsertULONG(CKA_KEY_TYPE, CKK_RSA);
    prv.InsertULONG(CKA_MODULUS_BITS, 2048);
    pub.InsertULONG(CKA_MODULUS_BITS, 1024);
    // 2048 bits in the private template and 1024 in the public one disagree, so the templates are
    // rejected.
    EXPECT_EQ(CKR_TEMPLATE_INCONSISTENT, gen(true, prv, pub));
    prv.RemoveAttribute(CKA_MODULUS_BITS);
    prv.InsertULONG(CKA_CLASS, CKO_PUBLIC_KEY);
    EXPECT_EQ(CKR_TEMPLATE_INCONSISTENT, gen(true, prv, pub)) << "a private template of another class";
    prv.RemoveAttribute(CKA_CLASS);
    prv.RemoveAttribute(CKA_KEY_TYPE);
    // With no CKA_KEY_TYPE at all the template is incomplete, not inconsistent.
    EXPECT_EQ(CKR_TEMPLATE_INCOMPLETE, gen(true, prv, pub)) << "no key type";
    prv.InsertULONG(CKA_KEY_TYPE, CKK_RSA);
    EXPECT_EQ(CKR_TEMPLATE_INCOMPLETE, gen(true, prv, CAttributeList())) << "no size";
    // None of the rejected calls may leave a type 2 slot in the index.
    EXPECT_EQ(0u, SlotsOfType(2)) << "nothing was stored";

    // With the size given only in the public template, it reaches both the private key's attribute
    // and the generated public blob.
    ASSERT_EQ(0u, gen(true, prv, pub));  // the size only in the public template
    EXPECT_EQ(1024u, c->getContainerPrvKey(0)->GetAttrList()->GetUlongAttr(CKA_MODULUS_BITS));
    EXPECT_EQ(1024u, RsaPublic(c, 0).BitLen);

    CAttributeList eccPrv, eccPub;
    eccPrv.InsertULONG(CKA_KEY_TYPE, CKK_EC);
    eccPub.InsertULONG(CKA_ECC_BITS, 256);
    ASSERT_EQ(0u, gen(false, eccPrv, eccPub));
    // Only the length is compared: the stored CKA_ECC_BITS value is expected to take four bytes,
    // the length of the literal.
    EXPECT_EQ(Bytes({0, 1, 0, 0}).size(), Value(c->getContainerPrvKey(0)->GetAttrList(), CKA_ECC_BITS).size());
    EXPECT_EQ(256u, c->getContainerPrvKey(0)->GetAttrList()->GetUlongAttr(CKA_ECC_BITS));
    // The ECC pair replaced the RSA pair of the same key specification.
    EXPECT_EQ(c->GetContainerType(), conspec::kTypeECC);
    EXPECT_EQ(0u, SlotsOfType(2));
    EXPECT_EQ(0u, SlotsOfType(3));
}

TEST_F(Mass1ContainerKeys, ImportedKeysAndEnvelopesDecryptWhatOpenSslEnciphers) {
    // static, so the 2048-bit OpenSSL key is generated once per process and reused if the test
    // runs again.
    static keytest::Pkey ossl = keytest::RsaKeyWithExponent(2048, 65537);
    const Struct_RSAPRIVATEKEYBLOB prv = keytest::RsaBlob(ossl.get(), 2048);
    const Struct_RSAPUBLICKEYBLOB pub = keytest::PublicPart(prv);
    CObjectContainerBase* rsa = Container("RSA");
    ASSERT_NE(rsa, nullptr);
    ASSERT_EQ(Locked(rsa, [&] { return rsa->PerformRSAImportPrv(1, &prv); }), 0u);
    ASSERT_EQ(Locked(rsa, [&] { return rsa->PerformRSAImportPub(1, &pub); }), 0u);
    EXPECT_TRUE(RsaSignatureVerifies(rsa, 1, "imported"));
    // After the import, the private key's record is expected to keep no CKA_PRIME_2 value.
    EXPECT_TRUE(Value(rsa->getContainerPrvKey(1)->GetAttrList(), CKA_PRIME_2).empty());

    // An RSA pair enveloped for the signing key becomes the exchange pair.
    const Bytes sessionKey = Text("fedcba9876543210");
    keytest::Pkey inner = keytest::RsaKeyWithExponent(1024, 65537);
    Bytes der = keytest::RsaPrivateDer(inner.get());
    // Pads the DER with zeros to a multiple of 16 so the SM4 ECB call can encipher it as whole
    // blocks. For example, 609 bytes become (609 + 15) / 16 * 16 = 624.
    der.resize((der.size() + 15) / 16 * 16, 0);
    const Bytes data = keytest::Sm4Ecb(sessionKey, der, true);
    // The session key is enciphered by OpenSSL under the imported signing key, which the card must
    // use to unwrap it.
    const Bytes wrapped = keytest::OsslRsaEncrypt(ossl.get(), sessionKey);
    ASSERT_EQ(Locked(rsa, [&] {
                  return rsa->PerformRSAImportKeyPair(0x401, wrapped.data(), static_cast<ULONG>(wrapped.size()),
                                                      data.data(), static_cast<ULONG>(data.size()));
              }),
              0u);
    // The newly imported exchange pair must decipher what OpenSSL enciphers for it.
    EXPECT_EQ(Text("exchange"), RsaDecryptsOpenSsl(rsa, Text("exchange")));

    mass1emu::Sm2Key sign, exch;
    ASSERT_TRUE(mass1emu::Sm2Generate(sign));
    ASSERT_TRUE(mass1emu::Sm2Generate(exch));
    CObjectContainerBase* sm2 = Container("SM2");
    ASSERT_NE(sm2, nullptr);
    const Struct_ECCPUBLICKEYBLOB signPub = keytest::Sm2Public(sign);
    const Struct_ECCPRIVATEKEYBLOB signPrv = keytest::Sm2Private(sign);
    ASSERT_EQ(Locked(sm2, [&] { return sm2->PerformImportEccPub(1, &signPub); }), 0u);
    ASSERT_EQ(Locked(sm2, [&] { return sm2->PerformImportEccPrv(1, &signPrv); }), 0u);
    EXPECT_TRUE(Sm2SignatureVerifies(sm2, 1, "imported sm2"));
    // An SM2 pair enveloped for the signing key.
    keytest::Pkey signKey = mass1keytest::Sm2FromBlob(signPub);
    const Bytes raw = mass1keytest::OsslSm2Encrypt(signKey.get(), sessionKey);
    Bytes room(sizeof(SKF_ENVELOPEDKEYBLOB) + 16, 0);
    auto* env = reinterpret_cast<SKF_ENVELOPEDKEYBLOB*>(room.data());
    env->Version = 1;
    env->ulSymmAlgID = 0x401;
    env->ulBits = 256;
    const Bytes encD = keytest::Sm4Ecb(sessionKey, exch.d, true);
    // The enciphered private value goes at offset 32 of cbEncryptedPriKey; the bytes before it
    // stay zero from the zeroed buffer.
    std::copy(encD.begin(), encD.end(), env->cbEncryptedPriKey + 32);
    env->PubKey = keytest::Sm2Public(exch);
    ASSERT_TRUE(CUtilEcc::ConvertBufToCipher(raw.data(), static_cast<ULONG>(raw.size()), 256, &env->ECCCipherBlob));
    ASSERT_EQ(Locked(sm2, [&] { return sm2->PerformECCImportKeyPair(env); }), 0u);
    EXPECT_EQ(Text("sm2 exchange"), Sm2DecryptsOpenSsl(sm2, Text("sm2 exchange")));
}

TEST_F(Mass1ContainerKeys, CertificatesAndKeysAreFoundAgainAfterReconnecting) {
    keytest::Pkey key = keytest::RsaKeyWithExponent(1024, 65537);
    const Bytes der = SelfSigned(key.get(), "exchange", false);
    CObjectContainerBase* c = Container("K");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(GenECC(c, 1), 0u);
    const Bytes signing = PublicKeyBlob(c, 1);
    CAttributeList tmpl;
    tmpl.InsertBYTE(CKA_VALUE, der.data(), static_cast<long>(der.size()));
    ASSERT_EQ(Locked(c, [&] { return c->PerformImportCert(1, &tmpl, nullptr); }), 0u);
    const CAttributeList* attrs = c->getContainerCert(1)->GetAttrList();
    // The CKA_ID is compared as four bytes, with the trailing zero included.
    EXPECT_EQ((Bytes{'K', '_', '1', 0}), Value(attrs, CKA_ID)) << "no key identifier in the certificate";
    EXPECT_EQ(Text("K"), Value(attrs, CKA_CONTAINER_NAME));
    EXPECT_EQ(Text("K&Cert2"), Value(attrs, CKA_LABEL));
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(x, nullptr);
    unsigned char* subject = nullptr;
    // i2d_X509_NAME allocates the output because subject starts as nullptr, which is why
    // OPENSSL_free follows.
    const int n = i2d_X509_NAME(X509_get_subject_name(x), &subject);
    EXPECT_EQ(Bytes(subject, subject + n), Value(attrs, CKA_SUBJECT));
    OPENSSL_free(subject);
    X509_free(x);

    ReconnectAndLogIn();
    // Opened as "k" although it was created as "K": the test expects the lookup to find it
    // regardless of case.
    c = Container("k", false);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(signing, PublicKeyBlob(c, 1));
    EXPECT_TRUE(Sm2SignatureVerifies(c, 1, "after reconnecting"));
    auto* cert = dynamic_cast<CObjectCertificateBase*>(c->getContainerCert(1));
    ASSERT_NE(cert, nullptr);
    // out is exactly the size of the certificate, and len passes that size in and receives the
    // exported length back.
    Bytes out(der.size());
    ULONG len = static_cast<ULONG>(out.size());
    ASSERT_EQ(0u, cert->ExportCertificate(out.data(), &len));
    EXPECT_EQ(der, out);

    // A slot attribute that names a free slot leaves its member empty.
    CloseAll();
    auto* mass1 = dynamic_cast<CObjectContainerMass1*>(Container("K", false));
    ASSERT_NE(mass1, nullptr);
    // 200 is written into the exchange certificate's slot attribute, and Open rebuilds the members
    // from the attributes.
    mass1->SetKeyIndex(CKA_CONTAINER_EXCH_CERT_INDEX, 200);
    EXPECT_EQ(0u, Locked(mass1, [&] { return mass1->Open(); }));
    EXPECT_EQ(mass1->getContainerCert(0), nullptr);
}

// Opened before the user PIN, a container has no private key (its attribute file needs the PIN);
// once the PIN is verified the key is loaded when it is asked for, and signs.
TEST_F(Mass1ContainerKeys, AContainerOpenedBeforeThePinSignsAfterIt) {
    CObjectContainerBase* c = Container("K");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(GenRSA(c, 1, 1024), 0u);
    CloseAll();
    // Reconnect without OpenApp, so APP1 is opened below without verifying the user PIN.
    Reconnect();
    app = Open("APP1");
    ASSERT_NE(app, nullptr);
    c = Container("K", false);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getContainerPrvKey(1), nullptr);
    // Without the PIN, signing must not produce a signature that verifies.
    EXPECT_FALSE(RsaSignatureVerifies(c, 1, "before the PIN"));
    ASSERT_EQ(apptest::Verify(app, 1, kUserPin), 0u);
    EXPECT_TRUE(RsaSignatureVerifies(c, 1, "after the PIN"));
    EXPECT_EQ(c->GetContainerType(), conspec::kTypeRSA);
}

TEST_F(Mass1ContainerKeys, DeletingAContainerTakesItsMembersOffTheKey) {
    keytest::Pkey key = keytest::RsaKeyWithExponent(1024, 65537);
    // The self-signed certificate is imported into the container so that deleting it must remove a
    // certificate as well as the key pair.
    const Bytes der = SelfSigned(key.get(), "member", true);
    CObjectContainerBase* c = Container("C1");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(GenRSA(c, 1, 1024), 0u);
    CAttributeList tmpl;
    tmpl.InsertBYTE(CKA_VALUE, der.data(), static_cast<long>(der.size()));
    ASSERT_EQ(Locked(c, [&] { return c->PerformImportCert(1, &tmpl, nullptr); }), 0u);
    CloseAll();
    ASSERT_EQ(apptest::Locked(app, [&] { return app->PerformContainerDelete("C1"); }), 0u);
    // No slot of types 1 to 4 may remain once C1 is deleted.
    for (uint8_t type : {1, 2, 3, 4}) EXPECT_EQ(0u, SlotsOfType(type)) << int(type);
}

TEST_F(Mass1ContainerKeys, AReplacementTheCardFailsLeavesTheOldKeyUsable) {
    CObjectContainerBase* c = Container("C1");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(GenRSA(c, 1, 1024), 0u);
    const Bytes old = PublicKeyBlob(c, 1);
    // UPDATE BINARY: the new private key's record (the first write), the new public key's slot
    // byte (the pair is written but for it), the container's own record that would switch it to
    // the new pair.
    for (int nth : {0, 6, 7}) {
        FailNth(0xD6, nth);
        EXPECT_NE(GenRSA(c, 1, 1024), 0u) << nth;
        EXPECT_EQ(0, failIns) << "the fault was reached: " << nth;
        // Reset anyway, so that a fault that was not reached cannot strike in the next pass.
        failIns = 0;
        EXPECT_EQ(old, PublicKeyBlob(c, 1)) << nth;
        EXPECT_TRUE(RsaSignatureVerifies(c, 1, "old key")) << nth;
        EXPECT_EQ(1u, SlotsOfType(2)) << nth;
        EXPECT_EQ(1u, SlotsOfType(3)) << nth;
    }
    // After reconnecting, the old pair must also be the one the card itself still records.
    ReconnectAndLogIn();
    c = Container("C1", false);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(old, PublicKeyBlob(c, 1));
    EXPECT_TRUE(RsaSignatureVerifies(c, 1, "old key after reconnecting"));

    // With no fault armed, a later generation replaces the pair and still leaves a single slot of
    // each type.
    ASSERT_EQ(GenRSA(c, 1, 1024), 0u);
    EXPECT_NE(old, PublicKeyBlob(c, 1));
    EXPECT_EQ(1u, SlotsOfType(2));
    EXPECT_EQ(1u, SlotsOfType(3));
}

TEST_F(Mass1ContainerKeys, SessionKeysRoundTripUnderTheExchangeKeys) {
    // The recorder collects session key values while it is alive. Export and import each record
    // one, so there are four for the two containers.
    SessionKeyRecorder recorder;
    for (bool rsa : {true, false}) {
        CObjectContainerBase* c = Container(rsa ? "RSA" : "SM2");
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(rsa ? GenRSA(c, 0, 1024) : GenECC(c, 0), 0u);
        void* exported = nullptr;
        void* imported = nullptr;
        Bytes wrapped;
        if (rsa) {
            const Struct_RSAPUBLICKEYBLOB pub = RsaPublic(c, 0);
            // 128 bytes fit the enciphered block of a 1024-bit RSA key; n gives the room and
            // receives the length written.
            wrapped.resize(128);
            ULONG n = 128;
            ASSERT_EQ(0u, Locked(c, [&] {
                          return c->PerformRSAExportSessionKey(0x401, &pub, wrapped.data(), &n, &exported);
                      }));
        } else {
            const Struct_ECCPUBLICKEYBLOB pub = EccPublic(c, 0);
            mass1keytest::CipherRoom cipher(16);
            ASSERT_EQ(0u, Locked(c, [&] { return c->PerformECCExportSessionKey(0x401, &pub, cipher.get(), &exported); }));
            wrapped.assign(cipher.bytes.begin(), cipher.bytes.begin() + 180);
        }
        ASSERT_EQ(0u, Locked(c, [&] {
                      return c->PerformImportSessionKey(0x401, wrapped.data(), static_cast<ULONG>(wrapped.size()),
                                                        &imported);
                  }));
        // The session key taken out of the wrapped data must be the same key that the export
        // produced.
        EXPECT_TRUE(SameSessionKey(exported, imported)) << rsa;
        CBaseObject::CloseHandle(reinterpret_cast<uintptr_t>(exported));
        CBaseObject::CloseHandle(reinterpret_cast<uintptr_t>(imported));
    }
    ASSERT_EQ(4u, recorder.keys.size());
    for (const Bytes& k : recorder.keys) {
        EXPECT_EQ(16u, k.size());
        // No recorded key may contain a zero byte.
        EXPECT_EQ(k.end(), std::find(k.begin(), k.end(), 0));
    }
}

TEST_F(Mass1ContainerKeys, TwoContainersAgreeOnAnSm2Key) {
    SessionKeyRecorder recorder;
    CObjectContainerBase* sponsor = Container("Sponsor");
    CObjectContainerBase* responder = Container("Responder");
    ASSERT_NE(sponsor, nullptr);
    ASSERT_NE(responder, nullptr);
    ASSERT_EQ(GenECC(sponsor, 0), 0u);
    ASSERT_EQ(GenECC(responder, 0), 0u);
    // The count of live agreement objects is taken first, so the checks below see only the objects
    // this test creates.
    const size_t before = LiveCount<CObjectAgreementBase>();
    const Bytes sponsorId = Text("sponsor@example"), responderId = Text("1234567812345678");

    Struct_ECCPUBLICKEYBLOB sponsorTemp{}, responderTemp{};
    void* agreement = nullptr;
    ASSERT_EQ(0u, Locked(sponsor, [&] {
                  return sponsor->PerformGenerateAgreementDataWithECC(
                      0, 0x401, &sponsorTemp, sponsorId.data(), static_cast<ULONG>(sponsorId.size()), &agreement);
              }));
    const Struct_ECCPUBLICKEYBLOB sponsorPub = EccPublic(sponsor, 0), responderPub = EccPublic(responder, 0);
    void* responderKey = nullptr;
    ASSERT_EQ(0u, Locked(responder, [&] {
                  return responder->PerformGenerateAgreementDataAndKeyWithECC(
                      0, 0x401, &sponsorPub, &sponsorTemp, &responderTemp, responderId.data(),
                      static_cast<ULONG>(responderId.size()), sponsorId.data(), static_cast<ULONG>(sponsorId.size()),
                      &responderKey);
              }));
    // After the responder's call, only the sponsor's agreement stays alive, and the recorder has
    // seen one object closed.
    EXPECT_EQ(before + 1, LiveCount<CObjectAgreementBase>()) << "the responder's agreement is closed";
    EXPECT_EQ(1u, recorder.closed.size());

    uintptr_t sponsorKey = 0;
    // The sponsor completes through the upper layer with its agreement handle and the responder's
    // public and temporary keys.
    ASSERT_EQ(0u, UpperLayer().GenerateKeyWithECC(reinterpret_cast<uintptr_t>(agreement), &responderPub,
                                                  &responderTemp, responderId.data(),
                                                  static_cast<uint32_t>(responderId.size()), &sponsorKey));
    ASSERT_EQ(2u, recorder.keys.size());
    // Both sides must record the same key value.
    EXPECT_EQ(recorder.keys[0], recorder.keys[1]);
    EXPECT_TRUE(SameSessionKey(reinterpret_cast<void*>(sponsorKey), responderKey));
    CBaseObject::CloseHandle(sponsorKey);
    CBaseObject::CloseHandle(reinterpret_cast<uintptr_t>(responderKey));
    CBaseObject::CloseHandle(reinterpret_cast<uintptr_t>(agreement));
    EXPECT_EQ(before, LiveCount<CObjectAgreementBase>());

    // A responder whose peer data do not make a key closes its agreement all the same.
    Struct_ECCPUBLICKEYBLOB wrong = sponsorTemp;
    // Flipping one bit of the X coordinate gives a temporary key that differs from the one the
    // sponsor generated.
    wrong.XCoordinate[63] ^= 1;
    EXPECT_NE(0u, Locked(responder, [&] {
                  return responder->PerformGenerateAgreementDataAndKeyWithECC(
                      0, 0x401, &sponsorPub, &wrong, &responderTemp, responderId.data(),
                      static_cast<ULONG>(responderId.size()), sponsorId.data(), static_cast<ULONG>(sponsorId.size()),
                      &responderKey);
              }));
    // Even when the call fails, the responder's agreement must not stay alive.
    EXPECT_EQ(before, LiveCount<CObjectAgreementBase>());
    // The agreement needs an ID and the container's ECC pair.
    EXPECT_EQ(SAR_INVALIDPARAMERR, Locked(sponsor, [&] {
                  return sponsor->PerformGenerateAgreementDataWithECC(0, 0x401, &sponsorTemp, sponsorId.data(), 0,
                                                                      &agreement);
              }));
    // Key specification 1 of the sponsor holds no pair, so the key is not found.
    EXPECT_EQ(SAR_KEYNOTFOUNTERR, Locked(sponsor, [&] {
                  return sponsor->PerformGenerateAgreementDataWithECC(1, 0x401, &sponsorTemp, sponsorId.data(), 15,
                                                                      &agreement);
              }));
}

}  // namespace
