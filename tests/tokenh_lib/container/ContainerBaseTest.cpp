// The family-neutral container: the label rule, the certificate template it prepares, the blob
// forms of the RSA import, and what it answers without strategies or keys.
#include <gtest/gtest.h>

#include <memory>

#include "tests/tokenh_lib/container/ContainerTestSupport.h"
#include "tests/tokenh_lib/key/KeyTestSupport.h"
#include "tokenh_lib/container/ContainerLabel.h"
#include "tokenh_lib/mass0/ObjectKeyMass0.h"
#include "util/ErrorCodes.h"

namespace {

using contest::Bytes;
using contest::Text;
using contest::Value;

// Keeps a copy of the templates it is handed; answers `answer`.
class RecordingCon : public IBehavorCon {
public:
    using IBehavorCon::RSAImportPrv;
    using IBehavorCon::RSAImportPub;

    // ImportKey and ExportKey always answer SAR_NOTSUPPORTYETERR, whatever `answer` holds. The
    // certificate and RSA template imports go through Keep and are recorded. Every other operation
    // returns `answer` without leaving a trace.
    uint32_t ImportKey(ULONG, const BYTE*, ULONG) override { return SAR_NOTSUPPORTYETERR; }
    uint32_t ExportKey(char, ULONG, BYTE*, ULONG*) override { return SAR_NOTSUPPORTYETERR; }
    // Only these three imports record. Each keeps the key specification and a copy of the
    // template, so after a PerformImport* call a test can read what the container actually handed
    // to its strategy.
    uint32_t ImportCert(ULONG spec, const CAttributeList* t, void**) override { return Keep(spec, t); }
    uint32_t RSAImportPub(ULONG spec, const CAttributeList* t, void**) override { return Keep(spec, t); }
    uint32_t RSAImportPrv(ULONG spec, const CAttributeList* t, void**) override { return Keep(spec, t); }
    uint32_t ImportEccPub(ULONG, const Struct_ECCPUBLICKEYBLOB*) override { return answer; }
    uint32_t ImportEccPrv(ULONG, const Struct_ECCPRIVATEKEYBLOB*) override { return answer; }
    uint32_t GenKeyPairRSA(ULONG, const CAttributeList*, const CAttributeList*, void**, void**) override {
        return answer;
    }
    uint32_t GenKeyPairECC(ULONG, const CAttributeList*, const CAttributeList*, void**, void**) override {
        return answer;
    }
    uint32_t RSAEncrypt(ULONG, const BYTE*, ULONG, BYTE*, ULONG*) override { return answer; }
    uint32_t RSADecrypt(ULONG, const BYTE*, ULONG, BYTE*, ULONG*) override { return answer; }
    uint32_t RSASignData(ULONG, const BYTE*, ULONG, BYTE*, ULONG*) override { return answer; }
    uint32_t RSAVerify(ULONG, const BYTE*, ULONG, const BYTE*, ULONG) override { return answer; }
    uint32_t ECCEncrypt(ULONG, const BYTE*, ULONG, Struct_ECCCIPHERBLOB*) override { return answer; }
    uint32_t ECCDecrypt(ULONG, Struct_ECCCIPHERBLOB*, BYTE*, ULONG*) override { return answer; }
    uint32_t ECCSignData(ULONG, const BYTE*, ULONG, Struct_ECCSIGNATUREBLOB*) override { return answer; }
    uint32_t ECCVerifyData(ULONG, const BYTE*, ULONG, Struct_ECCSIGNATUREBLOB*) override { return answer; }
    uint32_t ExportPublicKey(ULONG, BYTE*, ULONG*) override { return answer; }

    // The container's return value is compared with this arbitrary 0x1234. That shows the
    // container passes on the strategy's result instead of putting in a code of its own.
    uint32_t answer = 0x1234;
    // Only Keep counts calls. Tests compare the count before and after rejected inputs to prove
    // that nothing reached the strategy.
    int calls = 0;
    // This starts at 0xDEAD, so a recorded specification of 0 or 1 cannot be mistaken for "never
    // called".
    ULONG spec = 0xDEAD;
    // The recorder owns this copy. It outlives the template the test built on its stack and reads
    // it after the call.
    CAttributeList seen;

private:
    // The reset comes before the Insert, so attributes from an earlier call never mix with this
    // one. `t` is dereferenced without a check; the test that passes a null template also expects
    // the count to stay unchanged, so a null must be refused before the strategy is called.
    uint32_t Keep(ULONG s, const CAttributeList* t) {
        ++calls;
        spec = s;
        seen.reset();
        seen.Insert(*t);
        return answer;
    }
};

// A container without application or device, with a name and a private-key slot per key
// specification.
class BareContainer : public CObjectContainerBase {
public:
    // Both the application and the device are null, so only what the base class does by itself is
    // exercised. The attribute list starts empty.
    BareContainer() : CObjectContainerBase(nullptr, nullptr) { SetAttributeList(new CAttributeList()); }
    // Specifications 0 and 1 index `prv`; any other value, such as 0xFF, gives null. Both slots
    // start null, so the container has no private key until a test stores one.
    CPkcsBase* getContainerPrvKey(unsigned long spec) override { return spec < 2 ? prv[spec] : nullptr; }
    CPkcsBase* prv[2] = {};
};

using Container = objtest::Owned<BareContainer>;

// A null name skips SetContainerName and leaves the default name that the bare-container test
// checks.
Container Make(const char* name) {
    Container c(new BareContainer());
    if (name) c->SetContainerName(name);
    return c;
}

// Installs a fresh recorder as the container's strategy and returns it, so the test can read
// `spec`, `seen` and `calls` after the call.
RecordingCon* Record(BareContainer* c) {
    auto* r = new RecordingCon();
    c->SetBehavorCon(r);
    return r;
}

// Labels are the container name, '&', a member kind and a number. The number is spec + 1 for specs
// 0 and 1 and 0 otherwise, so (kRSAKey, 1) gives "AB&RSAKey2" and (kSM2Key, 0xFF) gives
// "AB&SM2Key0". A 16-character name is followed directly by the kind, with no '&'.
TEST(ContainerLabel, MembersAreLabelledAfterTheirContainer) {
    const std::string name16 = "ABCDEFGHIJKLMNOP";
    EXPECT_EQ("AB&Cert1", conlabel::Make("AB", conlabel::kCert, 0));
    EXPECT_EQ("AB&RSAKey2", conlabel::Make("AB", conlabel::kRSAKey, 1));
    EXPECT_EQ("AB&SM2Key0", conlabel::Make("AB", conlabel::kSM2Key, 0xFF));
    EXPECT_EQ(name16 + "Cert2", conlabel::Make(name16, conlabel::kCert, 1));

    struct Row {
        std::string label, name;
        bool member;
        std::string suffix;
    } rows[] = {
        {"C&RSAKey1", "C", true, "RSAKey1"},
        {"C", "C", true, ""},
        {"C&anything", "C", true, "anything"},
        {"C1&RSAKey1", "C", false, ""},  // the keys of "C1" are not those of "C"
        {"C1", "C", false, ""},
        {"c&RSAKey1", "C", false, ""},  // letter case counts
        {"", "C", false, ""},
        {name16 + "RSAKey1", name16, true, "RSAKey1"},
        {name16 + "Cert0", name16, true, "Cert0"},
        {name16 + "&Cert1", name16, true, "Cert1"},
        {name16 + "Q&Cert1", name16, false, ""},  // a 17-character name
        {name16 + "Certs1", name16, false, ""},
    };
    // The suffix starts as "unchanged" and is checked only for members, so what a non-member
    // leaves in it is not specified. With '&' any suffix counts ("C&anything"). Without '&', only
    // the label rule's own form counts: "Cert0" does, "Certs1" does not.
    for (const Row& r : rows) {
        std::string suffix = "unchanged";
        EXPECT_EQ(r.member, conlabel::MemberSuffix(r.label, r.name, suffix)) << r.label;
        if (r.member) EXPECT_EQ(r.suffix, suffix) << r.label;
    }
}

// Each row checks the label built from name and spec, CKA_TOKEN set to true, and CKA_ID. The ID is
// taken from the certificate's 20-byte key identifier when there is one and is absent otherwise.
// Bytes that do not parse as a certificate are still passed on, labelled, without an ID.
TEST(ContainerBase, TheCertificateTemplateIsPrepared) {
    static keytest::Pkey key = keytest::RsaKeyWithExponent(1024, 65537);
    const Bytes withId = contest::SelfSigned(key.get(), "with id", true);
    const Bytes withoutId = contest::SelfSigned(key.get(), "without id", false);
    ASSERT_FALSE(withId.empty());
    // The table's ID expectations depend on this 20-byte value, so a wrong extraction fails here
    // instead of in every row.
    const Bytes keyId = contest::KeyIdOf(withId);
    ASSERT_EQ(20u, keyId.size());
    const std::string name16 = "0123456789ABCDEF";

    struct Row {
        std::string name;
        ULONG spec;
        Bytes der;
        std::string label;  // expected
        Bytes id;           // expected; empty: absent
    } rows[] = {
        {"AB", 0, withId, "AB&Cert1", keyId},
        {"AB", 1, withoutId, "AB&Cert2", {}},
        {"AB", 0xFF, Bytes{0x30, 0x03, 0x02, 0x01, 0x05}, "AB&Cert0", {}},  // not a certificate
        {name16, 1, withId, name16 + "Cert2", keyId},
    };
    for (const Row& r : rows) {
        // A fresh container and recorder per row, so `seen` holds only this row's template.
        Container c = Make(r.name.c_str());
        RecordingCon* con = Record(c.get());
        CAttributeList tmpl;
        tmpl.InsertBYTE(CKA_VALUE, r.der.data(), static_cast<long>(r.der.size()));
        void* handle = nullptr;
        // Equality with `answer` shows the strategy's result is returned unchanged.
        EXPECT_EQ(con->answer, c->PerformImportCert(r.spec, &tmpl, &handle)) << r.label;
        EXPECT_EQ(r.spec, con->spec);
        EXPECT_EQ(Text(r.label), Value(&con->seen, CKA_LABEL));
        EXPECT_EQ(1, con->seen.GetBoolAttr(CKA_TOKEN)) << r.label;
        EXPECT_EQ(!r.id.empty(), con->seen.HasAttribute(CKA_ID)) << r.label;
        EXPECT_EQ(r.id, Value(&con->seen, CKA_ID)) << r.label;
        EXPECT_EQ(r.der, Value(&con->seen, CKA_VALUE)) << r.label;
        // The caller's template still has no label after the call, so the container's additions
        // went into a copy.
        EXPECT_FALSE(tmpl.HasAttribute(CKA_LABEL)) << "the caller's template is not changed";
    }

    // What the caller gives is used unchanged.
    Container c = Make("AB");
    // A second recorder on a fresh container. Attributes the caller supplies (label "mine", ID
    // "id", token false) reach the strategy in place of the container's own choices.
    RecordingCon* con = Record(c.get());
    CAttributeList tmpl;
    tmpl.InsertBYTE(CKA_VALUE, withId.data(), static_cast<long>(withId.size()));
    tmpl.InsertBYTE(CKA_LABEL, "mine", 4);
    tmpl.InsertBYTE(CKA_ID, "id", 2);
    tmpl.InsertBOOL(CKA_TOKEN, 0);
    EXPECT_EQ(con->answer, c->PerformImportCert(1, &tmpl, nullptr));
    EXPECT_EQ(Text("mine"), Value(&con->seen, CKA_LABEL));
    EXPECT_EQ(Text("id"), Value(&con->seen, CKA_ID));
    EXPECT_EQ(0, con->seen.GetBoolAttr(CKA_TOKEN));

    // Without the certificate nothing reaches the strategy.
    CAttributeList empty;
    empty.InsertBYTE(CKA_LABEL, "x", 1);
    // Both refusals happen before the strategy is called: a template without CKA_VALUE gives
    // CKR_TEMPLATE_INCOMPLETE, and a null one gives SAR_INVALIDPARAMERR. The count stays at the
    // one call made above.
    EXPECT_EQ(CKR_TEMPLATE_INCOMPLETE, c->PerformImportCert(1, &empty, nullptr));
    EXPECT_EQ(SAR_INVALIDPARAMERR, c->PerformImportCert(1, nullptr, nullptr));
    EXPECT_EQ(1, con->calls);
}

TEST(ContainerBase, RsaBlobsBecomeTemplatesOfTheirNumbers) {
    // An exponent of 3 makes the stored 4-byte exponent field easy to state: 00 00 00 03.
    static keytest::Pkey key = keytest::RsaKeyWithExponent(1024, 3);
    const Struct_RSAPRIVATEKEYBLOB prv = keytest::RsaBlob(key.get(), 1024);
    const Struct_RSAPUBLICKEYBLOB pub = keytest::PublicPart(prv);
    Container c = Make("K");
    RecordingCon* con = Record(c.get());

    EXPECT_EQ(con->answer, c->PerformRSAImportPub(1, &pub));
    EXPECT_EQ(1u, con->spec);
    EXPECT_EQ(1024u, con->seen.GetUlongAttr(CKA_MODULUS_BITS));
    // The blob's numbers are right-aligned in fixed fields. For 1024 bits the modulus takes 128
    // bytes, the last half of the 256-byte field.
    EXPECT_EQ(Bytes(pub.Modulus + 128, pub.Modulus + 256), Value(&con->seen, CKA_MODULUS));
    EXPECT_EQ((Bytes{0, 0, 0, 3}), Value(&con->seen, CKA_PUBLIC_EXPONENT)) << "the exponent field as stored";

    EXPECT_EQ(con->answer, c->PerformRSAImportPrv(0, &prv));
    EXPECT_EQ(0u, con->spec);
    EXPECT_EQ(1024u, con->seen.GetUlongAttr(CKA_MODULUS_BITS));
    EXPECT_EQ(Bytes(prv.Modulus + 128, prv.Modulus + 256), Value(&con->seen, CKA_MODULUS));
    // Each prime, the coefficient and the exponents take half the modulus length: 64 bytes at the
    // end of their 128-byte fields.
    EXPECT_EQ(Bytes(prv.Prime1 + 64, prv.Prime1 + 128), Value(&con->seen, CKA_PRIME_1));
    EXPECT_EQ(Bytes(prv.Coefficient + 64, prv.Coefficient + 128), Value(&con->seen, CKA_COEFFICIENT));
    EXPECT_EQ(64u, Value(&con->seen, CKA_EXPONENT_2).size());
    // The private template carries the CRT numbers but not the private exponent.
    EXPECT_FALSE(con->seen.HasAttribute(CKA_PRIVATE_EXPONENT));

    // A blob whose BitLen its fields cannot hold reaches nothing.
    const int before = con->calls;
    // 4096 bits would need 512 bytes, more than the 256-byte modulus field holds.
    Struct_RSAPUBLICKEYBLOB big = pub;
    big.BitLen = 4096;
    Struct_RSAPRIVATEKEYBLOB odd = prv;
    odd.BitLen = 1032;  // whole bytes, but not whole bytes per prime
    EXPECT_EQ(SAR_INVALIDPARAMERR, c->PerformRSAImportPub(1, &big));
    // 1032 bits is 129 bytes of modulus, which would be 64.5 bytes per prime, so the private blob
    // is refused.
    EXPECT_EQ(SAR_INVALIDPARAMERR, c->PerformRSAImportPrv(1, &odd));
    EXPECT_EQ(SAR_INVALIDPARAMERR, c->PerformRSAImportPub(1, static_cast<const Struct_RSAPUBLICKEYBLOB*>(nullptr)));
    EXPECT_EQ(SAR_INVALIDPARAMERR, c->PerformRSAImportPrv(1, static_cast<const Struct_RSAPRIVATEKEYBLOB*>(nullptr)));
    // None of the four refusals reached the strategy.
    EXPECT_EQ(before, con->calls);
}

// With no strategy installed, each operation answers SAR_NOTSUPPORTYETERR, and an unnamed
// container reports the default name.
TEST(ContainerBase, WithoutStrategiesOrKeysNothingIsOffered) {
    Container c = Make(nullptr);
    EXPECT_STREQ("No Name Container", c->GetContainerName());
    BYTE out[16];
    ULONG n = sizeof(out);
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, c->PerformRSASignData(1, out, 1, out, &n));
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, c->PerformImportSessionKey(0x401, out, 1, nullptr));
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, c->PerformRSAImportKeyPair(0x401, out, 1, out, 1));
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, c->PerformGenerateAgreementDataWithECC(1, 0x401, nullptr, out, 1, nullptr));
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, c->ImportPublicKey1(1, out, 1));
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, c->ImportPrivateKey1(1, out, 1));

    // Envelopes open only with a private key of their own algorithm.
    objtest::Owned<CObjectKeyPrvECCMass0> ecc(new CObjectKeyPrvECCMass0(nullptr, nullptr));
    // Only specification 1 now has a private key, and it is an SM2 one.
    c->prv[1] = ecc.get();
    Struct_RSAPRIVATEKEYBLOB rsaOut{};
    Struct_ECCPRIVATEKEYBLOB eccOut{};
    SKF_ENVELOPEDKEYBLOB envelope{};
    // RSA opening with the SM2 key at spec 1 is a key-type error. SM2 opening at spec 0 finds no
    // key. At spec 1 the call reaches the key object, and its answer is returned.
    EXPECT_EQ(SAR_KEYINFOTYPEERR, c->RSADeEnvelope(1, 0x401, out, 1, out, 1, &rsaOut));
    EXPECT_EQ(SAR_KEYNOTFOUNTERR, c->ECCDeEnvelope(0, &envelope, &eccOut));
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, c->ECCDeEnvelope(1, &envelope, &eccOut)) << "the key's own answer (no behaviour)";
}

}  // namespace
