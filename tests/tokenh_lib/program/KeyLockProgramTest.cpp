// The named locks of the keys as programs meet them: a caller waiting for one busy key holds up
// no caller of another key, in its own process or in others; a child forked without exec holds
// none of its parent's locks, and a parent's lock goes when the parent goes; the spellings of one
// PCIe slot are one lock, re-entrant for its holder.
//
// Each test plugs its own Mass2 keys. A "busy" key is held by another process (SKF_LockDev) until the test lets it go
// by making a file in the run's state directory. Where a test must know that a caller waits for the busy key, it looks
// at the key's queue file, which a waiting process holds while it waits (the named locks' own way of waiting in turn).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cryptapi.h"
#include "tokenh_lib/program/SkfProgramSupport.h"

namespace {

constexpr char kUserPin[] = "39517264";  // of the ready keys
constexpr char kIdleContainer[] = "Idle42";

#define CRYPT(fn) (::skfprogram::Export<decltype(&fn)>(#fn))

std::string Flag(const char* name) { return programtest::StateDirectory() + "/" + name; }
bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}
void Touch(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

// Polls `done` every 2 ms for at most `ms`.
template <class Done>
bool Within(int ms, Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        ::usleep(2000);
    }
    return true;
}

// True while some process waits in line for the named lock (holds its queue file).
bool SomeoneWaitsFor(const char* lockName) {
    const std::string path = std::string("/tmp/vortan_flock_") + lockName + ".queue";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (!held) ::flock(fd, LOCK_UN);
    ::close(fd);
    return held;
}

// The holder of the busy key lets go when this file appears: made by the test once its check is
// done, or by this guard after a while (a caller that waited for the busy key then finishes, and
// the test sees that the file was there before the caller finished).
class LetGo {
public:
    explicit LetGo(int afterMs = 20000)
        : m_watchdog([this, afterMs] {
              if (!Within(afterMs, [this] { return m_done.load(); })) Touch(Flag("release"));
          }) {}
    ~LetGo() {
        Now();
        m_watchdog.join();
    }
    void Now() {
        Touch(Flag("release"));
        m_done = true;
    }
    static bool Happened() { return Exists(Flag("release")); }

private:
    std::atomic<bool> m_done{false};
    std::thread m_watchdog;
};

// The two Mass2 keys of a test, plugged ready for use by the test itself. Their names, and with
// them their lock files (under /tmp, shared by every process of the machine), are the test's own:
// no other test, run at the same time, holds or waits for them.
constexpr char kBusyVariable[] = "KEY_LOCK_BUSY";
std::string Busy() {
    const char* name = std::getenv(kBusyVariable);
    return name ? name : "";
}
std::string BusyLock() {
    std::string lock = "Vortan_" + Busy();
    for (char& c : lock) c = c == '/' ? '$' : c;
    return lock;
}
std::string PlugReady(const char* prefix) {
    return programtest::Plug(std::string("mass2+ready:") + prefix + std::to_string(::getpid()));
}
// The busy key for this process and the roles it starts.
void PlugBusyKey() { ::setenv(kBusyVariable, PlugReady("sg_busy").c_str(), 1); }

// A role, and a child it forks, ends within a minute whatever happens: one left waiting for a
// lock (a test that failed and was stopped) would keep the key's lock file, which every process
// of the machine shares, from the runs after it.
void LiveAtMostAMinute() { ::alarm(60); }

// A process holding the busy key's device lock until the test lets it go.
std::unique_ptr<programtest::Process> HoldBusyKey() {
    auto holder = programtest::StartRole("hold_busy_key");
    std::string line;
    if (!holder->ReadLine(line, 30000) || line != "held") programtest::Fail("the busy key was not held: " + line);
    return holder;
}

long ThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

// The crypt_open_busy_key role ended its lookup (the busy key holds no such container).
::testing::AssertionResult FinishedItsLookup(programtest::Process& opener) {
    const programtest::ProcessResult r = opener.Wait();
    const size_t last = r.output.find("rc ");
    if (r.status != 0 || last == std::string::npos || r.output.compare(last, 5, "rc 0\n") == 0)
        return ::testing::AssertionFailure() << "status " << r.status << ": " << r.output;
    return ::testing::AssertionSuccess();
}

// The flocks of the machine (/proc/locks): who holds, and who waits for, which lock file.
struct Flock {
    bool waiting = false;
    long pid = 0;
    unsigned long inode = 0;
};
std::vector<Flock> Flocks() {
    std::vector<Flock> out;
    FILE* f = std::fopen("/proc/locks", "r");
    if (!f) return out;
    char line[256];
    while (std::fgets(line, sizeof(line), f)) {
        char kind[16] = {}, device[64] = {};
        Flock l;
        const char* at = std::strchr(line, ':');
        if (!at) continue;
        ++at;
        l.waiting = std::strstr(at, "->") != nullptr;
        if (l.waiting) at = std::strstr(at, "->") + 2;
        if (std::sscanf(at, "%15s %*s %*s %ld %63s", kind, &l.pid, device) != 3) continue;
        if (std::strcmp(kind, "FLOCK") != 0) continue;
        const char* inode = std::strrchr(device, ':');
        l.inode = inode ? std::strtoul(inode + 1, nullptr, 10) : 0;
        out.push_back(l);
    }
    std::fclose(f);
    return out;
}
unsigned long InodeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned long>(st.st_ino) : 0;
}
// Whether `pid` holds the lock file of `lockName`, or waits for it: first in line, holding the
// lock's queue file (a waiter looks at the lock file again and again), or in the kernel for one of
// the two.
bool Holds(long pid, const std::string& lockName) {
    const unsigned long inode = InodeOf("/tmp/vortan_flock_" + lockName);
    for (const Flock& l : Flocks())
        if (!l.waiting && l.pid == pid && l.inode == inode) return true;
    return false;
}
bool WaitsFor(long pid, const std::string& lockName) {
    const unsigned long file = InodeOf("/tmp/vortan_flock_" + lockName);
    const unsigned long queue = InodeOf("/tmp/vortan_flock_" + lockName + ".queue");
    for (const Flock& l : Flocks()) {
        if (l.pid != pid) continue;
        if (l.waiting ? l.inode == file || l.inode == queue : l.inode == queue) return true;
    }
    return false;
}

}  // namespace

TOKEN_PROGRAM_ROLE(hold_busy_key) {
    LiveAtMostAMinute();
    DEVHANDLE dev = nullptr;
    if (SKF(SKF_ConnectDev)(Busy().c_str(), &dev) != 0) return 2;
    if (SKF(SKF_LockDev)(dev, 0) != 0) return 3;
    std::printf("held\n");
    std::fflush(stdout);
    if (!Within(50000, [] { return Exists(Flag("release")); })) return 4;
    SKF(SKF_UnlockDev)(dev);
    SKF(SKF_DisConnectDev)(dev);
    return 0;
}

// Connecting one key while another thread of the process waits to connect a busy key: the idle
// key connects at once.
TEST(KeyLockProgram, ConnectingAKeyDoesNotWaitForAnotherBusyKey) {
    PlugBusyKey();
    const std::string idle = PlugReady("sg_idle");
    auto holder = HoldBusyKey();
    std::atomic<ULONG> busyRc{~0u};
    std::thread waiter([&] {
        DEVHANDLE dev = nullptr;
        busyRc = SKF(SKF_ConnectDev)(Busy().c_str(), &dev);
        if (busyRc == 0) SKF(SKF_DisConnectDev)(dev);
    });
    {
        LetGo letGo;
        ASSERT_TRUE(Within(20000, [] { return SomeoneWaitsFor(BusyLock().c_str()); }));
        DEVHANDLE dev = nullptr;
        EXPECT_EQ(0u, SKF(SKF_ConnectDev)(idle.c_str(), &dev));
        EXPECT_FALSE(LetGo::Happened()) << "connecting the idle key waited for the busy key";
        SKF(SKF_DisConnectDev)(dev);
    }
    waiter.join();
    EXPECT_EQ(0u, busyRc.load());
    EXPECT_EQ(0, holder->Wait().status);
}

TOKEN_PROGRAM_ROLE(crypt_open_busy_key) {
    LiveAtMostAMinute();
    std::printf("pid %ld\n", static_cast<long>(::getpid()));
    std::fflush(stdout);
    void* ctx = nullptr;
    const int rc = CRYPT(Crypt_OpenDevice)(&ctx, (Busy() + "/Nowhere").c_str(), "", 2050, 0);
    std::printf("rc %d\n", rc);
    if (rc == 0) CRYPT(Crypt_CloseDevice)(ctx);
    return 0;
}

// The lock that the PKCS#11 and Crypt interfaces of every process share ("vortan_global_cryptoapi")
// is not held by a process that waits for a busy key: another process opens a container of an
// idle key meanwhile.
TEST(KeyLockProgram, TheSharedLockIsNotHeldWhileWaitingForOneKey) {
    PlugBusyKey();
    const std::string idle = PlugReady("sg_idle");
    {
        // A container on the idle key for the Crypt interface to open.
        DEVHANDLE dev = nullptr;
        ASSERT_EQ(0u, SKF(SKF_ConnectDev)(idle.c_str(), &dev));
        HAPPLICATION app = nullptr;
        ASSERT_EQ(0u, SKF(SKF_OpenApplication)(dev, "Default", &app));
        ULONG tries = 0;
        ASSERT_EQ(0u, SKF(SKF_VerifyPIN)(app, USER_TYPE, kUserPin, &tries));
        HCONTAINER con = nullptr;
        ASSERT_EQ(0u, SKF(SKF_CreateContainer)(app, kIdleContainer, &con));
        SKF(SKF_CloseContainer)(con);
        SKF(SKF_CloseApplication)(app);
        SKF(SKF_DisConnectDev)(dev);
    }
    auto holder = HoldBusyKey();
    auto opener = programtest::StartRole("crypt_open_busy_key");
    {
        LetGo letGo;
        ASSERT_TRUE(Within(20000, [] { return SomeoneWaitsFor(BusyLock().c_str()); }));
        void* ctx = nullptr;
        EXPECT_EQ(0, CRYPT(Crypt_OpenDevice)(&ctx, (idle + "/" + kIdleContainer).c_str(), "", 2050, 0));
        EXPECT_FALSE(LetGo::Happened()) << "the idle key's container waited for the busy key";
        if (ctx) CRYPT(Crypt_CloseDevice)(ctx);
    }
    // The waiting process finished its lookup afterwards (the busy key has no such container).
    EXPECT_TRUE(FinishedItsLookup(*opener));
    EXPECT_EQ(0, holder->Wait().status);
}

// A lock file held by this test itself (no library call), released when the object goes.
class HeldLockFile {
public:
    explicit HeldLockFile(const std::string& lockName)
        : m_fd(::open(("/tmp/vortan_flock_" + lockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        if (m_fd < 0 || ::flock(m_fd, LOCK_EX) != 0) programtest::Fail("cannot hold " + lockName);
    }
    ~HeldLockFile() { Release(); }
    void Release() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// The other half: a process that waited for a key while holding the shared lock, and gets the key
// while someone else has the shared lock, lets the key go again before it waits for the shared
// lock (holding the key meanwhile, it could close a circle with that holder).
TEST(KeyLockProgram, AKeyIsNotHeldWhileWaitingForTheSharedLock) {
    PlugBusyKey();
    std::unique_ptr<programtest::Process> opener;
    {
        HeldLockFile key(BusyLock());
        opener = programtest::StartRole("crypt_open_busy_key");
        std::string line;
        long pid = 0;
        ASSERT_TRUE(opener->ReadLine(line, 30000));
        ASSERT_EQ(1, std::sscanf(line.c_str(), "pid %ld", &pid)) << line;
        ASSERT_TRUE(Within(20000, [&] { return WaitsFor(pid, BusyLock()); }));
        // The shared lock of every process of the machine, held for a moment by this test.
        HeldLockFile shared("vortan_global_cryptoapi");
        key.Release();
        ASSERT_TRUE(Within(20000, [&] { return WaitsFor(pid, "vortan_global_cryptoapi"); }));
        EXPECT_FALSE(Holds(pid, BusyLock())) << "it holds the key while it waits for the shared lock";
    }
    EXPECT_TRUE(FinishedItsLookup(*opener));
}

// A child forked without exec holds none of its parent's locks: it waits for the device lock its
// parent holds, and goes on once the parent lets go. (It connects the key itself: its parent's
// handle names nothing in the child.)
TEST(KeyLockProgram, AForkedChildWaitsForItsParentsDeviceLock) {
    PlugBusyKey();
    DEVHANDLE dev = nullptr;
    ASSERT_EQ(0u, SKF(SKF_ConnectDev)(Busy().c_str(), &dev));
    ASSERT_EQ(0u, SKF(SKF_LockDev)(dev, 0));
    int fds[2];
    ASSERT_EQ(0, ::pipe2(fds, O_CLOEXEC));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        LiveAtMostAMinute();
        ::close(fds[0]);
        DEVHANDLE own = nullptr;
        BYTE random[8];
        ULONG rc = SKF(SKF_ConnectDev)(Busy().c_str(), &own);
        if (rc == 0) rc = SKF(SKF_GenRandom)(own, random, sizeof(random));
        (void)!::write(fds[1], &rc, sizeof(rc));
        ::_exit(0);
    }
    ::close(fds[1]);
    auto childDone = [&](int ms) {
        pollfd p{fds[0], POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    };
    bool finishedFirst = false;
    const bool waits = Within(20000, [&] {
        finishedFirst = childDone(0);
        return finishedFirst || SomeoneWaitsFor(BusyLock().c_str());
    });
    EXPECT_FALSE(finishedFirst) << "the child ran a command while its parent held the lock";
    EXPECT_TRUE(waits);
    EXPECT_EQ(0u, SKF(SKF_UnlockDev)(dev));
    ULONG childRc = ~0u;
    ASSERT_TRUE(childDone(20000));
    ASSERT_EQ(static_cast<ssize_t>(sizeof(childRc)), ::read(fds[0], &childRc, sizeof(childRc)));
    EXPECT_EQ(0u, childRc);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    SKF(SKF_DisConnectDev)(dev);
}

TOKEN_PROGRAM_ROLE(lock_and_fork) {
    LiveAtMostAMinute();
    DEVHANDLE dev = nullptr;
    if (SKF(SKF_ConnectDev)(Busy().c_str(), &dev) != 0) return 2;
    if (SKF(SKF_LockDev)(dev, 0) != 0) return 3;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return 4;
    if (child == 0) {
        LiveAtMostAMinute();
        for (;;) ::pause();  // a child that lives on, doing nothing
    }
    std::printf("child %ld\n", static_cast<long>(child));
    std::fflush(stdout);
    for (;;) ::pause();  // the test kills this process while it holds the lock
}

// A process holding a device lock is killed while its child lives on: the lock goes with it.
TEST(KeyLockProgram, AParentsLockGoesWithTheParent) {
    PlugBusyKey();
    // Connected first: connecting takes the device lock, waiting without limit.
    DEVHANDLE dev = nullptr;
    ASSERT_EQ(0u, SKF(SKF_ConnectDev)(Busy().c_str(), &dev));
    pid_t child = 0;
    {
        auto holder = programtest::StartRole("lock_and_fork");
        std::string line;
        ASSERT_TRUE(holder->ReadLine(line, 30000));
        ASSERT_EQ(1, std::sscanf(line.c_str(), "child %d", &child)) << line;
    }  // killed, and waited for
    struct KillChild {
        pid_t pid;
        ~KillChild() { ::kill(pid, SIGKILL); }
    } killChild{child};
    ASSERT_EQ(0, ::kill(child, 0)) << "the child lives on";
    // Two retries: taken at once when the lock went with its holder, 4 after three seconds when
    // the child kept it.
    EXPECT_EQ(0u, SKF(SKF_LockDev)(dev, 2));
    SKF(SKF_UnlockDev)(dev);
    SKF(SKF_DisConnectDev)(dev);
}

TOKEN_PROGRAM_ROLE(two_spellings_of_a_slot) {
    LiveAtMostAMinute();
    DEVHANDLE first = nullptr, second = nullptr;
    if (SKF(SKF_ConnectDev)("PCIe_SLOT3", &first) != 0) return 2;
    // The slots' lock files are the machine's: another program may hold this one for a moment.
    std::printf("lock %lx\n", static_cast<unsigned long>(SKF(SKF_LockDev)(first, 30)));
    std::fflush(stdout);
    // The same key under another spelling, from the thread that holds its lock.
    std::printf("connect %lx\n", static_cast<unsigned long>(SKF(SKF_ConnectDev)("slot3", &second)));
    std::fflush(stdout);
    DEVINFO info;
    std::printf("info %lx\n", static_cast<unsigned long>(SKF(SKF_GetDevInfo)(second, &info)));
    std::printf("lock again %lx\n", static_cast<unsigned long>(SKF(SKF_LockDev)(second, 0)));
    SKF(SKF_UnlockDev)(second);
    HAPPLICATION app = nullptr;
    ULONG tries = 0;
    std::printf("open %lx\n", static_cast<unsigned long>(SKF(SKF_OpenApplication)(second, "Default", &app)));
    std::printf("verify %lx\n", static_cast<unsigned long>(SKF(SKF_VerifyPIN)(app, USER_TYPE, kUserPin, &tries)));
    std::fflush(stdout);
    // Another thread, under the second spelling, waits until the holder lets go.
    std::atomic<bool> released{false};
    bool afterRelease = false;
    ULONG threadRc = ~0u;
    std::thread other([&] {
        BYTE random[8];
        threadRc = SKF(SKF_GenRandom)(second, random, sizeof(random));
        afterRelease = released.load();
    });
    ::usleep(20000);
    released = true;
    SKF(SKF_UnlockDev)(first);
    other.join();
    std::printf("other thread %lx %s\n", static_cast<unsigned long>(threadRc),
                afterRelease ? "after the release" : "before the release");
    SKF(SKF_CloseApplication)(app);
    SKF(SKF_DisConnectDev)(second);
    SKF(SKF_DisConnectDev)(first);
    return 0;
}

// "PCIe_SLOT3" and "slot3" are one key: the thread that holds its lock under one spelling works
// on it under the other, and other threads wait for it under either.
TEST(KeyLockProgram, TheSpellingsOfOneSlotAreOneLock) {
    const programtest::ProcessResult r = programtest::RunRole("two_spellings_of_a_slot", {}, 30000);
    EXPECT_EQ(0, r.status) << r.output;
    EXPECT_EQ("lock 0\nconnect 0\ninfo 0\nlock again 0\nopen 0\nverify 0\nother thread 0 after the release\n",
              r.output);
}
