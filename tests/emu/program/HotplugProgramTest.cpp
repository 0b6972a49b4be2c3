// Keys plugged in and pulled out with token-emu while programs that load libtoken-lib.so run.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emu/program/Mass1Apdu.h"

using namespace mass1program;

namespace {

// Compares full paths such as "/dev/sg4" against the library's current enumeration, so a key
// counts as listed only while it is plugged in.
bool Listed(const std::string& node) {
    std::vector<std::string> nodes = EnumeratedNodes();
    return std::find(nodes.begin(), nodes.end(), node) != nodes.end();
}

// Returns tsend's result unchanged: the tests expect 0 on a live descriptor and -1 with errno
// ENODEV once its key is pulled out.
int SendChallengeFrame(int fd) {
    Bytes frame = Frame("0084000008");
    return DeviceExports::Get().tsend(fd, frame.data(), static_cast<unsigned>(frame.size()));
}

}  // namespace

// Waits for two hot-plug events with the library's wait and prints them.
TOKEN_PROGRAM_ROLE(waiter) {
    const DeviceExports& lib = DeviceExports::Get();
    // A failed waitInit ends the role with status 2, so the test's final status check catches it.
    if (lib.waitInit() != 0) return 2;
    for (int i = 0; i < 2; ++i) {
        char name[64] = {};
        unsigned int length = 0, event = 0;
        int rc = lib.waitForEvent(name, &length, &event);
        // The line reads rc, event, name, length; the test expects event 1 for the insertion, 2
        // for the removal, and length 8 for "/dev/sg4".
        std::printf("event %d %u %s %u\n", rc, event, name, length);
        std::fflush(stdout);
    }
    return 0;
}

TEST(HotPlug, AWaitingProcessReceivesTheInsertionAndTheRemoval) {
    auto waiter = programtest::StartRole("waiter");
    // Plugging before the waiter listens would lose the insertion event.
    ASSERT_TRUE(programtest::WaitForListeners(1));
    EXPECT_FALSE(Listed("/dev/sg4"));

    EXPECT_EQ("/dev/sg4", programtest::Plug("mass1:sg4"));
    std::string line;
    ASSERT_TRUE(waiter->ReadLine(line)) << waiter->Wait().output;
    EXPECT_EQ("event 0 1 /dev/sg4 8", line);
    EXPECT_TRUE(Listed("/dev/sg4"));

    // The wait binds a new socket for its next event; a removal sent before would be missed.
    ASSERT_TRUE(programtest::WaitForListeners(1));
    programtest::Unplug("sg4");
    ASSERT_TRUE(waiter->ReadLine(line)) << waiter->Wait().output;
    EXPECT_EQ("event 0 2 /dev/sg4 8", line);
    EXPECT_FALSE(Listed("/dev/sg4"));

    programtest::ProcessResult end = waiter->Wait();
    EXPECT_EQ(0, end.status) << end.output;
    EXPECT_EQ(0u, programtest::Listeners()) << "the waits closed their sockets";
}

TEST(HotPlug, ADescriptorOfAKeyPulledOutStaysDeadWhenTheKeyComesBack) {
    programtest::Plug("mass1:sg5");
    int fd = ::open("/dev/sg5", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(0, SendChallengeFrame(fd));

    programtest::Unplug("sg5");
    EXPECT_EQ(-1, SendChallengeFrame(fd));
    EXPECT_EQ(ENODEV, errno);
    EXPECT_EQ(-1, ::open("/dev/sg5", O_RDWR | O_NONBLOCK));

    programtest::Plug("mass1:sg5");
    // Plugging the key back does not revive the old descriptor; only a fresh open reaches the key
    // again.
    EXPECT_EQ(-1, SendChallengeFrame(fd));
    int again = ::open("/dev/sg5", O_RDWR | O_NONBLOCK);
    ASSERT_GE(again, 0);
    EXPECT_EQ(0, SendChallengeFrame(again));
    ::close(again);
    ::close(fd);
}

TEST(HotPlug, AKeyPluggedInAgainKeepsItsFilesAndPinTriesButNotItsLogin) {
    // Without a node name the plug takes the first free node.
    const std::string node = programtest::Plug("mass1");
    ASSERT_EQ("/dev/sg2", node);  // the first node of a machine without keys
    const char* path = node.c_str();
    FreshKeyWithPin(path, 6);
    ASSERT_EQ("9000", Apdu(path, kRightPin));
    ASSERT_EQ("CAFEBABE9000", Apdu(path, kReadFile2));
    // The wrong PIN is tried once before the unplug, so the PIN state read after the replug shows
    // whether that try survived.
    ASSERT_EQ("63C5", Apdu(path, kWrongPin));

    programtest::Unplug(node);
    // substr(5) drops "/dev/", so "/dev/sg2" is replugged as "mass1:sg2" on the same node.
    programtest::Plug("mass1:" + node.substr(5));
    EXPECT_EQ("6982", Apdu(path, kReadFile2));  // logged out
    EXPECT_EQ("00659000", Apdu(path, kPinState));
    ASSERT_EQ("9000", Apdu(path, kRightPin));
    EXPECT_EQ("CAFEBABE9000", Apdu(path, kReadFile2));
}
