// Mass0 containers on the emulated key, reached as the managers reach them: key pairs generated
// on the card and imported (also enciphered), certificates, RSA and SM2 operations checked by
// OpenSSL, session keys under the exchange keys, what is found again after reconnecting, and a
// key replaced while the card fails.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tests/tokenh_lib/app/AppTestSupport.h"
#include "tests/tokenh_lib/container/ContainerTestSupport.h"
#include "log_capture.h"
#include "tokenh_lib/app/mass0/ApplicationMass0.h"
#include "tokenh_lib/container/ContainerMass0.h"
#include "tokenh_lib/key/ObjectAgreement.h"
#include "tokenh_lib/key/ObjectCertificate.h"

namespace {

using namespace contest;
using apptest::kUserPin;

// Each test starts with APP1 open and the user PIN verified. The container handles the test opens
// are kept in `handles` and closed again by TearDown or by a reconnect.
class Mass0ContainerKeys : public apptest::Mass0Key {
protected:
    // If OpenApp fails an ASSERT, gtest records a fatal failure during SetUp and skips the test
    // body.
    void SetUp() override {
        Mass0Key::SetUp();
        OpenApp();
    }
    void TearDown() override { CloseAll(); }

    // An ASSERT in this void helper returns only from the helper. Callers that must stop on its
    // failure wrap the call, as the log-in test does with ASSERT_NO_FATAL_FAILURE.
    void OpenApp() {
        app = Open("APP1");
        ASSERT_NE(app, nullptr);
        ASSERT_EQ(apptest::Verify(app, 1, kUserPin), 0u);
    }
    // Creates (when asked) and opens a container; the fixture closes it.
    CObjectContainerBase* Container(const char* name, bool create = true) {
        // EXPECT is used because this helper returns a pointer. After a failed create, the open is
        // still tried, and a failed open ends in the null return below.
        if (create) EXPECT_EQ(apptest::Locked(app, [&] { return app->PerformContainerCreate(name); }), 0u) << name;
        uintptr_t handle = 0;
        EXPECT_EQ(apptest::OpenContainer(app, name, &handle), 0u) << name;
        // A zero handle means the open failed. The null return is caught by the callers'
        // ASSERT_NE.
        if (!handle) return nullptr;
        // The handle is recorded before the lookup, so CloseAll closes it even when the lookup
        // finds no container.
        handles.push_back(handle);
        return CObjectContainerBase::ContainerFindByHandle(handle);
    }
    // The list is cleared so that a reconnect followed by TearDown never closes a handle twice.
    void CloseAll() {
        for (uintptr_t h : handles) CBaseObject::CloseHandle(h);
        handles.clear();
    }
    // Every handle of the old connection is closed before reconnecting. OpenApp then replaces
    // `app` with the application of the new connection and verifies the user PIN again.
    void ReconnectAndLogIn() {
        CloseAll();
        Reconnect();
        OpenApp();
    }
    // The index file 0x4E02 of the application holds fixed 18-byte records, and record i spans
    // bytes 18*i to 18*i+17. For example, record 2 is bytes 36 to 53. The result is empty when the
    // file is absent.
    Bytes IndexRecord(unsigned i) {
        const mass0emu::Ef* index = AppEf(0x4E02);
        return index ? Bytes(index->data.begin() + 18 * i, index->data.begin() + 18 * (i + 1)) : Bytes();
    }
    // Index records in use on the card, by object type.
    size_t RecordsOfType(uint8_t type) {
        // Scans the first 32 records. A record counts when byte 1 is 0x01 (in use) and byte 0
        // equals the type asked for.
        size_t n = 0;
        for (unsigned i = 0; i < 32; ++i) {
            const Bytes r = IndexRecord(i);
            if (r.size() == 18 && r[1] == 0x01 && r[0] == type) ++n;
        }
        return n;
    }

    // Replaced by each OpenApp, so after a reconnect it always points at the current connection's
    // application.
    CApplicationBase* app = nullptr;
    std::vector<uintptr_t> handles;
};

// Spec 1 is the signing pair. The test also checks how the generated pair is laid out in the index
// file and which attributes the host keeps for it.
TEST_F(Mass0ContainerKeys, GeneratedPairsSignForOpenSsl) {
    CObjectContainerBase* rsa = Container("RSA");
    ASSERT_NE(rsa, nullptr);
    ASSERT_EQ(GenRSA(rsa, 1, 2048), 0u);
    EXPECT_TRUE(RsaSignatureVerifies(rsa, 1, "declaration"));
    EXPECT_EQ(rsa->GetContainerType(), conspec::kTypeRSA);
    // Records: the container (0), then the public key and the private key.
    const Bytes pubRecord = IndexRecord(1), prvRecord = IndexRecord(2);
    ASSERT_EQ(18u, pubRecord.size());
    // Only the first six bytes of each record are compared: the type, the in-use flag and four
    // bytes that differ between the public and the private key.
    EXPECT_EQ(Bytes({0x02, 0x01, 0x00, 0x00, 0x02, 0x02}), Bytes(pubRecord.begin(), pubRecord.begin() + 6));
    EXPECT_EQ(Bytes({0x03, 0x01, 0x02, 0x02, 0x02, 0x02}), Bytes(prvRecord.begin(), prvRecord.begin() + 6));
    // Bytes 12 and 13 are read little-endian. 263 is byte 12 = 0x07 and byte 13 = 0x01, and 647
    // below is 0x87 and 0x02.
    EXPECT_EQ(263, pubRecord[12] | pubRecord[13] << 8);
    EXPECT_EQ(647, prvRecord[12] | prvRecord[13] << 8);
    EXPECT_EQ(256, prvRecord[14] | prvRecord[15] << 8);
    // A key generated on the card is marked local, is not extractable and has CKA_DECRYPT false as
    // a signing key. Its label is the container's name.
    const CAttributeList* prv = rsa->getContainerPrvKey(1)->GetAttrList();
    EXPECT_EQ(1, prv->GetBoolAttr(CKA_LOCAL));
    EXPECT_EQ(0, prv->GetBoolAttr(CKA_EXTRACTABLE));
    EXPECT_EQ(0, prv->GetBoolAttr(CKA_DECRYPT));
    EXPECT_EQ(Text("RSA"), Value(prv, CKA_LABEL));

    CObjectContainerBase* sm2 = Container("SM2");
    ASSERT_NE(sm2, nullptr);
    ASSERT_EQ(GenECC(sm2, 1), 0u);
    EXPECT_TRUE(Sm2SignatureVerifies(sm2, 1, "invoice"));
    EXPECT_EQ(sm2->GetContainerType(), conspec::kTypeECC);
    // Keys of the other key specification are not there.
    Struct_ECCSIGNATUREBLOB sig{};
    const Bytes e(32, 1);
    // The SM2 container has only a signing pair, so spec 0 finds no key.
    EXPECT_EQ(SAR_KEYNOTFOUNTERR, Locked(sm2, [&] { return sm2->PerformECCSignData(0, e.data(), 32, &sig); }));
    BYTE out[256];
    ULONG n = sizeof(out);
    // An RSA decryption asked of an ECC container is refused for its key usage. The same buffer
    // serves as input and output because only the return code is checked.
    EXPECT_EQ(SAR_KEYUSAGEERR, Locked(sm2, [&] { return sm2->PerformRSADecrypt(1, out, 128, out, &n); }));
}

TEST_F(Mass0ContainerKeys, ImportedKeysDecryptWhatOpenSslEnciphers) {
    // The key is static, so it is generated once per process and reused if the test repeats.
    static keytest::Pkey ossl = keytest::RsaKeyWithExponent(2048, 65537);
    const Struct_RSAPRIVATEKEYBLOB prv = keytest::RsaBlob(ossl.get(), 2048);
    const Struct_RSAPUBLICKEYBLOB pub = keytest::PublicPart(prv);
    CObjectContainerBase* rsa = Container("RSA");
    ASSERT_NE(rsa, nullptr);
    // Spec 0 is the exchange pair. RSA takes the private key first, and SM2 below takes the public
    // key first, so both orders are accepted.
    ASSERT_EQ(Locked(rsa, [&] { return rsa->PerformRSAImportPrv(0, &prv); }), 0u);
    ASSERT_EQ(Locked(rsa, [&] { return rsa->PerformRSAImportPub(0, &pub); }), 0u);
    // RsaDecryptsOpenSsl keeps the trailing bytes of the deciphered block, as many as the secret
    // has.
    EXPECT_EQ(Text("tax return"), RsaDecryptsOpenSsl(rsa, Text("tax return")));
    // Only the card's key file holds the private numbers; the key is labelled after its container.
    const CAttributeList* attrs = rsa->getContainerPrvKey(0)->GetAttrList();
    // The host attribute list holds none of the private numbers.
    EXPECT_TRUE(Value(attrs, CKA_PRIME_1).empty());
    EXPECT_EQ(Text("RSA"), Value(attrs, CKA_LABEL));
    EXPECT_EQ(Text("RSA"), Value(attrs, CKA_ID));
    EXPECT_EQ(1, rsa->getContainerPubKey(0)->GetAttrList()->GetBoolAttr(CKA_ENCRYPT));

    mass1emu::Sm2Key k;
    ASSERT_TRUE(mass1emu::Sm2Generate(k));
    const Struct_ECCPUBLICKEYBLOB eccPub = keytest::Sm2Public(k);
    const Struct_ECCPRIVATEKEYBLOB eccPrv = keytest::Sm2Private(k);
    CObjectContainerBase* sm2 = Container("SM2");
    ASSERT_NE(sm2, nullptr);
    ASSERT_EQ(Locked(sm2, [&] { return sm2->PerformImportEccPub(0, &eccPub); }), 0u);
    ASSERT_EQ(Locked(sm2, [&] { return sm2->PerformImportEccPrv(0, &eccPrv); }), 0u);
    EXPECT_EQ(Text("sm2 secret"), Sm2DecryptsOpenSsl(sm2, Text("sm2 secret")));
    // A null public key blob is refused before the card is reached.
    EXPECT_EQ(Locked(sm2, [&] { return sm2->PerformImportEccPub(0, nullptr); }), SAR_INVALIDPARAMERR);
}

TEST_F(Mass0ContainerKeys, EnvelopedPairsBecomeTheExchangePair) {
    const Bytes sessionKey = Text("0123456789abcdef");
    // RSA: the key's DER under SM4, the SM4 key under the signing key.
    CObjectContainerBase* rsa = Container("RSA");
    ASSERT_NE(rsa, nullptr);
    ASSERT_EQ(GenRSA(rsa, 1, 1024), 0u);
    keytest::Pkey inner = keytest::RsaKeyWithExponent(1024, 65537);
    Bytes der = keytest::RsaPrivateDer(inner.get());
    // Zero-pads the DER to a multiple of 16 for SM4 ECB without padding. For example, 610 bytes
    // become (610+15)/16*16 = 624.
    der.resize((der.size() + 15) / 16 * 16, 0);
    const Bytes data = keytest::Sm4Ecb(sessionKey, der, true);
    // The SM4 key is wrapped for the container's own signing public key (spec 1), which the import
    // needs to unwrap it.
    keytest::Pkey signing = mass1keytest::RsaFromBlob(RsaPublic(rsa, 1));
    const Bytes wrapped = keytest::OsslRsaEncrypt(signing.get(), sessionKey);
    auto import = [&](ULONG alg) {
        return Locked(rsa, [&] {
            return rsa->PerformRSAImportKeyPair(alg, wrapped.data(), static_cast<ULONG>(wrapped.size()), data.data(),
                                                static_cast<ULONG>(data.size()));
        });
    };
    EXPECT_EQ(import(0x402), SAR_INVALIDPARAMERR) << "not an ECB mode";
    // The refused import installed no exchange private key.
    EXPECT_EQ(rsa->getContainerPrvKey(0), nullptr);
    ASSERT_EQ(import(0x401), 0u);
    // The exchange public key the container exports must match, byte for byte, the public part of
    // the key that was enveloped.
    const Struct_RSAPUBLICKEYBLOB want = keytest::PublicPart(keytest::RsaBlob(inner.get(), 1024));
    const Struct_RSAPUBLICKEYBLOB got = RsaPublic(rsa, 0);
    EXPECT_EQ(0, std::memcmp(&want, &got, sizeof(want)));
    EXPECT_EQ(Text("opened"), RsaDecryptsOpenSsl(rsa, Text("opened")));

    // SM2: the private key under SM4, the SM4 key enciphered for the signing key.
    CObjectContainerBase* sm2 = Container("SM2");
    ASSERT_NE(sm2, nullptr);
    ASSERT_EQ(GenECC(sm2, 1), 0u);
    mass1emu::Sm2Key key;
    ASSERT_TRUE(mass1emu::Sm2Generate(key));
    keytest::Pkey sign = mass1keytest::Sm2FromBlob(EccPublic(sm2, 1));
    const Bytes raw = mass1keytest::OsslSm2Encrypt(sign.get(), sessionKey);
    // Builds the same envelope as Sm2Envelope. The 16 extra bytes give room for the ciphertext
    // that ECCCipherBlob carries past the end of the struct.
    Bytes room(sizeof(SKF_ENVELOPEDKEYBLOB) + 16, 0);
    auto* env = reinterpret_cast<SKF_ENVELOPEDKEYBLOB*>(room.data());
    env->Version = 1;
    env->ulSymmAlgID = 0x401;
    env->ulBits = 256;
    const Bytes encD = keytest::Sm4Ecb(sessionKey, key.d, true);
    // The enciphered private key is placed from byte 32 of cbEncryptedPriKey, and the first 32
    // bytes stay zero.
    std::copy(encD.begin(), encD.end(), env->cbEncryptedPriKey + 32);
    env->PubKey = keytest::Sm2Public(key);
    ASSERT_TRUE(CUtilEcc::ConvertBufToCipher(raw.data(), static_cast<ULONG>(raw.size()), 256, &env->ECCCipherBlob));
    ASSERT_EQ(Locked(sm2, [&] { return sm2->PerformECCImportKeyPair(env); }), 0u);
    const Struct_ECCPUBLICKEYBLOB exch = EccPublic(sm2, 0);
    EXPECT_EQ(0, std::memcmp(&exch, &env->PubKey, sizeof(exch)));
    EXPECT_EQ(Text("enveloped"), Sm2DecryptsOpenSsl(sm2, Text("enveloped")));
    // The same envelope with only the algorithm changed to 0x402 is refused.
    env->ulSymmAlgID = 0x402;
    EXPECT_EQ(Locked(sm2, [&] { return sm2->PerformECCImportKeyPair(env); }), SAR_INVALIDPARAMERR);
}

TEST_F(Mass0ContainerKeys, CertificatesComeBackByteForByteAfterReconnecting) {
    keytest::Pkey key = keytest::RsaKeyWithExponent(1024, 65537);
    const Bytes signCert = SelfSigned(key.get(), "signing", true);
    // Same key, but without a subject key identifier, so import does not depend on one.
    const Bytes caCert = SelfSigned(key.get(), "ca", false);
    CObjectContainerBase* c = Container("C1");
    ASSERT_NE(c, nullptr);
    auto import = [&](ULONG spec, const Bytes& der) {
        CAttributeList tmpl;
        // The template carries only the DER value, and the container fills in the rest.
        tmpl.InsertBYTE(CKA_VALUE, der.data(), static_cast<long>(der.size()));
        return Locked(c, [&] { return c->PerformImportCert(spec, &tmpl, nullptr); });
    };
    ASSERT_EQ(import(1, signCert), 0u);
    ASSERT_EQ(import(conspec::kCA, caCert), 0u);
    // The attribute takes the value 1 for the signing certificate and 5 for the CA certificate.
    EXPECT_EQ(Bytes{1}, Value(c->getContainerCert(1)->GetAttrList(), CKA_JAVA_MIDP_SECURITY_DOMAIN));
    EXPECT_EQ(Bytes{5}, Value(c->getContainerCert(conspec::kCA)->GetAttrList(), CKA_JAVA_MIDP_SECURITY_DOMAIN));
    CAttributeList notToken;
    notToken.InsertBYTE(CKA_VALUE, signCert.data(), static_cast<long>(signCert.size()));
    notToken.InsertBOOL(CKA_TOKEN, 0);
    // A certificate marked not to be stored on the token is refused, so spec 0 stays empty
    // (checked after reconnecting).
    EXPECT_EQ(CKR_TEMPLATE_INCONSISTENT, Locked(c, [&] { return c->PerformImportCert(0, &notToken, nullptr); }));

    ReconnectAndLogIn();
    c = Container("C1", false);
    ASSERT_NE(c, nullptr);
    // Reads back spec 1 and 0xFF from the card through a fresh connection. Each must equal the DER
    // that was imported.
    for (auto row : {std::make_pair(1ul, &signCert), std::make_pair(0xFFul, &caCert)}) {
        auto* cert = dynamic_cast<CObjectCertificateBase*>(c->getContainerCert(row.first));
        ASSERT_NE(cert, nullptr) << row.first;
        // A first call with a null buffer only sets the size. The second call fills the buffer.
        ULONG n = 0;
        ASSERT_EQ(cert->ExportCertificate(nullptr, &n), 0u);
        Bytes out(n);
        ASSERT_EQ(cert->ExportCertificate(out.data(), &n), 0u);
        EXPECT_EQ(*row.second, out) << row.first;
    }
    EXPECT_EQ(c->getContainerCert(0), nullptr);
}

TEST_F(Mass0ContainerKeys, TheContainerAndItsKeysAreFoundAgainAfterReconnecting) {
    CObjectContainerBase* c = Container("C1");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(GenRSA(c, 1, 1024), 0u);
    ASSERT_EQ(GenRSA(c, 0, 1024), 0u);
    const Bytes signing = PublicKeyBlob(c, 1);

    // The reconnect is done without verifying the PIN, unlike ReconnectAndLogIn, so what is
    // readable before log-in can be checked.
    CloseAll();
    Reconnect();
    app = Open("APP1");
    ASSERT_NE(app, nullptr);
    c = Container("C1", false);
    ASSERT_NE(c, nullptr);
    // The public key is found again before any PIN is verified.
    EXPECT_EQ(signing, PublicKeyBlob(c, 1));
    EXPECT_EQ(c->getContainerPrvKey(1), nullptr) << "private keys are loaded after the user PIN";
    // Verifying the user PIN loads the private keys of containers that are already open.
    ASSERT_EQ(apptest::Verify(app, 1, kUserPin), 0u);
    ASSERT_NE(c->getContainerPrvKey(1), nullptr);
    EXPECT_TRUE(RsaSignatureVerifies(c, 1, "after reconnecting"));
    EXPECT_EQ(Text("both"), RsaDecryptsOpenSsl(c, Text("both")));
}

TEST_F(Mass0ContainerKeys, DeletingAContainerTakesItsMembersOffTheKey) {
    keytest::Pkey key = keytest::RsaKeyWithExponent(1024, 65537);
    const Bytes der = SelfSigned(key.get(), "member", true);
    CObjectContainerBase* c = Container("C1");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(GenRSA(c, 1, 1024), 0u);
    CAttributeList tmpl;
    tmpl.InsertBYTE(CKA_VALUE, der.data(), static_cast<long>(der.size()));
    ASSERT_EQ(Locked(c, [&] { return c->PerformImportCert(1, &tmpl, nullptr); }), 0u);
    // A new session: the container is deleted without having been opened.
    ReconnectAndLogIn();
    ASSERT_EQ(apptest::Locked(app, [&] { return app->PerformContainerDelete("C1"); }), 0u);
    // After the delete, no record of types 0 to 3 remains in use for the container or its members.
    for (uint8_t type : {0x00, 0x01, 0x02, 0x03}) EXPECT_EQ(0u, RecordsOfType(type)) << int(type);
}

// "C" is a prefix of "C1". The keys of "C1" must not be matched to "C" by name, either while both
// are open or after reconnecting.
TEST_F(Mass0ContainerKeys, ANamePrefixClaimsNoKeysOfALongerName) {
    CObjectContainerBase* longer = Container("C1");
    ASSERT_NE(longer, nullptr);
    ASSERT_EQ(GenECC(longer, 1), 0u);
    ASSERT_EQ(GenRSA(longer, 0, 1024), 0u);
    CObjectContainerBase* prefix = Container("C");
    ASSERT_NE(prefix, nullptr);
    for (ULONG spec : {0ul, 1ul}) {
        EXPECT_EQ(prefix->getContainerPubKey(spec), nullptr) << spec;
        EXPECT_EQ(prefix->getContainerPrvKey(spec), nullptr) << spec;
    }
    // With no keys claimed, "C" reports no container type.
    EXPECT_EQ(prefix->GetContainerType(), conspec::kTypeNone);
    // The labels still belong to "C1", with its own keys after reconnecting.
    ReconnectAndLogIn();
    CObjectContainerBase* again = Container("C1", false);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(Sm2SignatureVerifies(again, 1, "still mine"));
    EXPECT_EQ(Container("C", false)->getContainerPrvKey(1), nullptr);
}

// Each row injects one card failure into a regeneration of the signing pair. The old pair must
// survive each failure, both in memory and on the card.
TEST_F(Mass0ContainerKeys, AReplacementTheCardFailsLeavesTheOldKeyUsable) {
    CObjectContainerBase* c = Container("C1");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(GenRSA(c, 1, 1024), 0u);
    const Bytes old = PublicKeyBlob(c, 1);
    // The card fails at the generation, at the first write after it (the private key's record),
    // and at the last write of the new pair (the public key's index record).
    struct Row {
        mass0emu::Fault fault;
        const char* step;
    } rows[] = {
        {{0x80, 0xB6, mass0emu::Fault::ForceSw, 0x6581, 0, 1, 0}, "generation"},
        {{0x00, 0xD6, mass0emu::Fault::ForceSw, 0x6581, 0, 1, 0}, "first write"},
        {{0x00, 0xD6, mass0emu::Fault::ForceSw, 0x6581, 0, 1, 5}, "last write"},
    };
    for (const Row& r : rows) {
        // Faults are cleared before the checks, so the old key is read and used on a healthy card.
        card.AddFault(r.fault);
        EXPECT_NE(GenRSA(c, 1, 1024), 0u) << r.step;
        card.ClearFaults();
        EXPECT_EQ(old, PublicKeyBlob(c, 1)) << r.step;
        EXPECT_TRUE(RsaSignatureVerifies(c, 1, r.step)) << r.step;
        // Exactly one public and one private key record remain, so no half-written new pair is
        // left behind.
        EXPECT_EQ(1u, RecordsOfType(0x02)) << r.step;
        EXPECT_EQ(1u, RecordsOfType(0x03)) << r.step;
    }
    // After reconnecting, what the card holds is still the old pair.
    ReconnectAndLogIn();
    c = Container("C1", false);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(old, PublicKeyBlob(c, 1));
    EXPECT_TRUE(RsaSignatureVerifies(c, 1, "old key"));

    // A replacement that succeeds takes the old pair off the card.
    ASSERT_EQ(GenRSA(c, 1, 1024), 0u);
    EXPECT_NE(old, PublicKeyBlob(c, 1));
    EXPECT_EQ(1u, RecordsOfType(0x02));
    EXPECT_EQ(1u, RecordsOfType(0x03));
    EXPECT_TRUE(RsaSignatureVerifies(c, 1, "new key"));
}

// The card accepts the user PIN: a private key whose record the card gives but that does not load
// (its file gone, its content damaged) is logged and left out, and does not fail the log-in; the
// keys after it still load and sign.
TEST_F(Mass0ContainerKeys, APrivateKeyThatDoesNotLoadIsLeftOutAtTheLogIn) {
    CObjectContainerBase* broken = Container("BROKEN");
    ASSERT_NE(broken, nullptr);
    ASSERT_EQ(GenECC(broken, 1), 0u);
    CObjectContainerBase* sound = Container("SOUND");
    ASSERT_NE(sound, nullptr);
    ASSERT_EQ(GenECC(sound, 1), 0u);
    // Records: BROKEN (0), its public (1) and private (2) key, then SOUND's.
    const Bytes record = IndexRecord(2);
    ASSERT_EQ(record.size(), 18u);
    ASSERT_EQ(record[0], mass0app::kTypeECCPrivate);
    // Bytes 6 and 7 of the record, read little-endian, name the file that the damage is applied
    // to.
    const uint16_t attrFile = static_cast<uint16_t>(record[6] | record[7] << 8);
    ASSERT_NE(AppEf(attrFile), nullptr);
    // The intact copy lets each row start from the stored file, restored at the top of the loop.
    const mass0emu::Ef stored = *AppEf(attrFile);

    const struct {
        const char* damage;
        std::function<void()> apply;
    } rows[] = {
        {"file gone", [&] { AppDf().efs.erase(attrFile); }},
        {"content damaged", [&] { AppDf().efs[attrFile].data.assign(stored.data.size(), 0xFF); }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.damage);
        AppDf().efs[attrFile] = stored;
        r.apply();
        // The log capture is made per row, before reconnecting, so only the log lines of that
        // row's log-in are counted.
        testlog::LogCapture log;
        ASSERT_NO_FATAL_FAILURE(ReconnectAndLogIn());  // the user PIN is verified: 0
        sound = Container("SOUND", false);
        ASSERT_NE(sound, nullptr);
        EXPECT_TRUE(Sm2SignatureVerifies(sound, 1, "the other keys load"));
        broken = Container("BROKEN", false);
        ASSERT_NE(broken, nullptr);
        // BROKEN's public side is still found, but its private key was left out at log-in, so
        // signing finds no key.
        EXPECT_EQ(broken->getContainerPrvKey(1), nullptr);
        Struct_ECCSIGNATUREBLOB sig{};
        const Bytes e(32, 0x11);
        EXPECT_EQ(Locked(broken, [&] { return broken->PerformECCSignData(1, e.data(), 32, &sig); }),
                  SAR_KEYNOTFOUNTERR);
        // Exactly one line is logged for the damaged record, and no line for SOUND's keys.
        EXPECT_EQ(log.Count("private key of index record 2 not loaded, ret = 0x"), 1u);
    }
}

TEST_F(Mass0ContainerKeys, SessionKeysRoundTripUnderTheExchangeKeys) {
    // The recorder is installed before any session key is made, and its destructor restores the
    // calls that were in force before.
    SessionKeyRecorder recorder;
    CObjectContainerBase* rsa = Container("RSA");
    ASSERT_NE(rsa, nullptr);
    ASSERT_EQ(GenRSA(rsa, 0, 1024), 0u);
    const Struct_RSAPUBLICKEYBLOB pub = RsaPublic(rsa, 0);
    ULONG n = 0;
    void* exported = nullptr;
    // A null buffer asks only for the size: 128 bytes, the byte length of the 1024-bit modulus.
    EXPECT_EQ(0u, Locked(rsa, [&] { return rsa->PerformRSAExportSessionKey(0x401, &pub, nullptr, &n, &exported); }));
    EXPECT_EQ(128u, n);
    EXPECT_TRUE(recorder.keys.empty()) << "a size query makes no key";
    Bytes wrapped(n);
    ASSERT_EQ(0u, Locked(rsa, [&] {
                  return rsa->PerformRSAExportSessionKey(0x401, &pub, wrapped.data(), &n, &exported);
              }));
    void* imported = nullptr;
    ASSERT_EQ(0u, Locked(rsa, [&] { return rsa->PerformImportSessionKey(0x401, wrapped.data(), n, &imported); }));
    // Exactly two keys were made, one by the export and one by the import, and they carry the same
    // 16 bytes.
    ASSERT_EQ(2u, recorder.keys.size());
    EXPECT_EQ(recorder.keys[0], recorder.keys[1]);
    EXPECT_EQ(16u, recorder.keys[0].size());
    // The generated key contains no zero byte.
    EXPECT_EQ(recorder.keys[0].end(), std::find(recorder.keys[0].begin(), recorder.keys[0].end(), 0));
    EXPECT_TRUE(SameSessionKey(exported, imported));
    // Both session keys are closed, so the SM2 part can reuse `exported` and `imported`.
    CBaseObject::CloseHandle(reinterpret_cast<uintptr_t>(exported));
    CBaseObject::CloseHandle(reinterpret_cast<uintptr_t>(imported));

    CObjectContainerBase* sm2 = Container("SM2");
    ASSERT_NE(sm2, nullptr);
    ASSERT_EQ(GenECC(sm2, 0), 0u);
    const Struct_ECCPUBLICKEYBLOB eccPub = EccPublic(sm2, 0);
    // CipherRoom gives room for 16 bytes of ciphertext after the cipher blob header.
    mass1keytest::CipherRoom cipher(16);
    ASSERT_EQ(0u, Locked(sm2, [&] { return sm2->PerformECCExportSessionKey(0x401, &eccPub, cipher.get(), &exported); }));
    // The blob's length is the header up to Cipher plus CipherLen. With CipherLen 16, 180 means a
    // 164-byte header, so the 164 bytes passed below hold no ciphertext.
    const ULONG size = static_cast<ULONG>(offsetof(Struct_ECCCIPHERBLOB, Cipher) + cipher.get()->CipherLen);
    EXPECT_EQ(180u, size);
    EXPECT_EQ(SAR_INDATALENERR,
              Locked(sm2, [&] { return sm2->PerformImportSessionKey(0x401, cipher.bytes.data(), 164, &imported); }));
    ASSERT_EQ(0u, Locked(sm2, [&] { return sm2->PerformImportSessionKey(0x401, cipher.bytes.data(), size, &imported); }));
    EXPECT_TRUE(SameSessionKey(exported, imported));
    CBaseObject::CloseHandle(reinterpret_cast<uintptr_t>(exported));
    CBaseObject::CloseHandle(reinterpret_cast<uintptr_t>(imported));
    // A blob whose ciphertext length runs past the bytes given is refused before it is read.
    EXPECT_EQ(SAR_INDATALENERR,
              Locked(sm2, [&] { return sm2->PerformImportSessionKey(0x401, cipher.bytes.data(), size - 1, &imported); }));

    // A container without keys imports nothing.
    CObjectContainerBase* empty = Container("Empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SAR_KEYNOTFOUNTERR,
              Locked(empty, [&] { return empty->PerformImportSessionKey(0x401, wrapped.data(), 128, &imported); }));
}

// The export must fail before a session key object or a key call is made.
TEST_F(Mass0ContainerKeys, AModulusTooShortForThePaddingExportsNoKey) {
    SessionKeyRecorder recorder;
    CObjectContainerBase* c = Container("C1");
    ASSERT_NE(c, nullptr);
    // A 160-bit modulus: room for the 16 key bytes but not for eight padding bytes.
    Struct_RSAPUBLICKEYBLOB tiny{};
    // The modulus is right-aligned in the 256-byte field, filling bytes 236 to 255. 20 bytes hold
    // the 16 key bytes but fall short of 16 + 3 + 8 = 27.
    tiny.AlgID = 0x00010000;
    tiny.BitLen = 160;
    std::memset(tiny.Modulus + 256 - 20, 0xC5, 20);
    // The public exponent is 3, set in the last byte of the exponent field.
    tiny.PublicExponent[3] = 3;
    Bytes out(20);
    ULONG n = 20;
    void* key = nullptr;
    EXPECT_EQ(SAR_RSAENCERR, Locked(c, [&] { return c->PerformRSAExportSessionKey(0x401, &tiny, out.data(), &n, &key); }));
    // No session key handle is returned and the recorder saw no key, so the refusal comes before
    // any key is made.
    EXPECT_EQ(key, nullptr);
    EXPECT_TRUE(recorder.keys.empty());
}

TEST_F(Mass0ContainerKeys, TheCardOffersNoKeyAgreementAndNoAgreementStaysOpen) {
    CObjectContainerBase* c = Container("C1");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(GenECC(c, 0), 0u);
    // The live agreement objects are counted before and after the calls, so the failing calls must
    // leave none behind.
    const size_t before = LiveCount<CObjectAgreementBase>();
    const Struct_ECCPUBLICKEYBLOB peer = EccPublic(c, 0);
    Struct_ECCPUBLICKEYBLOB temp{};
    void* agreement = nullptr;
    void* key = nullptr;
    // A 16-byte user ID, passed to both calls with its length.
    const Bytes id = Text("1234567812345678");
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, Locked(c, [&] {
                  return c->PerformGenerateAgreementDataWithECC(0, 0x401, &temp, id.data(), 16, &agreement);
              }));
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, Locked(c, [&] {
                  return c->PerformGenerateAgreementDataAndKeyWithECC(0, 0x401, &peer, &peer, &temp, id.data(), 16,
                                                                      id.data(), 16, &key);
              }));
    EXPECT_EQ(before, LiveCount<CObjectAgreementBase>());
}

}  // namespace

namespace {

using namespace contest;

// A Mass0 key in slot 7 of a PCIe card: its RSA private keys are used on the host, from blobs
// read out of their key files.
class Mass0SlotContainer : public apptest::KeyFixture {
protected:
    // The fixture name "slot7" is passed to KeyFixture, and the card below is attached through
    // slot 7.
    Mass0SlotContainer() : KeyFixture("slot7") {}
    void SetUp() override {
        KeyFixture::SetUp();
        // The card's property bytes are eight zero bytes, the 12-character serial and a
        // terminating zero, 21 bytes in all.
        card.property = mass0emu::Bytes(8, 0x00);
        const std::string serial = "SLOTSERIAL01";
        card.property.insert(card.property.end(), serial.begin(), serial.end());
        card.property.push_back(0x00);
        // A PCIe card inquiry at /dev/sdc, answered by the emulated card through slot 7. Connect
        // follows, and the device is then initialized and APP1 created.
        seam->AddNode("/dev/sdc", emu::InquiryPcieCard(), card.SlotHandler(7));
        Connect();
        ASSERT_EQ(device->PerformInitDev(nullptr), 0u);
        ASSERT_EQ(device->PerformCreateApp("APP1", apptest::kAdminPin, 10, apptest::kUserPin, 6, 0xFF), 0u);
    }
    // Only the container handle opened by the test is closed here.
    void TearDown() override {
        if (handle) CBaseObject::CloseHandle(handle);
    }

    // The card's serial matches the one written into its property bytes.
    mass0emu::Mass0Card card{2, "SLOTSERIAL01"};
    uintptr_t handle = 0;
};

TEST_F(Mass0SlotContainer, LoggingOutForgetsThePrivateKeyTheHostHolds) {
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(apptest::Verify(app, 1, apptest::kUserPin), 0u);
    ASSERT_EQ(apptest::Locked(app, [&] { return app->PerformContainerCreate("C1"); }), 0u);
    ASSERT_EQ(apptest::OpenContainer(app, "C1", &handle), 0u);
    CObjectContainerBase* c = CObjectContainerBase::ContainerFindByHandle(handle);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(GenRSA(c, 1, 1024), 0u);
    // On this card the generated private key is the host-side PCIE type, so signing runs on the
    // host with the blob read from the key file.
    ASSERT_NE(nullptr, dynamic_cast<CObjectKeyPrvRSAMass0PCIE*>(c->getContainerPrvKey(1)));
    EXPECT_TRUE(RsaSignatureVerifies(c, 1, "signed on the host")) << "a new key is usable at once";

    // Clearing the secure state is a log-out. The host must no longer sign with the private key it
    // held.
    ASSERT_EQ(apptest::Locked(app, [&] { return app->PerformClearSecureState(); }), 0u);
    EXPECT_FALSE(RsaSignatureVerifies(c, 1, "logged out"));
    ASSERT_EQ(apptest::Verify(app, 1, apptest::kUserPin), 0u);
    // Verifying the PIN again makes the same key usable, without regenerating or reopening the
    // container.
    EXPECT_TRUE(RsaSignatureVerifies(c, 1, "logged in again"));
}

}  // namespace
