/*
 * Tests that TestDevice's lock lets only one holder in at a time: two threads sharing one device
 * object, two objects whose names differ only in case within one process, and two processes using
 * one name. The fixture sets a short retry interval for named locks and restores the longer one
 * afterwards. A pipe, read with poll, tells the parent when the forked child has taken the lock.
 */
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "linux/Pkcs_UserMutex.h"
#include "tokenh_lib/device_fixture.h"

using testdev::TestDevice;

namespace {

// The tag separates tests and the pid separates runs, so no two share a lock.
std::string UniqueName(const char* tag) { return std::string("/dev/sgLock_") + tag + "_" + std::to_string(getpid()); }

bool Readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    // poll returns 1 when the single descriptor has an event, which includes data and the write
    // end closing; it returns 0 on timeout.
    return poll(&p, 1, timeoutMs) == 1;
}

class DeviceLock : public ::testing::Test {
protected:
    void SetUp() override { Pkcs_UserMutex0::SetRetryIntervalForTest(2000); }
    void TearDown() override { Pkcs_UserMutex0::SetRetryIntervalForTest(1000000); }
};

TEST_F(DeviceLock, TwoThreadsSerialiseOnOneDevice) {
    TestDevice* device = new TestDevice(UniqueName("threads"));
    device->AddRef();
    ASSERT_EQ(device->Connect(), 0u);
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> failures{0};
    auto worker = [&] {
        for (int i = 0; i < 50; ++i) {
            // A failed lock is counted and the round skipped, so unlock is never called without
            // the lock.
            if (device->lock(kLockWaitForever) != 0) {
                ++failures;
                continue;
            }
            // The owner locks again without waiting, which needs a matching second unlock below.
            if (device->lock(0) != 0) ++failures;  // re-entrant inside
            // fetch_add returns the previous count, so non-zero means the other thread was inside
            // at the same time.
            if (inside.fetch_add(1) != 0) ++overlaps;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            inside.fetch_sub(1);
            if (device->unlock() != 0 || device->unlock() != 0) ++failures;
        }
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    device->Release();
}

TEST_F(DeviceLock, TwoDeviceObjectsOfOneNameInOneProcessSerialise) {
    // Names that differ only in case share the lock, as they share the device.
    std::string name = UniqueName("twoobjects");
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    TestDevice* first = new TestDevice(name);
    TestDevice* second = new TestDevice(upper);
    first->AddRef();
    second->AddRef();
    ASSERT_EQ(first->Connect(), 0u);
    ASSERT_EQ(second->Connect(), 0u);
    ASSERT_EQ(first->lock(0), 0u);
    uint32_t rc = 0;
    // A separate thread is not the owner, so with first holding the lock, lock(3) gives up with 4.
    std::thread([&] { rc = second->lock(3); }).join();
    EXPECT_EQ(rc, 4u);
    EXPECT_EQ(first->unlock(), 0u);
    std::thread([&] {
        // After first lets go, the same attempt from another thread succeeds and gives the lock
        // back.
        rc = second->lock(3);
        if (rc == 0) second->unlock();
    }).join();
    EXPECT_EQ(rc, 0u);
    first->Release();
    second->Release();
}

TEST_F(DeviceLock, TwoProcessesSerialiseOnOneDeviceName) {
    std::string name = UniqueName("processes");
    TestDevice* device = new TestDevice(name);
    device->AddRef();
    ASSERT_EQ(device->Connect(), 0u);
    ASSERT_EQ(device->lock(kLockWaitForever), 0u);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // The second process connects its own device object of the same name; connecting takes
        // the device lock, so it waits until the first process lets go.
        TestDevice* mine = new TestDevice(name);
        mine->AddRef();
        uint32_t rc = mine->Connect();
        // Connect already waits while the parent holds the lock; lock then holds it for the 200 ms
        // below.
        if (rc == 0) rc = mine->lock(kLockWaitForever);
        char c = rc == 0 ? 'L' : 'E';
        // Exit status 3 marks a failed pipe write, which the parent's status check reports.
        if (write(fds[1], &c, 1) != 1) _exit(3);
        usleep(200 * 1000);  // hold the lock a while
        mine->unlock();
        _exit(0);
    }
    close(fds[1]);
    // Nothing is written within 300 ms while the parent still holds the lock.
    EXPECT_FALSE(Readable(fds[0], 300)) << "the second process got the lock while the first held it";
    EXPECT_EQ(device->unlock(), 0u);
    ASSERT_TRUE(Readable(fds[0], 5000));
    char c = 0;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    EXPECT_EQ(c, 'L');
    // Now the second process holds it: no retries means no lock here.
    EXPECT_EQ(device->lock(0), 4u);
    EXPECT_EQ(device->lock(kLockWaitForever), 0u);  // granted once the other process lets go
    EXPECT_EQ(device->unlock(), 0u);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(fds[0]);
    device->Release();
}

}  // namespace
