// OpenSSL keeps single DES only in its deprecated low-level interface.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <cstring>

#include <gtest/gtest.h>

#include "device_fixture.h"
#include "tokenh_lib/device/SlotDevice.h"
#include "tokenh_lib/transport/FrameCodec.h"
#include "util/ErrorCodes.h"

using testdev::Bytes;
using testdev::Hex;

namespace {

// The first block of `frame` enciphered by OpenSSL's DES under `key`, the rest unchanged.
Bytes OpenSslHead(Bytes frame, const char* key) {
    // DES_set_key_unchecked skips the parity and weak-key checks, so the eight raw bytes given are
    // taken as the key with no parity adjustment.
    DES_cblock k;
    std::memcpy(k, key, 8);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&k, &schedule);
    DES_cblock in, out;
    // Only bytes 0 to 7 go through one ECB block; the frames passed here are 8 or 10 bytes long,
    // so the copy stays inside them.
    std::memcpy(in, frame.data(), 8);
    DES_ecb_encrypt(&in, &out, &schedule, DES_ENCRYPT);
    std::memcpy(frame.data(), out, 8);
    return frame;
}

// The Mass0 USB frame is a zero byte and then the APDU length low byte first (5 gives 00 05 00,
// 261 gives 00 05 01). The slot frame puts the slot number after that and counts those two bytes
// in the length (5 + 2 = 7). The big-endian frame starts with the given tag and writes the length
// high byte first (261 gives 01 05).
TEST(FrameCodec, FamilyFramesAroundAnApdu) {
    Bytes apdu = Hex("00 84 00 00 08");
    Bytes out;
    ASSERT_EQ(frame::BuildMass0Usb(apdu.data(), apdu.size(), out), 0u);
    EXPECT_EQ(out, Hex("00 05 00 00 84 00 00 08"));
    ASSERT_EQ(frame::BuildMass0Slot(apdu.data(), apdu.size(), 3, out), 0u);
    EXPECT_EQ(out, Hex("00 07 00 03 00 00 84 00 00 08"));
    ASSERT_EQ(frame::BuildBigEndian(0x12, apdu.data(), apdu.size(), out), 0u);
    EXPECT_EQ(out, Hex("12 00 05 00 84 00 00 08"));

    Bytes big(261, 0xA5);
    ASSERT_EQ(frame::BuildBigEndian('C', big.data(), big.size(), out), 0u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), Hex("43 01 05"));
    EXPECT_EQ(Bytes(out.begin() + 3, out.end()), big);
    ASSERT_EQ(frame::BuildMass0Usb(big.data(), big.size(), out), 0u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), Hex("00 05 01"));
}

// The whole frame, header included, must fit in 0xFFFF bytes. 3 + 0xFFFD is 0x10000 and is
// refused, as is the slot frame's 5 + 0xFFFB, while 3 + 0xFFFC is exactly 0xFFFF and is built.
TEST(FrameCodec, FrameLengthMustFitItsSixteenBitField) {
    Bytes apdu(0xFFFF - 2, 0);
    Bytes out;
    EXPECT_EQ(frame::BuildMass0Usb(apdu.data(), apdu.size(), out), 0x0A000010u);
    EXPECT_EQ(frame::BuildBigEndian('C', apdu.data(), apdu.size(), out), 0x0A000010u);
    EXPECT_EQ(frame::BuildMass0Slot(apdu.data(), apdu.size() - 2, 1, out), 0x0A000010u);
    EXPECT_EQ(frame::BuildMass0Usb(apdu.data(), apdu.size() - 1, out), 0u);
}

// EncipherHead must match OpenSSL on the first block and leave any later bytes alone. A frame
// under 8 bytes and a 7-byte key get different error codes, and the refused short frame is left as
// it was.
TEST(FrameCodec, HeadEncipheredAsOneDesBlock) {
    Bytes frame = Hex("00 05 00 00 84 00 00 08");
    Bytes key = {'k', 'i', 't', 'e', 'm', 'r', 'u', 'n'};
    Bytes expected = OpenSslHead(frame, "kitemrun");
    ASSERT_EQ(frame::EncipherHead(frame, key), 0u);
    EXPECT_EQ(frame, expected);
    EXPECT_NE(frame, Hex("00 05 00 00 84 00 00 08"));

    Bytes longer = Hex("00 07 00 00 D6 00 00 02 AA BB");
    expected = OpenSslHead(longer, "kitemrun");
    ASSERT_EQ(frame::EncipherHead(longer, key), 0u);
    EXPECT_EQ(longer, expected);

    Bytes shortFrame = Hex("00 04 00 00 84 00 00");
    EXPECT_EQ(frame::EncipherHead(shortFrame, key), 0x0A000010u);
    EXPECT_EQ(shortFrame, Hex("00 04 00 00 84 00 00"));
    Bytes eight = Hex("00 05 00 00 84 00 00 08");
    EXPECT_EQ(frame::EncipherHead(eight, Bytes(7, 1)), 0x0A000001u);
}

TEST(FrameCodec, AnswerFramesAreReadWithinTheirBuffer) {
    struct Case {
        const char* name;
        frame::AnswerLayout layout;
        Bytes buffer;
        unsigned int capacity;
        uint32_t rc;
        unsigned int length;
        Bytes data;
    } const kCases[] = {
        {"usb", frame::kMass0UsbAnswer, Hex("55 03 00 01 02 90 00 00"), 16, 0, 3, Hex("01 02 90")},
        {"big-endian", frame::kBigEndianAnswer, Hex("52 00 02 90 00 FF"), 16, 0, 2, Hex("90 00")},
        {"slot", frame::kMass0SlotAnswer, Hex("00 04 00 EE EE 90 00"), 16, 0, 2, Hex("90 00")},
        {"empty data", frame::kMass0UsbAnswer, Hex("00 00 00"), 16, 0, 0, {}},
        {"slot field 12 into room for 4",
         frame::kMass0SlotAnswer,
         [] {
             // Fifteen bytes hold all 10 data bytes that the field of 12 promises after the 2 slot
             // bytes, so the only fault left is the room of 4.
             Bytes b = Hex("00 0C 00 00 00");
             b.resize(5 + 10, 0x11);
             return b;
         }(),
         4,
         0x0A000020,
         10,
         {}},
        {"slot field below 2", frame::kMass0SlotAnswer, Hex("00 01 00 00 00 00"), 16, 0x0A000001, 16, {}},
        {"longer than the buffer", frame::kMass0UsbAnswer, Hex("00 FF FF 90 00"), 16, 0x0A000001, 16, {}},
        {"big-endian longer than the buffer", frame::kBigEndianAnswer, Hex("52 01 FE 90 00"), 16, 0x0A000001, 16, {}},
        {"no length field", frame::kMass0UsbAnswer, Hex("00 01"), 16, 0x0A000001, 16, {}},
        {"larger than the capacity", frame::kBigEndianAnswer, Hex("52 00 03 01 02 03"), 2, 0x0A000020, 3, {}},
    };
    for (const Case& c : kCases) {
        // Pre-filled with 0xCC so that any byte written on a failed read shows up. The length goes
        // in as the capacity and comes back as the data length, or as the size needed when only
        // the capacity is short (10 and 3 in the table), and unchanged on the other errors.
        Bytes out(c.capacity, 0xCC);
        unsigned int length = c.capacity;
        EXPECT_EQ(frame::ReadAnswer(c.buffer.data(), c.buffer.size(), c.layout, out.data(), &length), c.rc) << c.name;
        EXPECT_EQ(length, c.length) << c.name;
        if (c.rc == 0) EXPECT_EQ(Bytes(out.begin(), out.begin() + length), c.data) << c.name;
        if (c.rc != 0) EXPECT_EQ(out, Bytes(c.capacity, 0xCC)) << c.name << ": nothing copied";
    }
}

// The number follows the first match of the key in either letter case, with an optional sign. A
// missing key, or a non-digit after it, gives 0; a value above 65535 or a negative value other
// than -0 gives kNoSlotId.
TEST(SlotId, NumberAfterThePathKey) {
    struct {
        const char* name;
        const char* key;
        int slot;
    } const kCases[] = {
        {"PCIe_SLOT2", "SLOT", 2},
        {"SPCIE12", "SPCIE", 12},
        {"pcie_slot3", "SLOT", 3},
        {"SLOT", "SLOT", 0},
        {"SLOTx7", "SLOT", 0},
        {"SLOT+5", "SLOT", 5},
        {"a_SLOT9_SLOT4", "SLOT", 9},
        {"none", "SLOT", 0},
        {"SLOT65535", "SLOT", 65535},
        {"SLOT-0", "SLOT", 0},
        // Numbers that no frame can carry: cut to 16 bits or wrapped, they would name another slot.
        {"SLOT65536", "SLOT", kNoSlotId},
        {"SLOT65538", "SLOT", kNoSlotId},
        {"SLOT-1", "SLOT", kNoSlotId},
        {"SLOT99999999999", "SLOT", kNoSlotId},
        {"SLOT4294967298", "SLOT", kNoSlotId},
    };
    for (const auto& c : kCases) EXPECT_EQ(SlotIdFromDeviceName(c.name, c.key), c.slot) << c.name;
}

}  // namespace
