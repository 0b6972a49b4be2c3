#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "emu/EmuInquiry.h"
#include "emu/EmuSeam.h"
#include "linux/Pkcs_UserMutex.h"
#include "linux/SharedLocks.h"
#include "log_capture.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned kIntervalUs = 10000;  // 10 ms in place of one second

std::string UniqueName(const char* tag) { return std::string("test_") + tag + "_" + std::to_string(getpid()); }

long MsSince(Clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// A second process that takes the named lock, signals it, and holds it until Release() (or the
// end of the Holder): the test decides when the lock comes free, whatever the machine's load.
class Holder {
public:
    explicit Holder(const std::string& name, const KeyNode& node = KeyNode()) {
        int held[2], release[2];
        EXPECT_EQ(pipe(held), 0);
        EXPECT_EQ(pipe(release), 0);
        m_pid = fork();
        if (m_pid == 0) {
            close(held[0]);
            close(release[1]);
            Pkcs_UserMutex0 lock(name.c_str(), node);
            if (lock.Lock(0) != 0) _exit(2);
            char c = 1;
            if (write(held[1], &c, 1) != 1) _exit(3);
            // Holds the lock until the parent closes its end; exiting releases it.
            while (read(release[0], &c, 1) < 0 && errno == EINTR) {
            }
            _exit(0);
        }
        close(held[1]);
        close(release[0]);
        m_release = release[1];
        char c = 0;
        EXPECT_EQ(read(held[0], &c, 1), 1);
        close(held[0]);
    }
    ~Holder() { Release(); }

    // Lets the holder go and waits until it has exited, which frees its lock.
    void Release() {
        if (m_release < 0) return;
        close(m_release);
        m_release = -1;
        int status = 0;
        waitpid(m_pid, &status, 0);
    }

private:
    pid_t m_pid;
    int m_release = -1;
};

// A second process that takes the named lock again and again (holding it `holdMicros` each time)
// until Stop(): a holder that lets go and at once asks again. With `tryFirst` it asks as a key's
// lock is asked for, at once when the lock is free, and waits only when it is not.
class Repeater {
public:
    explicit Repeater(const std::string& name, unsigned holdMicros = 200, bool tryFirst = false) {
        int started[2], stop[2];
        EXPECT_EQ(pipe(started), 0);
        EXPECT_EQ(pipe(stop), 0);
        m_pid = fork();
        if (m_pid == 0) {
            close(started[0]);
            close(stop[1]);
            fcntl(stop[0], F_SETFL, O_NONBLOCK);
            Pkcs_UserMutex0 lock(name.c_str());
            char c = 1;
            bool told = false;
            for (;;) {
                if (!(tryFirst && lock.TryLock()) && lock.Lock(kLockWaitForever) != 0) _exit(2);
                if (!told && write(started[1], &c, 1) != 1) _exit(3);
                told = true;
                const auto until = Clock::now() + std::chrono::microseconds(holdMicros);
                while (Clock::now() < until) {
                }
                lock.UnLock();
                if (read(stop[0], &c, 1) == 0) _exit(0);  // the parent closed its end
            }
        }
        close(started[1]);
        close(stop[0]);
        m_stop = stop[1];
        char c = 0;
        EXPECT_EQ(read(started[0], &c, 1), 1);
        close(started[0]);
    }
    ~Repeater() { Stop(); }

    void Stop() {
        if (m_stop < 0) return;
        close(m_stop);
        m_stop = -1;
        int status = 0;
        waitpid(m_pid, &status, 0);
    }

private:
    pid_t m_pid;
    int m_stop = -1;
};

// Whether another process can take the lock right now.
bool OtherProcessCanLock(const std::string& name) {
    pid_t pid = fork();
    if (pid == 0) {
        Pkcs_UserMutex0 lock(name.c_str());
        _exit(lock.Lock(0) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class NamedLock : public ::testing::Test {
protected:
    void SetUp() override { Pkcs_UserMutex0::SetRetryIntervalForTest(kIntervalUs); }
    void TearDown() override { Pkcs_UserMutex0::SetRetryIntervalForTest(1000000); }
};

// A second process that asks for the named lock again and again until it has it, then holds it
// until Release(): it takes the lock as soon as its holder lets go.
class Taker {
public:
    explicit Taker(const std::string& name) {
        int held[2], release[2];
        EXPECT_EQ(pipe(held), 0);
        EXPECT_EQ(pipe(release), 0);
        m_pid = fork();
        if (m_pid == 0) {
            close(held[0]);
            close(release[1]);
            Pkcs_UserMutex0 lock(name.c_str());
            const auto giveUp = Clock::now() + std::chrono::seconds(30);
            while (lock.Lock(0) != 0)
                if (Clock::now() > giveUp) _exit(2);
            char c = 1;
            if (write(held[1], &c, 1) != 1) _exit(3);
            while (read(release[0], &c, 1) < 0 && errno == EINTR) {
            }
            _exit(0);
        }
        close(held[1]);
        close(release[0]);
        m_held = held[0];
        m_release = release[1];
    }
    ~Taker() { Release(); }

    // True once the other process holds the lock.
    bool WaitHeld() {
        char c = 0;
        return read(m_held, &c, 1) == 1;
    }
    void Release() {
        if (m_release < 0) return;
        close(m_release);
        close(m_held);
        m_release = -1;
        int status = 0;
        waitpid(m_pid, &status, 0);
    }

private:
    pid_t m_pid;
    int m_held = -1;
    int m_release = -1;
};

// Another process, of any account, may hold a lock for as long as it likes: no wait outlasts the
// longest wait (here 400 ms in place of 61 s), whatever count it is given.
class NamedLockLongestWait : public NamedLock {
protected:
    void SetUp() override {
        NamedLock::SetUp();
        Pkcs_UserMutex0::SetLongestWaitForTest(kLongest);
    }
    void TearDown() override {
        Pkcs_UserMutex0::SetLongestWaitForTest(kLongestLockWait);
        NamedLock::TearDown();
    }
    static constexpr std::chrono::milliseconds kLongest{400};
};

}  // namespace

TEST_F(NamedLock, WaitsForAnotherProcessWithinItsRetries) {
    std::string name = UniqueName("wait");
    Holder holder(name);
    Pkcs_UserMutex0 lock(name.c_str());
    // The other process lets go after a few intervals, while Lock is retrying.
    std::atomic<bool> released{false};
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::microseconds(5 * kIntervalUs));
        released = true;
        holder.Release();
    });
    // A count with room for a loaded machine, where the other process may let go late.
    EXPECT_EQ(lock.Lock(3000), 0);
    EXPECT_TRUE(released);  // taken only once the other process had let go
    lock.UnLock();
    releaser.join();
}

// The count bounds the wait: count + 1 seconds (here of 10 ms), then 4 and the time-out line,
// whether another process or another thread of this one holds the lock.
TEST_F(NamedLock, GivesUpAfterCountPlusOneSeconds) {
    for (bool otherProcess : {true, false}) {
        SCOPED_TRACE(otherProcess ? "held by another process" : "held by another thread");
        std::string name = UniqueName(otherProcess ? "timeout_process" : "timeout_thread");
        Pkcs_UserMutex0 lock(name.c_str());
        std::unique_ptr<Holder> holder;
        if (otherProcess) {
            holder = std::make_unique<Holder>(name);
        } else {
            ASSERT_EQ(lock.Lock(0), 0);
        }
        auto tryFor = [&](unsigned long count) {
            int rc = -1;
            std::thread([&] { rc = lock.Lock(count); }).join();
            return rc;
        };
        testlog::LogCapture log;
        auto t0 = Clock::now();
        EXPECT_EQ(tryFor(60), 4);
        long ms = MsSince(t0);
        // Bounded: well short of 61 real seconds, with room for a loaded machine.
        EXPECT_GE(ms, 61 * 10 - 5);
        EXPECT_LT(ms, 15000);
        EXPECT_EQ(log.Count("flock LOCK_EX WaitTimeOut and return EINTR"), 1u);

        t0 = Clock::now();
        EXPECT_EQ(tryFor(0), 4);
        ms = MsSince(t0);
        EXPECT_GE(ms, 9);
        EXPECT_LT(ms, 5000);
        EXPECT_EQ(log.Count("flock LOCK_EX WaitTimeOut and return EINTR"), 2u);
        if (!otherProcess) lock.UnLock();
    }
}

// Waiting is measured in "seconds" of ten real seconds here: a waiter that looked again only once
// such a second would take the lock seconds late, while a prompt one takes it well within
// kPromptMs even on a loaded machine.
class NamedLockPrompt : public ::testing::Test {
protected:
    void SetUp() override { Pkcs_UserMutex0::SetRetryIntervalForTest(10000000); }
    void TearDown() override { Pkcs_UserMutex0::SetRetryIntervalForTest(1000000); }
    static constexpr long kPromptMs = 3000;
};

// A thread waiting for another thread of its process takes the lock as soon as it is let go,
// whether it waits without limit or for a count of seconds.
TEST_F(NamedLockPrompt, ThreadTakesTheLockWhenItsHolderLetsGo) {
    for (unsigned long count : {kLockWaitForever, 5UL}) {
        SCOPED_TRACE(count);
        std::string name = UniqueName("prompt_thread");
        Pkcs_UserMutex0 lock(name.c_str());
        ASSERT_EQ(lock.Lock(0), 0);
        std::atomic<long> tookMs{-1};
        const auto t0 = Clock::now();
        std::thread waiter([&] {
            if (lock.Lock(count) == 0) {
                tookMs = MsSince(t0);
                lock.UnLock();
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const long releasedMs = MsSince(t0);
        lock.UnLock();
        waiter.join();
        ASSERT_GE(tookMs.load(), releasedMs);
        EXPECT_LT(tookMs.load() - releasedMs, kPromptMs);
    }
}

// The same for a process waiting for another process.
TEST_F(NamedLockPrompt, ProcessTakesTheLockSoonAfterItIsFreed) {
    for (unsigned long count : {kLockWaitForever, 5UL}) {
        SCOPED_TRACE(count);
        std::string name = UniqueName("prompt_process");
        Holder holder(name);
        Pkcs_UserMutex0 lock(name.c_str());
        std::atomic<long> releasedMs{-1};
        const auto t0 = Clock::now();
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            holder.Release();
            releasedMs = MsSince(t0);
        });
        ASSERT_EQ(lock.Lock(count), 0);
        const long tookMs = MsSince(t0);
        lock.UnLock();
        releaser.join();
        EXPECT_LT(tookMs - releasedMs.load(), kPromptMs);
    }
}

// A thread that lets go of the lock and at once asks again does not keep a waiting thread out.
TEST_F(NamedLockPrompt, ThreadThatTakesTheLockAgainAndAgainLetsAWaiterIn) {
    std::string name = UniqueName("fair_thread");
    CMutexObject* m = new CMutexObject(name.c_str());
    m->AddRef();
    std::atomic<bool> waiterDone{false};
    std::atomic<bool> repeating{false};
    std::thread repeater([&] {
        const auto end = Clock::now() + std::chrono::seconds(30);
        while (!waiterDone && Clock::now() < end) {
            if (m->lock(kLockWaitForever) != 0) return;
            repeating = true;
            const auto until = Clock::now() + std::chrono::microseconds(200);
            while (Clock::now() < until) {
            }
            m->unlock();
        }
    });
    while (!repeating) std::this_thread::yield();
    const auto t0 = Clock::now();
    std::atomic<long> tookMs{-1};
    std::thread waiter([&] {
        if (m->lock(kLockWaitForever) == 0) {
            tookMs = MsSince(t0);
            m->unlock();
        }
        waiterDone = true;
    });
    waiter.join();
    repeater.join();
    EXPECT_GE(tookMs.load(), 0);
    EXPECT_LT(tookMs.load(), kPromptMs);
    m->Release();
}

// A process that lets go of the lock and at once asks again does not keep a waiting process out,
// whether it waits without limit or for a count of seconds.
TEST_F(NamedLockPrompt, ProcessThatTakesTheLockAgainAndAgainLetsAWaiterIn) {
    for (unsigned long count : {kLockWaitForever, 5UL}) {
        SCOPED_TRACE(count);
        std::string name = UniqueName("fair_process");
        Repeater repeater(name);
        Pkcs_UserMutex0 lock(name.c_str());
        const auto t0 = Clock::now();
        const int rc = lock.Lock(count);
        const long tookMs = MsSince(t0);
        if (rc == 0) lock.UnLock();
        repeater.Stop();
        EXPECT_EQ(rc, 0);
        EXPECT_LT(tookMs, kPromptMs);
    }
}

// The same for a process that holds the lock long each time and takes it at once whenever it is
// free (as every key operation asks for its key first): a process already waiting goes first. (The
// lock is free only for moments between two holds, which a waiter looking now and then misses.)
TEST_F(NamedLockPrompt, ProcessTakingTheLockAtOnceWhenFreeLetsAWaiterIn) {
    std::string name = UniqueName("fair_try");
    Repeater repeater(name, 20000, true);
    Pkcs_UserMutex0 lock(name.c_str());
    const auto t0 = Clock::now();
    const int rc = lock.Lock(0);
    const long tookMs = MsSince(t0);
    if (rc == 0) lock.UnLock();
    repeater.Stop();
    EXPECT_EQ(rc, 0);
    EXPECT_LT(tookMs, kPromptMs);
}

// A process waiting in the queue file goes first: neither no-wait take of the lock file (the lock
// itself, and the take-back after letting other processes in) passes it while the lock file is
// free, and each takes the lock once the queue is empty. The waiter is the queue file locked
// through a descriptor of its own (flock conflicts between descriptors as between processes).
TEST_F(NamedLock, NoWaitTakesGoAfterAProcessWaitingInTheQueue) {
    for (const bool takeBack : {false, true}) {
        SCOPED_TRACE(takeBack ? "TryTakeBackFromOtherProcesses" : "TryLock");
        std::string name = UniqueName(takeBack ? "queued_takeback" : "queued_try");
        Pkcs_UserMutex0 lock(name.c_str());
        if (takeBack) {
            ASSERT_EQ(lock.Lock(0), 0);
            lock.LetOtherProcessesIn();
        }
        const auto tryTake = [&] { return takeBack ? lock.TryTakeBackFromOtherProcesses() : lock.TryLock(); };
        const std::string queue = Pkcs_UserMutex0::PathOf(name.c_str()) + ".queue";
        const int waiter = open(queue.c_str(), O_RDWR);
        ASSERT_GE(waiter, 0);
        ASSERT_EQ(flock(waiter, LOCK_EX | LOCK_NB), 0);
        EXPECT_FALSE(tryTake()) << "taken past the waiting process";
        flock(waiter, LOCK_UN);
        close(waiter);
        EXPECT_TRUE(tryTake());
        lock.UnLock();
    }
}

TEST_F(NamedLock, OwnerReentersAndOnlyTheLastUnlockReleases) {
    std::string name = UniqueName("reenter");
    CMutexObject* m = new CMutexObject(name.c_str());
    m->AddRef();
    ASSERT_EQ(m->lock(0), 0u);
    ASSERT_EQ(m->lock(0), 0u);
    ASSERT_EQ(m->lock(0), 0u);
    EXPECT_FALSE(OtherProcessCanLock(name));
    EXPECT_EQ(m->unlock(), 0u);
    EXPECT_FALSE(OtherProcessCanLock(name));
    EXPECT_EQ(m->unlock(), 0u);
    EXPECT_FALSE(OtherProcessCanLock(name));
    EXPECT_EQ(m->unlock(), 0u);
    EXPECT_TRUE(OtherProcessCanLock(name));
    m->Release();
}

TEST_F(NamedLock, UnlockByANonOwnerChangesNothing) {
    std::string name = UniqueName("nonowner");
    CMutexObject* m = new CMutexObject(name.c_str());
    m->AddRef();
    EXPECT_EQ(m->unlock(), 0xFFFFFFFFu);  // nobody holds it
    ASSERT_EQ(m->lock(0), 0u);
    uint32_t fromOther = 0;
    std::thread([&] { fromOther = m->unlock(); }).join();
    EXPECT_EQ(fromOther, 0xFFFFFFFFu);
    EXPECT_TRUE(m->OwnedByCaller());
    EXPECT_FALSE(OtherProcessCanLock(name));
    EXPECT_EQ(m->unlock(), 0u);
    m->Release();
}

TEST_F(NamedLock, ThreadsOfOneProcessExcludeEachOther) {
    std::string name = UniqueName("threads");
    CMutexObject* m = new CMutexObject(name.c_str());
    m->AddRef();
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    std::atomic<int> failures{0};
    auto worker = [&] {
        for (int i = 0; i < 5; ++i) {
            if (m->lock(kLockWaitForever) != 0) {
                ++failures;
                continue;
            }
            int now = ++inside;
            int seen = maxInside.load();
            while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            --inside;
            m->unlock();
        }
    };
    std::thread a(worker), b(worker), c(worker);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(maxInside, 1);
    m->Release();
}

// Threads that give up (short counts) among threads that wait without limit: the ones that gave up
// leave their place in line without taking the lock or keeping anyone from it.
TEST_F(NamedLock, ThreadsThatGiveUpLeaveTheLineToTheOthers) {
    std::string name = UniqueName("giveup");
    CMutexObject* m = new CMutexObject(name.c_str());
    m->AddRef();
    std::atomic<int> inside{0}, overlaps{0}, taken{0}, gaveUp{0};
    auto worker = [&](unsigned long count) {
        for (int i = 0; i < 20; ++i) {
            if (m->lock(count) != 0) {
                ++gaveUp;
                continue;
            }
            ++taken;
            if (inside.fetch_add(1) != 0) ++overlaps;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            inside.fetch_sub(1);
            m->unlock();
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) threads.emplace_back(worker, t % 2 ? kLockWaitForever : 0UL);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(taken.load() + gaveUp.load(), 120);
    EXPECT_GE(taken.load(), 60);  // every wait without limit ended with the lock
    m->Release();
}

TEST_F(NamedLock, LockFileStaysWithOpenModeForEveryUser) {
    std::string name = UniqueName("file");
    std::string path = Pkcs_UserMutex0::PathOf(name.c_str());
    std::string queue = path + ".queue";  // where processes wait in turn
    unlink(path.c_str());
    unlink(queue.c_str());
    mode_t old = umask(077);
    {
        Pkcs_UserMutex0 lock(name.c_str());
        EXPECT_EQ(lock.Lock(0), 0);
        EXPECT_EQ(lock.UnLock(), 0);
    }
    mode_t restored = umask(old);
    EXPECT_EQ(restored, 077u);  // the process umask was not touched
    for (const std::string& file : {path, queue}) {
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 0777, 0666u) << file;
        unlink(file.c_str());
    }
}

TEST_F(NamedLock, PlantedSymlinkIsNotFollowedAndLockFailsAtOnce) {
    std::string name = UniqueName("symlink");
    std::string path = Pkcs_UserMutex0::PathOf(name.c_str());
    std::string target = path + "_target";
    unlink(path.c_str());
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    {
        Pkcs_UserMutex0 lock(name.c_str());
        EXPECT_FALSE(lock.IsOpen());
        auto t0 = Clock::now();
        EXPECT_EQ(lock.Lock(kLockWaitForever), 4);  // no endless wait
        EXPECT_LT(MsSince(t0), 500);
    }
    struct stat st;
    EXPECT_NE(stat(target.c_str(), &st), 0);  // nothing created through the link
    unlink(path.c_str());
}

TEST_F(NamedLockLongestWait, NoCountWaitsLongerThanTheLongestWait) {
    std::string name = UniqueName("longest");
    Holder holder(name);
    Pkcs_UserMutex0 lock(name.c_str());
    // Without limit of its own, and a count of an hour (of 10 ms intervals: 36 s).
    for (unsigned long count : {kLockWaitForever, 3600UL}) {
        SCOPED_TRACE(count);
        testlog::LogCapture log;
        const auto t0 = Clock::now();
        EXPECT_EQ(lock.Lock(count), 4);
        const long ms = MsSince(t0);
        EXPECT_GE(ms, 399);
        EXPECT_LT(ms, 3000);
        EXPECT_EQ(log.Count("flock LOCK_EX WaitTimeOut and return EINTR"), 1u);
    }
}

// Threads that wait in line behind one that waits for another process give up within the longest
// wait from when each began: the line adds nothing to it.
TEST_F(NamedLockLongestWait, ThreadsInLineGiveUpWithinTheLongestWaitToo) {
    std::string name = UniqueName("line");
    Holder holder(name);
    Pkcs_UserMutex0 lock(name.c_str());
    constexpr int kThreads = 4;
    std::atomic<int> refused{0};
    std::atomic<long> longestMs{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            const auto t0 = Clock::now();
            if (lock.Lock(kLockWaitForever) == 4) ++refused;
            const long ms = MsSince(t0);
            long seen = longestMs.load();
            while (ms > seen && !longestMs.compare_exchange_weak(seen, ms)) {
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(refused.load(), kThreads);
    // One after the other they would take four times as long.
    EXPECT_LT(longestMs.load(), 2 * 400);
}

// A thread that holds the shared lock and waits for a key that another process holds gives up
// within the longest wait, and holds the shared lock again, as when it came.
TEST_F(NamedLockLongestWait, AKeyHeldElsewhereIsGivenUpWithTheSharedLockHeldAgain) {
    const std::string key = UniqueName("key");
    Holder holder(key);
    CReentrantNamedLock record(key.c_str());
    CMutexObject& shared = g_vortan_global_cryptoapi_mutex;
    ASSERT_EQ(shared.lock(0), 0u);
    const auto t0 = Clock::now();
    EXPECT_EQ(LockOneKey(record, kLockWaitForever), 4u);
    EXPECT_LT(MsSince(t0), 3000);
    EXPECT_TRUE(shared.HeldByCaller());
    EXPECT_FALSE(OtherProcessCanLock("vortan_global_cryptoapi"));
    EXPECT_EQ(shared.unlock(), 0u);
    EXPECT_TRUE(OtherProcessCanLock("vortan_global_cryptoapi"));
}

// While the thread waits for the key, another process takes the shared lock and keeps it: the
// thread gives up without it, and nothing runs under the shared lock until it has it again. Its
// next lock takes it back first, and fails while the other process keeps it.
TEST_F(NamedLockLongestWait, ASharedLockNotTakenBackInTimeIsTakenBackByTheNextLock) {
    const std::string key = UniqueName("key_lost");
    CReentrantNamedLock record(key.c_str());
    CMutexObject& shared = g_vortan_global_cryptoapi_mutex;
    ASSERT_EQ(shared.lock(0), 0u);
    Taker taker("vortan_global_cryptoapi");
    // After the taker: a child forked later keeps a copy of the ends of the pipes made before it,
    // and the holder lets its copies go when it is released, before the taker is.
    Holder holder(key);
    EXPECT_EQ(LockOneKey(record, kLockWaitForever), 4u);
    ASSERT_TRUE(taker.WaitHeld());
    EXPECT_TRUE(shared.OwnedByCaller());
    EXPECT_FALSE(shared.HeldByCaller());
    EXPECT_EQ(shared.lock(0), 4u);
    holder.Release();
    EXPECT_EQ(LockOneKey(record, 0), 4u) << "a key taken without the shared lock";
    EXPECT_FALSE(record.OwnedByCaller());
    taker.Release();
    EXPECT_EQ(shared.lock(0), 0u);
    EXPECT_TRUE(shared.HeldByCaller());
    EXPECT_FALSE(OtherProcessCanLock("vortan_global_cryptoapi"));
    EXPECT_EQ(LockOneKey(record, 0), 0u);
    EXPECT_EQ(record.Unlock(), 0u);
    EXPECT_EQ(shared.unlock(), 0u);
    EXPECT_EQ(shared.unlock(), 0u);
    EXPECT_TRUE(OtherProcessCanLock("vortan_global_cryptoapi"));
}

// A lock file that exists is opened as it is: its mode and owner stay. (Only a file the library
// makes is given mode 0666: a name planted in /tmp as a hard link to a file of the account running
// the library does not make that file writable for everyone.)
TEST_F(NamedLock, AnExistingLockFileKeepsItsMode) {
    const std::string name = UniqueName("existing");
    const std::string path = Pkcs_UserMutex0::PathOf(name.c_str());
    const std::string victim = path + "_victim";
    unlink(path.c_str());
    const int fd = open(victim.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(link(victim.c_str(), path.c_str()), 0);
    {
        Pkcs_UserMutex0 lock(name.c_str());
        EXPECT_EQ(lock.Lock(0), 0);
        EXPECT_EQ(lock.UnLock(), 0);
    }
    struct stat st;
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    unlink(path.c_str());
    unlink((path + ".queue").c_str());
    unlink(victim.c_str());
}

// A key's lock is taken on the key's node as well, which no account can replace as it can a lock
// file it made: a process that opens the lock files after they were replaced under their names
// still finds the key held while a holder has the same byte of the same node, and only then
// (another byte of the node is another key's; a node that is not there holds nothing up).
TEST_F(NamedLock, ReplacedLockFilesStillFindTheKeysNodeHeld) {
    emu::ScopedEmuSeam seam;
    seam->AddNode("/dev/sg7", emu::InquiryMass2());
    struct Case {
        const char* node;
        unsigned byte;
        bool free;
    };
    const Case cases[] = {{"/dev/sg7", 1, false}, {"/dev/sg7", 2, true}, {"/dev/sg8", 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.node) + " byte " + std::to_string(c.byte));
        const std::string name = UniqueName("node") + "_" + std::to_string(&c - cases);
        const std::string path = Pkcs_UserMutex0::PathOf(name.c_str());
        Holder holder(name, KeyNode{"/dev/sg7", 1});
        for (const std::string& file : {path, path + ".queue"}) {
            ASSERT_EQ(0, unlink(file.c_str())) << file;
            const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            ASSERT_GE(fd, 0) << file;
            close(fd);
        }
        Pkcs_UserMutex0 lock(name.c_str(), KeyNode{c.node, c.byte});
        const bool taken = lock.TryLock();
        EXPECT_EQ(c.free, taken);
        if (taken) lock.UnLock();
        holder.Release();
        EXPECT_EQ(0, lock.Lock(0));  // once the holder let go, the key is free
        lock.UnLock();
        unlink(path.c_str());
        unlink((path + ".queue").c_str());
    }
}

// The lock files of a test program are in a folder of its own: a lock of the same name in /tmp,
// held by another process, does not hold it up.
TEST_F(NamedLock, ATestProgramsLockFilesAreItsOwn) {
    const std::string name = UniqueName("apart");
    const std::string inTmp = "/tmp/vortan_flock_" + name;
    ASSERT_NE(Pkcs_UserMutex0::PathOf(name.c_str()), inTmp);
    const int fd = open(inTmp.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    EXPECT_TRUE(OtherProcessCanLock(name));
    close(fd);
    unlink(inTmp.c_str());
}
