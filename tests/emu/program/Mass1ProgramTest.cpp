// The emulated Mass1 key as a program that loads libtoken-lib.so meets it: found by the
// library's discovery exports, spoken to in frames, and one key for every process.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emu/program/Mass1Apdu.h"

using namespace mass1program;

namespace {

const char kNode[] = "/dev/sg3";

std::string Apdu(const std::string& hex) { return mass1program::Apdu(kNode, hex); }

int OpenNode() { return ::open(kNode, O_RDWR | O_NONBLOCK | O_CLOEXEC); }

}  // namespace

TEST(EmulatedMass1Key, DiscoveryFindsItAsAMass1Key) {
    const DeviceExports& lib = DeviceExports::Get();
    std::vector<std::string> nodes = EnumeratedNodes();
    EXPECT_NE(std::find(nodes.begin(), nodes.end(), kNode), nodes.end());

    EXPECT_EQ(1, lib.checkdevMass1(kNode));
    EXPECT_EQ(0, lib.checkdevMass0(kNode));
    EXPECT_EQ(0, lib.checkdevMass2(kNode));
    unsigned char inquiry[36] = {};
    unsigned int length = sizeof(inquiry);
    ASSERT_EQ(0, lib.inquiryDev(kNode, inquiry, &length));
    EXPECT_EQ("VORTAN  ZQW_SK_Ukey     ", std::string(reinterpret_cast<char*>(inquiry) + 8, 24));
}

TEST(EmulatedMass1Key, FramesGoToTheKeyAndItsAnswerFrameComesBack) {
    const DeviceExports& lib = DeviceExports::Get();
    int fd = OpenNode();
    ASSERT_GE(fd, 0) << std::strerror(errno);
    Bytes frame = Frame("0084000008");
    ASSERT_EQ(0, lib.tsend(fd, frame.data(), static_cast<unsigned>(frame.size())));
    unsigned char answer[512];
    unsigned int capacity = sizeof(answer);
    ASSERT_EQ(0, lib.trecv(fd, answer, &capacity));
    EXPECT_EQ("52000A", Hex(Bytes(answer, answer + 3)));  // 'R', ten bytes: the challenge and 9000
    EXPECT_EQ("9000", Hex(Bytes(answer + 11, answer + 13)));
    ::close(fd);
}

// The answer waits on the key, not in the process that sent the frame.
TOKEN_PROGRAM_ROLE(receive) {
    int fd = OpenNode();
    if (fd < 0) return 2;
    unsigned char answer[512] = {};
    unsigned int capacity = sizeof(answer);
    int rc = DeviceExports::Get().trecv(fd, answer, &capacity);
    std::printf("%d %s\n", rc, Hex(Bytes(answer, answer + 13)).c_str());
    ::close(fd);
    return 0;
}

TEST(EmulatedMass1Key, AnAnswerFrameWaitsOnTheKeyForWhicheverProcessReceives) {
    const DeviceExports& lib = DeviceExports::Get();
    int fd = OpenNode();
    ASSERT_GE(fd, 0);
    Bytes frame = Frame("0084000008");
    ASSERT_EQ(0, lib.tsend(fd, frame.data(), static_cast<unsigned>(frame.size())));

    programtest::ProcessResult other = programtest::RunRole("receive");
    ASSERT_EQ(0, other.status) << other.output;
    EXPECT_EQ("0 52000A", other.output.substr(0, 8)) << other.output;
    EXPECT_EQ("9000\n", other.output.substr(other.output.size() - 5)) << other.output;

    // Taken by the other process: nothing is left for this one.
    unsigned char answer[512];
    unsigned int capacity = sizeof(answer);
    ASSERT_EQ(0, lib.trecv(fd, answer, &capacity));
    EXPECT_EQ(0, answer[0]);
    ::close(fd);
}

TOKEN_PROGRAM_ROLE(wrong_pin) {
    Apdu("00A40000023F00");
    std::printf("state %s\n", Apdu(kPinState).c_str());
    std::printf("verify %s\n", Apdu(kWrongPin).c_str());
    return 0;
}

TEST(EmulatedMass1Key, APinTryCountedDownStaysCountedDownForTheNextProcess) {
    FreshKeyWithPin(kNode, 6);
    ASSERT_EQ("63C5", Apdu(kWrongPin));

    programtest::ProcessResult next = programtest::RunRole("wrong_pin");
    ASSERT_EQ(0, next.status) << next.output;
    EXPECT_EQ("state 00659000\nverify 63C4\n", next.output);

    EXPECT_EQ("00649000", Apdu(kPinState));
}

// Creates 40 files in the master file, with identifiers from FILE_BASE (two hex digits) 00 on,
// sending the frames as fast as possible. The answers do not matter (two processes take each
// other's answer frames); what counts is that the key executes every command.
TOKEN_PROGRAM_ROLE(creator) {
    const DeviceExports& lib = DeviceExports::Get();
    const char* base = std::getenv("FILE_BASE");
    int fd = OpenNode();
    if (!base || fd < 0) return 2;
    for (int i = 0; i < 40; ++i) {
        char apdu[64];
        std::snprintf(apdu, sizeof(apdu),
                      "80E0%s%02X07"
                      "280001F0F00000",
                      base, i);
        Bytes frame = Frame(apdu);
        if (lib.tsend(fd, frame.data(), static_cast<unsigned>(frame.size())) != 0) return 3;
        unsigned char answer[512];
        unsigned int capacity = sizeof(answer);
        lib.trecv(fd, answer, &capacity);
    }
    ::close(fd);
    return 0;
}

TEST(EmulatedMass1Key, CommandsOfTwoProcessesAtOnceAreServedOneAfterTheOther) {
    FreshKeyWithPin(kNode, 15);
    auto a = programtest::StartRole("creator", {programtest::SetEnv("FILE_BASE", "10")});
    auto b = programtest::StartRole("creator", {programtest::SetEnv("FILE_BASE", "20")});
    programtest::ProcessResult ra = a->Wait(), rb = b->Wait();
    ASSERT_EQ(0, ra.status) << ra.output;
    ASSERT_EQ(0, rb.status) << rb.output;
    // Every file is there: no process saved the key over another's change.
    int missing = 0;
    for (const char* base : {"10", "20"}) {
        for (int i = 0; i < 40; ++i) {
            char select[32];
            std::snprintf(select, sizeof(select), "00A4000002%s%02X", base, i);
            if (Apdu(select) != "9000") ++missing;
        }
    }
    EXPECT_EQ(0, missing);
}
