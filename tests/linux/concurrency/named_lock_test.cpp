#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "linux/Pkcs_UserMutex.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned kIntervalUs = 10000;  // 10 ms in place of one second

std::string UniqueName(const char* tag) {
    return std::string("test_") + tag + "_" + std::to_string(getpid());
}

long MsSince(Clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// A second process that takes the named lock, signals it, and holds it until Release() (or the
// end of the Holder): the test decides when the lock comes free, whatever the machine's load.
class Holder {
public:
    explicit Holder(const std::string& name) {
        int held[2], release[2];
        EXPECT_EQ(pipe(held), 0);
        EXPECT_EQ(pipe(release), 0);
        m_pid = fork();
        if (m_pid == 0) {
            close(held[0]);
            close(release[1]);
            Pkcs_UserMutex0 lock(name.c_str());
            if (lock.Lock(0) != 0) _exit(2);
            char c = 1;
            if (write(held[1], &c, 1) != 1) _exit(3);
            // Holds the lock until the parent closes its end; exiting releases it.
            while (read(release[0], &c, 1) < 0 && errno == EINTR) {}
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
    EXPECT_EQ(lock.Lock(60), 0);
    EXPECT_TRUE(released);  // taken only once the other process had let go
    lock.UnLock();
    releaser.join();
}

TEST_F(NamedLock, GivesUpAfterCountPlusOneAttempts) {
    std::string name = UniqueName("timeout");
    Holder holder(name);
    Pkcs_UserMutex0 lock(name.c_str());
    auto t0 = Clock::now();
    EXPECT_EQ(lock.Lock(60), 4);
    long ms = MsSince(t0);
    EXPECT_GE(ms, 61 * 10 - 5);  // 61 attempts, each failure followed by one pause
    EXPECT_LT(ms, 2500);

    t0 = Clock::now();
    EXPECT_EQ(lock.Lock(0), 4);
    ms = MsSince(t0);
    EXPECT_GE(ms, 9);
    EXPECT_LT(ms, 500);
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
            if (m->lock(static_cast<unsigned long>(-1)) != 0) {
                ++failures;
                continue;
            }
            int now = ++inside;
            int seen = maxInside.load();
            while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {}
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

TEST_F(NamedLock, LockFileStaysWithOpenModeForEveryUser) {
    std::string name = UniqueName("file");
    std::string path = "/tmp/vortan_flock_" + name;
    unlink(path.c_str());
    mode_t old = umask(077);
    {
        Pkcs_UserMutex0 lock(name.c_str());
        EXPECT_EQ(lock.Lock(0), 0);
        EXPECT_EQ(lock.UnLock(), 0);
    }
    mode_t restored = umask(old);
    EXPECT_EQ(restored, 077u);  // the process umask was not touched
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    unlink(path.c_str());
}

TEST_F(NamedLock, PlantedSymlinkIsNotFollowedAndLockFailsAtOnce) {
    std::string name = UniqueName("symlink");
    std::string path = "/tmp/vortan_flock_" + name;
    std::string target = path + "_target";
    unlink(path.c_str());
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    {
        Pkcs_UserMutex0 lock(name.c_str());
        EXPECT_FALSE(lock.IsOpen());
        auto t0 = Clock::now();
        EXPECT_EQ(lock.Lock(static_cast<unsigned long>(-1)), 4);  // no endless wait
        EXPECT_LT(MsSince(t0), 500);
    }
    struct stat st;
    EXPECT_NE(stat(target.c_str(), &st), 0);  // nothing created through the link
    unlink(path.c_str());
}
