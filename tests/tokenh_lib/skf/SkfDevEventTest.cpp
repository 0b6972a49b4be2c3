// SKF_WaitForDevEvent and SKF_CancelWaitForDevEvent over the emulated kernel uevent source.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "emu/EmuInquiry.h"
#include "emu/EmuSeam.h"
#include "include/skf.h"
#include "linux/libDeviceProtocol/DevEventWaiter.h"
#include "tokenh_lib/skf/MgrDevice.h"
#include "util/ErrorCodes.h"

namespace {

using std::chrono::milliseconds;

// One SKF wait on its own thread, with outputs preset so that a write shows.
class SkfWait {
public:
    explicit SkfWait(ULONG capacity, CDevEventWaiter* own = nullptr) : length(capacity) {
        std::memset(name, 'Z', sizeof(name));
        m_thread = std::thread([this, own] {
            result = own ? CMgrDevice::WaitForDevEvent(*own, name, &length, &event)
                         : SKF_WaitForDevEvent(name, &length, &event);
            done = true;
        });
    }
    ~SkfWait() {
        if (m_thread.joinable()) m_thread.join();
    }
    bool Finish(milliseconds timeout = milliseconds(5000)) {
        auto until = std::chrono::steady_clock::now() + timeout;
        while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(milliseconds(2));
        if (done) m_thread.join();
        return done;
    }

    std::atomic<bool> done{false};
    ULONG result = 0xDEADBEEF;
    char name[64];
    ULONG length;
    ULONG event = 0xBBBB;

private:
    std::thread m_thread;
};

class SkfDevEvent : public ::testing::Test {
protected:
    void SetUp() override { seam->AddNode("/dev/sg3", emu::InquiryMass1()); }
    void Insert() {
        for (auto& line : emu::UsbInsertion("sg3", "sdb")) seam->InjectUevent(line);
    }
    emu::ScopedEmuSeam seam;
};

TEST_F(SkfDevEvent, InsertionWithRoomForTheName) {
    SkfWait w(64);
    ASSERT_TRUE(seam->WaitForListeners(1));
    Insert();
    ASSERT_TRUE(w.Finish());
    EXPECT_EQ(0u, w.result);
    EXPECT_EQ(1u, w.event);
    EXPECT_EQ(8u, w.length) << "the length without the NUL";
    EXPECT_STREQ("/dev/sg3", w.name);
}

// The length argument is the capacity of the name buffer: a name that does not fit is not
// written past it.
TEST_F(SkfDevEvent, NameLongerThanTheBufferIsRefused) {
    for (ULONG capacity : {8u, 0u}) {
        SkfWait w(capacity);
        ASSERT_TRUE(seam->WaitForListeners(1));
        Insert();
        ASSERT_TRUE(w.Finish());
        EXPECT_EQ(SAR_BUFFER_TOO_SMALL, w.result);
        EXPECT_EQ(9u, w.length) << "the capacity the name and its NUL need";
        EXPECT_EQ(1u, w.event);
        EXPECT_EQ('Z', w.name[0]);
        seam->ClearCommands("/dev/sg3");
    }
}

TEST_F(SkfDevEvent, CancelEndsTheWaitWithNothingWritten) {
    SkfWait w(64);
    ASSERT_TRUE(seam->WaitForListeners(1));
    EXPECT_EQ(0u, SKF_CancelWaitForDevEvent());
    ASSERT_TRUE(w.Finish(milliseconds(2000)));
    EXPECT_EQ(0u, w.result);
    EXPECT_EQ(0xBBBBu, w.event);
    EXPECT_EQ(64u, w.length);
    EXPECT_EQ('Z', w.name[0]);
}

// A failing event source gives a non-zero code (never the 0 of a cancelled wait) after a pause,
// so that a caller that waits again does not spin.
TEST_F(SkfDevEvent, FailingEventSourceIsToldApartFromACancel) {
    seam->FailUeventSocket(EMFILE);
    auto start = std::chrono::steady_clock::now();
    char name[64];
    ULONG length = sizeof(name), event = 0;
    const ULONG rc = SKF_WaitForDevEvent(name, &length, &event);
    EXPECT_NE(0u, rc);
    EXPECT_EQ(0u, event);
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(CDevEventWaiter::kPollPeriodMs - 50));
}

// The SKF cancel ends the SKF interface's waits only: another owner's wait keeps running and
// sees the next event, also one on the process-wide waiter of the platform layer.
TEST_F(SkfDevEvent, CancelLeavesAnotherOwnersWaitRunning) {
    CDevEventWaiter& other = CDevEventWaiter::Default();
    other.Arm();
    SkfWait mine(64, &other);
    SkfWait skf(64);
    ASSERT_TRUE(seam->WaitForListeners(2));
    EXPECT_EQ(0u, SKF_CancelWaitForDevEvent());
    ASSERT_TRUE(skf.Finish(milliseconds(2000)));
    EXPECT_EQ(0xBBBBu, skf.event);
    std::this_thread::sleep_for(milliseconds(CDevEventWaiter::kPollPeriodMs + 100));
    EXPECT_FALSE(mine.done);
    Insert();
    ASSERT_TRUE(mine.Finish());
    EXPECT_EQ(0u, mine.result);
    EXPECT_EQ(1u, mine.event);
    EXPECT_STREQ("/dev/sg3", mine.name);
}

// A cancel when no SKF wait runs (one left over after a caller's wait was cancelled, say) does
// not end the wait of a caller that comes later: that wait sees the next event.
TEST_F(SkfDevEvent, StaleCancelDoesNotEndALaterCallersWait) {
    {
        SkfWait cancelled(64);
        ASSERT_TRUE(seam->WaitForListeners(1));
        EXPECT_EQ(0u, SKF_CancelWaitForDevEvent());
        ASSERT_TRUE(cancelled.Finish());
    }
    EXPECT_EQ(0u, SKF_CancelWaitForDevEvent());
    SkfWait later(64);
    ASSERT_TRUE(seam->WaitForListeners(1)) << "the later wait ended at once";
    Insert();
    ASSERT_TRUE(later.Finish());
    EXPECT_EQ(0u, later.result);
    EXPECT_EQ(1u, later.event);
    EXPECT_STREQ("/dev/sg3", later.name);
}

TEST_F(SkfDevEvent, NullOutputsAreRefused) {
    char name[64];
    ULONG length = sizeof(name), event = 0;
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_WaitForDevEvent(nullptr, &length, &event));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_WaitForDevEvent(name, nullptr, &event));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_WaitForDevEvent(name, &length, nullptr));
}

}  // namespace
