// The real system calls behind the seam, on whatever this machine has (normally no keys).
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "linux/libDeviceProtocol/DevEventWaiter.h"
#include "linux/libDeviceProtocol/OsSeam.h"
#include "linux/libDeviceProtocol/sg_transmit_apdu.h"
#include "util/ErrorCodes.h"

namespace {

TEST(RealSeam, IsInstalledByDefault) {
    EXPECT_EQ(&RealOsSeam(), &OsSeam());
    EXPECT_EQ("/etc/vortan/pcie", OsSeam().PcieConfigPath());
    EXPECT_TRUE(OsSeam().NodeExists("/dev/null"));
    EXPECT_FALSE(OsSeam().NodeExists("/dev/no-such-node-here"));
}

TEST(RealSeam, EnumerationAndIdentificationRunOnTheRealDev) {
    unsigned int size = 0;
    ASSERT_EQ(SAR_OK, sg_enum(nullptr, &size));
    EXPECT_GE(size, 1u);
    EXPECT_EQ(0, checkdev("/dev/null")) << "not a SCSI-generic node";
    EXPECT_EQ(0, checkdev("/dev/no-such-node-here"));
    unsigned char id[36];
    unsigned int cap = sizeof(id);
    EXPECT_EQ(-1, inquiry_dev("/dev/no-such-node-here", id, &cap));
}

TEST(RealSeam, HotPlugWaitOnTheRealSocketEndsOnCancel) {
    CDevEventWaiter waiter;
    waiter.Arm();
    ULONG result = 0xDEADBEEF;
    unsigned int event = 0xBBBB;
    std::thread t([&] {
        char name[64];
        unsigned int length = 0;
        result = waiter.Wait(name, sizeof(name), &length, &event);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto cancelled = std::chrono::steady_clock::now();
    waiter.Cancel();
    t.join();
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::milliseconds(500));
    // A machine without netlink uevents (some containers) ends the wait with -errno instead;
    // a USB device event on a real machine would end it with an event.
    if (result == 0 && event == 0xBBBB)
        SUCCEED();
    else if (result == 0)
        EXPECT_TRUE(event == 1 || event == 2);
    else
        EXPECT_GE(result, 0xFFFFF000u) << "a negative errno";
}

}  // namespace
