// The device exports on an emulated Mass1 key and on scripted device objects.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SkfTestSupport.h"
#include "emu/mass0/Mass0Card.h"
#include "log_capture.h"
#include "test_hex.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/skf/MgrDevice.h"
#include "util/ErrorCodes.h"
#include "util/TextException.h"

using skftest::Mass1Key;
using skftest::ScriptedKey;

namespace {

// The process id in the name keeps test processes that run at the same time on different device
// names, and so on different named locks, since the lock name is made from the device name.
std::string UniqueName(const char* tag) { return std::string("/dev/sgSkf_") + tag + "_" + std::to_string(getpid()); }

// Forks a child that builds the device's named lock and tries it once with argument 0; the child's
// exit status carries the answer. A separate process is needed because the lock is re-entrant for
// the thread that holds it, so a check from this process would not show whether it is held.
bool OtherProcessCanLock(const std::string& deviceName) {
    pid_t pid = fork();
    if (pid == 0) {
        Pkcs_UserMutex0 lock(CUKeyBase::MakeLockName(deviceName.c_str()).c_str());
        // _exit rather than exit, so the forked child does not run the parent's atexit handlers or
        // the test framework's static destructors.
        _exit(lock.Lock(0) == 0 ? 0 : 1);
    }
    int status = 0;
    // A child that did not exit normally, a crash for example, counts as unable to lock.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(Mass1Key, ConnectByNameInAnyLetterCaseGivesOneObjectContactedOnce) {
    DEVHANDLE first = Connect();
    ASSERT_NE(nullptr, first);
    // The number of commands the first connect sent; the second connect must add none to it.
    const size_t contacted = seam->Commands(kName).size();
    DEVHANDLE second = nullptr;
    // The same name in capitals must map to the already connected object and give the same handle.
    ASSERT_EQ(0u, SKF_ConnectDev("/DEV/ZQW_SK_UKEY7", &second));
    EXPECT_EQ(first, second);
    EXPECT_EQ(contacted, seam->Commands(kName).size()) << "a connected device is not contacted again";

    // Two handles, two references: the object lives until the second disconnect.
    EXPECT_EQ(0u, SKF_DisConnectDev(first));
    // getInstance hands back a reference of its own, so it is released at once. Otherwise the
    // count would not fall to zero at the second disconnect, and the check at 571 would fail.
    CUKeyBase* alive = CUKeyBase::getInstance(kName);
    ASSERT_NE(nullptr, alive);
    alive->Release();
    EXPECT_EQ(0u, SKF_DisConnectDev(second));
    EXPECT_EQ(nullptr, CUKeyBase::getInstance(kName));
    // The object was freed by the second disconnect, so its handle no longer resolves.
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_DisConnectDev(second)) << "closing once more finds nothing";
}

TEST_F(Mass1Key, ThreadsConnectingOneNameAtOnceShareOneObject) {
    constexpr int kThreads = 8;
    std::vector<DEVHANDLE> got(kThreads, nullptr);
    // Each result starts at 1, so a thread that never stored its result shows as a failure.
    std::vector<ULONG> rcs(kThreads, 1);
    // RunAtOnce starts all eight connects together, so they race to create the one object for the
    // name.
    skftest::RunAtOnce(kThreads, [&](int i) { rcs[i] = SKF_ConnectDev(kName, &got[i]); });
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(0u, rcs[i]);
        EXPECT_EQ(got[0], got[i]);
    }
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(0u, SKF_DisConnectDev(got[i]));
    // Eight connects and eight disconnects: no reference is left over from the race.
    EXPECT_EQ(nullptr, CUKeyBase::getInstance(kName)) << "every reference was the callers'";
}

TEST_F(Mass1Key, ConnectFailuresLeaveNoObject) {
    // The handle is preset so that a refusal that wrote to it would show at 593.
    DEVHANDLE h = reinterpret_cast<DEVHANDLE>(0x77);
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_ConnectDev("no family here", &h));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_ConnectDev(nullptr, &h));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_ConnectDev(kName, nullptr));
    EXPECT_EQ(reinterpret_cast<DEVHANDLE>(0x77), h);
    // A name of the family with no node, and a node that is no key: the log line tells them apart.
    testlog::LogCapture log;
    // ukey9 has no node at all, while ukey8 has a node whose open fails with EACCES. Both fail
    // with the same code; only the missing node gets the "there is no node" tail in its log line.
    EXPECT_EQ(SAR_FAIL, SKF_ConnectDev("/dev/zqw_sk_ukey9", &h));
    EXPECT_EQ(nullptr, CUKeyBase::getInstance("/dev/zqw_sk_ukey9"));
    seam->AddNode("/dev/zqw_sk_ukey8", emu::InquiryMass1("1.02"), nullptr);
    seam->InjectFault("/dev/zqw_sk_ukey8", {emu::Fault::Kind::OpenFails, EACCES});
    EXPECT_EQ(SAR_FAIL, SKF_ConnectDev("/dev/zqw_sk_ukey8", &h));
    EXPECT_EQ(1u, log.Count("Connect /dev/zqw_sk_ukey9 failed, ret = 0xa000001: there is no node /dev/zqw_sk_ukey9"));
    EXPECT_EQ(1u, log.Count("Connect /dev/zqw_sk_ukey8 failed, ret = 0xa000001"));
    EXPECT_EQ(0u, log.Count("there is no node /dev/zqw_sk_ukey8"));
}

TEST_F(Mass1Key, DisconnectRefusesWhatIsNotADevice) {
    bool destroyed = false;
    ScriptedKey* key = ScriptedKey::Connected(UniqueName("other"), &destroyed);
    // An object with a safe handle that is not a device: disconnecting it must be refused without
    // touching the scripted key.
    CCriticalSectionObject notADevice;
    notADevice.AddRef();
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_DisConnectDev(reinterpret_cast<DEVHANDLE>(notADevice.GetSafeHandle())));
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_DisConnectDev(nullptr));
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(0u, SKF_DisConnectDev(key->Handle()));
    EXPECT_TRUE(destroyed);
}

TEST_F(Mass1Key, InitialisedKeyDescribesItself) {
    DEVHANDLE h = Connect();
    ASSERT_EQ(0u, SKF_InitDev_SN_Label(h, "SER42", "Office key"));
    DEVINFO info;
    // Filled with 0xEE so that a field GetDevInfo leaves unwritten, or a string it leaves without
    // a NUL, shows in the checks.
    std::memset(&info, 0xEE, sizeof(info));
    ASSERT_EQ(0u, SKF_GetDevInfo(h, &info));
    EXPECT_STREQ("Office key", info.Label);
    EXPECT_STREQ("SER42", info.SerialNumber);
    EXPECT_EQ(2, info.FirmwareVersion.minor);
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_GetDevInfo(h, nullptr));
    ASSERT_EQ(0u, SKF_SetLabel(h, "Second"));
    ASSERT_EQ(0u, SKF_GetDevInfo(h, &info));
    EXPECT_STREQ("Second", info.Label);
    EXPECT_EQ(0u, SKF_DisConnectDev(h));

    // A new connection reads the serial number from the key.
    h = Connect();
    // One byte more than the field width, for the terminating NUL.
    char serial[SKF_SERIAL_NUMBER_MAX + 1];
    ASSERT_EQ(0u, SKF_GetDevSerailNumber(h, serial));
    EXPECT_STREQ("SER42", serial);
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_GetDevSerailNumber(h, nullptr));
    EXPECT_EQ(0u, SKF_DisConnectDev(h));
    // The handle died with the disconnect at 639.
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_GetDevSerailNumber(h, serial));
}

// Every family wired to device names, through the exports: connect, initialise, describe,
// draw random numbers, disconnect.
TEST(SkfFamilies, ConnectInitialiseAndDescribe) {
    // The serial column differs by family. The Mass1 key reports what initialisation wrote, while
    // the Mass0 card keeps the number it was built with (4401234567) whatever serial the
    // initialisation sent.
    struct Row {
        const char* name;
        const char* serial;  // what the key reports after initialisation
    } rows[] = {{"/dev/zqw_sk_ukey2", "SER42"}, {"/dev/zqw_shuikong3", "4401234567"}};
    for (const Row& r : rows) {
        // Each row gets a fresh seam with both nodes added, so every family is tested from an
        // empty state and only the row's name is connected.
        emu::ScopedEmuSeam seam;
        mass1emu::Mass1Card mass1;
        mass1emu::Mass1CardNode mass1Node{mass1};
        mass0emu::Mass0Card mass0(2, "4401234567");
        seam->AddNode("/dev/zqw_sk_ukey2", emu::InquiryMass1("1.02"), mass1Node.Handler());
        seam->AddNode("/dev/zqw_shuikong3", emu::InquiryMass0(), mass0.Handler());

        DEVHANDLE h = nullptr;
        ASSERT_EQ(0u, SKF_ConnectDev(r.name, &h)) << r.name;
        ASSERT_EQ(0u, SKF_InitDev_SN_Label(h, "SER42", "Office key")) << r.name;
        ASSERT_EQ(0u, SKF_DisConnectDev(h)) << r.name;
        // A new connection reads what the key now holds.
        ASSERT_EQ(0u, SKF_ConnectDev(r.name, &h)) << r.name;
        DEVINFO info;
        std::memset(&info, 0, sizeof(info));
        ASSERT_EQ(0u, SKF_GetDevInfo(h, &info)) << r.name;
        // The field is read up to its first NUL, bounded by the field width, so a label that fills
        // the field is still compared safely.
        EXPECT_EQ("Office key", std::string(info.Label, strnlen(info.Label, sizeof(info.Label)))) << r.name;
        EXPECT_EQ(r.serial, std::string(info.SerialNumber, strnlen(info.SerialNumber, sizeof(info.SerialNumber))))
            << r.name;
        BYTE random[24];
        EXPECT_EQ(0u, SKF_GenRandom(h, random, sizeof(random))) << r.name;
        EXPECT_EQ(0u, SKF_DisConnectDev(h)) << r.name;
        // Two connects and two disconnects leave no object behind for the name.
        EXPECT_EQ(nullptr, CUKeyBase::getInstance(r.name)) << r.name;
    }
}

TEST(SkfFamilies, KeyInformationOfAMass0TaxDiskByName) {
    emu::ScopedEmuSeam seam;
    mass0emu::Mass0Card card(2, "4401234567");
    const char kName[] = "/dev/usb_shuikong4";
    seam->AddNode(kName, emu::InquiryMass0(), card.Handler());
    DEVHANDLE held = nullptr;
    ASSERT_EQ(0u, SKF_ConnectDev(kName, &held));
    // Initialises by name while another handle on the same device is held.
    EXPECT_EQ(0u, SKF_InitKeyInfoByPath(kName, "KI0123456789ABCDEF", "", nullptr, 0, "90817263", "39517264"));
    ULONG size = 0;
    ASSERT_EQ(0u, CMgrDevice::EnumApp(held, nullptr, &size)) << "the holder's handle still works";
    std::vector<char> names(size);
    ASSERT_EQ(0u, CMgrDevice::EnumApp(held, names.data(), &size));
    // The list is NUL-separated with a final extra NUL: 4 bytes for SM2, 8 each for RSA2048,
    // RSA1024 and Default, plus the closing NUL, which makes 29.
    EXPECT_EQ(std::string("SM2\0RSA2048\0RSA1024\0Default\0\0", 29), std::string(names.data(), size));
    // Refused PINs stop the rebuild with the key's answer.
    EXPECT_EQ(SAR_PIN_INCORRECT, SKF_InitKeyInfo(held, "KI0123456789ABCDEF", "", nullptr, 0, "00000000", "39517264"));
    EXPECT_EQ(0u, SKF_DisConnectDev(held));
}

TEST(SkfDevice, SerialNumberCopyStopsAtTheFieldWidth) {
    ScriptedKey* key = ScriptedKey::Connected(UniqueName("serial"));
    // Forty characters, more than the serial number field holds.
    key->serial = std::string(40, 'S');
    char out[48];
    std::memset(out, 0x7E, sizeof(out));
    ASSERT_EQ(0u, SKF_GetDevSerailNumber(key->Handle(), out));
    // std::string(out) stops at the NUL written at index SKF_SERIAL_NUMBER_MAX, so exactly that
    // many S's were copied.
    EXPECT_EQ(std::string(SKF_SERIAL_NUMBER_MAX, 'S'), std::string(out));
    // The check starts one byte after the terminator; every byte beyond it must keep its 0x7E
    // fill.
    for (size_t i = SKF_SERIAL_NUMBER_MAX + 1; i < sizeof(out); ++i) EXPECT_EQ(0x7E, out[i]) << i;
    key->Release();
}

TEST_F(Mass1Key, TransmitGivesTheWholeReplyWithTheSizeRules) {
    DEVHANDLE h = Connect();
    // An ISO 7816 GET CHALLENGE asking for 8 bytes; the reply is 8 data bytes plus the 2-byte
    // status word, which makes 10.
    const BYTE challenge[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    ULONG length = 0;
    // A null output is a size query: it reports 10 and sends the answer nowhere.
    ASSERT_EQ(0u, SKF_Transmit(h, challenge, sizeof(challenge), nullptr, &length));
    EXPECT_EQ(10u, length);
    BYTE small[9];
    length = sizeof(small);
    // A buffer of 9 is refused, but the needed 10 is still reported.
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, SKF_Transmit(h, challenge, sizeof(challenge), small, &length));
    EXPECT_EQ(10u, length);
    BYTE answer[64];
    length = sizeof(answer);
    ASSERT_EQ(0u, SKF_Transmit(h, challenge, sizeof(challenge), answer, &length));
    ASSERT_EQ(10u, length);
    // The status word 90 00 sits in the last two bytes of the whole reply.
    EXPECT_EQ(0x90, answer[8]);
    EXPECT_EQ(0x00, answer[9]);
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_Transmit(h, challenge, sizeof(challenge), answer, nullptr));
    EXPECT_EQ(0u, SKF_DisConnectDev(h));
}

TEST(SkfDevice, GenRandomWritesExactlyWhatWasAsked) {
    struct Case {
        int extra;  // bytes the key gives beyond (or short of) the count
        ULONG rc;
    } cases[] = {{0, 0}, {8, 0}, {-3, SAR_GENRANDERR}};
    for (const Case& c : cases) {
        ScriptedKey* key = ScriptedKey::Connected(UniqueName("random"));
        key->behaviour->genRandom = [&](int n, std::vector<unsigned char>& out) {
            out.insert(out.end(), static_cast<size_t>(n + c.extra), 0x5A);
            return 0u;
        };
        BYTE buffer[32];
        std::memset(buffer, 0x11, sizeof(buffer));
        EXPECT_EQ(c.rc, SKF_GenRandom(key->Handle(), buffer, 16)) << c.extra;
        for (size_t i = 16; i < sizeof(buffer); ++i) ASSERT_EQ(0x11, buffer[i]) << c.extra << " at " << i;
        // The last requested byte holds key data, so the copy was not short by one.
        if (c.rc == 0) EXPECT_EQ(0x5A, buffer[15]);
        key->Release();
    }
}

TEST_F(Mass1Key, GenRandomFromTheKey) {
    DEVHANDLE h = Connect();
    std::vector<BYTE> a(40), b(40);
    ASSERT_EQ(0u, SKF_GenRandom(h, a.data(), 40));
    ASSERT_EQ(0u, SKF_GenRandom(h, b.data(), 40));
    // Two 40-byte draws being equal would mean the key repeated itself.
    EXPECT_NE(a, b);
    // A null buffer with a non-zero count is refused.
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_GenRandom(h, nullptr, 8));
    EXPECT_EQ(0u, SKF_DisConnectDev(h));
}

// What an operation throws becomes a code, and the device lock is released on the way out.
TEST(SkfDevice, ThrownFailuresBecomeCodesAndReleaseTheLock) {
    struct Case {
        // Each case throws a different kind of thing. A CTextException, bad_alloc, another
        // std::exception and a bare int map to the codes beside them.
        std::function<void()> raise;
        ULONG rc;
    } cases[] = {
        {[] { throw CTextException("not implement"); }, SAR_NOTSUPPORTYETERR},
        {[] { throw std::bad_alloc(); }, SAR_MEMORYERR},
        {[] { throw std::runtime_error("anything"); }, SAR_FAIL},
        {[] { throw 42; }, SAR_FAIL},
    };
    for (const Case& c : cases) {
        const std::string name = UniqueName("throw");
        ScriptedKey* key = ScriptedKey::Connected(name);
        // The return type is written out because the body's plain 0 would otherwise make the
        // lambda return int.
        key->behaviour->genRandom = [&](int, std::vector<unsigned char>&) -> uint32_t {
            c.raise();
            return 0;
        };
        BYTE buffer[8];
        EXPECT_EQ(c.rc, SKF_GenRandom(key->Handle(), buffer, sizeof(buffer)));
        // Whatever was thrown, another process can now take the device's named lock, so the exit
        // path released it.
        EXPECT_TRUE(OtherProcessCanLock(name));
        key->Release();
    }
}

// A handle closed by another thread while an operation runs on it is freed only when that
// operation ends.
TEST(SkfDevice, HandleClosedDuringAnOperationOutlivesIt) {
    bool destroyed = false;
    ScriptedKey* key = ScriptedKey::Connected(UniqueName("close"), &destroyed);
    DEVHANDLE h = key->Handle();
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, release = false;
    // The operation signals that it is inside, then blocks until the main thread lets it go. The
    // disconnect at 807 therefore lands while it is still running.
    key->behaviour->genRandom = [&](int n, std::vector<unsigned char>& out) {
        std::unique_lock<std::mutex> lock(m);
        inside = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        out.assign(static_cast<size_t>(n), 1);
        return 0u;
    };
    ULONG rc = 1;
    std::thread worker([&] {
        BYTE buffer[4];
        rc = SKF_GenRandom(h, buffer, sizeof(buffer));
    });
    {
        std::unique_lock<std::mutex> lock(m);
        // Waits until the worker really is inside genRandom before closing the handle.
        cv.wait(lock, [&] { return inside; });
    }
    // The close succeeds at once, but the object must survive until the operation's own reference
    // goes.
    EXPECT_EQ(0u, SKF_DisConnectDev(h));
    EXPECT_FALSE(destroyed) << "the running operation holds its own reference";
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    worker.join();
    EXPECT_EQ(0u, rc);
    EXPECT_TRUE(destroyed);
    // The handle check comes before the argument checks: a null buffer with count 0 still gives
    // the handle error.
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_GenRandom(h, nullptr, 0));
}

TEST(SkfDevice, LockDevHoldsTheDeviceAcrossCallsAndProcesses) {
    // Shortens the named lock's retry interval for this test; the default-looking value is put
    // back at the end.
    Pkcs_UserMutex0::SetRetryIntervalForTest(5000);
    const std::string name = UniqueName("lockdev");
    ScriptedKey* key = ScriptedKey::Connected(name);
    ASSERT_EQ(0u, SKF_LockDev(key->Handle(), 0));
    ASSERT_EQ(0u, SKF_LockDev(key->Handle(), 0)) << "re-entrant for the holding thread";
    // Held by this process, the named lock cannot be taken by another one.
    EXPECT_FALSE(OtherProcessCanLock(name));
    ULONG other = 1;
    // The unlock runs on a separate thread and is joined at once. It reports success but does not
    // release this thread's hold.
    std::thread([&] { other = SKF_UnlockDev(key->Handle()); }).join();
    EXPECT_EQ(0u, other) << "an unlock by another thread changes nothing";
    EXPECT_FALSE(OtherProcessCanLock(name));
    // The lock was taken twice, so the first unlock from the holding thread still leaves it held.
    EXPECT_EQ(0u, SKF_UnlockDev(key->Handle()));
    EXPECT_FALSE(OtherProcessCanLock(name)) << "held twice, released once";
    EXPECT_EQ(0u, SKF_UnlockDev(key->Handle()));
    EXPECT_TRUE(OtherProcessCanLock(name));
    // A null handle is refused for both lock and unlock.
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_LockDev(nullptr, 0));
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_UnlockDev(nullptr));
    key->Release();
    Pkcs_UserMutex0::SetRetryIntervalForTest(1000000);
}

TEST(SkfDevice, LockDevGivesUpAfterItsRetries) {
    Pkcs_UserMutex0::SetRetryIntervalForTest(5000);
    const std::string name = UniqueName("busy");
    ScriptedKey* key = ScriptedKey::Connected(name);
    int ready[2];
    int go[2];
    // Two pipes: ready tells the parent that the child holds the lock, and go lets the child
    // finish.
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(go));
    pid_t pid = fork();
    if (pid == 0) {
        Pkcs_UserMutex0 lock(CUKeyBase::MakeLockName(name.c_str()).c_str());
        char c = lock.Lock(0) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(go[0], &c, 1);
        _exit(0);
    }
    char c = 0;
    // Blocks until the child has answered, so the timeout below is not caused by the child being
    // late.
    ASSERT_EQ(1, read(ready[0], &c, 1));
    ASSERT_EQ('y', c);
    // With the lock held elsewhere, a lock with argument 2 gives up with ERR_NAMED_LOCK_TIMEOUT
    // instead of waiting forever.
    EXPECT_EQ(ERR_NAMED_LOCK_TIMEOUT, SKF_LockDev(key->Handle(), 2));
    (void)!write(go[1], &c, 1);
    // Waiting for the child's exit, which ends its hold, before the lock is tried again.
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(0u, SKF_LockDev(key->Handle(), 2));
    EXPECT_EQ(0u, SKF_UnlockDev(key->Handle()));
    key->Release();
    for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
    Pkcs_UserMutex0::SetRetryIntervalForTest(1000000);
}

TEST_F(Mass1Key, SymmEcbDispatchesByAlgorithm) {
    DEVHANDLE h = Connect();
    // GB/T 32907 example: key and plaintext 0123456789ABCDEFFEDCBA9876543210.
    const auto key = testhex::FromHex("0123456789ABCDEFFEDCBA9876543210");
    BYTE out[16], back[16];
    // Cleared so that any command sent by the SM4 calls would show.
    card.received.clear();
    ASSERT_EQ(0u, SKF_SymmECB(h, SKF_ECB_SM4, TRUE, key.data(), 16, 16, key.data(), out));
    // The expected ciphertext for the standard's example.
    EXPECT_EQ("681EDF34D206965E86B3E94F536E4246", testhex::ToUpperHex(std::vector<uint8_t>(out, out + 16)));
    ASSERT_EQ(0u, SKF_SM4_Decrypt_ECB(h, key.data(), out, back));
    EXPECT_EQ(0, std::memcmp(back, key.data(), 16));
    EXPECT_TRUE(card.received.empty()) << "SM4 runs on the host";

    // An algorithm value the dispatch does not know is refused with the key-type error.
    EXPECT_EQ(SAR_KEYINFOTYPEERR, SKF_SymmECB(h, 0x800, TRUE, key.data(), 16, 16, key.data(), out));
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_SymmECB(nullptr, SKF_ECB_SM4, TRUE, key.data(), 16, 16, key.data(), out));
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_SM4_Encrypt_ECB(nullptr, key.data(), key.data(), out));
    // SM1 goes to the key.
    SKF_SymmECB(h, SKF_ECB_SM1, TRUE, key.data(), 16, 16, key.data(), out);
    EXPECT_FALSE(card.received.empty());
    EXPECT_EQ(0u, SKF_DisConnectDev(h));
}

TEST_F(Mass1Key, EnumDevReportsTheConfiguredNameOrTheBus) {
    seam->AddNode("/dev/sg3", emu::InquiryMass1());
    seam->AddNode("/dev/sg4", emu::InquiryMemoryStick());
    // The configured name is reported as it is: 8 characters, its NUL and the list's closing NUL
    // make 10.
    ASSERT_EQ(0u, SKF_ConfigDev("/dev/sg9"));  // 8 characters, whether or not the node exists
    struct Case {
        bool buffer;
        ULONG size;
        ULONG rc;
        ULONG sizeAfter;
    } cases[] = {{false, 0, 0, 10}, {true, 9, SAR_BUFFER_TOO_SMALL, 10}, {true, 10, 0, 10}};
    for (const Case& c : cases) {
        char list[16];
        // Filled with 'x' so that any unwritten part of the list shows.
        std::memset(list, 'x', sizeof(list));
        ULONG size = c.size;
        EXPECT_EQ(c.rc, SKF_EnumDev(TRUE, c.buffer ? list : nullptr, &size)) << c.size;
        EXPECT_EQ(c.sizeAfter, size);
        if (c.buffer && c.rc == 0) EXPECT_EQ(std::string("/dev/sg9\0\0", 10), std::string(list, 10));
    }
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_EnumDev(TRUE, nullptr, nullptr));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_ConfigDev(nullptr));

    // An empty configuration falls back to the bus. Of the two bus nodes, only the one answering
    // as a Mass1 key is listed, not the memory stick.
    ASSERT_EQ(0u, SKF_ConfigDev(""));
    ULONG size = 0;
    ASSERT_EQ(0u, SKF_EnumDev(FALSE, nullptr, &size));
    std::vector<char> list(size);
    ASSERT_EQ(0u, SKF_EnumDev(FALSE, list.data(), &size));
    EXPECT_EQ(std::string("/dev/sg3\0\0", 10), std::string(list.data(), size));
}

TEST_F(Mass1Key, GetDevStateCountsOnlyAMass2Identification) {
    seam->AddNode("/dev/sg2", emu::InquiryMass2());
    // Preset to 7, so each result shows that the state was written.
    ULONG state = 7;
    EXPECT_EQ(0u, SKF_GetDevState("/dev/sg2", &state));
    EXPECT_EQ(1u, state);
    // A Mass1 key and a name with no node both give 0 with success; only the Mass2 identification
    // counts as 1.
    EXPECT_EQ(0u, SKF_GetDevState(kName, &state));
    EXPECT_EQ(0u, state);
    EXPECT_EQ(0u, SKF_GetDevState("/dev/sg_absent", &state));
    EXPECT_EQ(0u, state);
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_GetDevState(nullptr, &state));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_GetDevState("/dev/sg2", nullptr));
}

TEST_F(Mass1Key, InitialisationByNameKeepsAnotherUsersConnection) {
    // A name outside every family is refused.
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_InitDev_SN_Label_ByPath("no family", "SN", "L"));
    DEVHANDLE held = Connect();
    ASSERT_EQ(0u, SKF_InitDev_SN_Label_ByPath(kName, "SN77", "By path"));
    DEVINFO info;
    // The by-name initialisation reached the same key, and the held handle sees the new label and
    // serial.
    ASSERT_EQ(0u, SKF_GetDevInfo(held, &info)) << "the holder's handle still works";
    EXPECT_STREQ("By path", info.Label);
    EXPECT_STREQ("SN77", info.SerialNumber);
    EXPECT_EQ(0u, SKF_DisConnectDev(held));
    // After the holder disconnects nothing remains, so the by-name call kept no reference of its
    // own.
    EXPECT_EQ(nullptr, CUKeyBase::getInstance(kName));
}

TEST_F(Mass1Key, InitKeyInfoRefusesEveryFamilyButTheMass0TaxDisk) {
    DEVHANDLE h = Connect();
    card.received.clear();
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_InitKeyInfo(h, "KI0123456789ABCDEF", "", nullptr, 0, "90817263", "39517264"));
    EXPECT_EQ(SAR_INVALIDPARAMERR,
              SKF_InitKeyInfoByPath(kName, "KI0123456789ABCDEF", "", nullptr, 0, "90817263", "39517264"));
    // Both forms are refused before any command reaches the Mass1 key.
    EXPECT_TRUE(card.received.empty()) << "the key is not touched";
    EXPECT_EQ(0u, SKF_DisConnectDev(h));
}

TEST_F(Mass1Key, GoBootReadsTheStatusWordAndDisconnects) {
    struct Case {
        const char* what;
        std::function<void(mass1emu::Mass1Card&)> arrange;
        ULONG rc;
    } cases[] = {
        {"accepted", [](mass1emu::Mass1Card&) {}, 0},
        {"refused",
         [](mass1emu::Mass1Card& c) {
             c.AddFault({0x00, mass1emu::Fault::ForceSw, 0x6D00});
         },
         0x6D00},
        {"no status word",
         [](mass1emu::Mass1Card& c) {
             c.AddFault({0x00, mass1emu::Fault::ShortAnswer});
         },
         SAR_FAIL},
    };
    for (const Case& c : cases) {
        // Faults and boot mode are reset for each case, so one case cannot leak into the next.
        card.ClearFaults();
        card.bootMode = false;
        c.arrange(card);
        EXPECT_EQ(c.rc, SKF_GoBoot(kName)) << c.what;
        // Boot mode is entered only when the status word was accepted.
        EXPECT_EQ(c.rc == 0, card.bootMode) << c.what;
        // In every case, success or failure, the call leaves no connected object for the name.
        EXPECT_EQ(nullptr, CUKeyBase::getInstance(kName)) << c.what;
    }
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_GoBoot("no family"));
}

// The status word is read from the answer's end only when the length the transport reports lies
// within the answer buffer; a longer one is a failed exchange, not two bytes read past it.
TEST(SkfDevice, GoBootFailsWhenTheReportedAnswerRunsPastItsBuffer) {
    // The answer room the boot exchange is given; the test builds its answers against this size.
    constexpr size_t kBootAnswerRoom = 1024;
    testdev::Bytes filled(kBootAnswerRoom, 0);
    // The in-range last two bytes read 90 00. A reader that took the status word from inside the
    // buffer would succeed, so the SAR_FAIL expected below comes from the length check alone.
    filled[kBootAnswerRoom - 2] = 0x90;
    struct Case {
        const char* what;
        unsigned int pastRoom;
        ULONG rc;
    } cases[] = {{"the status word only", 0, 0}, {"two bytes past the buffer", 2, SAR_FAIL}};
    for (const Case& c : cases) {
        ScriptedKey* key = ScriptedKey::Connected(UniqueName("boot"));
        if (c.pastRoom)
            key->transport->AnswerClaimingMore(filled, c.pastRoom);
        else
            key->transport->Answer(testdev::Hex("9000"));
        // GoBoot sends through the SKF_Transmit export given to it.
        EXPECT_EQ(c.rc, CMgrDevice::GoBoot(key->Handle(), &SKF_Transmit)) << c.what;
        // Exactly one command is sent whatever the answer, and its first five bytes are the fixed
        // header.
        ASSERT_EQ(1u, key->transport->sent.size()) << c.what;
        EXPECT_EQ(testdev::Hex("0000000108"),
                  testdev::Bytes(key->transport->sent[0].begin(), key->transport->sent[0].begin() + 5))
            << c.what;
        key->Release();
    }
}

// SKF_CloseHandle ends the handles it is for (a session key here), once; a device, which has a
// close of its own, it leaves as it is; a handle never opened is an invalid handle, as for every
// other close.
TEST(SkfDevice, CloseHandleClosesOnlyItsKindsOfHandle) {
    bool destroyed = false;
    ScriptedKey* key = ScriptedKey::Connected(UniqueName("closehandle"), &destroyed);
    // A value never handed out as a handle.
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_CloseHandle(reinterpret_cast<HANDLE>(0x7FFFFFF0)));
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_CloseHandle(nullptr));
    // A device handle is not closed by this call; the device stays alive and needs its own
    // disconnect.
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_CloseHandle(key->Handle()));
    EXPECT_FALSE(destroyed);
    const unsigned char bytes[16] = {1, 2, 3};
    HANDLE session = nullptr;
    // A session key made without a device, whose handle is then looked up directly.
    ASSERT_EQ(SAR_OK, SKF_SetSymmKey(nullptr, bytes, SGD_SM4_ECB, &session));
    EXPECT_NE(nullptr, CBaseObject::FindInstanceByHandle(reinterpret_cast<uintptr_t>(session)));
    EXPECT_EQ(0u, SKF_CloseHandle(session));
    // The close removed the object from the handle table.
    EXPECT_EQ(nullptr, CBaseObject::FindInstanceByHandle(reinterpret_cast<uintptr_t>(session)));
    // The device refused at 1018 is still intact, and its own close now frees it.
    EXPECT_EQ(SAR_OK, SKF_DisConnectDev(key->Handle()));
    EXPECT_TRUE(destroyed);
}

}  // namespace
