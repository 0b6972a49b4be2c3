// One APDU over an open node in the 'C'/'R' frame.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "emu/EmuInquiry.h"
#include "emu/EmuSeam.h"
#include "linux/libDeviceProtocol/SgExchange.h"
#include "linux/libDeviceProtocol/sg_transmit_apdu.h"
#include "util/ErrorCodes.h"

namespace {

using emu::Fault;
using emu::SgCommand;
using Bytes = std::vector<uint8_t>;

// A card behind the 'C'/'R' frame: it takes the APDU from the last 'C' frame and answers with
// `reply` (as set by the test), or, by default, with the APDU's header bytes and 90 00.
struct FrameCard {
    // Set only after a 'C' frame passes both checks, so a malformed frame leaves the previous APDU
    // in place.
    Bytes lastApdu;
    Bytes reply;  // raw frame to answer with, when set
    bool haveCommand = false;

    // Calls sent to the device carry a 'C' frame: the tag, a two-byte big-endian length, then the
    // APDU. They answer 0 bytes. Calls from the device get `reply`, or a built 'R' frame. For
    // example, APDU 00 84 00 00 08 is answered with 'R' 00 06 00 84 00 00 90 00.
    size_t operator()(const SgCommand& cmd, uint8_t* answer, size_t capacity) {
        if (cmd.ToDevice()) {
            haveCommand = false;
            if (cmd.data.size() < 3 || cmd.data[0] != 'C') return 0;
            // Big-endian: 509 arrives as 0x01 0xFD.
            size_t len = (size_t(cmd.data[1]) << 8) | cmd.data[2];
            // The length must cover exactly the rest of the frame; otherwise the frame is dropped.
            if (len + 3 != cmd.data.size()) return 0;
            lastApdu.assign(cmd.data.begin() + 3, cmd.data.end());
            haveCommand = true;
            return 0;
        }
        Bytes frame = reply;
        if (frame.empty()) {
            // Takes at most four header bytes, so a shorter APDU echoes fewer.
            Bytes data(lastApdu.begin(), lastApdu.begin() + std::min<size_t>(4, lastApdu.size()));
            data.push_back(0x90);
            data.push_back(0x00);
            frame = {'R', static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
            frame.insert(frame.end(), data.begin(), data.end());
        }
        // A frame longer than the read's capacity is cut to the capacity.
        size_t n = std::min(frame.size(), capacity);
        std::memcpy(answer, frame.data(), n);
        return n;
    }
};

class TransmitApdu : public ::testing::Test {
protected:
    void SetUp() override {
        // The handler calls the fixture's `card` through `this`, so a `reply` set inside a test
        // takes effect on the next read.
        seam->AddNode("/dev/sg2", emu::InquiryMass1(),
                      [this](const SgCommand& c, uint8_t* a, size_t n) { return card(c, a, n); });
        fd = OsSeam().Open("/dev/sg2", O_RDWR | O_NONBLOCK);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override { OsSeam().Close(fd); }

    emu::ScopedEmuSeam seam;
    FrameCard card;
    int fd = -1;
};

// Five APDU bytes make an 8-byte 'C' frame, sent as one write (CDB F1 3A) followed by one 512-byte
// read (CDB F2 08). The answer data is the 4 echoed header bytes plus 90 00, which is 6 bytes.
TEST_F(TransmitApdu, FramesTheApduAndCopiesTheAnswerData) {
    const unsigned char apdu[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    unsigned char answer[32];
    uint64_t answerLength = sizeof(answer);
    ASSERT_EQ(0, transmit_apdu(fd, apdu, sizeof(apdu), answer, &answerLength));
    EXPECT_EQ(6u, answerLength);
    EXPECT_EQ((Bytes{0x00, 0x84, 0x00, 0x00, 0x90, 0x00}), Bytes(answer, answer + 6));

    auto cmds = seam->Commands("/dev/sg2");
    ASSERT_EQ(2u, cmds.size());
    EXPECT_EQ((Bytes{'C', 0x00, 0x05, 0x00, 0x84, 0x00, 0x00, 0x08}), cmds[0].data);
    EXPECT_EQ(0xF1, cmds[0].cdb[0]);
    EXPECT_EQ(0x3A, cmds[0].cdb[1]);
    EXPECT_EQ(0xF2, cmds[1].cdb[0]);
    EXPECT_EQ(0x08, cmds[1].cdb[1]);
    EXPECT_EQ(512u, cmds[1].transferLength);
}

// 509 bytes plus the 3-byte frame header fill the 512 bytes of the transfer exactly. Lengths of
// 510 and -1 are refused before any command reaches the node.
TEST_F(TransmitApdu, LongestApduIs509Bytes) {
    Bytes apdu(509, 0x11);
    unsigned char answer[16];
    uint64_t answerLength = sizeof(answer);
    ASSERT_EQ(0, transmit_apdu(fd, apdu.data(), 509, answer, &answerLength));
    EXPECT_EQ(509u, card.lastApdu.size());
    Bytes sent = seam->Commands("/dev/sg2")[0].data;
    ASSERT_EQ(512u, sent.size());
    EXPECT_EQ((Bytes{'C', 0x01, 0xFD}), Bytes(sent.begin(), sent.begin() + 3));

    apdu.push_back(0x11);
    seam->ClearCommands("/dev/sg2");
    EXPECT_EQ(static_cast<int>(SAR_INDATALENERR), transmit_apdu(fd, apdu.data(), 510, answer, &answerLength));
    EXPECT_EQ(static_cast<int>(SAR_INDATALENERR), transmit_apdu(fd, apdu.data(), -1, answer, &answerLength));
    EXPECT_TRUE(seam->Commands("/dev/sg2").empty());
}

// Answers that are not a well-formed 'R' frame, with the result they give.
struct BadAnswerCase {
    const char* name;
    Bytes frame;
    int result;
};
// Reuses the fixture's set-up, so every case talks to the same emulated card.
class TransmitApduAnswers : public TransmitApdu, public ::testing::WithParamInterface<BadAnswerCase> {};

TEST_P(TransmitApduAnswers, MalformedAnswerIsAnErrorAndWritesNothing) {
    card.reply = GetParam().frame;
    const unsigned char apdu[] = {0x00, 0xA4, 0x00, 0x00};
    unsigned char answer[8];
    std::memset(answer, 0x5A, sizeof(answer));
    uint64_t answerLength = 4;  // capacity smaller than the array: bytes 4..7 are a canary
    EXPECT_EQ(GetParam().result, transmit_apdu(fd, apdu, sizeof(apdu), answer, &answerLength));
    // All eight bytes are checked, including those within the stated capacity, so a rejected
    // answer writes nothing at all.
    for (unsigned char b : answer) ASSERT_EQ(0x5A, b);
}

// 'S' is the wrong tag. 0x01FE is 510, one past the 509 limit. A 5-byte payload does not fit a
// capacity of 4. The name generator turns each case's name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Frames, TransmitApduAnswers,
    ::testing::Values(BadAnswerCase{"WrongTag", {'S', 0, 2, 0x90, 0}, static_cast<int>(SAR_FAIL)},
                      BadAnswerCase{"LengthAbove509", {'R', 0x01, 0xFE, 0x90, 0}, static_cast<int>(SAR_FAIL)},
                      BadAnswerCase{
                          "LongerThanCapacity", {'R', 0, 5, 1, 2, 3, 4, 5}, static_cast<int>(SAR_BUFFER_TOO_SMALL)}),
    [](const ::testing::TestParamInfo<BadAnswerCase>& i) { return std::string(i.param.name); });

TEST_F(TransmitApdu, AnswerLongerThanCapacityReportsTheNeededLength) {
    card.reply = {'R', 0, 5, 1, 2, 3, 4, 5};
    const unsigned char apdu[] = {0x00, 0xB0, 0x00, 0x00, 0x05};
    unsigned char answer[5];
    uint64_t answerLength = 4;
    // The refused call sets answerLength to the needed 5, and the same variable then lets the
    // second call succeed into the 5-byte array.
    EXPECT_EQ(static_cast<int>(SAR_BUFFER_TOO_SMALL), transmit_apdu(fd, apdu, sizeof(apdu), answer, &answerLength));
    EXPECT_EQ(5u, answerLength);
    ASSERT_EQ(0, transmit_apdu(fd, apdu, sizeof(apdu), answer, &answerLength));
    EXPECT_EQ((Bytes{1, 2, 3, 4, 5}), Bytes(answer, answer + 5));
}

TEST_F(TransmitApdu, EmptyOrShortAnswerIsNotAFrame) {
    const unsigned char apdu[] = {0x00, 0xA4, 0x00, 0x00};
    unsigned char answer[8];
    uint64_t answerLength = sizeof(answer);
    // The read returns no bytes at all, which is not a frame.
    seam->InjectFault("/dev/sg2", Fault{Fault::Kind::EmptyAnswer, 0, SG_DXFER_FROM_DEV, 1});
    EXPECT_EQ(static_cast<int>(SAR_FAIL), transmit_apdu(fd, apdu, sizeof(apdu), answer, &answerLength));
    // 'R' and the length arrive, the data does not: the zeroed receive buffer gives zeros.
    card.reply = {'R', 0, 3, 0x61, 0x10, 0x90};
    seam->InjectFault("/dev/sg2", Fault{Fault::Kind::ShortAnswer, 3, SG_DXFER_FROM_DEV, 1});
    answerLength = sizeof(answer);
    ASSERT_EQ(0, transmit_apdu(fd, apdu, sizeof(apdu), answer, &answerLength));
    // The frame claims 3 data bytes but only its header arrived, so the three data bytes come out
    // as zeros.
    EXPECT_EQ((Bytes{0, 0, 0}), Bytes(answer, answer + 3));
}

TEST_F(TransmitApdu, TransportFailuresAreReturnedAndStopTheExchange) {
    const unsigned char apdu[] = {0x00, 0xA4, 0x00, 0x00};
    unsigned char answer[8];
    uint64_t answerLength = sizeof(answer);
    // The write fails with EIO, so transmit_apdu returns -1, and only that one command is
    // recorded: no read follows.
    seam->InjectFault("/dev/sg2", Fault{Fault::Kind::IoctlFails, EIO, SG_DXFER_TO_DEV, 1});
    EXPECT_EQ(-1, transmit_apdu(fd, apdu, sizeof(apdu), answer, &answerLength));
    EXPECT_EQ(1u, seam->Commands("/dev/sg2").size());
    // A status of 2 on the read is returned as sgio::kDeviceError. A null APDU or a null length
    // pointer is rejected as an invalid parameter.
    seam->InjectFault("/dev/sg2", Fault{Fault::Kind::Status, 2, SG_DXFER_FROM_DEV, 1});
    EXPECT_EQ(sgio::kDeviceError, transmit_apdu(fd, apdu, sizeof(apdu), answer, &answerLength));
    EXPECT_EQ(static_cast<int>(SAR_INVALIDPARAMERR), transmit_apdu(fd, nullptr, 4, answer, &answerLength));
    EXPECT_EQ(static_cast<int>(SAR_INVALIDPARAMERR), transmit_apdu(fd, apdu, 4, answer, nullptr));
}

// transmit_apdu_dev opens the node by its path, and the unchanged descriptor count shows the node
// was closed again. A path with no node gives -1.
TEST_F(TransmitApdu, ByPathOpensAndClosesTheNode) {
    const unsigned char apdu[] = {0x80, 0xCA, 0x00, 0x00};
    unsigned char answer[8];
    uint64_t answerLength = sizeof(answer);
    int before = seam->OpenDescriptors();
    ASSERT_EQ(0, transmit_apdu_dev("/dev/sg2", apdu, sizeof(apdu), answer, &answerLength));
    EXPECT_EQ(6u, answerLength);
    EXPECT_EQ(before, seam->OpenDescriptors());
    EXPECT_EQ(-1, transmit_apdu_dev("/dev/sg8", apdu, sizeof(apdu), answer, &answerLength));
}

}  // namespace
