// Threads and processes opening the same application of an emulated Mass0 key: one object per
// process, and operations serialised on the application's lock within the process and across
// processes.
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/tokenh_lib/app/AppTestSupport.h"

namespace {

using namespace apptest;

// Uses CLOCK_MONOTONIC, which is system-wide, so values from the parent and a forked child can be
// compared; for example, 2 s and 500000 ns gives 2000500.
int64_t NowMicros() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

class ApplicationConcurrency : public Mass0Key {};

TEST_F(ApplicationConcurrency, ThreadsOpeningTogetherShareOneObject) {
    constexpr int kThreads = 6;
    std::vector<CApplicationBase*> got(kThreads, nullptr);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // Each thread counts itself ready and then spins until all six are ready, so their opens
        // overlap.
        threads.emplace_back([&, i] {
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            uint32_t rc = 1;
            got[i] = CApplicationBase::OpenApplication(device, "APP1", &rc);
        });
    }
    for (auto& t : threads) t.join();
    ASSERT_NE(got[0], nullptr);
    // Every thread got the same object.
    for (CApplicationBase* app : got) EXPECT_EQ(app, got[0]);
    // Each open added one reference, so releasing in reverse order returns i: 5 after the first
    // release and 0 after the last.
    for (int i = kThreads - 1; i >= 0; --i) EXPECT_EQ(got[i]->Release(), i);
}

TEST_F(ApplicationConcurrency, ASecondThreadWaitsUntilTheLockIsGivenBackAsOftenAsTaken) {
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(app->lock(kLockWaitForever), 0u);
    // The lock is taken twice by its owner, so it must be given back twice.
    ASSERT_EQ(app->lock(kLockWaitForever), 0u);
    std::atomic<bool> entered{false};
    std::atomic<int64_t> releasedAt{0};
    std::thread other([&] {
        // Blocks until the main thread has given back both holds.
        EXPECT_EQ(app->lock(kLockWaitForever), 0u);
        entered = true;
        // releasedAt is set just before the final unlock, so an entry after it proves that waiting
        // lasted that long.
        EXPECT_GE(NowMicros(), releasedAt.load());
        unsigned tries = 0;
        EXPECT_EQ(app->PerformVerifyPIN(1, kUserPin, &tries), 0u);
        app->unlock();
    });
    // The sleep gives the other thread time to reach its blocking lock call.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    app->unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(entered.load()) << "one unlock of two does not give the lock away";
    releasedAt = NowMicros();
    app->unlock();
    other.join();
    EXPECT_TRUE(entered.load());
}

// Waits for one byte on the pipe; false when it closes first.
bool Await(int fd) {
    char c = 0;
    // read returns 0 at end of file, that is, when every write end is closed.
    return read(fd, &c, 1) == 1;
}

TEST(ApplicationProcesses, TwoProcessesSerialiseOnTheApplicationLock) {
    Pkcs_UserMutex0::SetRetryIntervalForTest(2000);
    // The pid keeps the lock files of concurrent runs apart.
    const std::string nodeName = "/dev/zqw_shuikong_procs" + std::to_string(getpid());
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    // Each process has its own emulated key behind the same device name, so the two share the
    // named locks (the files under /tmp) and nothing else.
    auto openApp = [&](emu::ScopedEmuSeam& seam, mass0emu::Mass0Card& card, CUKeyBase** device) {
        // Each process registers the node in its own seam, backed by its own emulated card.
        seam->AddNode(nodeName, emu::InquiryMass0(), card.Handler());
        uint32_t rc = 1;
        *device = CUKeyBase::getOrConnect(nodeName.c_str(), &rc);
        // A failure to initialise the card or to create APP1 gives a null application, which makes
        // the child exit 1 and the parent's assertion fail.
        if (!*device || (*device)->PerformInitDev(nullptr) ||
            (*device)->PerformCreateApp("APP1", kAdminPin, 10, kUserPin, 6, 0xFF))
            return static_cast<CApplicationBase*>(nullptr);
        return CApplicationBase::OpenApplication(*device, "APP1", &rc);
    };

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // code stays 1 unless the child completes the whole sequence. The inner scope ends the seam
    // and the card before _exit, which skips the test framework's shutdown in the child.
    if (pid == 0) {
        int code = 1;
        {
            emu::ScopedEmuSeam seam;
            mass0emu::Mass0Card card;
            CUKeyBase* device = nullptr;
            CApplicationBase* app = openApp(seam, card, &device);
            // Both processes open first (opening itself takes the application's lock).
            if (app && Await(toChild[0]) && app->lock(kLockWaitForever) == 0) {
                // Only the application's lock stays taken: the parent meets that one.
                device->unlock();
                (void)!write(toParent[1], "L", 1);
                // Waits for the parent's "G" before holding on for another 100 ms.
                Await(toChild[0]);  // the parent has seen the lock taken
                usleep(100000);
                // Stamped just before unlocking, so the parent can check that it got the lock
                // afterwards.
                const int64_t at = NowMicros();
                (void)!write(toParent[1], &at, sizeof(at));
                app->unlock();
                code = 0;
            }
            if (app) app->Release();
            if (device) device->Release();
        }
        _exit(code);
    }
    emu::ScopedEmuSeam seam;
    mass0emu::Mass0Card card;
    CUKeyBase* device = nullptr;
    CApplicationBase* app = openApp(seam, card, &device);
    ASSERT_NE(app, nullptr);
    (void)!write(toChild[1], "O", 1);
    ASSERT_TRUE(Await(toParent[0]));
    // With no retries, the lock held by the child fails at once.
    EXPECT_EQ(app->lock(0), ERR_NAMED_LOCK_TIMEOUT) << "held by the other process";
    {
        Pkcs_UserMutex0 raw(CApplicationBase::MakeLockName(nodeName, "APP1").c_str());
        // 4 is also the result the device lock tests get from lock(0) while another holder has the
        // lock.
        EXPECT_EQ(raw.Lock(0), 4) << "the application's own lock file is taken";
    }
    (void)!write(toChild[1], "G", 1);
    // Blocks until the child unlocks, after its 100 ms hold.
    EXPECT_EQ(app->lock(kLockWaitForever), 0u);
    const int64_t lockedAt = NowMicros();
    int64_t releasedAt = 0;
    ASSERT_EQ(read(toParent[0], &releasedAt, sizeof(releasedAt)), static_cast<ssize_t>(sizeof(releasedAt)));
    // The parent's lock time cannot come before the child's release stamp.
    EXPECT_GE(lockedAt, releasedAt);
    app->unlock();
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    app->Release();
    device->Release();
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
    // Restores the interval set at the start, as the fixtures do in TearDown.
    Pkcs_UserMutex0::SetRetryIntervalForTest(1000000);
}

}  // namespace
