#pragma once
// The container fixtures of the families that store their containers on the key (Mass0, Mass1):
// an emulated key with the application "APP1" open and the user PIN verified, containers reached
// as the managers reach them. Each offers what the family contract (ContainerContractTest.cpp)
// asks of a family; the family's own tests use the same fixture.
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emu/FramePairNode.h"
#include "tests/tokenh_lib/app/AppTestSupport.h"
#include "tests/tokenh_lib/container/ContainerTestSupport.h"
#include "tokenh_lib/container/ContainerBase.h"
#include "tokenh_lib/mass0/ApplicationMass0.h"
#include "tokenh_lib/mass1/ApplicationMass1.h"
#include "tokenh_lib/object/PkcsObjectTypes.h"

namespace contest {

// The kinds of stored objects the contract counts.
enum class Stored { Container, Certificate, RsaPublic, RsaPrivate, EccPublic, EccPrivate };

// What the two fixtures share: the application, the containers opened (closed by the fixture)
// and the ways back in after reconnecting.
template <class Key>
class ContainerKeys : public Key {
protected:
    using Key::Key;
    // The library's objects go while the card still answers: closing an application ends its
    // log-in on the key.
    void TearDown() override {
        CloseAll();
        this->Disconnect();
    }

    void OpenApp() {
        app = this->Open("APP1");
        ASSERT_NE(app, nullptr);
        ASSERT_EQ(apptest::Verify(app, 1, apptest::kUserPin), 0u);
    }
    // Creates (when asked) and opens a container; the fixture closes it.
    CObjectContainerBase* Container(const char* name, bool create = true) {
        if (create) EXPECT_EQ(apptest::Locked(app, [&] { return app->PerformContainerCreate(name); }), 0u) << name;
        uintptr_t handle = 0;
        EXPECT_EQ(apptest::OpenContainer(app, name, &handle), 0u) << name;
        if (!handle) return nullptr;
        handles.push_back(handle);
        // The handle's reference, which CloseAll gives back, keeps it alive.
        return CObjectRef<CObjectContainerBase>::FromHandle(handle).get();
    }
    void CloseAll() {
        for (uintptr_t h : handles) CBaseObject::CloseHandle(h);
        handles.clear();
    }
    void ReconnectAndLogIn() {
        CloseAll();
        this->Reconnect();
        OpenApp();
    }
    // A new session whose user PIN is not verified yet.
    void ReconnectWithoutPin() {
        CloseAll();
        this->Reconnect();
        app = this->Open("APP1");
        ASSERT_NE(app, nullptr);
    }

    CApplicationBase* app = nullptr;
    std::vector<uintptr_t> handles;
};

// Mass0: objects are records of the application's object index, found by label.
class Mass0ContainerKeys : public ContainerKeys<apptest::Mass0Key> {
protected:
    // The user PIN's verification loads the private keys of the open containers.
    static constexpr bool kLoadsPrivateKeysAtLogIn = true;

    void SetUp() override {
        Mass0Key::SetUp();
        OpenApp();
    }
    Bytes IndexRecord(unsigned i) {
        const mass0emu::Ef* index = AppEf(0x4E02);
        return index ? Bytes(index->data.begin() + 18 * i, index->data.begin() + 18 * (i + 1)) : Bytes();
    }
    // Index records in use on the card, by object type.
    size_t RecordsOfType(uint8_t type) {
        size_t n = 0;
        for (unsigned i = 0; i < 32; ++i) {
            const Bytes r = IndexRecord(i);
            if (r.size() == 18 && r[1] == 0x01 && r[0] == type) ++n;
        }
        return n;
    }
    size_t StoredCount(Stored kind) {
        static const uint8_t types[] = {mass0app::kTypeContainer, mass0app::kTypeCertificate,
                                        mass0app::kTypeRSAPublic, mass0app::kTypeRSAPrivate,
                                        mass0app::kTypeECCPublic, mass0app::kTypeECCPrivate};
        return RecordsOfType(types[static_cast<int>(kind)]);
    }

    // The card refuses the replacement of a key pair at the generation, at the first write after
    // it (the private key's record), and at the last write of the new pair (the public key's
    // index record).
    struct Refusal {
        const char* step;
        mass0emu::Fault fault;
    };
    std::vector<Refusal> ReplacementRefusals() const {
        return {{"generation", {0x80, 0xB6, mass0emu::Fault::ForceSw, 0x6581, 0, 1, 0}},
                {"first write", {0x00, 0xD6, mass0emu::Fault::ForceSw, 0x6581, 0, 1, 0}},
                {"last write", {0x00, 0xD6, mass0emu::Fault::ForceSw, 0x6581, 0, 1, 4}}};
    }
    void Refuse(const Refusal& r) {
        card.ClearReceived();
        card.AddFault(r.fault);
    }
    // The card received the command the refusal names.
    bool RefusalReached(const Refusal& r) {
        int seen = 0;
        for (const Bytes& apdu : card.Received())
            if (apdu.size() >= 2 && apdu[0] == r.fault.cla && apdu[1] == r.fault.ins) ++seen;
        return seen > r.fault.skip;
    }
    void ClearRefusals() { card.ClearFaults(); }

    // Records: the container (0), then the public key and the private key, labelled after the
    // container; the private key generated on the card, neither extractable nor for decryption.
    void CheckGeneratedRsaPair(CObjectContainerBase* rsa) {
        const Bytes pubRecord = IndexRecord(1), prvRecord = IndexRecord(2);
        ASSERT_EQ(18u, pubRecord.size());
        EXPECT_EQ(Bytes({0x02, 0x01, 0x00, 0x00, 0x02, 0x02}), Bytes(pubRecord.begin(), pubRecord.begin() + 6));
        EXPECT_EQ(Bytes({0x03, 0x01, 0x02, 0x02, 0x02, 0x02}), Bytes(prvRecord.begin(), prvRecord.begin() + 6));
        EXPECT_EQ(263, pubRecord[12] | pubRecord[13] << 8);
        EXPECT_EQ(647, prvRecord[12] | prvRecord[13] << 8);
        EXPECT_EQ(256, prvRecord[14] | prvRecord[15] << 8);
        const CAttributeList* prv = rsa->getContainerPrvKey(1)->GetAttrList();
        EXPECT_EQ(1, prv->GetBoolAttr(CKA_LOCAL));
        EXPECT_EQ(0, prv->GetBoolAttr(CKA_EXTRACTABLE));
        EXPECT_EQ(0, prv->GetBoolAttr(CKA_DECRYPT));
        EXPECT_EQ(Text("RSA"), Value(prv, CKA_LABEL));
    }
    // The imported exchange pair is labelled and identified after its container; its public key
    // encrypts.
    void CheckImportedRsaPair(CObjectContainerBase* rsa) {
        const CAttributeList* attrs = rsa->getContainerPrvKey(0)->GetAttrList();
        EXPECT_EQ(Text("RSA"), Value(attrs, CKA_LABEL));
        EXPECT_EQ(Text("RSA"), Value(attrs, CKA_ID));
        EXPECT_EQ(1, rsa->getContainerPubKey(0)->GetAttrList()->GetBoolAttr(CKA_ENCRYPT));
    }
    // The signing certificate and the CA certificate carry their security domains.
    void CheckImportedCertificates(CObjectContainerBase* c, const Bytes&) {
        EXPECT_EQ(Bytes{1}, Value(c->getContainerCert(1)->GetAttrList(), CKA_JAVA_MIDP_SECURITY_DOMAIN));
        EXPECT_EQ(Bytes{5}, Value(c->getContainerCert(conspec::kCA)->GetAttrList(), CKA_JAVA_MIDP_SECURITY_DOMAIN));
    }
};

// Mass1: objects are slots of the application's object index that the container's record names.
// The card's node can refuse a chosen command.
class Mass1ContainerKeys : public ContainerKeys<apptest::KeyFixture> {
protected:
    // A private key that needs the user PIN is loaded by the first private-key operation after it.
    static constexpr bool kLoadsPrivateKeysAtLogIn = false;

    Mass1ContainerKeys() : ContainerKeys<apptest::KeyFixture>("zqw_sk_ukey") {}
    void SetUp() override {
        KeyFixture::SetUp();
        keys = mass1emu::RegisterKeyHandlers(card);
        seam->AddNode(name, emu::InquiryMass1("1.02"), node.Handler());
        Connect();
        ASSERT_EQ(device->PerformInitDev("SER16"), 0u);
        ASSERT_EQ(DevAuthenticate(*device), 0u);
        ASSERT_EQ(device->PerformCreateApp("APP1", apptest::kAdminPin, 6, apptest::kUserPin, 5, 0xFF), 0u);
        OpenApp();
    }
    // The card answers 6581 to the `nth` (from 0) coming command with instruction byte `ins`.
    void FailNth(uint8_t ins, int nth) {
        failIns = ins;
        failSkip = nth;
    }
    mass1emu::Bytes Frame(const mass1emu::Bytes& frame) {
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
    size_t StoredCount(Stored kind) {
        static const uint32_t types[] = {pkcsobj::kContainer,     pkcsobj::kCertificate,  pkcsobj::kRSAPublicKey,
                                         pkcsobj::kRSAPrivateKey, pkcsobj::kECCPublicKey, pkcsobj::kECCPrivateKey};
        return SlotsOfType(static_cast<uint8_t>(types[static_cast<int>(kind)]));
    }

    // UPDATE BINARY refused: the new private key's record (the first write), the new public key's
    // slot byte (the pair is written but for it), the container's own record that would switch it
    // to the new pair.
    struct Refusal {
        const char* step;
        int nth;
    };
    std::vector<Refusal> ReplacementRefusals() const {
        return {{"first write", 0}, {"public key's slot byte", 5}, {"container record", 6}};
    }
    void Refuse(const Refusal& r) { FailNth(0xD6, r.nth); }
    bool RefusalReached(const Refusal&) { return failIns == 0; }
    void ClearRefusals() { failIns = 0; }

    // The container's record names the slots of the signing pair, and no others.
    void CheckGeneratedRsaPair(CObjectContainerBase* rsa) {
        const CAttributeList* record = rsa->GetAttrList();
        EXPECT_TRUE(record->HasValue(CKA_CONTAINER_SIGN_PRI_INDEX));
        EXPECT_TRUE(record->HasValue(CKA_CONTAINER_SIGN_PUB_INDEX));
        EXPECT_FALSE(record->HasAttribute(CKA_CONTAINER_EXCH_PUB_INDEX));
    }
    void CheckImportedRsaPair(CObjectContainerBase*) {}
    // The signing certificate without a key identifier is identified by the container's name and
    // its key specification, labelled by the label rule, and carries its subject as DER.
    void CheckImportedCertificates(CObjectContainerBase* c, const Bytes& der) {
        const CAttributeList* attrs = c->getContainerCert(1)->GetAttrList();
        EXPECT_EQ((Bytes{'K', '_', '1', 0}), Value(attrs, CKA_ID)) << "no key identifier in the certificate";
        EXPECT_EQ(Text("K"), Value(attrs, CKA_CONTAINER_NAME));
        EXPECT_EQ(Text("K&Cert2"), Value(attrs, CKA_LABEL));
        const unsigned char* p = der.data();
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        ASSERT_NE(x, nullptr);
        unsigned char* subject = nullptr;
        const int n = i2d_X509_NAME(X509_get_subject_name(x), &subject);
        EXPECT_EQ(Bytes(subject, subject + n), Value(attrs, CKA_SUBJECT));
        OPENSSL_free(subject);
        X509_free(x);
    }

    mass1emu::Mass1Card card;
    std::shared_ptr<mass1emu::Mass1KeyState> keys;
    emu::FramePairNode node{{0xF1, 0x3A}, {0xF2, 0x08}, [this](const mass1emu::Bytes& f) { return Frame(f); }};
    uint8_t failIns = 0;
    int failSkip = 0;
};

}  // namespace contest
