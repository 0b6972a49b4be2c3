// SG_IO requests as the keys receive them: header fields, vendor command blocks, failures.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "emu/EmuInquiry.h"
#include "emu/EmuSeam.h"
#include "linux/libDeviceProtocol/DrvIOCTRL.h"
#include "linux/libDeviceProtocol/SgExchange.h"
#include "linux/libDeviceProtocol/sg_transmit_apdu.h"

namespace {

using emu::Fault;
using emu::SgCommand;
using Bytes = std::vector<uint8_t>;

// Every SgTransport test addresses this node, which SetUp adds as a Mass0 key answering through
// PatternAnswer.
const char* kNode = "/dev/sg3";

// Pads a command-block prefix with zeros to the 16 bytes the transport sends. For example, {0xF1,
// 0x3A} becomes those two bytes followed by 14 zeros.
Bytes Cdb16(std::initializer_list<uint8_t> head) {
    Bytes b(head);
    b.resize(16, 0);
    return b;
}

// A node that accepts any frame and answers every receive with a fixed pattern.
size_t PatternAnswer(const SgCommand& cmd, uint8_t* answer, size_t capacity) {
    // A command sending data to the device gets no answer bytes.
    if (cmd.ToDevice()) return 0;
    // Byte i is 0xA0 plus i mod 16, so offsets 0, 4 and 15 hold 0xA0, 0xA4 and 0xAF, which the
    // tests check. Every receive fills its whole capacity.
    for (size_t i = 0; i < capacity; ++i) answer[i] = static_cast<uint8_t>(0xA0 + (i & 0x0F));
    return capacity;
}

class SgTransport : public ::testing::Test {
protected:
    void SetUp() override { seam->AddNode(kNode, emu::InquiryMass0(), PatternAnswer); }
    emu::ScopedEmuSeam seam;
};

using TransmitFn = int (*)(const char*, BYTE*, ULONG*, BYTE*, ULONG*);

// One Transmit variant together with the 16-byte command blocks expected for its send half and its
// receive half.
struct PairCase {
    const char* name;
    TransmitFn fn;
    Bytes sendCdb;
    Bytes receiveCdb;
};

class TransmitPairs : public SgTransport, public ::testing::WithParamInterface<PairCase> {};

TEST_P(TransmitPairs, SendThenReceiveWithTheFamilysCommandBlocks) {
    const PairCase& c = GetParam();
    // 261 bytes need two bytes for the length, which exposes the byte order of the length inside
    // the command blocks.
    Bytes frame(261);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i);
    ULONG frameLength = static_cast<ULONG>(frame.size());
    // The 0xEE fill shows that the receive overwrote the buffer with the pattern.
    Bytes answer(300, 0xEE);
    ULONG answerLength = 300;

    // A successful transmit records exactly two SG_IO commands: a send carrying the frame, then a
    // receive sized by the answer capacity.
    ASSERT_EQ(0, c.fn(kNode, frame.data(), &frameLength, answer.data(), &answerLength));

    auto cmds = seam->Commands(kNode);
    ASSERT_EQ(2u, cmds.size());
    const SgCommand& send = cmds[0];
    EXPECT_EQ(c.sendCdb, send.cdb);
    EXPECT_EQ(SG_DXFER_TO_DEV, send.direction);
    EXPECT_EQ(261u, send.transferLength);
    EXPECT_EQ(frame, send.data);
    const SgCommand& recv = cmds[1];
    EXPECT_EQ(c.receiveCdb, recv.cdb);
    EXPECT_EQ(SG_DXFER_FROM_DEV, recv.direction);
    EXPECT_EQ(300u, recv.transferLength);
    EXPECT_EQ(0xA0, answer[0]);
    EXPECT_EQ(0xAF, answer[15]);
    EXPECT_EQ(300u, answerLength) << "the answer length is a capacity and is not updated";

    // Header fields shared by every command: interface 'S', a 32-byte sense buffer, no scatter
    // list, a 10000 ms timeout, flags 2, and the node opened read-write and non-blocking.
    for (const SgCommand& cmd : cmds) {
        EXPECT_EQ('S', cmd.interfaceId);
        EXPECT_EQ(32u, cmd.senseLength);
        EXPECT_TRUE(cmd.hasSenseBuffer);
        EXPECT_EQ(0u, cmd.iovecCount);
        EXPECT_EQ(10000u, cmd.timeoutMs);
        EXPECT_EQ(2u, cmd.flags);
        EXPECT_EQ(O_RDWR | O_NONBLOCK, cmd.openFlags);
    }
    EXPECT_EQ(0, seam->OpenDescriptors()) << "every command closes its node";
}

// 261 = 0x0105: low byte 05 first, high byte 01 second.
INSTANTIATE_TEST_SUITE_P(
    Pairs, TransmitPairs,
    ::testing::Values(
        PairCase{"Transmit0", &CDrvIOCTRL::Transmit0, Cdb16({0xF1, 0xF1, 0, 0, 0, 0, 0x02, 0x05, 0x01, 0xFF}),
                 Cdb16({0xF1, 0xF1, 0, 0, 0, 0, 0x01, 0x05, 0x01, 0xFF})},
        PairCase{"Transmit1", &CDrvIOCTRL::Transmit1, Cdb16({0xF1, 0x00, 0, 0, 0, 0, 0x02, 0x05, 0x01, 0xFF}),
                 Cdb16({0xF1, 0x00, 0, 0, 0, 0, 0x01, 0x05, 0x01, 0xFF})},
        PairCase{"Transmit2", &CDrvIOCTRL::Transmit2, Cdb16({0xF1, 0x3A}), Cdb16({0xF2, 0x08})},
        PairCase{"TransmitTelvar", &CDrvIOCTRL::TransmitTelvar,
                 Cdb16({0xFE, 0x01, 'G', 'M', 'C', 'A', 'P', 'I', 'D', 'F', 'S', 0x00}), Cdb16({0xFE, 0x02})}),
    [](const ::testing::TestParamInfo<PairCase>& i) { return std::string(i.param.name); });

// When the ioctl of the send fails, Transmit1 returns -1 at once, so the receive is never issued
// and only one command is logged.
TEST_F(SgTransport, FailedSendIsNotFollowedByTheReceive) {
    seam->InjectFault(kNode, Fault{Fault::Kind::IoctlFails, EIO, SG_DXFER_TO_DEV, 1});
    BYTE frame[8] = {1, 2, 3};
    ULONG frameLength = 8, answerLength = 16;
    BYTE answer[16];
    EXPECT_EQ(-1, CDrvIOCTRL::Transmit1(kNode, frame, &frameLength, answer, &answerLength));
    EXPECT_EQ(1u, seam->Commands(kNode).size());
}

// /dev/sg9 was never added to the seam, and kNode has an open fault, so both fail with -1 before
// any command. The last check pins -1 as all 32 bits set.
TEST_F(SgTransport, NodeThatCannotBeOpenedGivesMinusOne) {
    BYTE frame[4] = {}, answer[4];
    ULONG frameLength = 4, answerLength = 4;
    EXPECT_EQ(-1, CDrvIOCTRL::Transmit2("/dev/sg9", frame, &frameLength, answer, &answerLength));
    seam->InjectFault(kNode, Fault{Fault::Kind::OpenFails, EACCES});
    EXPECT_EQ(-1, CDrvIOCTRL::Transmit2(kNode, frame, &frameLength, answer, &answerLength));
    EXPECT_TRUE(seam->Commands(kNode).empty());
    EXPECT_EQ(0xFFFFFFFFu,
              static_cast<uint32_t>(CDrvIOCTRL::Transmit2(kNode, frame, &frameLength, answer, &answerLength)));
}

// The ioctl succeeding is not enough: the header must say that the command succeeded.
struct HeaderFaultCase {
    const char* name;
    Fault::Kind kind;
    int value;
};
class HeaderFaults : public SgTransport, public ::testing::WithParamInterface<HeaderFaultCase> {};

// A fault on the send ends the first transmit after one command. A fault on the receive lets the
// send through, so the second transmit adds two commands for a total of three. kDeviceError is -5
// seen as 32 bits.
TEST_P(HeaderFaults, ReportedAsDeviceErrorOnSendAndOnReceive) {
    const HeaderFaultCase& c = GetParam();
    BYTE frame[4] = {}, answer[8];
    ULONG frameLength = 4, answerLength = 8;

    seam->InjectFault(kNode, Fault{c.kind, c.value, SG_DXFER_TO_DEV, 1});
    EXPECT_EQ(sgio::kDeviceError, CDrvIOCTRL::Transmit0(kNode, frame, &frameLength, answer, &answerLength));
    EXPECT_EQ(1u, seam->Commands(kNode).size());

    seam->InjectFault(kNode, Fault{c.kind, c.value, SG_DXFER_FROM_DEV, 1});
    EXPECT_EQ(sgio::kDeviceError, CDrvIOCTRL::Transmit0(kNode, frame, &frameLength, answer, &answerLength));
    EXPECT_EQ(3u, seam->Commands(kNode).size());
    EXPECT_EQ(0xFFFFFFFBu, static_cast<uint32_t>(sgio::kDeviceError));

    EXPECT_EQ(0, CDrvIOCTRL::Transmit0(kNode, frame, &frameLength, answer, &answerLength)) << "faults were one-shot";
}

// The cases cover nonzero SCSI status, host status and driver status, and an info flag alone. Each
// one turns a successful ioctl into kDeviceError.
INSTANTIATE_TEST_SUITE_P(Faults, HeaderFaults,
                         ::testing::Values(HeaderFaultCase{"CheckCondition", Fault::Kind::Status, 0x02},
                                           HeaderFaultCase{"Busy", Fault::Kind::Status, 0x08},
                                           HeaderFaultCase{"HostNoConnect", Fault::Kind::HostStatus, 0x01},
                                           HeaderFaultCase{"HostTimeout", Fault::Kind::HostStatus, 0x03},
                                           HeaderFaultCase{"DriverSense", Fault::Kind::DriverStatus, 0x08},
                                           HeaderFaultCase{"DriverTimeout", Fault::Kind::DriverStatus, 0x06},
                                           HeaderFaultCase{"InfoCheckOnly", Fault::Kind::InfoError, 0}),
                         [](const ::testing::TestParamInfo<HeaderFaultCase>& i) { return std::string(i.param.name); });

TEST_F(SgTransport, CommandUnknownToTheDeviceIsAnError) {
    seam->AddNode("/dev/sg4", emu::InquiryMass1());  // no vendor command handler: ILLEGAL REQUEST
    BYTE frame[4] = {}, answer[8];
    ULONG frameLength = 4, answerLength = 8;
    EXPECT_EQ(sgio::kDeviceError, CDrvIOCTRL::Transmit2("/dev/sg4", frame, &frameLength, answer, &answerLength));
}

// The bytes the device did not supply come back as zero, not as the 0x55 fill. A 5-byte answer
// leaves the pattern in bytes 0 to 4, with answer[4] = 0xA4, and an empty answer leaves all 32
// bytes zero.
TEST_F(SgTransport, ShortOrEmptyAnswerLeavesZerosNotStaleBytes) {
    BYTE frame[4] = {}, answer[32];
    ULONG frameLength = 4, answerLength = sizeof(answer);

    std::memset(answer, 0x55, sizeof(answer));
    seam->InjectFault(kNode, Fault{Fault::Kind::ShortAnswer, 5, SG_DXFER_FROM_DEV, 1});
    ASSERT_EQ(0, CDrvIOCTRL::Transmit0(kNode, frame, &frameLength, answer, &answerLength));
    EXPECT_EQ(0xA4, answer[4]);
    for (size_t i = 5; i < sizeof(answer); ++i) ASSERT_EQ(0, answer[i]) << i;

    std::memset(answer, 0x55, sizeof(answer));
    seam->InjectFault(kNode, Fault{Fault::Kind::EmptyAnswer, 0, SG_DXFER_FROM_DEV, 1});
    ASSERT_EQ(0, CDrvIOCTRL::Transmit0(kNode, frame, &frameLength, answer, &answerLength));
    for (size_t i = 0; i < sizeof(answer); ++i) ASSERT_EQ(0, answer[i]) << i;
}

// IOCTL pads a 3-byte block with zeros up to 16 bytes and cuts a 20-byte block to its first 16.
// The fourth argument chooses the direction: 1 sends to the device and 0 reads from it.
TEST_F(SgTransport, IoctlPadsTheCommandBlockAndClampsItsLength) {
    BYTE cdb[20];
    for (int i = 0; i < 20; ++i) cdb[i] = static_cast<BYTE>(0x80 + i);
    BYTE data[4] = {9, 8, 7, 6};
    ULONG length = 4;
    ASSERT_EQ(0, CDrvIOCTRL::IOCTL(kNode, cdb, 3, 1, data, &length));
    ASSERT_EQ(0, CDrvIOCTRL::IOCTL(kNode, cdb, 20, 0, data, &length));
    auto cmds = seam->Commands(kNode);
    ASSERT_EQ(2u, cmds.size());
    EXPECT_EQ(Cdb16({0x80, 0x81, 0x82}), cmds[0].cdb);
    EXPECT_EQ(SG_DXFER_TO_DEV, cmds[0].direction);
    EXPECT_EQ(Bytes(cdb, cdb + 16), cmds[1].cdb);
    EXPECT_EQ(SG_DXFER_FROM_DEV, cmds[1].direction);
}

// 0x10000 is one more than a two-byte length can hold, so Transmit0 returns kLengthError without
// sending anything. A null answer is accepted because no receive happens.
TEST_F(SgTransport, FrameTooLongForTheLengthFieldIsRefusedBeforeSending) {
    Bytes frame(0x10000);
    ULONG frameLength = static_cast<ULONG>(frame.size()), answerLength = 0;
    EXPECT_EQ(sgio::kLengthError, CDrvIOCTRL::Transmit0(kNode, frame.data(), &frameLength, nullptr, &answerLength));
    EXPECT_TRUE(seam->Commands(kNode).empty());
}

// tsend, trecv and inquiry work on a descriptor the caller opened. tsend and trecv use the same
// blocks as Transmit2, and trecv leaves cap at the 64 bytes received.
TEST_F(SgTransport, DescriptorFunctionsUseTheirCommandBlocks) {
    int fd = OsSeam().Open(kNode, O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const unsigned char out[5] = {'C', 0, 2, 0xAA, 0xBB};
    EXPECT_EQ(0, tsend(fd, out, 5));
    unsigned char in[64];
    unsigned int cap = sizeof(in);
    EXPECT_EQ(0, trecv(fd, in, &cap));
    EXPECT_EQ(64u, cap);
    unsigned char id[36];
    unsigned int idCap = sizeof(id);
    EXPECT_EQ(0, inquiry(fd, id, &idCap));
    EXPECT_EQ(emu::InquiryMass0(), Bytes(id, id + 36));
    OsSeam().Close(fd);

    auto cmds = seam->Commands(kNode);
    ASSERT_EQ(3u, cmds.size());
    EXPECT_EQ(Cdb16({0xF1, 0x3A}), cmds[0].cdb);
    EXPECT_EQ(Bytes(out, out + 5), cmds[0].data);
    EXPECT_EQ(Cdb16({0xF2, 0x08}), cmds[1].cdb);
    EXPECT_EQ(64u, cmds[1].transferLength);
    // INQUIRY goes out as a plain six-byte block asking for 36 bytes, not padded to 16 like the
    // vendor blocks.
    EXPECT_EQ((Bytes{0x12, 0, 0, 0, 0x24, 0}), cmds[2].cdb);
    EXPECT_EQ(SG_DXFER_FROM_DEV, cmds[2].direction);
    EXPECT_EQ(36u, cmds[2].transferLength);

    // This fault has no count, and it fails both the following tsend and trecv with -1.
    seam->InjectFault(kNode, Fault{Fault::Kind::IoctlFails, EIO});
    fd = OsSeam().Open(kNode, O_RDWR);
    EXPECT_EQ(-1, tsend(fd, out, 5));
    EXPECT_EQ(-1, trecv(fd, in, &cap));
    OsSeam().Close(fd);
}

// inquiry_dev opens the node non-blocking, reads the 36-byte answer and closes the node again. A
// node unknown to the seam gives -1.
TEST_F(SgTransport, InquiryDevOpensAndClosesItsOwnDescriptor) {
    unsigned char id[36];
    unsigned int cap = sizeof(id);
    EXPECT_EQ(0, inquiry_dev(kNode, id, &cap));
    EXPECT_EQ(emu::InquiryMass0(), Bytes(id, id + 36));
    EXPECT_EQ(O_RDWR | O_NONBLOCK, seam->Commands(kNode)[0].openFlags);
    EXPECT_EQ(0, seam->OpenDescriptors());
    EXPECT_EQ(-1, inquiry_dev("/dev/sg7", id, &cap));
}

}  // namespace
