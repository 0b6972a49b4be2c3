// The family-neutral application: its lock name, a lock that cannot be taken, opening through a
// device's factory (one shared object per device and name), and the references it holds.
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "linux/Pkcs_UserMutex.h"
#include "tests/tokenh_lib/device_fixture.h"
#include "tokenh_lib/app/ApplicationBase.h"
#include "tokenh_lib/device/FactoryUKey.h"

namespace {

// An application whose loading and OnOpen give chosen results and are counted.
class TestApp : public CApplicationBase {
public:
    explicit TestApp(CUKeyBase* device) : m_device(device) {}
    // The device pointer is only stored and returned; TestApp never calls AddRef or Release on it,
    // so the fixture's reference keeps the device alive.
    CUKeyBase* GetUKey() const override { return m_device; }
    uint32_t LoadAppInfo() override { return loadRc; }
    // OnOpen counts each call, so a test can tell that it runs at every open, including one that
    // returns an object that already exists.
    uint32_t OnOpen() override {
        ++opens;
        return onOpenRc;
    }
    uint32_t loadRc = 0, onOpenRc = 0;
    int opens = 0;

private:
    CUKeyBase* m_device;
};

class TestAppFactory : public FactoryUKeyBase {
public:
    explicit TestAppFactory(CUKeyBase* device) : m_device(device) {}
    // Each new app gets the factory's loadRc and onOpenRc as they are at that moment, so a test
    // sets them on the factory before OpenApplication; built counts how many objects were made.
    CApplicationBase* CreateApp() override {
        ++built;
        auto* app = new TestApp(m_device);
        app->loadRc = loadRc;
        app->onOpenRc = onOpenRc;
        return app;
    }
    uint32_t loadRc = 0, onOpenRc = 0;
    int built = 0;

private:
    CUKeyBase* m_device;
};

// An object of no particular kind that counts its destruction.
class Counted : public CBaseObject {
public:
    explicit Counted(int* destroyed) : m_destroyed(destroyed) {}
    // The counter belongs to the test and must outlive every Counted that points at it.
    ~Counted() override { ++*m_destroyed; }

private:
    int* m_destroyed;
};

class ApplicationBase : public ::testing::Test {
protected:
    void SetUp() override {
        // Sets a shorter retry interval for named locks than the 1000000 restored in TearDown.
        Pkcs_UserMutex0::SetRetryIntervalForTest(2000);
        // The pid in the node name keeps lock names apart between test runs, since MakeLockName
        // derives them from the device name.
        device = new testdev::TestDevice("/dev/apptest" + std::to_string(getpid()));
        // The fixture's own reference, given back in TearDown; the last test expects it to be the
        // device's only reference once the app is closed.
        device->AddRef();
        ASSERT_EQ(device->Connect(), 0u);
        factory = new TestAppFactory(device);
        device->SetFactoryUKey(factory);
    }
    void TearDown() override {
        // Every test must have released its applications by now, or they would still hold the
        // device.
        device->Release();
        Pkcs_UserMutex0::SetRetryIntervalForTest(1000000);
    }

    testdev::TestDevice* device = nullptr;
    TestAppFactory* factory = nullptr;
};

TEST(ApplicationLockName, DropsMarksUpperCasesAndReplacesSlashes) {
    struct Row {
        const char* device;
        const char* app;
        const char* lock;
    } rows[] = {
        {"/dev/sg2", "Default", "$DEV$SG2DEFAULT"},
        {"\\\\.\\a#b?{c}&d.e", "x", "ABCDEX"},
        {"/dev/sg3", "a/b\\c.d", "$DEV$SG3A$B$C.D"},  // the application's own marks stay
    };
    // The rows show that marks are dropped from the device part and slashes become '$'. In the
    // application part, '/' and '\' become '$' and '.' stays. For example, "/dev/sg3" with
    // "a/b\c.d" gives "$DEV$SG3A$B$C.D".
    for (const Row& r : rows) EXPECT_EQ(CApplicationBase::MakeLockName(r.device, r.app), r.lock) << r.device;
}

TEST_F(ApplicationBase, OneObjectPerDeviceAndNameUntilEveryOpenerClosed) {
    // rc starts non-zero, so the check below shows that OpenApplication wrote 0.
    uint32_t rc = 1;
    CApplicationBase* first = CApplicationBase::OpenApplication(device, "Default", &rc);
    ASSERT_EQ(rc, 0u);
    ASSERT_NE(first, nullptr);
    // "DEFAULT" differs only in case, yet it returns the same object without building another,
    // though OnOpen runs again.
    CApplicationBase* second = CApplicationBase::OpenApplication(device, "DEFAULT", &rc);
    EXPECT_EQ(second, first);
    EXPECT_EQ(factory->built, 1);
    EXPECT_EQ(static_cast<TestApp*>(first)->opens, 2) << "OnOpen runs at every open";
    EXPECT_EQ(CApplicationBase::FindAppByAppName(device->GetSafeHandle(), "default"), first);
    // The lookup needs both the device's handle and the name; a different handle finds nothing.
    EXPECT_EQ(CApplicationBase::FindAppByAppName(device->GetSafeHandle() + 1, "Default"), nullptr);
    using AppRef = CObjectRef<CApplicationBase>;
    EXPECT_EQ(AppRef::FromHandle(first->GetSafeHandle()).get(), first);
    // FromHandle resolves a handle only to an object of the requested class.
    EXPECT_FALSE(AppRef::FromHandle(device->GetSafeHandle())) << "a handle of another class";
    const uintptr_t handle = first->GetSafeHandle();
    // Release returns the references left: two opens gave two, so the handle still resolves after
    // one release and stops resolving after the second.
    EXPECT_EQ(first->Release(), 1);
    EXPECT_EQ(AppRef::FromHandle(handle).get(), first);
    EXPECT_EQ(second->Release(), 0);
    EXPECT_FALSE(AppRef::FromHandle(handle));
}

TEST_F(ApplicationBase, FailedOpensLeaveNothingBehind) {
    struct Row {
        uint32_t loadRc, onOpenRc;
    } rows[] = {{0x0A00002E, 0}, {0, 0x0A000031}};
    for (const Row& r : rows) {
        factory->loadRc = r.loadRc;
        factory->onOpenRc = r.onOpenRc;
        uint32_t rc = 0;
        EXPECT_EQ(CApplicationBase::OpenApplication(device, "App", &rc), nullptr);
        // rc carries the first failing step's code: with row {0x0A00002E, 0} it is 0x0A00002E, and
        // with {0, 0x0A000031} it is 0x0A000031.
        EXPECT_EQ(rc, r.loadRc ? r.loadRc : r.onOpenRc);
        EXPECT_EQ(CApplicationBase::FindAppByAppName(device->GetSafeHandle(), "App"), nullptr);
    }
    uint32_t rc = 0;
    EXPECT_EQ(CApplicationBase::OpenApplication(nullptr, "App", &rc), nullptr);
    EXPECT_EQ(rc, SAR_INVALIDPARAMERR);
}

TEST_F(ApplicationBase, ALockThatCannotBeTakenIsReportedAndReleasesTheDevice) {
    uint32_t rc = 1;
    CApplicationBase* app = CApplicationBase::OpenApplication(device, "Held", &rc);
    ASSERT_NE(app, nullptr);
    // Another holder of the same named lock (as another process would be).
    Pkcs_UserMutex0 other(CApplicationBase::MakeLockName(device->getDevName(), "Held").c_str());
    ASSERT_EQ(other.Lock(0), 0);
    // The 0xFFFFFFFF from device->unlock below is read as "this thread holds no device lock": the
    // failed application lock did not keep the device's.
    EXPECT_EQ(app->lock(1), ERR_NAMED_LOCK_TIMEOUT);
    EXPECT_EQ(device->unlock(), 0xFFFFFFFFu) << "the device lock was given back";
    other.UnLock();
    EXPECT_EQ(app->lock(1), 0u);
    // Two locks need two unlocks; after both, the device lock is not held either.
    EXPECT_EQ(app->lock(1), 0u) << "re-entrant for its owner";
    app->unlock();
    app->unlock();
    EXPECT_EQ(device->unlock(), 0xFFFFFFFFu);
    app->Release();
}

TEST_F(ApplicationBase, ClosingReleasesExactlyTheHeldReferencesAndThenTheDevice) {
    uint32_t rc = 1;
    CApplicationBase* app = CApplicationBase::OpenApplication(device, "Holder", &rc);
    ASSERT_NE(app, nullptr);
    int destroyed = 0;
    auto* held = new Counted(&destroyed);
    auto* shared = new Counted(&destroyed);
    // The application takes over each new object's first reference.
    app->HoldReference(held);
    app->HoldReference(shared);
    shared->AddRef();  // someone else's
    EXPECT_TRUE(app->HoldsReference(held));
    // The application never held itself, so there is nothing to drop.
    EXPECT_FALSE(app->DropReference(app));

    // The open application holds the device (the fixture holds the other reference).
    auto deviceRefs = [this] {
        // AddRef returns the new count; one is taken off for this lambda's own reference.
        const int64_t n = device->AddRef();
        device->Release();
        return n - 1;
    };
    EXPECT_EQ(deviceRefs(), 2);
    // Closing drops both held references, which frees held; shared survives on the extra
    // reference.
    EXPECT_EQ(app->Release(), 0);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(shared->Release(), 0);
    EXPECT_EQ(destroyed, 2);
    // The closed application gave back its device reference, leaving only the fixture's.
    EXPECT_EQ(deviceRefs(), 1);
}

}  // namespace
