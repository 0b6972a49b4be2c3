#pragma once
// Emulated Mass0 and Mass1 keys reached through their device names, as the device manager
// reaches them: the family selection wires the device, its application factory builds the
// applications.
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emu/EmuInquiry.h"
#include "emu/EmuSeam.h"
#include "emu/mass0/Mass0Card.h"
#include "emu/mass1/Mass1CardKeys.h"
#include "emu/mass1/Mass1CardNode.h"
#include "emu/mass2/Mass2Card.h"
#include "emu/mass2/Mass2CardCrypto.h"
#include "emu/mass2/Mass2CardNode.h"
#include "linux/Pkcs_UserMutex.h"
#include "tests/tokenh_lib/mass1/Mass1TestSupport.h"
#include "tokenh_lib/app/ApplicationBase.h"
#include "tokenh_lib/device/FileAttribute.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "util/ErrorCodes.h"
#include "util/Settings.h"

namespace apptest {

using Bytes = std::vector<unsigned char>;

constexpr char kAdminPin[] = "admin123";
constexpr char kUserPin[] = "user1234";

// The names of a name list.
inline std::vector<std::string> Names(const std::vector<char>& list) {
    std::vector<std::string> out;
    for (size_t i = 0; i < list.size() && list[i];) {
        std::string name(&list[i]);
        out.push_back(name);
        i += name.size() + 1;
    }
    return out;
}

// Lists through a strategy's name-list operation (size query, then the list).
template <class F>
std::vector<std::string> List(F enumerate, uint32_t* rc = nullptr) {
    unsigned size = 0;
    uint32_t r = enumerate(nullptr, &size);
    std::vector<char> buf(size ? size : 1);
    if (r == SAR_OK) r = enumerate(buf.data(), &size);
    if (rc) *rc = r;
    return r == SAR_OK ? Names(buf) : std::vector<std::string>();
}

// Holds an application reference and releases it.
struct AppRef {
    AppRef() = default;
    explicit AppRef(CApplicationBase* a) : app(a) {}
    ~AppRef() { reset(); }
    AppRef(const AppRef&) = delete;
    AppRef& operator=(const AppRef&) = delete;
    void reset(CApplicationBase* a = nullptr) {
        if (app) app->Release();
        app = a;
    }
    CApplicationBase* operator->() const { return app; }
    CApplicationBase* get() const { return app; }
    CApplicationBase* app = nullptr;
};

// Each operation as the managers run it: under the application's lock.
template <class F>
uint32_t Locked(CApplicationBase* app, F f) {
    CObjectLockGuard lock(app);
    return lock.result() ? lock.result() : f();
}
inline uint32_t Verify(CApplicationBase* app, unsigned type, const char* pin, unsigned* tries = nullptr) {
    unsigned ignored = 0;
    return Locked(app, [&] { return app->PerformVerifyPIN(type, pin, tries ? tries : &ignored); });
}
inline uint32_t Write(CApplicationBase* app, const char* file, unsigned offset, const std::string& data) {
    Bytes d(data.begin(), data.end());
    return Locked(app, [&] { return app->PerformFileWrite(file, offset, d.data(), static_cast<unsigned>(d.size())); });
}
inline uint32_t Read(CApplicationBase* app, const char* file, unsigned offset, unsigned size, std::string& out) {
    std::vector<unsigned char> buf(size + 1);
    unsigned n = size + 1;
    const uint32_t rc = Locked(app, [&] { return app->PerformFileRead(file, offset, size, buf.data(), &n); });
    out.assign(buf.begin(), buf.begin() + (rc == SAR_OK ? n : 0));
    return rc;
}
inline std::vector<std::string> Files(CApplicationBase* app, uint32_t* rc = nullptr) {
    return List([&](char* b, unsigned* s) { return Locked(app, [&] { return app->PerformFileEnum(b, s); }); }, rc);
}
inline std::vector<std::string> Containers(CApplicationBase* app, uint32_t* rc = nullptr) {
    return List([&](char* b, unsigned* s) { return Locked(app, [&] { return app->PerformContainerEnum(b, s); }); }, rc);
}
inline uint32_t OpenContainer(CApplicationBase* app, const char* container, uintptr_t* handle) {
    void* h = nullptr;
    const uint32_t rc = Locked(app, [&] { return app->PerformContainerOpen(container, &h); });
    *handle = reinterpret_cast<uintptr_t>(h);
    return rc;
}

// An emulated key of one family on a node whose name selects that family; the name carries the
// process id, so that test processes running side by side never share a named lock.
class KeyFixture : public ::testing::Test {
protected:
    explicit KeyFixture(std::string keyword) : name("/dev/" + keyword + "_app" + std::to_string(getpid())) {}
    void SetUp() override { Pkcs_UserMutex0::SetRetryIntervalForTest(2000); }
    ~KeyFixture() override {
        Disconnect();
        Pkcs_UserMutex0::SetRetryIntervalForTest(1000000);
        CSettings::Reset();
    }

    void Connect() {
        uint32_t rc = 1;
        device = CUKeyBase::getOrConnect(name.c_str(), &rc);
        ASSERT_EQ(rc, 0u);
        ASSERT_NE(device, nullptr);
    }
    // Releases every application this fixture opened and the device.
    void Disconnect() {
        for (auto& a : apps) a->reset();
        apps.clear();
        if (device) device->Release();
        device = nullptr;
    }
    // Opens an application as the device manager does; the fixture holds the reference.
    CApplicationBase* Open(const char* appName, uint32_t* result = nullptr) {
        uint32_t rc = 1;
        CApplicationBase* app = CApplicationBase::OpenApplication(device, appName, &rc);
        if (result) *result = rc;
        if (app) apps.push_back(std::make_unique<AppRef>(app));
        return app;
    }
    // The device and every application go; a new device object of the same name connects.
    void Reconnect() {
        Disconnect();
        Connect();
    }

    emu::ScopedEmuSeam seam;
    const std::string name;
    CUKeyBase* device = nullptr;
    std::vector<std::unique_ptr<AppRef>> apps;
};

// A Mass0 USB key, initialised, with the application "APP1" (administrator PIN 10 tries, user
// PIN 6 tries).
class Mass0Key : public KeyFixture {
protected:
    Mass0Key() : KeyFixture("zqw_shuikong") {}
    // The library's objects go while the card still answers: closing an application ends its
    // log-in on the key.
    ~Mass0Key() override { Disconnect(); }
    void SetUp() override {
        KeyFixture::SetUp();
        seam->AddNode(name, emu::InquiryMass0(), card.Handler());
        Connect();
        ASSERT_EQ(device->PerformInitDev(nullptr), 0u);
        ASSERT_EQ(device->PerformCreateApp("APP1", kAdminPin, 10, kUserPin, 6, 0xFF), 0u);
    }
    // The application DF of directory entry 0 and one of its EFs.
    mass0emu::Df& AppDf(uint16_t df = 0x4F02) { return card.dfs[df]; }
    const mass0emu::Ef* AppEf(uint16_t id, uint16_t df = 0x4F02) {
        auto it = AppDf(df).efs.find(id);
        return it == AppDf(df).efs.end() ? nullptr : &it->second;
    }

    mass0emu::Mass0Card card{2, "4412345678AB"};
};

// A Mass1 key, initialised, with the application "APP1" (administrator PIN 6 tries, user PIN 5).
class Mass1Key : public KeyFixture {
protected:
    Mass1Key() : KeyFixture("zqw_sk_ukey") {}
    ~Mass1Key() override { Disconnect(); }
    void SetUp() override {
        KeyFixture::SetUp();
        keys = mass1emu::RegisterKeyHandlers(card);
        seam->AddNode(name, emu::InquiryMass1("1.02"), node.Handler());
        Connect();
        ASSERT_EQ(device->PerformInitDev("SER16"), 0u);
        // The key's owner authenticates before creating applications.
        ASSERT_EQ(DevAuthenticate(*device), 0u);
        ASSERT_EQ(device->PerformCreateApp("APP1", kAdminPin, 6, kUserPin, 5, 0xFF), 0u);
    }

    mass1emu::Mass1Card card;
    std::shared_ptr<mass1emu::Mass1KeyState> keys;
    mass1emu::Mass1CardNode node{card};
};

// A Mass2 key with the application "APP1" (administrator PIN 6 tries, user PIN 5); the card's
// largest command data length is `largest` bytes.
class Mass2Key : public KeyFixture {
protected:
    explicit Mass2Key(uint16_t largest = 0x0800) : KeyFixture("telvar") { card.maxDataLength = largest; }
    ~Mass2Key() override { Disconnect(); }
    void SetUp() override {
        KeyFixture::SetUp();
        seam->AddNode(name, emu::InquiryMass2(), node.Handler());
        Connect();
        // The key's owner authenticates (a card random enciphered under the device key).
        Bytes random, value;
        ASSERT_EQ(device->PerformGenRandom(8, random), 0u);
        Bytes block(16, 0);
        std::copy(random.begin(), random.end(), block.begin());
        ASSERT_TRUE(mass2emu::Sm4Ecb(card.devAuthKey, block, true, value));
        ASSERT_EQ(device->PerformDevAuth(value.data(), 16), 0u);
        ASSERT_EQ(device->PerformCreateApp("APP1", kAdminPin, 6, kUserPin, 5, 0xFF), 0u);
    }

    mass2emu::Mass2Card card;
    mass2emu::Mass2CardNode node{card};
};

}  // namespace apptest
