// Container management of Mass0 applications on the emulated key: stored containers with their
// object index records, virtual containers from key labels, allocation against the index on the
// key, and the application's hold on its containers.
#include <algorithm>
#include <cstring>

#include "tests/tokenh_lib/app/AppTestSupport.h"
#include "tokenh_lib/key/ObjectCertificate.h"
#include "tokenh_lib/mass0/ApplicationMass0.h"
#include "tokenh_lib/mass0/ContainerMass0.h"
#include "tokenh_lib/mass0/FactoryApplicationMass0.h"
#include "tokenh_lib/mass0/ObjectKeyMass0.h"
#include "tokenh_lib/object/AttributeList.h"

namespace {

using namespace apptest;

class Mass0Containers : public Mass0Key {
protected:
    void SetUp() override {
        Mass0Key::SetUp();
        ASSERT_EQ(device->PerformCreateApp("Default", kAdminPin, 10, kUserPin, 6, 0xFF), 0u);
    }

    static CApplicationMass0Base* Mass0(CApplicationBase* app) { return dynamic_cast<CApplicationMass0Base*>(app); }

    static uint32_t Create(CApplicationBase* app, const char* container) {
        return Locked(app, [&] { return app->PerformContainerCreate(container); });
    }
    static uint32_t Delete(CApplicationBase* app, const char* container) {
        return Locked(app, [&] { return app->PerformContainerDelete(container); });
    }

    // A certificate object of the application with that label, held by the application and,
    // when `store`, written to the key.
    static CObjectCertificateMass0* Certificate(CApplicationBase* app, const std::string& label, bool store) {
        CApplicationMass0Base* mass0 = Mass0(app);
        CObjectCertificateMass0* cert = mass0->GetObjectFactory()->CreateCertMass0();
        cert->GetAttrList()->InsertBYTE(CKA_LABEL, label.data(), static_cast<long>(label.size()));
        cert->GetAttrList()->InsertBYTE(CKA_VALUE, "DER", 3);
        mass0->HoldReference(cert);
        if (!store) return cert;
        unsigned index = 0, file = 0;
        EXPECT_EQ(Locked(app, [&] { return mass0->GetEmptyIndex(&index, 1); }), 0u);
        EXPECT_EQ(Locked(app, [&] { return mass0->GetEmptyFileID(&file, 1); }), 0u);
        PropertyMass0* p = cert->GetPropertyRecord();
        p->index = static_cast<uint8_t>(index);
        p->SetObjectType(mass0app::kTypeCertificate);
        p->SetInUse(true);
        p->SetAttrFileId(static_cast<uint16_t>(file));
        EXPECT_EQ(Locked(app, [&] { return cert->Save(); }), 0u);
        return cert;
    }

    Bytes IndexRecord(unsigned i, uint16_t df = 0x4F02) {
        const mass0emu::Ef* index = AppEf(0x4E02, df);
        if (!index || index->data.size() < 18 * (i + 1)) return Bytes();
        return Bytes(index->data.begin() + 18 * i, index->data.begin() + 18 * (i + 1));
    }
};

TEST_F(Mass0Containers, StoredContainersAreCreatedListedOpenedAndDeleted) {
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
    ASSERT_EQ(Create(app, "C1"), 0u);
    const Bytes record = IndexRecord(0);
    ASSERT_EQ(record.size(), 18u);
    EXPECT_EQ(record[0], 0x00) << "container";
    EXPECT_EQ(record[1], 0x01) << "in use";
    EXPECT_EQ(Bytes(record.begin() + 2, record.begin() + 6), Bytes(4, 0));
    EXPECT_EQ(record[6] | record[7] << 8, 0x5000) << "attribute EF";
    EXPECT_EQ(record[8] | record[9] << 8, 0) << "no value EF";
    const mass0emu::Ef* attributes = AppEf(0x5000);
    ASSERT_NE(attributes, nullptr);
    EXPECT_EQ(record[10] | record[11] << 8, static_cast<int>(attributes->data.size()));

    EXPECT_EQ(Create(app, "C1"), SAR_FILE_ALREADY_EXIST);
    EXPECT_EQ(Create(app, "c1"), SAR_FILE_ALREADY_EXIST) << "names are found ignoring case";
    ASSERT_EQ(Create(app, "C2"), 0u);
    EXPECT_EQ(Containers(app), (std::vector<std::string>{"C1", "C2"}));

    uintptr_t handle = 0;
    ASSERT_EQ(OpenContainer(app, "C1", &handle), 0u);
    {
        CObjectRef<CObjectContainerBase> container = CObjectRef<CObjectContainerBase>::FromHandle(handle);
        ASSERT_TRUE(container);
        EXPECT_EQ(container->ContainerName(), "C1");
        EXPECT_EQ(container->GetApp(), app);
    }
    EXPECT_EQ(Delete(app, "C1"), SAR_CONTAINER_IN_USE);
    EXPECT_EQ(IndexRecord(0)[1], 0x01);

    CBaseObject::CloseHandle(handle);
    EXPECT_TRUE(CObjectRef<CObjectContainerBase>::FromHandle(handle)) << "the application still holds it";
    EXPECT_EQ(Delete(app, "C1"), 0u);
    EXPECT_FALSE(CObjectRef<CObjectContainerBase>::FromHandle(handle));
    EXPECT_EQ(IndexRecord(0), Bytes(18, 0xFF));
    EXPECT_EQ(AppEf(0x5000), nullptr);
    EXPECT_EQ(Delete(app, "C1"), SAR_CONTAINER_NOT_EXISTS);
    EXPECT_EQ(OpenContainer(app, "C1", &handle), SAR_CONTAINER_NOT_EXISTS);
    EXPECT_EQ(Containers(app), (std::vector<std::string>{"C2"}));
}

// The object index is writable by anyone on the key: the application refuses to create or delete
// a container without a verified PIN, and nothing on the key changes. The container of the special
// name lives in memory only: it comes and goes without a PIN, and writes nothing either.
TEST_F(Mass0Containers, CreatingAndDeletingAContainerNeedAVerifiedPin) {
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
    ASSERT_EQ(Create(app, "Kept"), 0u);
    ASSERT_EQ(Locked(app, [&] { return app->PerformClearSecureState(); }), 0u);
    const Bytes index = AppEf(0x4E02)->data;
    const Bytes attributes = AppEf(0x5000)->data;

    EXPECT_EQ(Create(app, "New"), SAR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(Create(app, mass0app::kVirtualContainerName), 0u);
    EXPECT_EQ(Delete(app, "Kept"), SAR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(Create(app, "kept"), SAR_FILE_ALREADY_EXIST) << "an existing name is reported first";
    EXPECT_EQ(Delete(app, "Gone"), SAR_CONTAINER_NOT_EXISTS);
    EXPECT_EQ(AppEf(0x4E02)->data, index);
    ASSERT_NE(AppEf(0x5000), nullptr);
    EXPECT_EQ(AppEf(0x5000)->data, attributes);
    EXPECT_EQ(Containers(app), (std::vector<std::string>{"Kept", mass0app::kVirtualContainerName}));
    EXPECT_EQ(Delete(app, mass0app::kVirtualContainerName), 0u);
    EXPECT_EQ(AppEf(0x4E02)->data, index);
    EXPECT_EQ(Containers(app), (std::vector<std::string>{"Kept"}));

    // The administrator's PIN serves as well, as it writes the object index of a Mass1 key.
    ASSERT_EQ(Verify(app, 0, kAdminPin), 0u);
    EXPECT_EQ(Delete(app, "Kept"), 0u);
    EXPECT_EQ(Create(app, "New"), 0u);
}

// Another caller deleted a container and stored another in its place, with the same record (its
// EF and length): the lookups read the key, the old container is gone from the application
// while a caller still holds it (its operations are refused), and it leaves the application's
// PIN observers when it goes.
TEST_F(Mass0Containers, AContainerReplacedOnTheKeyIsGone) {
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
    ASSERT_EQ(Create(app, "C1"), 0u);
    uintptr_t handle = 0;
    ASSERT_EQ(OpenContainer(app, "C1", &handle), 0u);
    mass0emu::Ef* attributes = &AppDf().efs[0x5000];
    const Bytes before = attributes->data;
    const auto at = std::search(attributes->data.begin(), attributes->data.end(), before.end() - 2, before.end());
    ASSERT_NE(at, attributes->data.end());
    at[1] = '9';  // the name C1 becomes C9: another container, same length, same EF
    EXPECT_EQ(Containers(app), (std::vector<std::string>{"C9"}));
    const uintptr_t heldHandle = handle;
    {
        CObjectRef<CObjectContainerBase> held = CObjectRef<CObjectContainerBase>::FromHandle(heldHandle);
        ASSERT_TRUE(held);
        EXPECT_TRUE(held->IsGone());
        EXPECT_EQ(held->lock(kLockWaitForever), SAR_CONTAINER_NOT_EXISTS);
    }
    EXPECT_EQ(OpenContainer(app, "C1", &handle), SAR_CONTAINER_NOT_EXISTS);
    CBaseObject::CloseHandle(heldHandle);
    // The PIN's observers are walked without the container that went.
    EXPECT_EQ(Verify(app, 1, kUserPin), 0u);
    uintptr_t other = 0;
    ASSERT_EQ(OpenContainer(app, "C9", &other), 0u);
    CBaseObject::CloseHandle(other);
}

TEST_F(Mass0Containers, ContainersSurviveReconnecting) {
    {
        CApplicationBase* app = Open("APP1");
        ASSERT_NE(app, nullptr);
        ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
        ASSERT_EQ(Create(app, "First"), 0u);
        ASSERT_EQ(Create(app, "Second"), 0u);
    }
    Reconnect();
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(Containers(app), (std::vector<std::string>{"First", "Second"}));
    uintptr_t handle = 0;
    ASSERT_EQ(OpenContainer(app, "second", &handle), 0u);
    CObjectRef<CObjectContainerBase> opened = CObjectRef<CObjectContainerBase>::FromHandle(handle);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->ContainerName(), "Second");
    opened.reset();
    CBaseObject::CloseHandle(handle);
}

TEST_F(Mass0Containers, AllocationSkipsRecordsInUseOnTheKeyEvenWhenNotLoaded) {
    // A record in use whose type this host does not know: it is never loaded, but it is taken.
    mass0emu::Ef& index = AppDf().efs[0x4E02];
    const Bytes foreign = {0x77, 0x01, 0, 0, 0, 0, 0x00, 0x50, 0x01, 0x50, 0, 0, 0, 0, 0, 0, 0, 0};
    std::copy(foreign.begin(), foreign.end(), index.data.begin());
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
    ASSERT_EQ(Create(app, "C1"), 0u);
    EXPECT_EQ(IndexRecord(0), foreign);
    const Bytes record = IndexRecord(1);
    ASSERT_EQ(record.size(), 18u);
    EXPECT_EQ(record[6] | record[7] << 8, 0x5002) << "0x5000 and 0x5001 belong to the foreign record";

    // A full index ends allocation with the no-room code and writes nothing.
    for (unsigned i = 2; i < 32; ++i) index.data[18 * i + 1] = 0x01;
    const Bytes before = index.data;
    EXPECT_EQ(Create(app, "C2"), SAR_NO_ROOM);
    EXPECT_EQ(index.data, before);
}

// Files standing at object identifiers that no record names: one the user may delete gives way,
// one nobody may delete keeps its identifier (the allocation passes it over), in every later
// allocation too, and is never written.
TEST_F(Mass0Containers, AllocationPassesOverFilesNobodyMayDelete) {
    mass0emu::Df& df = AppDf();
    const auto plant = [&](uint16_t id, uint8_t write, bool active) {
        mass0emu::Ef& ef = df.efs[id];
        ef.id = id;
        ef.readRight = 0x0F;
        ef.writeRight = write;
        ef.data = {0x5A};
        ef.active = active;
    };
    plant(0x5000, 0x3F, true);
    plant(0x5001, 0x11, true);   // the user's to delete
    plant(0x5002, 0x3F, false);  // not activated: anyone's to delete
    plant(0x5003, 0xEF, true);
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
    const uint16_t expected[] = {0x5001, 0x5002, 0x5004};
    for (unsigned i = 0; i < 3; ++i) {
        ASSERT_EQ(Create(app, ("C" + std::to_string(i)).c_str()), 0u) << i;
        const Bytes record = IndexRecord(i);
        ASSERT_EQ(record.size(), 18u);
        EXPECT_EQ(record[6] | record[7] << 8, expected[i]) << i;
    }
    for (uint16_t id : {0x5000, 0x5003}) {
        const mass0emu::Ef* ef = AppEf(id);
        ASSERT_NE(ef, nullptr) << std::hex << id;
        EXPECT_EQ(ef->data, Bytes{0x5A}) << std::hex << id;
    }
    // Nothing left to pass over them to: the no-room code.
    unsigned files[2] = {};
    for (uint16_t id = 0x5005; id < 0x5E00; ++id) plant(id, 0x3F, true);
    EXPECT_EQ(Locked(app, [&] { return Mass0(app)->GetEmptyFileID(files, 1); }), SAR_NO_ROOM);
}

TEST_F(Mass0Containers, DefaultShowsTheContainersThatLabelsImply) {
    {
        CApplicationBase* app = Open("Default");
        ASSERT_NE(app, nullptr);
        ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
        ASSERT_EQ(Create(app, "C1"), 0u);
        Certificate(app, "C1&Cert1", true);
        Certificate(app, "K2&Cert1", true);
    }
    Reconnect();
    CApplicationBase* app = Open("Default");
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(Containers(app), (std::vector<std::string>{"C1", "K2"}));

    card.ClearReceived();
    uintptr_t handle = 0;
    ASSERT_EQ(OpenContainer(app, "K2", &handle), 0u);
    {
        CObjectRef<CObjectContainerMass0> k2 = CObjectRef<CObjectContainerMass0>::FromHandle(handle);
        ASSERT_TRUE(k2);
        EXPECT_TRUE(k2->IsVirtual());
    }
    for (const Bytes& apdu : card.Received()) EXPECT_NE(apdu[1], 0xD6) << "opening writes nothing";
    CBaseObject::CloseHandle(handle);

    // Deleting it deletes the certificate that makes it (what a deletion of a stored container
    // cut short after its record leaves looks the same): it stays gone.
    EXPECT_EQ(Delete(app, "K2"), SAR_USER_NOT_LOGGED_IN) << "without the PIN nothing goes";
    ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
    EXPECT_EQ(Delete(app, "K2"), 0u);
    EXPECT_EQ(Containers(app), (std::vector<std::string>{"C1"}));
    Reconnect();
    app = Open("Default");
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(Containers(app), (std::vector<std::string>{"C1"}));
}

TEST_F(Mass0Containers, ImpliedNamesFollowTheLabelRule) {
    CApplicationBase* app = Open("Default");
    ASSERT_NE(app, nullptr);
    struct Row {
        std::vector<std::string> labels;
        std::vector<std::string> names;
    } rows[] = {
        {{"ABCDEFGHIJKLMNOPQRST"}, {"ABCDEFGHIJKLMNOP"}},  // no '&': the first 16 characters
        {{"K1&RSAKey1", "K1&RSAKey2"}, {"K1"}},            // neighbours fold
        {{"K1&RSAKey1", "K3&Cert1", "K1&Cert1"}, {"K1", "K3", "K1"}},
        {{"&Cert1", "short"}, {"short"}},  // an empty name implies nothing
    };
    for (const Row& r : rows) {
        std::vector<CBaseObject*> made;
        for (const std::string& label : r.labels) made.push_back(Certificate(app, label, false));
        EXPECT_EQ(Mass0(app)->ImpliedContainerNames(), r.names) << r.labels.front();
        for (CBaseObject* obj : made) Mass0(app)->DropReference(obj);
    }
}

TEST_F(Mass0Containers, TheSpecialNameMakesAVirtualContainerInAnyApplication) {
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
    Certificate(app, "K9&Cert1", true);
    EXPECT_TRUE(Containers(app).empty()) << "labels imply containers in \"Default\" only";

    const Bytes indexBefore = AppEf(0x4E02)->data;
    ASSERT_EQ(Create(app, mass0app::kVirtualContainerName), 0u);
    EXPECT_EQ(AppEf(0x4E02)->data, indexBefore) << "nothing is written for it";
    EXPECT_EQ(Containers(app), (std::vector<std::string>{mass0app::kVirtualContainerName}));
    EXPECT_EQ(Create(app, mass0app::kVirtualContainerName), SAR_FILE_ALREADY_EXIST);
    EXPECT_EQ(Delete(app, mass0app::kVirtualContainerName), 0u);
    EXPECT_TRUE(Containers(app).empty());
}

TEST_F(Mass0Containers, ClosingTheApplicationReleasesOnlyItsOwnReferences) {
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
    ASSERT_EQ(Create(app, "C1"), 0u);
    uintptr_t handle = 0;
    ASSERT_EQ(OpenContainer(app, "C1", &handle), 0u);
    ASSERT_TRUE(CObjectRef<CObjectContainerBase>::FromHandle(handle));
    // An object of the application that the application does not hold.
    CObjectCertificateMass0* cert = Mass0(app)->GetObjectFactory()->CreateCertMass0();
    cert->AddRef();

    Disconnect();  // the last reference on the application goes
    {
        CObjectRef<CObjectContainerBase> container = CObjectRef<CObjectContainerBase>::FromHandle(handle);
        ASSERT_TRUE(container) << "the caller still holds it";
        EXPECT_EQ(container->GetApp(), nullptr) << "it no longer belongs to the closed application";
        EXPECT_EQ(container->GetUKey(), nullptr);
        EXPECT_EQ(container->lock(0), SAR_APPLICATION_NOT_EXISTS) << "no operation starts on it";
    }
    EXPECT_EQ(cert->Release(), 0) << "only the application's own references were released";
    EXPECT_EQ(CBaseObject::CloseHandle(handle), 0);
    EXPECT_FALSE(CObjectRef<CObjectContainerBase>::FromHandle(handle));
}

}  // namespace
