/*
 * Tests how device objects are found, counted, locked, connected and used to transmit, using the
 * fixture's TestDevice, whose connect steps return set codes and whose transport plays back a
 * script. A constructed device can be found by name or by safe handle, and each lookup adds a
 * reference. Once its last reference is gone, lookup no longer finds it. Connect runs its steps in
 * a fixed order and leaves the cross-process named lock free. The lock is re-entrant for the
 * owning thread and is checked from a forked child process. getOrConnect gives one connected
 * object per name, even when threads race.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "device_fixture.h"
#include "linux/Pkcs_UserMutex.h"
#include "tokenh_lib/app/ApplicationBase.h"
#include "tokenh_lib/device/FactoryUKey.h"
#include "tokenh_lib/device/FamilySelection.h"

using testdev::Bytes;
using testdev::Hex;
using testdev::TestDevice;

namespace {

// The pid keeps names and lock files apart between concurrent test processes; tag "find" under pid
// 4242 gives "/dev/sgTest_find_4242".
std::string UniqueName(const char* tag) { return std::string("/dev/sgTest_") + tag + "_" + std::to_string(getpid()); }

std::string LockFile(const std::string& deviceName) {
    // The lock file the named mutex uses for a device name, so tests can compare or stat it.
    return Pkcs_UserMutex0::PathOf(CUKeyBase::MakeLockName(deviceName.c_str()).c_str());
}

// Whether another process can take the device's named lock right now.
bool OtherProcessCanLock(const std::string& deviceName) {
    // The child tries the lock with a zero wait and reports only through its exit status, 0 for
    // taken; the parent blocks until it ends.
    pid_t pid = fork();
    if (pid == 0) {
        Pkcs_UserMutex0 lock(CUKeyBase::MakeLockName(deviceName.c_str()).c_str());
        _exit(lock.Lock(0) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that did not exit normally counts as unable to lock, not as success.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class DeviceObject : public ::testing::Test {
protected:
    // Shortens the mutex retry interval so lock attempts in these tests return quickly; TearDown
    // puts back 1000000.
    void SetUp() override { Pkcs_UserMutex0::SetRetryIntervalForTest(5000); }
    void TearDown() override { Pkcs_UserMutex0::SetRetryIntervalForTest(1000000); }
};

// An application that counts its own destruction.
class CountingApp : public CApplicationBase {
public:
    // The device pointer is not reference-counted here, and the counter belongs to the test, so it
    // must outlive the app.
    CountingApp(CUKeyBase* device, int* destroyed) : m_device(device), m_destroyed(destroyed) {}
    ~CountingApp() override { ++*m_destroyed; }
    CUKeyBase* GetUKey() const override { return m_device; }

private:
    CUKeyBase* m_device;
    int* m_destroyed;
};

// The prefix is followed by the lower-cased name with '/' and '\' each turned into '$', so names
// differing only in case share one lock.
TEST(DeviceLockName, BuiltFromTheLowerCasedName) {
    EXPECT_EQ(CUKeyBase::MakeLockName("/dev/sg2"), "Vortan_$dev$sg2");
    EXPECT_EQ(CUKeyBase::MakeLockName("/DEV/SG2"), "Vortan_$dev$sg2");
    EXPECT_EQ(CUKeyBase::MakeLockName("C:\\keys\\a.pfx"), "Vortan_c:$keys$a.pfx");
    EXPECT_EQ(CUKeyBase::MakeLockName("ZQW_SK_UKey1"), "Vortan_zqw_sk_ukey1");
}

TEST(FamilySelection, KeywordsAreTestedInTheirFixedOrder) {
    size_t count = 0;
    const FamilyRow* rows = FamilyTable(&count);
    const char* kOrder[] = {".PFX",         "TELVAR",       "SPCIE",       "SLOT",
                            "ZQW_SHUIKONG", "USB_SHUIKONG", "ZQW_SK_UKEY", "/DEV/SG"};
    ASSERT_EQ(count, std::size(kOrder));
    for (size_t i = 0; i < count; ++i) {
        char upper[1024];
        // Keywords are upper-cased before comparing, so the order is checked regardless of how
        // each row stores its case.
        UpperCaseDeviceName(rows[i].keyword, upper);
        EXPECT_STREQ(upper, kOrder[i]);
    }
}

TEST(FamilySelection, UnknownNameGivesNoDevice) {
    // Reset first so the checked code can only come from this call.
    CBaseObject::s_resultCode = 0;
    EXPECT_EQ(CUKeyBase::createInstance("no family here"), nullptr);
    EXPECT_EQ(CBaseObject::getResultCode(), 0x0A000003u);
    EXPECT_EQ(CUKeyBase::createInstance(nullptr), nullptr);
}

TEST_F(DeviceObject, FoundByNameIgnoringCaseWithAReference) {
    std::string name = UniqueName("find");
    TestDevice* device = new TestDevice(name);
    device->AddRef();
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    {
        // getInstance adds a reference, so Release returns 1, which is the test's own. The AddRef
        // gives back the reference that found drops at the end of the block.
        CObjectRef<CUKeyBase> found(CUKeyBase::getInstance(upper.c_str()));
        ASSERT_EQ(found.get(), device);
        EXPECT_EQ(found->Release(), 1);  // the lookup's reference on top of ours
        found->AddRef();
    }
    EXPECT_EQ(LockFile(name), LockFile(upper));
    EXPECT_EQ(CUKeyBase::getInstance((name + "x").c_str()), nullptr);
    {
        // Lookup by safe handle also adds a reference, dropped when byHandle leaves scope.
        CObjectRef<CUKeyBase> byHandle(CUKeyBase::getInstance(reinterpret_cast<void*>(device->GetSafeHandle())));
        EXPECT_EQ(byHandle.get(), device);
    }
    // This drops the last reference, which destroys the device and removes its name from lookup.
    EXPECT_EQ(device->Release(), 0);
    EXPECT_EQ(CUKeyBase::getInstance(name.c_str()), nullptr);
}

TEST_F(DeviceObject, HandleOfAnotherClassIsNoDevice) {
    int destroyed = 0;
    CountingApp* app = new CountingApp(nullptr, &destroyed);
    app->AddRef();
    // A handle of a non-device class takes no reference, so the single Release below destroys the
    // app.
    EXPECT_EQ(CUKeyBase::getInstance(reinterpret_cast<void*>(app->GetSafeHandle())), nullptr);
    app->Release();
    EXPECT_EQ(destroyed, 1);
}

TEST_F(DeviceObject, ConnectRunsTheStepsInOrderAndKeepsTheLabel) {
    std::string name = UniqueName("connect");
    TestDevice* device = new TestDevice(name);
    device->AddRef();
    // The third field is fwMajor, so GetVersion reports 2 after MakeVersion stores this.
    device->versionToSet = UKeyVersion{1, 0, 2, 0};
    ASSERT_EQ(device->Connect(), 0u);
    std::vector<std::string> expected = {"ConnectDevice", "checkdev", "GetProperty", "MakeVersion", "LoadDeviceInfo"};
    EXPECT_EQ(device->calls, expected);
    Bytes label;
    device->GetLabel(label);
    EXPECT_EQ(label, Bytes({'L', 'B'}));
    EXPECT_EQ(device->GetVersion().fwMajor, 2);
    EXPECT_TRUE(device->IsConnected());
    // Connect leaves the lock free.
    EXPECT_TRUE(OtherProcessCanLock(name));
    device->Release();
    struct stat st;
    // Releasing the device leaves the lock file on disk.
    EXPECT_EQ(stat(LockFile(name).c_str(), &st), 0) << "the lock file stays";
}

TEST_F(DeviceObject, FailingConnectStepEndsTheSequenceAndFreesTheLock) {
    std::string name = UniqueName("connectfail");
    TestDevice* device = new TestDevice(name);
    device->AddRef();
    // A failing checkdev stops the sequence, so GetProperty and the later steps never run, and
    // Connect returns that code.
    device->checkdevRc = 0x0A000001;
    EXPECT_EQ(device->Connect(), 0x0A000001u);
    std::vector<std::string> expected = {"ConnectDevice", "checkdev"};
    EXPECT_EQ(device->calls, expected);
    EXPECT_FALSE(device->IsConnected());
    EXPECT_TRUE(OtherProcessCanLock(name));
    // Without a lock record the device lock reports an error, never success.
    EXPECT_EQ(device->lock(0), 4u);
    EXPECT_EQ(device->unlock(), 0xFFFFFFFFu);
    device->Release();
}

TEST_F(DeviceObject, UnreadableLabelStillConnects) {
    TestDevice* device = new TestDevice(UniqueName("nolabel"));
    device->AddRef();
    // A LoadDeviceInfo failure does not fail Connect; the fixture adds the label only on success,
    // so it stays empty.
    device->loadRc = 0x0A000031;
    EXPECT_EQ(device->Connect(), 0u);
    Bytes label;
    device->GetLabel(label);
    EXPECT_TRUE(label.empty());
    device->Release();
}

TEST_F(DeviceObject, UnlockByAThreadThatDoesNotOwnTheLockIsRefused) {
    std::string name = UniqueName("owner");
    TestDevice* device = new TestDevice(name);
    device->AddRef();
    ASSERT_EQ(device->Connect(), 0u);
    ASSERT_EQ(device->lock(0), 0u);
    // The lock counts: another process can lock again only after the owner's second unlock, and an
    // unlock from another thread changes nothing.
    ASSERT_EQ(device->lock(0), 0u);  // re-entrant for the owner
    uint32_t otherResult = 0;
    std::thread([&] { otherResult = device->unlock(); }).join();
    EXPECT_EQ(otherResult, 0xFFFFFFFFu);
    EXPECT_FALSE(OtherProcessCanLock(name));
    EXPECT_EQ(device->unlock(), 0u);
    EXPECT_FALSE(OtherProcessCanLock(name));
    EXPECT_EQ(device->unlock(), 0u);
    EXPECT_TRUE(OtherProcessCanLock(name));
    device->Release();
}

TEST_F(DeviceObject, PerformTransmitSizeQueryAndShortBuffer) {
    TestDevice* device = new TestDevice(UniqueName("transmit"));
    device->AddRef();
    Bytes command = Hex("00 84 00 00 04");
    unsigned int commandLength = 5;
    device->transport->Answer(Hex("01 02 03 04 90 00"));
    unsigned int length = 0;
    // A null answer buffer asks for the size: 6 is the 4 data bytes plus the 2-byte status word.
    EXPECT_EQ(device->PerformTransmit(command.data(), &commandLength, nullptr, &length), 0u);
    EXPECT_EQ(length, 6u);

    device->transport->Answer(Hex("01 02 03 04 90 00"));
    unsigned char small[5];
    length = sizeof(small);
    // A 5-byte buffer for the 6-byte answer gives 0x0A000020 and reports the 6 bytes needed.
    EXPECT_EQ(device->PerformTransmit(command.data(), &commandLength, small, &length), 0x0A000020u);
    EXPECT_EQ(length, 6u);

    device->transport->Answer(Hex("01 02 03 04 90 00"));
    unsigned char buffer[6];
    length = sizeof(buffer);
    // With exact room the whole answer, status word included, is copied, and the command length is
    // left unchanged.
    EXPECT_EQ(device->transmit(command.data(), &commandLength, buffer, &length), 0u);
    EXPECT_EQ(Bytes(buffer, buffer + length), Hex("01 02 03 04 90 00"));
    EXPECT_EQ(commandLength, 5u);

    EXPECT_EQ(device->PerformTransmit(command.data(), &commandLength, buffer, nullptr), 0x0A000006u);
    device->transport->Fail(0xFFFFFFFF);
    length = sizeof(buffer);
    // A failing transport code is passed back as it is.
    EXPECT_EQ(device->PerformTransmit(command.data(), &commandLength, buffer, &length), 0xFFFFFFFFu);
    device->Release();
}

TEST_F(DeviceObject, LastReleaseDisconnectsAndReleasesEachApplicationOnce) {
    std::string name = UniqueName("releaseall");
    TestDevice* device = new TestDevice(name);
    device->AddRef();
    ASSERT_EQ(device->Connect(), 0u);
    TestDevice* other = new TestDevice(UniqueName("releaseall_other"));
    other->AddRef();

    int destroyed = 0;
    CountingApp* onlyDevice = new CountingApp(device, &destroyed);
    onlyDevice->AddRef();
    CountingApp* alsoHeld = new CountingApp(device, &destroyed);
    alsoHeld->AddRef();
    alsoHeld->AddRef();  // a second user
    CountingApp* ofOther = new CountingApp(other, &destroyed);
    ofOther->AddRef();

    // Dropping the device's only reference releases once each app whose GetUKey is this device.
    // onlyDevice dies, alsoHeld survives through its second reference, and ofOther belongs to the
    // other device.
    device->Release();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(alsoHeld->Release(), 0);
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(ofOther->Release(), 0);
    EXPECT_EQ(destroyed, 3);
    other->Release();
}

// A name that no fixed family keyword matches.
std::string FamilyName(const char* tag) { return std::string(tag) + "_" + std::to_string(getpid()); }

// Names containing "fail" get a failing checkdev, so getOrConnect's failure path can be driven by
// name alone.
CUKeyBase* WireTestFamily(const char* name) {
    TestDevice* device = new TestDevice(name);
    if (std::strstr(name, "fail")) device->checkdevRc = 0x0A000001;
    return device;
}

TEST_F(DeviceObject, OneDeviceObjectPerNameEvenWhenThreadsRace) {
    // Adds a family selected by this keyword; the last line of the test removes it again with
    // nullptr.
    SetExtraFamilyForTest("TESTFAMILY", &WireTestFamily);
    std::string name = FamilyName("TestFamily_race");
    CUKeyBase* got[4] = {};
    // Each starts nonzero, so a thread that never stored a result cannot pass as success.
    uint32_t rcs[4] = {1, 1, 1, 1};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] { got[i] = CUKeyBase::getOrConnect(name.c_str(), &rcs[i]); });
    for (auto& t : threads) t.join();
    ASSERT_NE(got[0], nullptr);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i], got[0]);
        EXPECT_EQ(rcs[i], 0u);
    }
    EXPECT_TRUE(got[0]->IsConnected());
    EXPECT_EQ(got[0]->getDevName(), name);
    // Each thread holds one reference to the shared object, so releasing them newest first returns
    // 3, 2, 1, 0.
    for (int i = 3; i >= 0; --i) EXPECT_EQ(got[i]->Release(), i);

    uint32_t rc = 0;
    // The lower-case name still selects TESTFAMILY, and its "fail" makes checkdev return
    // 0x0A000001, which getOrConnect passes back.
    EXPECT_EQ(CUKeyBase::getOrConnect(FamilyName("testfamily_fail").c_str(), &rc), nullptr);
    EXPECT_EQ(rc, 0x0A000001u);
    EXPECT_EQ(CUKeyBase::getInstance(FamilyName("testfamily_fail").c_str()), nullptr)
        << "a failed connect leaves nothing";
    // A name no keyword matches gives the same 0x0A000003 as createInstance.
    EXPECT_EQ(CUKeyBase::getOrConnect("no family", &rc), nullptr);
    EXPECT_EQ(rc, 0x0A000003u);
    SetExtraFamilyForTest(nullptr, nullptr);
}

}  // namespace
