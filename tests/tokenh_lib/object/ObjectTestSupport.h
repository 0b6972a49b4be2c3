#pragma once
// Objects, applications and emulated keys for the object-model tests: a Mass0 key with its
// "Default" application, a Mass1 key with its "Default" application (user logged in), and small
// stand-ins for the application objects that the storage steps ask for their object index and
// file identifiers.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "emu/EmuInquiry.h"
#include "emu/EmuSeam.h"
#include "emu/mass1/Mass1CardKeys.h"
#include "emu/mass1/Mass1CardNode.h"
#include "tests/tokenh_lib/mass0/Mass0TestSupport.h"
#include "tests/tokenh_lib/mass1/Mass1TestSupport.h"
#include "tokenh_lib/app/ApplicationBase.h"
#include "tokenh_lib/mass0/PropertyMass0.h"
#include "tokenh_lib/mass1/ApduMgrMass1App.h"
#include "tokenh_lib/mass1/ApduMgrMass1Device.h"
#include "tokenh_lib/mass1/ApduMgrMass1PIN.h"
#include "tokenh_lib/mass1/PropertyMass1.h"
#include "tokenh_lib/object/AttributeContent.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/PkcsBase.h"
#include "tokenh_lib/object/PkcsStorage.h"
#include "tokenh_lib/object/Property.h"

namespace objtest {

using Bytes = std::vector<unsigned char>;

constexpr char kAdminPin[] = "12345678";
constexpr char kUserPin[] = "11223344";

// An application object that answers what the storage steps ask of it.
class FakeMass0App : public CApplicationBase, public IMass0ObjectIndex {
public:
    FakeMass0App(CUKeyBase* device, CApduMass0Base* mass, uint16_t df = 0x4F01)
        : m_device(device), m_mass(mass), m_df(df) {}
    CUKeyBase* GetUKey() const override { return m_device; }
    uint32_t SelectObjIndex() override {
        ++selects;
        if (uint32_t rc = m_mass->SelectDF_AssertName(m_df, nullptr)) return rc;
        unsigned int size = 0;
        return m_mass->SelectEF_AssertLen(0x4E02, size);
    }
    // The EFs from 0x5000 up that no record in use on the key names.
    uint32_t GetEmptyFileID(unsigned* values, int count) override {
        unsigned int size = 0;
        if (uint32_t rc = m_mass->SelectDF_AssertName(m_df, nullptr)) return rc;
        if (uint32_t rc = m_mass->SelectEF_AssertLen(0x4E02, size)) return rc;
        std::vector<unsigned char> records;
        if (uint32_t rc = m_mass->BinaryRead(size, records, NORMAL)) return rc;
        std::vector<unsigned> named;
        for (size_t at = 0; at + 18 <= records.size(); at += 18) {
            if (records[at + 1] != 0x01) continue;
            named.push_back(records[at + 6] | records[at + 7] << 8);
            named.push_back(records[at + 8] | records[at + 9] << 8);
        }
        int found = 0;
        for (unsigned id = 0x5000; id < 0x5E00 && found < count; ++id) {
            if (std::find(named.begin(), named.end(), id) == named.end()) values[found++] = id;
        }
        return found == count ? 0 : 0x0A000030;
    }
    int selects = 0;
    // Selects of the application's directory alone (EnterDirectory).
    int directorySelects = 0;

protected:
    uint32_t SelectDirectory() override {
        ++directorySelects;
        return m_mass->SelectDF_AssertName(m_df, nullptr);
    }

private:
    CUKeyBase* m_device;
    CApduMass0Base* m_mass;
    uint16_t m_df;
};

class FakeMass1App : public CApplicationBase, public IMass1ObjectFiles {
public:
    FakeMass1App(CUKeyBase* device, unsigned number) : m_device(device), m_number(number) {}
    CUKeyBase* GetUKey() const override { return m_device; }
    uint16_t GetObjectFileID(uint8_t slot, uint8_t kind, int indexType) const override {
        return Mass1ObjectFileID(m_number, slot, kind, indexType);
    }
    uint16_t GetJournalFileID(uint8_t slot, int indexType) const override {
        return Mass1JournalFileID(m_number, slot, indexType);
    }
    void SlotTaken(uint8_t slot, int) override { taken.push_back(slot); }
    std::vector<uint8_t> taken;

private:
    CUKeyBase* m_device;
    unsigned m_number;
};

// A plain application-bound object of a chosen type number.
class TestObject : public CBaseObjAppBase {
public:
    TestObject(CUKeyBase* device, CApplicationBase* app, uint32_t type) : m_device(device), m_app(app), m_type(type) {}
    CUKeyBase* GetUKey() const override { return m_device; }
    CApplicationBase* GetApp() const override { return m_app; }
    uint32_t GetObjectType() const override { return m_type; }
    PropertyBase* GetProperty() override { return property.get(); }
    std::unique_ptr<PropertyBase> property;

private:
    CUKeyBase* m_device;
    CApplicationBase* m_app;
    uint32_t m_type;
};

// Deletes a registry object whose reference count never rose above 0.
template <class T>
struct Drop {
    void operator()(T* p) const {
        p->AddRef();
        p->Release();
    }
};
template <class T>
using Owned = std::unique_ptr<T, Drop<T>>;

// A Mass0 key after initialisation, with the application "Default" (DF 0x4F01) and its object
// index; the user PIN is verified.
class Mass0Objects : public Mass0Fixture {
protected:
    void SetUp() override {
        Mass0Fixture::SetUp();
        InitCard();
        ASSERT_EQ(0u, mass.CreateApp("Default", kAdminPin, 6, kUserPin, 6, 0xFF));
        OpenApp();
    }
    ~Mass0Objects() override {
        if (app) app->Release();
    }
    // The user PIN is verified, or the security state dropped.
    void OpenApp(bool login = true) {
        if (app) app->Release();
        app = new FakeMass0App(device, &mass);
        app->AddRef();
        if (login) {
            std::string name;
            ASSERT_EQ(0u, mass.SelectDF(0x4F01, name));
            ASSERT_EQ(0u, mass.PINVerify(kUserPin, 1));
        } else {
            ASSERT_EQ(0u, mass.ClearSecureState(0x4F01));
        }
        card.ClearReceived();
    }
    // Disconnects the device and connects a new device object to the same card. The application
    // goes first: a device lets go of its applications when it disconnects.
    void Reconnect(bool login = true) {
        if (app) app->Release();
        app = nullptr;
        Plug(card.firmwareMajor);
        OpenApp(login);
    }
    mass0emu::Df& Df() { return card.dfs[0x4F01]; }
    const mass0emu::Ef* Ef(uint16_t id) {
        auto it = Df().efs.find(id);
        return it == Df().efs.end() ? nullptr : &it->second;
    }
    Bytes IndexRecord(unsigned i) {
        const mass0emu::Ef* index = Ef(0x4E02);
        return index ? Bytes(index->data.begin() + 18 * i, index->data.begin() + 18 * (i + 1)) : Bytes();
    }

    FakeMass0App* app = nullptr;
};

// A Mass1 key on an emulated node with the application "Default" (number 0, DF 0x0100), its
// directory selected and the user PIN verified.
class Mass1Objects : public ::testing::Test {
protected:
    static constexpr const char* kName = "/dev/zqw_sk_ukey6";

    void SetUp() override {
        keys = mass1emu::RegisterKeyHandlers(card);
        seam->AddNode(kName, emu::InquiryMass1("1.02"), node.Handler());
        Connect();
        ASSERT_EQ(0u, device->PerformInitDev("SER16"));
        ASSERT_EQ(0u, DevAuthenticate(*device));  // the key's owner creates applications
        ASSERT_EQ(0u, CApduMgrMass1Device::CreateApp(device, "Default", kAdminPin, 6, kUserPin, 5, 0, 0x5300));
        OpenApp();
    }
    void TearDown() override { Disconnect(); }

    void Connect() {
        device = CUKeyBase::createInstance(kName);
        ASSERT_NE(nullptr, device);
        device->AddRef();
        ASSERT_EQ(0u, device->Connect());
        ASSERT_EQ(0u, device->lock(kLockWaitForever));
    }
    void Disconnect() {
        if (app) app->Release();
        app = nullptr;
        if (device) {
            device->unlock();
            device->Release();
        }
        device = nullptr;
    }
    void OpenApp(bool login = true) {
        if (app) app->Release();
        app = new FakeMass1App(device, 0);
        app->AddRef();
        ASSERT_EQ(0u, CApduMgrMass1App().SelectDF(device, 0x0100));
        if (login) ASSERT_EQ(0u, CApduMgrMass1PIN().VerifyPIN(device, 1, kUserPin, 8));
        card.received.clear();
    }
    // A new connection; without `login` the key as plugged in afresh, nobody logged in.
    void Reconnect(bool login = true) {
        Disconnect();
        if (!login) card.ResetSession();
        Connect();
        OpenApp(login);
    }
    mass1emu::File* Dir() { return card.mf()->Child(0x0100); }
    mass1emu::File* FileOf(uint16_t fid) { return Dir() ? Dir()->Child(fid) : nullptr; }
    // The data of a record file (2-byte big-endian length, then the data).
    Bytes RecordOf(uint16_t fid) {
        mass1emu::File* f = FileOf(fid);
        if (!f || f->data.size() < 2) return Bytes();
        size_t n = static_cast<size_t>(f->data[0] << 8 | f->data[1]);
        return Bytes(f->data.begin() + 2, f->data.begin() + 2 + static_cast<long>(n));
    }
    mass1emu::File* ObjectIndexFile() { return Dir() ? Dir()->ChildBySfi(4) : nullptr; }
    Bytes ObjectIndex() {
        mass1emu::File* f = ObjectIndexFile();
        return f ? f->data : Bytes();
    }

    emu::ScopedEmuSeam seam;
    mass1emu::Mass1Card card;
    std::shared_ptr<mass1emu::Mass1KeyState> keys;
    mass1emu::Mass1CardNode node{card};
    CUKeyBase* device = nullptr;
    FakeMass1App* app = nullptr;
};

}  // namespace objtest

#include "tokenh_lib/mass0/StorageMass0.h"
#include "tokenh_lib/mass1/StorageMass1.h"

namespace objtest {

// The storage record of a stored Mass1 object as the product gives it, with the value steps of
// certificates when `withValue`.
inline CPkcsStorage* Mass1Storage(CPkcsBase* o, PropertyMass1* p, bool withValue) {
    CPkcsStorage* s = MakeStorageMass1(o, p);
    if (withValue) AddRecordValueStepsMass1(s, o, p);
    return s;
}

}  // namespace objtest
