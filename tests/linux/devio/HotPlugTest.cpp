// Hot-plug wait: kernel uevents in, insertion and removal events out, cancellation per owner.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "emu/EmuInquiry.h"
#include "emu/EmuSeam.h"
#include "linux/libDeviceProtocol/DevEventWaiter.h"
#include "linux/libDeviceProtocol/SkfDevEvent.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A cancel must end a running wait within half a second.
const milliseconds kCancelBound = milliseconds(500);

// One wait running on its own thread.
class AsyncWait {
public:
    // The name is filled with 'Z' and the sentinels 0xAAAA and 0xBBBB are set as member defaults
    // before the thread starts, so a test can tell whether Wait wrote anything. The thread starts
    // inside the constructor, so every field it touches is already initialised by then.
    explicit AsyncWait(CDevEventWaiter& waiter) : m_waiter(waiter) {
        std::memset(name, 'Z', sizeof(name));
        m_thread = std::thread([this] {
            // Only the worker thread writes result, length, event and end. The test reads them
            // only after it sees done set to true, and the atomic store of done orders those
            // writes before that read.
            result = m_waiter.Wait(name, sizeof(name), &length, &event);
            // The end time is stored before done. A test that measures the time from its cancel to
            // w.end therefore always reads a finished timestamp.
            end = Clock::now();
            done = true;
        });
    }
    // A wait still running when the object goes out of scope (for example after a failed ASSERT)
    // is ended with a cancel, so the join cannot hang. The cancel applies to the whole owner, so
    // other waits on the same waiter end too. After Finish has joined, joinable() is false and
    // nothing happens here.
    ~AsyncWait() {
        if (m_thread.joinable()) {
            if (!done) m_waiter.Cancel();
            m_thread.join();
        }
    }
    // Finish polls done every 2 ms instead of joining, so a wait that never ends makes the test
    // fail after the timeout (5 s by default) rather than hang. It joins only a finished thread
    // and leaves a running one to the destructor.
    bool Finish(milliseconds timeout = milliseconds(5000)) {
        auto until = Clock::now() + timeout;
        while (!done && Clock::now() < until) std::this_thread::sleep_for(milliseconds(2));
        if (done) m_thread.join();
        return done;
    }

    std::atomic<bool> done{false};
    ULONG result = 0xDEADBEEF;
    char name[64];
    unsigned int length = 0xAAAA;
    unsigned int event = 0xBBBB;
    Clock::time_point end;

private:
    CDevEventWaiter& m_waiter;
    std::thread m_thread;
};

// The sender defaults to 0, the value the tests use for kernel messages.
// MessagesNotFromTheKernelAreIgnored passes 4242 to send the same lines from another sender.
void InjectAll(emu::CEmuOsSeam& seam, const std::vector<std::string>& lines, uint32_t sender = 0) {
    for (auto& l : lines) seam.InjectUevent(l, sender);
}

class HotPlug : public ::testing::Test {
protected:
    // Each test starts with two nodes, sg3 answering INQUIRY with InquiryMass1 and sg4 with
    // InquiryMemoryStick. The waiter is armed, because an unarmed waiter returns at once without
    // waiting (WaitOnAnOwnerNeverArmedReturnsAtOnce).
    void SetUp() override {
        seam->AddNode("/dev/sg3", emu::InquiryMass1());
        seam->AddNode("/dev/sg4", emu::InquiryMemoryStick());
        waiter.Arm();
    }
    // The seam is declared before the waiter, so the waiter is destroyed first, while the seam is
    // still in place.
    emu::ScopedEmuSeam seam;
    CDevEventWaiter waiter;
};

TEST_F(HotPlug, InsertedKeyIsReportedOnceItsDiskIsAnnounced) {
    AsyncWait w(waiter);
    // Injecting before the wait's socket is bound would lose the uevent, so every test first waits
    // until the expected number of listeners exist.
    ASSERT_TRUE(seam->WaitForListeners(1));
    seam->InjectUevent(emu::UsbInsertion("sg3", "sdb")[0]);
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_FALSE(w.done) << "the SCSI-generic announcement alone reports nothing";
    seam->InjectUevent(emu::UsbInsertion("sg3", "sdb")[1]);
    ASSERT_TRUE(w.Finish());
    EXPECT_EQ(0u, w.result);
    EXPECT_EQ(1u, w.event);
    // Event 1 is an insertion. The length 8 is the length of "/dev/sg3" without its terminator.
    EXPECT_EQ(8u, w.length);
    EXPECT_STREQ("/dev/sg3", w.name);
    EXPECT_FALSE(seam->Commands("/dev/sg3").empty()) << "the key was identified by INQUIRY";
    EXPECT_EQ(0u, seam->Listeners()) << "the waiting thread ended: its socket is closed";
}

TEST_F(HotPlug, MemoryStickInsertionIsIgnoredButItsRemovalIsReported) {
    AsyncWait w(waiter);
    ASSERT_TRUE(seam->WaitForListeners(1));
    // Both uevents of the sg4 insertion, plus a disk add with no scsi_generic node before it, must
    // all pass without ending the wait. Only the removal that follows is reported.
    InjectAll(*seam, emu::UsbInsertion("sg4", "sdc"));
    seam->InjectUevent(
        "add@/devices/platform/soc/xhci-hcd.0.auto/usb1/1-1/1-1:1.0/host7/target7:0:0/7:0:0:0/block/sdd");
    seam->InjectUevent(emu::UsbRemoval("sg4"));
    ASSERT_TRUE(w.Finish());
    EXPECT_EQ(0u, w.result);
    EXPECT_EQ(2u, w.event);
    EXPECT_STREQ("/dev/sg4", w.name);
    EXPECT_EQ(8u, w.length);
}

TEST_F(HotPlug, RemovalOfAKeyIsReported) {
    AsyncWait w(waiter);
    ASSERT_TRUE(seam->WaitForListeners(1));
    seam->InjectUevent(emu::UsbRemoval("sg3"));
    ASSERT_TRUE(w.Finish());
    EXPECT_EQ(2u, w.event);
    EXPECT_STREQ("/dev/sg3", w.name);
}

TEST_F(HotPlug, MessagesNotFromTheKernelAreIgnored) {
    AsyncWait w(waiter);
    ASSERT_TRUE(seam->WaitForListeners(1));
    // Every line here comes from sender 4242, so none of them counts. The first event reported is
    // the kernel's removal of sg4.
    InjectAll(*seam, emu::UsbInsertion("sg3", "sdb"), 4242);
    seam->InjectUevent(emu::UsbRemoval("sg3"), 4242);
    seam->InjectUevent(emu::UsbRemoval("sg4"));
    ASSERT_TRUE(w.Finish());
    EXPECT_EQ(2u, w.event);
    EXPECT_STREQ("/dev/sg4", w.name);
}

TEST_F(HotPlug, CancelEndsARunningWaitWithinHalfASecondAndWritesNothing) {
    AsyncWait w(waiter);
    ASSERT_TRUE(seam->WaitForListeners(1));
    // The 100 ms pause lets the wait get past its setup and block before the cancel comes.
    std::this_thread::sleep_for(milliseconds(100));
    auto cancelled = Clock::now();
    waiter.Cancel();
    ASSERT_TRUE(w.Finish());
    EXPECT_LT(w.end - cancelled, kCancelBound);
    // A cancel returns 0 like a success. The caller can only tell it apart because event, length
    // and name keep their sentinels.
    EXPECT_EQ(0u, w.result);
    EXPECT_EQ(0xAAAAu, w.length);
    EXPECT_EQ(0xBBBBu, w.event);
    EXPECT_EQ('Z', w.name[0]);
    EXPECT_EQ(0u, seam->Listeners()) << "after a cancel no one listens";
}

// A thread that listens before it lists the keys present misses no key plugged after the listing.
TEST_F(HotPlug, ListeningThreadIsToldOfWhatCameBeforeItsFirstWait) {
    // Listen binds the socket before any wait runs, so the removal injected next is kept until the
    // first Wait reads it.
    ASSERT_EQ(0u, waiter.Listen());
    EXPECT_EQ(1u, seam->Listeners());
    seam->InjectUevent(emu::UsbRemoval("sg4"));
    char name[64] = {};
    unsigned int length = 0, event = 0;
    EXPECT_EQ(0u, waiter.Wait(name, sizeof(name), &length, &event));
    EXPECT_EQ(2u, event);
    EXPECT_STREQ("/dev/sg4", name);
    // A single bind shows that Wait reused the socket opened by Listen instead of opening one of
    // its own.
    EXPECT_EQ(1u, seam->Binds().size()) << "the wait used the socket opened by Listen";
}

TEST_F(HotPlug, CancellingOneWaiterLeavesAnotherWaiting) {
    CDevEventWaiter other;
    other.Arm();
    AsyncWait a(waiter);
    AsyncWait b(other);
    ASSERT_TRUE(seam->WaitForListeners(2));
    // The cancel belongs to one owner only. The sleep of kCancelBound gives it time to reach b by
    // mistake, and b must still be waiting afterwards.
    waiter.Cancel();
    ASSERT_TRUE(a.Finish());
    std::this_thread::sleep_for(kCancelBound);
    EXPECT_FALSE(b.done);
    EXPECT_TRUE(other.IsArmed());
    seam->InjectUevent(emu::UsbRemoval("sg3"));
    ASSERT_TRUE(b.Finish());
    EXPECT_EQ(2u, b.event);
}

TEST_F(HotPlug, EveryWaitOfOneOwnerEndsOnItsCancel) {
    AsyncWait a(waiter);
    AsyncWait b(waiter);
    ASSERT_TRUE(seam->WaitForListeners(2));
    waiter.Cancel();
    ASSERT_TRUE(a.Finish());
    ASSERT_TRUE(b.Finish());
    // Both waits on the same owner end, and neither writes its event.
    EXPECT_EQ(0xBBBBu, a.event);
    EXPECT_EQ(0xBBBBu, b.event);
}

TEST_F(HotPlug, CancelJustBeforeTheWaitStillEndsIt) {
    // The SKF wait arms its owner and then waits; a cancel that came first must not be lost.
    waiter.Cancel();
    waiter.Arm();
    char name[64] = "untouched";
    unsigned int length = 7, event = 7;
    EXPECT_EQ(0u, waiter.Wait(name, sizeof(name), &length, &event));
    EXPECT_STREQ("untouched", name);
    EXPECT_EQ(7u, event);
    EXPECT_TRUE(seam->Binds().empty()) << "no socket was opened";

    // The cancel was consumed: the next wait runs.
    AsyncWait w(waiter);
    ASSERT_TRUE(seam->WaitForListeners(1));
    seam->InjectUevent(emu::UsbRemoval("sg3"));
    ASSERT_TRUE(w.Finish());
    EXPECT_EQ(2u, w.event);
}

// A cancel that finds no wait running is kept for the threads that wait on the owner (here the
// test's thread, which armed it): it must not end the wait of a thread that comes later, even one
// that arms the owner again as the SKF wait does.
TEST_F(HotPlug, StaleCancelDoesNotEndAnotherThreadsLaterWait) {
    // The cancel comes while no wait runs. It is kept for the test's thread, not for the thread
    // that arms and waits afterwards.
    waiter.Cancel();
    ULONG result = 0xDEADBEEF;
    char name[64] = "untouched";
    unsigned int length = 0, event = 0;
    std::thread later([&] {
        waiter.Arm();
        result = waiter.Wait(name, sizeof(name), &length, &event);
    });
    // If the cancel wrongly ended the later wait, no listener would appear. Nothing is injected in
    // that case, so the join cannot hang, and the ASSERT after the join reports the failure.
    const bool listening = seam->WaitForListeners(1);
    if (listening) seam->InjectUevent(emu::UsbRemoval("sg3"));
    later.join();
    ASSERT_TRUE(listening) << "the later wait ended at once";
    EXPECT_EQ(0u, result);
    EXPECT_EQ(2u, event);
    EXPECT_STREQ("/dev/sg3", name);

    // The thread that was between two waits when the cancel came: its next wait ends at once.
    char mine[64] = "untouched";
    unsigned int myLength = 7, myEvent = 7;
    // Arming again does not clear the cancel kept for this thread: its wait returns at once, and
    // myEvent stays 7.
    waiter.Arm();
    EXPECT_EQ(0u, waiter.Wait(mine, sizeof(mine), &myLength, &myEvent));
    EXPECT_EQ(7u, myEvent);
    EXPECT_EQ(1u, seam->Binds().size()) << "only the later thread's wait opened a socket";
}

TEST_F(HotPlug, WaitAfterItsOwnersCancelDoesNotRearm) {
    {
        AsyncWait w(waiter);
        // The cancel ends the wait and leaves the owner disarmed. The wait below then returns
        // within 100 ms without opening a socket.
        ASSERT_TRUE(seam->WaitForListeners(1));
        waiter.Cancel();
        ASSERT_TRUE(w.Finish());
    }
    char name[64];
    unsigned int length = 0, event = 0;
    auto start = Clock::now();
    EXPECT_EQ(0u, waiter.Wait(name, sizeof(name), &length, &event));
    EXPECT_LT(Clock::now() - start, milliseconds(100));
    EXPECT_FALSE(waiter.IsArmed());
    EXPECT_EQ(1u, seam->Binds().size()) << "only the first wait opened a socket";
}

TEST_F(HotPlug, WaitOnAnOwnerNeverArmedReturnsAtOnce) {
    CDevEventWaiter fresh;
    char name[64];
    unsigned int length = 0, event = 0;
    EXPECT_EQ(0u, fresh.Wait(name, sizeof(name), &length, &event));
    EXPECT_EQ(0u, event);
    EXPECT_TRUE(seam->Binds().empty());
}

TEST_F(HotPlug, SocketOnTheKernelGroupWithThreadPortAndLargeBuffer) {
    // The first request of the 16 MiB receive buffer (0x1000000) uses the forced form and is
    // refused. The wait then asks again without force and still works.
    seam->DenyForcedReceiveBuffer(true);  // an unprivileged process
    AsyncWait w(waiter);
    ASSERT_TRUE(seam->WaitForListeners(1));
    seam->InjectUevent(emu::UsbRemoval("sg3"));
    ASSERT_TRUE(w.Finish());
    EXPECT_EQ(2u, w.event) << "the wait still works without the forced buffer";
    auto requests = seam->ReceiveBufferRequests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(std::make_pair(0x1000000, true), requests[0]);
    EXPECT_EQ(std::make_pair(0x1000000, false), requests[1]);
    auto binds = seam->Binds();
    ASSERT_EQ(1u, binds.size());
    // The bind uses multicast group 1 and a port whose low 16 bits are the process id.
    EXPECT_EQ(1u, binds[0].second);
    EXPECT_EQ(static_cast<uint32_t>(getpid()) & 0xFFFFu, binds[0].first & 0xFFFFu);
}

TEST_F(HotPlug, PortIdAlreadyTakenLetsTheKernelChooseOne) {
    // The port the wait chooses is taken, so it binds a second time with port 0 and lets the
    // kernel assign one; the pair (0, 1) is that second bind.
    seam->TakeChosenUeventPorts(true);
    AsyncWait w(waiter);
    ASSERT_TRUE(seam->WaitForListeners(1));
    seam->InjectUevent(emu::UsbRemoval("sg3"));
    ASSERT_TRUE(w.Finish());
    EXPECT_EQ(0u, w.result);
    EXPECT_EQ(2u, w.event);
    auto binds = seam->Binds();
    ASSERT_EQ(2u, binds.size());
    EXPECT_NE(0u, binds[0].first);
    EXPECT_EQ(std::make_pair(0u, 1u), binds[1]);
}

// Events that come while the thread that waits is busy between two of its waits (the PKCS#11
// event thread handling the last event) are kept for its next waits, one per wait, in order.
struct BetweenWaitsCase {
    // The name becomes the suffix of the test name in the instantiation below.
    const char* name;
    std::vector<std::string> lines;                          // injected between the two waits
    std::vector<std::pair<unsigned int, std::string>> told;  // (event, name) of the next waits
};
class HotPlugBetweenWaits : public HotPlug, public ::testing::WithParamInterface<BetweenWaitsCase> {};

TEST_P(HotPlugBetweenWaits, NextWaitsReportWhatCameMeanwhile) {
    char name[64] = {};
    unsigned int length = 0, event = 0;
    // The first wait is ended by a removal of sg4, which a helper thread injects once the wait
    // listens.
    std::thread first([&] {
        if (seam->WaitForListeners(1)) seam->InjectUevent(emu::UsbRemoval("sg4"));
    });
    EXPECT_EQ(0u, waiter.Wait(name, sizeof(name), &length, &event));
    first.join();
    ASSERT_EQ(2u, event);

    // No wait runs now.
    for (const std::string& line : GetParam().lines) seam->InjectUevent(line);
    // A wait that saw nothing is ended by a cancel after a while, so that the test fails, not hangs.
    std::atomic<bool> finished{false};
    // After 200 × 10 ms = 2 s without finishing, the guard cancels the owner. A wait that missed
    // its event then returns with event 0 and fails the EXPECT instead of hanging.
    std::thread guard([&] {
        for (int i = 0; i < 200 && !finished; ++i) std::this_thread::sleep_for(milliseconds(10));
        if (!finished) waiter.Cancel();
    });
    for (const auto& expected : GetParam().told) {
        // Name and event are cleared before each wait, so a value left by the previous wait cannot
        // pass the checks.
        std::memset(name, 0, sizeof(name));
        event = 0;
        EXPECT_EQ(0u, waiter.Wait(name, sizeof(name), &length, &event));
        EXPECT_EQ(expected.first, event);
        EXPECT_EQ(expected.second, std::string(name));
    }
    finished = true;
    guard.join();
}

// Cases: a key pulled and put back gives a removal and then an insertion. A partition add (sdb1)
// after its disk is not a second insertion. A memory stick inserted before a key is skipped, and
// only the key is reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, HotPlugBetweenWaits,
    ::testing::Values(BetweenWaitsCase{"Removal", {emu::UsbRemoval("sg3")}, {{2u, "/dev/sg3"}}},
                      BetweenWaitsCase{"KeyPulledAndPutBack",
                                       {emu::UsbRemoval("sg3"), emu::UsbInsertion("sg3", "sdb")[0],
                                        emu::UsbInsertion("sg3", "sdb")[1]},
                                       {{2u, "/dev/sg3"}, {1u, "/dev/sg3"}}},
                      BetweenWaitsCase{"DiskAndItsPartitionAreOneInsertion",
                                       {emu::UsbInsertion("sg3", "sdb")[0], emu::UsbInsertion("sg3", "sdb")[1],
                                        "add@" + emu::UsbDiskPath("sdb") + "/sdb1", emu::UsbRemoval("sg4")},
                                       {{1u, "/dev/sg3"}, {2u, "/dev/sg4"}}},
                      BetweenWaitsCase{"MemoryStickThenKey",
                                       {emu::UsbInsertion("sg4", "sdc")[0], emu::UsbInsertion("sg4", "sdc")[1],
                                        emu::UsbInsertion("sg3", "sdb")[0], emu::UsbInsertion("sg3", "sdb")[1]},
                                       {{1u, "/dev/sg3"}}}),
    [](const ::testing::TestParamInfo<BetweenWaitsCase>& i) { return std::string(i.param.name); });

// A child forked after its thread began to listen listens on a socket of its own: reading the
// one it inherited would take the parent's events.
TEST_F(HotPlug, ForkedChildListensOnASocketOfItsOwn) {
    ASSERT_EQ(0u, waiter.Listen());
    const size_t binds = seam->Binds().size();
    // The child must bind a new socket (binds + 1) instead of reading the inherited one. It ends
    // with _exit, so the test framework's cleanup does not run in the child.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(waiter.Listen() == 0 && seam->Binds().size() == binds + 1 ? 0 : 1);
    int status = -1;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child used the parent's socket";
    // The parent's Listen keeps its socket and binds nothing new.
    EXPECT_EQ(0u, waiter.Listen());
    EXPECT_EQ(binds, seam->Binds().size()) << "the parent keeps its own";
}

// A failing socket ends the wait with -errno, but only after a poll period, so that a caller
// that simply waits again does not spin.
struct SocketFailureCase {
    const char* name;
    // A member of the seam that makes one step of the socket setup or reading fail with the errno
    // in err.
    void (emu::CEmuOsSeam::*inject)(int);
    int err;
};
class HotPlugSocketFailures : public HotPlug, public ::testing::WithParamInterface<SocketFailureCase> {};

TEST_P(HotPlugSocketFailures, EndsTheWaitWithTheErrorAfterAPollPeriod) {
    ((seam.seam()).*(GetParam().inject))(GetParam().err);
    char name[64];
    unsigned int length = 0, event = 0;
    auto start = Clock::now();
    ULONG rc = waiter.Wait(name, sizeof(name), &length, &event);
    auto elapsed = Clock::now() - start;
    // The error comes back as the negative errno converted to ULONG.
    EXPECT_EQ(static_cast<ULONG>(-GetParam().err), rc);
    EXPECT_EQ(0u, event);
    // The 50 ms margin allows for timer slack. The wait must not return before about one poll
    // period has passed.
    EXPECT_GE(elapsed, milliseconds(CDevEventWaiter::kPollPeriodMs - 50));
    EXPECT_EQ(0u, seam->Listeners()) << "the socket is closed";
    // The owner stays armed, so a caller can simply wait again.
    EXPECT_TRUE(waiter.IsArmed()) << "a failure is no cancel";
}

INSTANTIATE_TEST_SUITE_P(Failures, HotPlugSocketFailures,
                         ::testing::Values(SocketFailureCase{"Socket", &emu::CEmuOsSeam::FailUeventSocket, EMFILE},
                                           SocketFailureCase{"Bind", &emu::CEmuOsSeam::FailUeventBind, EADDRINUSE},
                                           SocketFailureCase{"Poll", &emu::CEmuOsSeam::FailPoll, ENOMEM},
                                           SocketFailureCase{"Receive", &emu::CEmuOsSeam::FailReceive, ENOBUFS}),
                         [](const ::testing::TestParamInfo<SocketFailureCase>& i) {
                             return std::string(i.param.name);
                         });

TEST_F(HotPlug, CancelDuringTheFailurePauseEndsTheWaitAtOnce) {
    seam->FailUeventSocket(EMFILE);
    AsyncWait w(waiter);
    std::this_thread::sleep_for(milliseconds(50));
    auto cancelled = Clock::now();
    // A cancel during the pause after a socket failure must end the wait within 250 ms, not after
    // the full poll period.
    waiter.Cancel();
    ASSERT_TRUE(w.Finish());
    EXPECT_EQ(0u, w.result);
    EXPECT_LT(w.end - cancelled, milliseconds(250));
}

TEST(HotPlugExports, ProcessWideFunctionsDriveTheDefaultWaiter) {
    emu::ScopedEmuSeam seam;
    seam->AddNode("/dev/sg2", emu::InquiryMass2());
    char name[64];
    unsigned int length = 0, event = 0;
    // Whatever an earlier test left: a cancel leaves the default waiter disarmed, and the wait
    // that follows consumes it.
    EXPECT_EQ(0, sg_cancelfordevevent());
    EXPECT_EQ(0, sg_waitfordevevent(name, &length, &event));
    EXPECT_EQ(0, sg_waitfordevevent(name, &length, &event)) << "not armed: returns at once";
    EXPECT_EQ(0u, event);

    // After Init, a wait on the default waiter blocks until the insertion of sg2 is reported.
    EXPECT_EQ(0, CSkfDevEvent::Init());
    {
        AsyncWait w(CDevEventWaiter::Default());
        ASSERT_TRUE(seam->WaitForListeners(1));
        for (auto& l : emu::UsbInsertion("sg2", "sdb", 3)) seam->InjectUevent(l);
        ASSERT_TRUE(w.Finish());
        EXPECT_EQ(1u, w.event);
        EXPECT_STREQ("/dev/sg2", w.name);
    }
    std::atomic<bool> done{false};
    int rc = -7;
    std::thread t([&] {
        rc = CSkfDevEvent::WaitForDevEvent(name, &length, &event);
        done = true;
    });
    ASSERT_TRUE(seam->WaitForListeners(1));
    // The cancel through the SKF entry ends the running wait with 0 and leaves the default waiter
    // disarmed.
    EXPECT_EQ(0, CSkfDevEvent::CancelWaitForDevEvent());
    t.join();
    EXPECT_EQ(0, rc);
    EXPECT_FALSE(CDevEventWaiter::Default().IsArmed());
}

struct ParseCase {
    const char* name;
    std::string line;
    UeventNotice::Kind kind;
    const char* node;
};
class ParseUevents : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseUevents, FirstLineClassified) {
    const ParseCase& c = GetParam();
    // The string is built with an explicit length of 40 (1 + 8 + 1 + 29 + 1) so the NUL separators
    // survive. Its DEVPATH names sg9, but each case expects the node from the first line, so only
    // that line is classified.
    std::string msg = c.line + std::string("\0ACTION=x\0DEVPATH=/usb/scsi_generic/sg9\0", 40);
    UeventNotice n = ParseUevent(msg.data(), msg.size());
    EXPECT_EQ(c.kind, n.kind);
    EXPECT_STREQ(c.node, n.node);
}

// Both paths lead to a SCSI device. Only the one under usb2 is expected to count; the ata1 cases
// give kNone.
const std::string kUsbDev = "/devices/pci0000:00/0000:00:14.0/usb2/2-3/2-3:1.0/host4/target4:0:0/4:0:0:0";
const std::string kAtaDev = "/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";

// A disk or partition add gives kAddDisk with no node, while a disk removal and actions other than
// add and remove give kNone. NodeName59 gives kNone because "/dev/" plus 59 characters is 64
// characters and leaves no room for the terminator.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseUevents,
    ::testing::Values(
        ParseCase{"AddUsbSg", "add@" + kUsbDev + "/scsi_generic/sg12", UeventNotice::kAddScsiGeneric, "sg12"},
        ParseCase{"AddUsbDisk", "add@" + kUsbDev + "/block/sdb", UeventNotice::kAddDisk, ""},
        ParseCase{"AddUsbPartition", "add@" + kUsbDev + "/block/sdb/sdb1", UeventNotice::kAddDisk, ""},
        ParseCase{"RemoveUsbSg", "remove@" + kUsbDev + "/scsi_generic/sg12", UeventNotice::kRemoveScsiGeneric, "sg12"},
        ParseCase{"RemoveUsbDisk", "remove@" + kUsbDev + "/block/sdb", UeventNotice::kNone, ""},
        ParseCase{"AddAtaSg", "add@" + kAtaDev + "/scsi_generic/sg0", UeventNotice::kNone, ""},
        ParseCase{"RemoveAtaSg", "remove@" + kAtaDev + "/scsi_generic/sg0", UeventNotice::kNone, ""},
        ParseCase{"BindUsbSg", "bind@" + kUsbDev + "/scsi_generic/sg12", UeventNotice::kNone, ""},
        ParseCase{"ChangeUsb", "change@" + kUsbDev + "/block/sdb", UeventNotice::kNone, ""},
        ParseCase{"AddUsbInterfaceOnly", "add@/devices/pci0000:00/0000:00:14.0/usb2/2-3/2-3:1.0", UeventNotice::kNone,
                  ""},
        ParseCase{"NodeName59", "remove@" + kUsbDev + "/scsi_generic/sg" + std::string(57, '1'), UeventNotice::kNone,
                  ""},
        ParseCase{"Empty", "", UeventNotice::kNone, ""}),
    [](const ::testing::TestParamInfo<ParseCase>& i) { return std::string(i.param.name); });

TEST(ParseUevent, LongestNodeNameFillsThe64ByteName) {
    // A node of 58 characters gives a /dev path of 63 characters, which fills the 64-byte name
    // together with its terminator.
    std::string node = "sg" + std::string(56, '1');
    std::string line = "remove@" + kUsbDev + "/scsi_generic/" + node;
    UeventNotice n = ParseUevent(line.c_str(), line.size());
    ASSERT_EQ(UeventNotice::kRemoveScsiGeneric, n.kind);
    EXPECT_EQ(node, std::string(n.node));
    EXPECT_EQ(63u, std::string("/dev/" + node).size());
}

}  // namespace
