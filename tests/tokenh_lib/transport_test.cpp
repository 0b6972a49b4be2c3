// The frame transports against scripted cards on emulated SCSI-generic nodes: the frames and
// vendor command blocks that reach the key, the answers that come back, and the failures.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "device_fixture.h"
#include "emu/EmuSeam.h"
#include "emu/ScriptedCard.h"
#include "tokenh_lib/apdu/ApduExchange.h"
#include "tokenh_lib/device/SlotDevice.h"
#include "tokenh_lib/mass0/TransmitMass0ZQW.h"
#include "tokenh_lib/mass0/TransmitMass0ZQWSlot.h"
#include "tokenh_lib/mass1/TransmitMass1.h"
#include "tokenh_lib/mass2/TransmitMass2.h"
#include "tokenh_lib/mass3/TransmitMass3.h"
#include "util/Settings.h"

using emu::CardFrame;
using emu::ScriptedCard;
using testdev::Bytes;
using testdev::Hex;
using testdev::TestDevice;

namespace {

// Vendor command blocks are compared at their full 16 bytes, so the expected head is padded with
// zeros: F2 08 becomes F2 08 followed by fourteen zeros.
Bytes Cdb16(Bytes head) {
    head.resize(16, 0);
    return head;
}

// Enciphers only the first eight bytes of frame with single DES in ECB mode under the first eight
// characters of key, and leaves any later bytes as they are. The frame must hold at least eight
// bytes and the key at least eight characters.
Bytes DesHead(Bytes frame, const char* key) {
    DES_cblock k, in, out;
    std::memcpy(k, key, 8);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&k, &schedule);
    std::memcpy(in, frame.data(), 8);
    DES_ecb_encrypt(&in, &out, &schedule, DES_ENCRYPT);
    std::memcpy(frame.data(), out, 8);
    return frame;
}

// Adds the slot interface to a test device. The slot number is read from the device name with the
// path key, so PCIe_SLOT3 with key SLOT gives slot 3, which the card records in the slot test.
class SlotTestDevice : public TestDevice, public ISlotDevice {
public:
    SlotTestDevice(const std::string& name, const char* key) : TestDevice(name), m_key(key) {}
    const char* GetPathKeyStr() const override { return m_key; }
    int GetSlotID() const override { return SlotIdFromDeviceName(getDevName().c_str(), m_key); }

private:
    const char* m_key;
};

// A device object of one family on the emulated node `node`, served by `card`.
class Transport : public ::testing::Test {
protected:
    // Drops the reference Wire took; a test that rewires releases the old device itself first.
    ~Transport() override {
        if (device) device->Release();
    }

    // Wires a test device named `name` (the node path for the USB families) to `transport`.
    template <class T>
    void Wire(const std::string& name, UKeyVersion version = {}, TestDevice* d = nullptr) {
        // A device passed in by the test replaces the default one, and the fixture takes a
        // reference on it either way. The version is set before Connect because the Mass0 tests
        // rely on it to choose between a ciphered and a clear frame head; Connect must succeed
        // before a transport is built on the device.
        device = d ? d : new TestDevice(name);
        device->AddRef();
        device->versionToSet = version;
        ASSERT_EQ(device->Connect(), 0u);
        device->SetTransmit(new T(device));
    }

    void AddNode(const std::string& path, ScriptedCard& card) { seam->AddNode(path, Bytes(36, 0), card.Handler()); }

    // Transmit_Apdu takes the command by non-const reference, so a copy is passed and the caller's
    // bytes stay as given. data is cleared so each answer stands alone.
    uint32_t Send(const Bytes& apdu, Bytes& data) {
        Bytes command = apdu;
        data.clear();
        return device->Transmit_Apdu(command, data);
    }

    emu::ScopedEmuSeam seam;
    TestDevice* device = nullptr;
};

TEST_F(Transport, Mass1FrameAndCommandBlocks) {
    ScriptedCard card(CardFrame::Mass1);
    AddNode("/dev/sg7", card);
    Wire<TransmitMass1>("/dev/sg7");
    card.Respond(Hex("11 22 33 44 55 66 77 88 90 00"));
    Bytes data;
    ASSERT_EQ(Send(Hex("00 84 00 00 08"), data), 0u);
    EXPECT_EQ(data, Hex("11 22 33 44 55 66 77 88"));

    auto cmds = seam->VendorCommands("/dev/sg7");
    // One vendor command sends the frame to the device, and a second reads the answer back into a
    // 512-byte buffer.
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0].cdb, Cdb16(Hex("F1 3A")));
    EXPECT_TRUE(cmds[0].ToDevice());
    // The frame is 43, then a byte 00, then the APDU length as two big-endian bytes (05 for five
    // bytes), then the APDU.
    EXPECT_EQ(cmds[0].data, Hex("43 00 05 00 84 00 00 08"));
    EXPECT_EQ(cmds[1].cdb, Cdb16(Hex("F2 08")));
    EXPECT_FALSE(cmds[1].ToDevice());
    EXPECT_EQ(cmds[1].transferLength, 512u);

    Bytes big = Hex("00 D6 00 00 FF");
    big.resize(261, 0x5A);
    card.Respond(Hex("90 00"));
    ASSERT_EQ(Send(big, data), 0u);
    // The 261-byte APDU still goes out in one frame, and its length bytes read 01 05.
    Bytes frame = Hex("43 01 05");
    frame.insert(frame.end(), big.begin(), big.end());
    EXPECT_EQ(card.Frames().back(), frame);
    EXPECT_EQ(card.Rejected(), 0);
}

TEST_F(Transport, Mass2FrameAndCommandBlocks) {
    ScriptedCard card(CardFrame::Mass2);
    AddNode("/dev/sg8", card);
    Wire<TransmitMass2>("/dev/sg8");
    card.Respond(Hex("AB 90 00"));
    Bytes data;
    ASSERT_EQ(Send(Hex("80 50 00 00 01"), data), 0u);
    EXPECT_EQ(data, Hex("AB"));
    auto cmds = seam->VendorCommands("/dev/sg8");
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0].cdb, Cdb16(Hex("FE 01 47 4D 43 41 50 49 44 46 53 00")));
    // The same length layout as Mass1, here behind a lead byte 12. The read asks for up to 65536
    // bytes.
    EXPECT_EQ(cmds[0].data, Hex("12 00 05 80 50 00 00 01"));
    EXPECT_EQ(cmds[1].cdb, Cdb16(Hex("FE 02")));
    EXPECT_EQ(cmds[1].transferLength, 65536u);
}

TEST_F(Transport, Mass0OldFirmwareEnciphersTheFrameHead) {
    ScriptedCard card(CardFrame::Mass0Usb);
    AddNode("/dev/sg3", card);
    // Version {1,0,1,0} takes the enciphered head and {1,0,2,0} below takes the clear one. The
    // card records the APDU it deciphered, which equals the one sent only if the keys matched.
    Wire<TransmitMass0ZQW>("/dev/sg3", UKeyVersion{1, 0, 1, 0});
    card.Respond(Hex("01 02 03 04 05 06 07 08 90 00"));
    Bytes data;
    ASSERT_EQ(Send(Hex("00 84 00 00 08"), data), 0u);
    EXPECT_EQ(data, Hex("01 02 03 04 05 06 07 08"));
    EXPECT_TRUE(card.LastHeadEnciphered());
    EXPECT_EQ(card.Apdus().back(), Hex("00 84 00 00 08"));
    auto cmds = seam->VendorCommands("/dev/sg3");
    ASSERT_EQ(cmds.size(), 2u);
    // The second byte of each command block is F1 when the head is enciphered and 00 when it is
    // clear, and byte 7 carries the frame length 8.
    EXPECT_EQ(cmds[0].cdb, Cdb16(Hex("F1 F1 00 00 00 00 02 08 00 FF")));
    // The eight-byte frame is enciphered whole: two length bytes 00 05, a zero, then the APDU.
    EXPECT_EQ(cmds[0].data, DesHead(Hex("00 05 00 00 84 00 00 08"), "kitemrun"));
    EXPECT_EQ(cmds[1].cdb, Cdb16(Hex("F1 F1 00 00 00 00 01 08 00 FF")));
    EXPECT_EQ(cmds[1].transferLength, 65536u);
}

TEST_F(Transport, Mass0NewFirmwareSendsTheFrameInClear) {
    ScriptedCard card(CardFrame::Mass0Usb);
    AddNode("/dev/sg3", card);
    Wire<TransmitMass0ZQW>("/dev/sg3", UKeyVersion{1, 0, 2, 0});
    card.Respond(Hex("90 00"));
    Bytes data;
    ASSERT_EQ(Send(Hex("00 84 00 00 08"), data), 0u);
    EXPECT_FALSE(card.LastHeadEnciphered());
    auto cmds = seam->VendorCommands("/dev/sg3");
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0].cdb, Cdb16(Hex("F1 00 00 00 00 00 02 08 00 FF")));
    EXPECT_EQ(cmds[0].data, Hex("00 05 00 00 84 00 00 08"));
    EXPECT_EQ(cmds[1].cdb, Cdb16(Hex("F1 00 00 00 00 00 01 08 00 FF")));
}

TEST_F(Transport, Mass0FrameHeadKeyComesFromItsSetting) {
    CSettings::Set(kMass0FrameHeadKeySetting, "3132333435363738");  // "12345678"
    // The card is given the same eight key bytes, so its recorded APDU matches only if the head
    // was enciphered under the configured key and not the default one used above.
    ScriptedCard card(CardFrame::Mass0Usb, {'1', '2', '3', '4', '5', '6', '7', '8'});
    AddNode("/dev/sg3", card);
    Wire<TransmitMass0ZQW>("/dev/sg3", UKeyVersion{1, 0, 0, 0});
    card.Respond(Hex("90 00"));
    Bytes data;
    // EXPECT rather than ASSERT keeps the reset below reachable if the send fails, so later tests
    // see the default key.
    EXPECT_EQ(Send(Hex("00 84 00 00 08"), data), 0u);
    EXPECT_EQ(card.Apdus().back(), Hex("00 84 00 00 08"));
    CSettings::Reset();
}

TEST_F(Transport, Mass0OldFirmwareRefusesAFrameShorterThanItsHead) {
    ScriptedCard card(CardFrame::Mass0Usb);
    AddNode("/dev/sg3", card);
    Wire<TransmitMass0ZQW>("/dev/sg3", UKeyVersion{1, 0, 1, 0});
    unsigned char answer[16];
    unsigned int length = sizeof(answer);
    unsigned int commandLength = 4;
    // Four command bytes cannot fill the eight-byte head that is enciphered, so PerformTransmit
    // returns 0x0A000010 without issuing any vendor command.
    EXPECT_EQ(device->PerformTransmit(Hex("00 A4 00 00").data(), &commandLength, answer, &length), 0x0A000010u);
    EXPECT_TRUE(seam->VendorCommands("/dev/sg3").empty());
}

TEST_F(Transport, SlotFrameCarriesTheSlotIdentifierToThePciePath) {
    // The PCIe path is read from a one-line config file that names the node, so a temporary file
    // points it at /dev/sdq.
    char config[] = "/tmp/token_pcie_XXXXXX";
    int fd = mkstemp(config);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "/dev/sdq\n", 9), 9);
    close(fd);
    seam->SetPcieConfigPath(config);
    ScriptedCard card(CardFrame::Mass0Slot);
    AddNode("/dev/sdq", card);
    Wire<TransmitMass0ZQWSlot>("PCIe_SLOT3", {}, new SlotTestDevice("PCIe_SLOT3", "SLOT"));
    card.Respond(Hex("C1 C2 C3 C4 C5 C6 C7 C8 C9 CA 90 00"));
    Bytes data;
    ASSERT_EQ(Send(Hex("00 84 00 00 0A"), data), 0u);
    EXPECT_EQ(data, Hex("C1 C2 C3 C4 C5 C6 C7 C8 C9 CA"));
    auto cmds = seam->VendorCommands("/dev/sdq");
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0].cdb, Cdb16(Hex("F1 00 00 00 00 00 02 0A 00 FF")));
    // The length field 00 07 counts the two slot bytes 00 03 and the five APDU bytes. A zero and
    // the APDU follow, ten bytes in all, which matches byte 7 of the command block.
    EXPECT_EQ(cmds[0].data, Hex("00 07 00 03 00 00 84 00 00 0A"));
    EXPECT_EQ(card.LastSlot(), 3);

    // An answer of 10 bytes (length field 12) to a caller with room for 4 is refused.
    card.Respond(Hex("C1 C2 C3 C4 C5 C6 C7 C8 90 00"));
    unsigned char small[4];
    unsigned int length = sizeof(small);
    unsigned int commandLength = 5;
    // The answer holds 8 data bytes and the status word, 10 in all, against room for 4. The call
    // returns 0x0A000020 and reports in length the 10 bytes it needed.
    EXPECT_EQ(device->GetApduTransmit()->Transmit(Hex("00 84 00 00 08").data(), commandLength, small, &length),
              0x0A000020u);
    EXPECT_EQ(length, 10u);
    std::remove(config);
}

// A slot number beyond what the frame's two bytes carry is refused before anything is sent; the
// last number they carry still goes out.
TEST_F(Transport, ASlotNumberNoFrameCarriesIsRefusedAndNothingSent) {
    char config[] = "/tmp/token_pcie_XXXXXX";
    int fd = mkstemp(config);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "/dev/sdq\n", 9), 9);
    close(fd);
    seam->SetPcieConfigPath(config);
    ScriptedCard card(CardFrame::Mass0Slot);
    AddNode("/dev/sdq", card);
    Bytes data;
    // 65536 and 65538 need a third byte, -2 is negative, and 4294967298 would wrap to 2 if cut to
    // 32 bits. Each must be refused with 0x0A000006 before any command, vendor or other, reaches
    // the node.
    for (const char* name : {"PCIe_SLOT65536", "PCIe_SLOT65538", "PCIe_SLOT-2", "PCIe_SLOT4294967298"}) {
        // Wire overwrites the pointer, so the previous device is released first.
        if (device) device->Release();
        device = nullptr;
        Wire<TransmitMass0ZQWSlot>(name, {}, new SlotTestDevice(name, "SLOT"));
        EXPECT_EQ(Send(Hex("00 84 00 00 08"), data), 0x0A000006u) << name;
        EXPECT_TRUE(seam->Commands("/dev/sdq").empty()) << name;
    }
    device->Release();
    device = nullptr;
    Wire<TransmitMass0ZQWSlot>("PCIe_SLOT65535", {}, new SlotTestDevice("PCIe_SLOT65535", "SLOT"));
    card.Respond(Hex("90 00"));
    ASSERT_EQ(Send(Hex("00 84 00 00 08"), data), 0u);
    // 65535 is the largest number two bytes carry, and it reaches the card as FFFF.
    EXPECT_EQ(card.LastSlot(), 0xFFFF);
    std::remove(config);
}

TEST_F(Transport, SlotVariantsWithoutAPathAndTheFileFamilyRefuse) {
    ScriptedCard card(CardFrame::Mass0Slot);
    AddNode("/dev/sdq", card);
    Bytes data;
    // The SPCIE and JMCI slot transports have no node path here and return 0x8A000040. The Mass3
    // transport, swapped onto the same device, returns 0x0A000003. None of the three touches the
    // node.
    Wire<TransmitMass0ZQWSPCIE>("SPCIE1", {}, new SlotTestDevice("SPCIE1", "SPCIE"));
    EXPECT_EQ(Send(Hex("00 84 00 00 08"), data), 0x8A000040u);
    device->SetTransmit(new TransmitMass0ZQWJMCI(device));
    EXPECT_EQ(Send(Hex("00 84 00 00 08"), data), 0x8A000040u);
    device->SetTransmit(new TransmitMass3(device));
    EXPECT_EQ(Send(Hex("00 84 00 00 08"), data), 0x0A000003u);
    EXPECT_TRUE(seam->Commands("/dev/sdq").empty());
}

TEST_F(Transport, ExchangeOverTheNodeFollowsChainsAndResends) {
    ScriptedCard card(CardFrame::Mass1);
    AddNode("/dev/sg7", card);
    Wire<TransmitMass1>("/dev/sg7");
    // 6C 04 makes the exchange resend the command with Le 04, and 61 02 makes it fetch the
    // remaining two bytes with GET RESPONSE. The data of both answers is joined: 01 02, then 03
    // 04.
    card.Respond(Hex("6C 04"));
    card.Respond(Hex("01 02 61 02"));
    card.Respond(Hex("03 04 90 00"));
    Bytes data;
    ASSERT_EQ(Send(Hex("00 B0 00 00 00"), data), 0u);
    EXPECT_EQ(data, Hex("01 02 03 04"));
    auto apdus = card.Apdus();
    ASSERT_EQ(apdus.size(), 3u);
    EXPECT_EQ(apdus[1], Hex("00 B0 00 00 04"));
    EXPECT_EQ(apdus[2], Hex("00 C0 00 00 02"));

    // A failing status word is mapped as in the status-word table: 6A82 gives 0x0A000031.
    card.Respond(Hex("6A 82"));
    EXPECT_EQ(Send(Hex("00 A4 00 00 02 3F 01"), data), 0x0A000031u);
}

TEST_F(Transport, ExchangeOverTheNodeEndsAtItsBound) {
    ScriptedCard card(CardFrame::Mass1);
    AddNode("/dev/sg7", card);
    Wire<TransmitMass1>("/dev/sg7");
    // Every answer asks for more data, so the exchange would never finish on its own. It stops
    // after kApduMaxSends commands and returns 0x0A000001, leaving four answers unused.
    for (unsigned i = 0; i < kApduMaxSends + 4; ++i) card.Respond(Hex("61 08"));
    Bytes data;
    EXPECT_EQ(Send(Hex("00 84 00 00 08"), data), 0x0A000001u);
    EXPECT_EQ(card.Apdus().size(), kApduMaxSends);
}

TEST_F(Transport, ShortAndMalformedAnswers) {
    ScriptedCard card(CardFrame::Mass1);
    AddNode("/dev/sg7", card);
    Wire<TransmitMass1>("/dev/sg7");
    Bytes data;
    card.RespondNothing();  // the receive buffer stays zero: a frame with no data
    EXPECT_EQ(Send(Hex("00 84 00 00 08"), data), 0x0A000001u);
    // A single byte cannot hold the two-byte status word.
    card.Respond(Hex("90"));
    EXPECT_EQ(Send(Hex("00 84 00 00 08"), data), 0x0A000001u);
    card.RespondFrame(Hex("52 01 FE 90 00"));  // announces 510 bytes: more than the 512-byte buffer holds
    EXPECT_EQ(Send(Hex("00 84 00 00 08"), data), 0x0A000001u);
}

TEST_F(Transport, TransportFailuresAreHandedOnUnchanged) {
    ScriptedCard card(CardFrame::Mass1);
    AddNode("/dev/sg7", card);
    Wire<TransmitMass1>("/dev/sg7");
    Bytes data;
    // Each fault here is spent after one hit, so the node works again by the final send.
    seam->InjectFault("/dev/sg7", {emu::Fault::Kind::IoctlFails, EIO, 0, 1});
    uint32_t rc = Send(Hex("00 84 00 00 08"), data);
    EXPECT_GE(rc, 0x80000000u) << std::hex << rc;  // a negative system-call result
    // A node that cannot be opened gives the same kind of negative result as a failing ioctl.
    seam->InjectFault("/dev/sg7", {emu::Fault::Kind::OpenFails, ENOENT, 0, 1});
    rc = Send(Hex("00 84 00 00 08"), data);
    EXPECT_GE(rc, 0x80000000u) << std::hex << rc;
    // A failing receive after a good send.
    seam->InjectFault("/dev/sg7", {emu::Fault::Kind::IoctlFails, EIO, SG_DXFER_FROM_DEV, 1});
    rc = Send(Hex("00 84 00 00 08"), data);
    EXPECT_GE(rc, 0x80000000u) << std::hex << rc;
    card.Respond(Hex("90 00"));
    EXPECT_EQ(Send(Hex("00 84 00 00 08"), data), 0u) << "the node works again";
}

}  // namespace
