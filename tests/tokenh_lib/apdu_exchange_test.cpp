/*
 * Drives APDU_Send of a test device over a scripted transport: each test queues answers, sends one
 * command through the fixture's Send, then checks the data returned and every command the
 * transport recorded. The cases cover status-word stripping, resending with the Le announced by a
 * 6C answer, GET RESPONSE chains after 61, the bound on sends, short or failed answers,
 * status-word mapping against a Mass2 transmitter, buffer size rules and the Transmit_Apdu and
 * Transmit forms.
 */
#include <gtest/gtest.h>

#include "device_fixture.h"
#include "tokenh_lib/apdu/ApduExchange.h"
#include "tokenh_lib/mass2/ApduTransmitMass2.h"

using testdev::Bytes;
using testdev::Hex;
using testdev::TestDevice;

namespace {

class ApduExchange : public ::testing::Test {
protected:
    // The fixture takes one reference on the device when it is built and gives it back when it
    // goes, so each test holds the device for its whole run.
    ApduExchange() : device(new TestDevice("exchange-test")) { device->AddRef(); }
    ~ApduExchange() override { device->Release(); }

    // APDU_Send with an answer buffer of `capacity` bytes; the data land in `data`.
    uint32_t Send(const Bytes& command, Bytes& data, unsigned int capacity = 1024) {
        // The buffer starts at full capacity and length carries that capacity in; what the device
        // reports is kept in lastLength even on failure, so a test can see the size asked for,
        // while data is trimmed only on success.
        data.assign(capacity, 0);
        unsigned int length = capacity;
        uint32_t rc = device->GetApduTransmit()->APDU_Send(command.data(), static_cast<unsigned int>(command.size()),
                                                           data.data(), &length);
        lastLength = length;
        if (rc == SAR_OK) data.resize(length);
        return rc;
    }

    const std::vector<Bytes>& Sent() const { return device->transport->sent; }

    TestDevice* device;
    unsigned int lastLength = 0;
};

TEST_F(ApduExchange, AnswerDataWithoutStatusWord) {
    device->transport->Answer(Hex("01 02 03 90 00"));
    Bytes data;
    ASSERT_EQ(Send(Hex("00 B0 00 00 03"), data), 0u);
    EXPECT_EQ(data, Hex("01 02 03"));
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0], Hex("00 B0 00 00 03"));
}

// The 6C 10 answer announces 0x10 bytes, so the same command goes again with its last byte, Le,
// set to 10; the 16 bytes of the second answer come back without their 90 00.
TEST_F(ApduExchange, WrongLengthResendsShortCommandWithAnnouncedLe) {
    device->transport->Answer(Hex("6C 10"));
    Bytes record = Hex("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 90 00");
    device->transport->Answer(record);
    Bytes data;
    ASSERT_EQ(Send(Hex("00 B0 00 00 00"), data), 0u);
    EXPECT_EQ(data, Bytes(record.begin(), record.end() - 2));
    ASSERT_EQ(Sent().size(), 2u);
    EXPECT_EQ(Sent()[1], Hex("00 B0 00 00 10"));
}

TEST_F(ApduExchange, WrongLengthToACommandThatCannotBeResentFails) {
    // A command with data (byte 4 is Lc), a command without Le and an extended-length command:
    // rewriting byte 4 would corrupt them, so none is sent again.
    const Bytes kCommands[] = {Hex("00 D6 00 00 02 AA BB"), Hex("00 A4 00 00"), Hex("00 B0 00 00 00 01 00"),
                               Hex("00 84 00 00 02 AA BB 08")};
    // Each command gets one 6C 08 answer; the test expects 0x0A000001 and exactly one send, with
    // the command unchanged.
    for (const Bytes& command : kCommands) {
        device->transport->sent.clear();
        device->transport->Answer(Hex("6C 08"));
        Bytes data;
        EXPECT_EQ(Send(command, data), 0x0A000001u);
        ASSERT_EQ(Sent().size(), 1u);
        EXPECT_EQ(Sent()[0], command);
    }
}

// Each 61 xx answer keeps its data and asks for xx more bytes with 00 C0 00 00 xx: AA BB, then CC
// DD, then EE, joined into five bytes.
TEST_F(ApduExchange, GetResponseChainKeepsTheDataOfEveryPiece) {
    device->transport->Answer(Hex("AA BB 61 02"));
    device->transport->Answer(Hex("CC DD 61 01"));
    device->transport->Answer(Hex("EE 90 00"));
    Bytes data;
    ASSERT_EQ(Send(Hex("80 CA 00 00 00"), data), 0u);
    EXPECT_EQ(data, Hex("AA BB CC DD EE"));
    ASSERT_EQ(Sent().size(), 3u);
    EXPECT_EQ(Sent()[1], Hex("00 C0 00 00 02"));
    EXPECT_EQ(Sent()[2], Hex("00 C0 00 00 01"));
}

TEST_F(ApduExchange, GetResponseAfterACommandWithData) {
    device->transport->Answer(Hex("61 10"));
    Bytes rest(16, 0x5A);
    rest.push_back(0x90);
    rest.push_back(0x00);
    device->transport->Answer(rest);
    Bytes data;
    ASSERT_EQ(Send(Hex("80 88 00 00 02 01 02"), data), 0u);
    EXPECT_EQ(data, Bytes(16, 0x5A));
    EXPECT_EQ(Sent()[1], Hex("00 C0 00 00 10"));
}

// A 61 00 asks for a GET RESPONSE with Le 00; its 6C 02 answer makes that GET RESPONSE go again
// with Le 02, and AA from the first answer stays in front of BB CC.
TEST_F(ApduExchange, WrongLengthToGetResponseIsResent) {
    device->transport->Answer(Hex("AA 61 00"));
    device->transport->Answer(Hex("6C 02"));
    device->transport->Answer(Hex("BB CC 90 00"));
    Bytes data;
    ASSERT_EQ(Send(Hex("00 B0 00 00 00"), data), 0u);
    EXPECT_EQ(data, Hex("AA BB CC"));
    EXPECT_EQ(Sent()[2], Hex("00 C0 00 00 02"));
}

TEST_F(ApduExchange, LoopEndsAtItsBound) {
    for (const char* endless : {"61 10", "6C 10"}) {
        device->transport->sent.clear();
        device->transport->steps.clear();
        // Five more answers than kApduMaxSends are queued so the script never runs dry; the
        // exchange must stop after exactly kApduMaxSends sends and report 0x0A000001.
        for (unsigned i = 0; i < kApduMaxSends + 5; ++i) device->transport->Answer(Hex(endless));
        Bytes data;
        EXPECT_EQ(Send(Hex("00 B0 00 00 00"), data), 0x0A000001u) << endless;
        EXPECT_EQ(Sent().size(), kApduMaxSends) << endless;
    }
}

TEST_F(ApduExchange, AnswerShorterThanTwoBytesFails) {
    // An empty answer and a one-byte answer are both too short to hold a status word.
    for (const Bytes& answer : {Bytes{}, Hex("90")}) {
        device->transport->Answer(answer);
        Bytes data;
        EXPECT_EQ(Send(Hex("00 84 00 00 08"), data), 0x0A000001u);
    }
}

TEST_F(ApduExchange, TransportFailureIsHandedOnUnchanged) {
    device->transport->Fail(0xFFFFFFFF);
    Bytes data;
    EXPECT_EQ(Send(Hex("00 84 00 00 08"), data), 0xFFFFFFFFu);
    // A failure in the middle of a chain, too.
    device->transport->Answer(Hex("AA 61 01"));
    // The transport's own code comes back as it is, here from the GET RESPONSE that follows AA 61
    // 01.
    device->transport->Fail(0xFFFFFFFB);
    EXPECT_EQ(Send(Hex("00 84 00 00 08"), data), 0xFFFFFFFBu);
}

TEST_F(ApduExchange, StatusWordsAreMapped) {
    struct {
        const char* answer;
        uint32_t base, mass2;
    } const kCases[] = {
        {"6A 82", 0x0A000031, 0x0A000031}, {"6A 89", 0x0A00002F, 0x6A89},     {"63 C3", 0x63C3, 0x63C3},
        {"6A 88", 0x6A88, 0x6A88},         {"6A 8B", 0x0A000001, 0x0A00002E},
    };
    // The same answers go to the default transmitter and to a Mass2 one; the table gives each its
    // expected code, some mapped to 0x0A... codes and some, such as 63 C3 and 6A 88, returned as
    // the raw status word.
    TestDevice* mass2 = new TestDevice("exchange-test-mass2", new CApduTransmitMass2());
    mass2->AddRef();
    for (const auto& c : kCases) {
        device->transport->Answer(Hex(c.answer));
        mass2->transport->Answer(Hex(c.answer));
        Bytes data;
        EXPECT_EQ(Send(Hex("00 A4 00 00 02 3F 00"), data), c.base) << c.answer;
        // The Mass2 device is called directly with a 16-byte buffer, since the fixture's Send
        // reaches only the default device.
        unsigned int length = 16;
        unsigned char buffer[16];
        Bytes command = Hex("00 A4 00 00 02 3F 00");
        EXPECT_EQ(mass2->GetApduTransmit()->APDU_Send(command.data(), 7, buffer, &length), c.mass2) << c.answer;
    }
    mass2->Release();
}

TEST_F(ApduExchange, SizeQueryAndShortBuffer) {
    device->transport->Answer(Hex("01 02 03 04 90 00"));
    Bytes command = Hex("00 B0 00 00 04");
    unsigned int length = 0;
    // A null data buffer is a size query: it succeeds and sets length to the four data bytes.
    EXPECT_EQ(device->GetApduTransmit()->APDU_Send(command.data(), 5, nullptr, &length), 0u);
    EXPECT_EQ(length, 4u);

    device->transport->Answer(Hex("01 02 03 04 90 00"));
    Bytes data;
    // A 3-byte buffer for 4 data bytes gives 0x0A000020, yet length still reports the 4 bytes
    // needed.
    EXPECT_EQ(Send(command, data, 3), 0x0A000020u);
    EXPECT_EQ(lastLength, 4u);

    // A null length pointer gives 0x0A000006.
    EXPECT_EQ(device->GetApduTransmit()->APDU_Send(command.data(), 5, data.data(), nullptr), 0x0A000006u);
}

TEST_F(ApduExchange, OverlongCommandIsRefusedBeforeSending) {
    // One byte over kApduMaxCommandLength is refused with 0x0A000010 before anything reaches the
    // transport.
    Bytes command(kApduMaxCommandLength + 1, 0);
    Bytes data;
    EXPECT_EQ(Send(command, data), 0x0A000010u);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(ApduExchange, TransmitApduFormsAppendOrDropTheData) {
    device->transport->Answer(Hex("AA 61 01"));
    device->transport->Answer(Hex("BB 90 00"));
    Bytes command = Hex("00 84 00 00 02");
    Bytes answer = Hex("11");
    // The answer vector already holds 11; Transmit_Apdu appends the data of the whole chain after
    // it rather than replacing it.
    ASSERT_EQ(device->Transmit_Apdu(command, answer), 0u);
    EXPECT_EQ(answer, Hex("11 AA BB"));

    device->transport->Answer(Hex("AA BB 90 00"));
    // The form without an answer vector drops the data and returns only the code.
    EXPECT_EQ(device->Transmit_Apdu(command), 0u);
    device->transport->Answer(Hex("69 82"));
    // On an error status the vector keeps its earlier contents.
    EXPECT_EQ(device->Transmit_Apdu(command, answer), 0x0A00002Du);
    EXPECT_EQ(answer, Hex("11 AA BB"));

    // Transmit passes the answer with its status word and handles nothing.
    device->transport->Answer(Hex("61 10"));
    unsigned char raw[8];
    unsigned int rawLength = sizeof(raw);
    // rawLength goes in as 8 and comes back as the 2 bytes received.
    EXPECT_EQ(device->GetApduTransmit()->Transmit(command.data(), 5, raw, &rawLength), 0u);
    EXPECT_EQ(Bytes(raw, raw + rawLength), Hex("61 10"));
}

}  // namespace
