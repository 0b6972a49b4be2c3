/*
 * Fake application strategies that log each call into a shared FakeRecord and answer with values a
 * test sets, for a CApplicationBase. FakeApplication builds one fake of each strategy in its
 * constructor and hands them to the base's setters; FakeAppFactory builds FakeApplications tied to
 * a device. Every fake holds only a reference to the record, so the record must outlive them all.
 * Without a device, lock and unlock only count depth in the record, which lets Call tell whether
 * each strategy call ran under the lock.
 */
#pragma once
// An application object whose strategies record what reaches them and answer as a test says,
// for the application manager and the exports above it.
#include <functional>
#include <string>
#include <vector>

#include "include/skf.h"
#include "tokenh_lib/app/ApplicationBase.h"
#include "tokenh_lib/device/FactoryUKey.h"
#include "util/ErrorCodes.h"

namespace skftest {

// What the strategies were given, one entry per call ("VerifyPIN 1 123456").
struct FakeRecord {
    std::vector<std::string> calls;
    // Set while the application lock is held (by the fake's lock and unlock).
    int lockDepth = 0;
    // Starts true and is cleared by the first Call made while lockDepth is zero or below; Call
    // never sets it back, so a test reads it after all its calls.
    bool lockHeldInCall = true;
    void Call(const std::string& what) {
        if (lockDepth <= 0) lockHeldInCall = false;
        calls.push_back(what);
    }
};

class FakePin : public IBehavorAppPIN {
public:
    explicit FakePin(FakeRecord& r) : m_r(r) {}
    uint32_t ChangePIN(unsigned type, const char* oldPIN, const char* newPIN, unsigned* retryCount) override {
        m_r.Call("ChangePIN " + std::to_string(type) + " " + oldPIN + " " + newPIN);
        *retryCount = 7;
        return result;
    }
    uint32_t ClearSecureState() override {
        m_r.Call("ClearSecureState");
        return result;
    }
    uint32_t GetPINInfo(unsigned type, unsigned* maxRetryCount, unsigned* remainRetryCount, char* defaultPin) override {
        m_r.Call("GetPINInfo " + std::to_string(type));
        *maxRetryCount = 10;
        *remainRetryCount = 4;
        *defaultPin = 1;
        return result;
    }
    uint32_t UnblockPIN(const char* adminPIN, const char* newUserPIN, unsigned* retryCount) override {
        m_r.Call(std::string("UnblockPIN ") + adminPIN + " " + newUserPIN);
        *retryCount = 7;
        return result;
    }
    uint32_t VerifyPIN(unsigned type, const char* PIN, unsigned* retryCount) override {
        // The hook runs before the call is recorded, so anything it records or locks comes first.
        if (onVerify) onVerify();
        m_r.Call("VerifyPIN " + std::to_string(type) + " " + PIN);
        *retryCount = 3;
        return result;
    }

    uint32_t result = SAR_OK;
    std::function<void()> onVerify;

private:
    FakeRecord& m_r;
};

class FakeFiles : public IBehavorAppFile {
public:
    explicit FakeFiles(FakeRecord& r) : m_r(r) {}
    uint32_t FileEnum(char* names, unsigned* size) override {
        // Only the size passed in and whether a buffer came are recorded; neither `names` nor
        // `*size` is written back.
        m_r.Call("FileEnum " + std::to_string(*size) + (names ? " buffer" : " null"));
        return result;
    }
    uint32_t FileCreate(const char* name, unsigned size, unsigned readRights, unsigned writeRights) override {
        m_r.Call("FileCreate " + std::string(name) + " " + std::to_string(size) + " " + std::to_string(readRights) +
                 " " + std::to_string(writeRights));
        return result;
    }
    uint32_t FileDelete(const char* name) override {
        m_r.Call("FileDelete " + std::string(name));
        return result;
    }
    uint32_t FileGetInfo(const char* name, Struct_FILEATTRIBUTE* info) override {
        m_r.Call("FileGetInfo " + std::string(name));
        // Only FileSize is filled; the rest of `info` stays as the caller left it.
        info->FileSize = 99;
        return result;
    }
    uint32_t FileRead(const char* name, unsigned offset, unsigned size, unsigned char* out, unsigned* outLen) override {
        m_r.Call("FileRead " + std::string(name) + " " + std::to_string(offset) + " " + std::to_string(size) + " " +
                 std::to_string(*outLen) + (out ? " buffer" : " null"));
        return result;
    }
    uint32_t FileWrite(const char* name, unsigned offset, unsigned char* data, unsigned len) override {
        m_r.Call("FileWrite " + std::string(name) + " " + std::to_string(offset) + " " +
                 std::string(reinterpret_cast<char*>(data), len));
        return result;
    }

    uint32_t result = SAR_OK;

private:
    FakeRecord& m_r;
};

class FakeAppBehaviour : public IBehavorApp {
public:
    explicit FakeAppBehaviour(FakeRecord& r) : m_r(r) {}
    uint32_t GetDeviceRight() const override {
        // Records although the method is const, since m_r is a reference.
        m_r.Call("GetDeviceRight");
        return right;
    }
    uint32_t ContainerCreate(const char* name) override {
        m_r.Call("ContainerCreate " + std::string(name));
        return createResult;
    }
    uint32_t ContainerDelete(const char* name) override {
        m_r.Call("ContainerDelete " + std::string(name));
        return deleteResult;
    }
    // Neither recorded nor configurable: always SAR_NOTSUPPORTYETERR.
    uint32_t ContainerEnum(char*, unsigned*) override { return SAR_NOTSUPPORTYETERR; }
    uint32_t ContainerOpen(const char* name, void**) override {
        m_r.Call("ContainerOpen " + std::string(name));
        return openResult;
    }

    uint32_t right = 2;
    // The container results default to a failure, so a test sets each one it wants to succeed.
    uint32_t createResult = SAR_NOTSUPPORTYETERR, deleteResult = SAR_NOTSUPPORTYETERR,
             openResult = SAR_NOTSUPPORTYETERR;

private:
    FakeRecord& m_r;
};

// A heap object with fake strategies; the record outlives it. Made by a test, it has one
// reference (the test's) and a lock of its own that only counts; made by an application factory
// for `device`, it has none yet and the application's own lock.
class FakeApplication : public CApplicationBase {
public:
    explicit FakeApplication(FakeRecord& r, bool* destroyed = nullptr, CUKeyBase* device = nullptr)
        : m_r(r), m_destroyed(destroyed), m_device(device) {
        pin = new FakePin(r);
        files = new FakeFiles(r);
        behaviour = new FakeAppBehaviour(r);
        SetBehavorPIN(pin);
        SetBehavorFile(files);
        SetBehavorApp(behaviour);
        // Made by a test: the constructor takes the test's reference itself and counts it as a
        // caller's.
        if (!device) {
            AddRef();
            CountCallerReference();
        }
    }
    ~FakeApplication() override {
        // Lets a test see when the last reference released the object.
        if (m_destroyed) *m_destroyed = true;
    }
    CUKeyBase* GetUKey() const override { return m_device; }
    uint32_t LoadAppInfo() override {
        // Pushes into calls directly, bypassing Call, so it never clears lockHeldInCall.
        m_r.calls.push_back(std::string("LoadAppInfo ") + GetAppName());
        return loadResult;
    }
    uint32_t lock(unsigned long count) override {
        if (m_device) return CApplicationBase::lock(count);
        // A failing lockResult leaves the depth unchanged, so a later Call counts as unlocked.
        if (lockResult != SAR_OK) return lockResult;
        ++m_r.lockDepth;
        return SAR_OK;
    }
    uint32_t unlock() override {
        if (m_device) return CApplicationBase::unlock();
        // No check against zero: an unlock without a lock drives the depth negative, and Call then
        // treats every call as unlocked until it rises above zero again.
        --m_r.lockDepth;
        return SAR_OK;
    }
    HAPPLICATION Handle() const { return reinterpret_cast<HAPPLICATION>(GetSafeHandle()); }

    FakePin* pin;
    FakeFiles* files;
    FakeAppBehaviour* behaviour;
    uint32_t lockResult = SAR_OK;
    uint32_t loadResult = SAR_OK;

private:
    FakeRecord& m_r;
    bool* m_destroyed;
    CUKeyBase* m_device;
};

// The application factory of a scripted device: fake applications whose opening gives
// `loadResult`, counted as they are built.
class FakeAppFactory : public FactoryUKeyBase {
public:
    FakeAppFactory(FakeRecord& r, CUKeyBase* device) : m_r(r), m_device(device) {}
    CApplicationBase* CreateApp() override {
        // Counts every CreateApp call, whether or not the manager keeps the application.
        ++built;
        auto* app = new FakeApplication(m_r, nullptr, m_device);
        // Copied when each application is built, so changing the factory's loadResult later leaves
        // applications already built as they were.
        app->loadResult = loadResult;
        return app;
    }
    int built = 0;
    uint32_t loadResult = SAR_OK;

private:
    FakeRecord& m_r;
    CUKeyBase* m_device;
};

}  // namespace skftest
