// The emulated Mass0 keys as a program that loads libtoken-lib.so meets them: the USB key on a
// node whose name carries its family keyword (so that the SKF interface connects it by that
// name, and sg_enum lists it with the other SCSI-generic nodes), and the PCIe card on /dev/sdc,
// which the PCIe configuration file of this run names, with a key in each slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "emu/program/SkfDevice.h"

using mass1program::DeviceExports;
using skfprogram::Device;

namespace {

const char kUsbNode[] = "/dev/sg3_zqw_shuikong";
const char kPcieNode[] = "/dev/sdc";

// A file system with the user PIN 1 ("1234", six tries) in the key file of the MF.
void MakePin(const Device& key) {
    ASSERT_EQ("9000", key.Send("80E00000 07 3F0000 4D463031"));
    ASSERT_EQ("9000", key.Send("80E00200 07 001C 05 0F 0F 0000"));
    ASSERT_EQ("9000", key.Send("80D40000 0B 01 01 0B 11 0F 11 66 31323334"));
}

const char kWrongPin[] = "00200001 04 30303030";
// Maximum and remaining tries, one nibble each. (The key takes no frame shorter than 8 bytes, so
// no command without a data or length byte.)
const char kPinTries[] = "00AC000100";

bool Contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

TEST(EmulatedMass0Keys, DiscoveryFindsTheUsbKeyAndThePcieCard) {
    const DeviceExports& lib = DeviceExports::Get();
    EXPECT_TRUE(Contains(mass1program::EnumeratedNodes(), kUsbNode));
    EXPECT_TRUE(Contains(skfprogram::EnumDevNames(), kUsbNode));
    EXPECT_EQ(1, lib.checkdevMass0(kUsbNode));
    EXPECT_EQ(0, lib.checkdevMass1(kUsbNode));
    EXPECT_EQ(0, lib.checkdevMass2(kUsbNode));
    EXPECT_EQ(0, lib.checkdevMass0(kPcieNode));

    // The PCIe card is found by its INQUIRY among the /dev/sd* nodes.
    auto checkPcie = programtest::TokenLib::Get().Function<char* (*)(char*)>("CheckPCIE_GetPath");
    char path[128] = {};
    ASSERT_NE(nullptr, checkPcie(path));
    EXPECT_STREQ(kPcieNode, path);
}

TEST(EmulatedMass0Keys, TheUsbKeyAnswersCommandsThroughTheSkfInterface) {
    Device key(kUsbNode);
    ASSERT_EQ(0u, key.rc);
    const std::string random = key.Send("0084000008");
    EXPECT_EQ(20u, random.size()) << random;
    EXPECT_EQ("9000", random.substr(random.size() - 4));
    EXPECT_EQ("6A82", key.Send("00A40000023F00"));  // a key without a file system
    EXPECT_EQ("6D00", key.Send("00EE000000"));
}

TOKEN_PROGRAM_ROLE(mass0_wrong_pin) {
    Device key(kUsbNode);
    if (key.rc != 0) return 2;
    std::printf("select %s\n", key.Send("00A40000023F00").substr(0, 4).c_str());
    std::printf("tries %s\n", key.Send(kPinTries).c_str());
    std::printf("verify %s\n", key.Send(kWrongPin).c_str());
    return 0;
}

TEST(EmulatedMass0Keys, APinTryCountedDownStaysCountedDownForTheNextProcess) {
    {
        Device key(kUsbNode);
        ASSERT_EQ(0u, key.rc);
        MakePin(key);
        ASSERT_EQ("63C5", key.Send(kWrongPin));
    }
    programtest::ProcessResult next = programtest::RunRole("mass0_wrong_pin");
    ASSERT_EQ(0, next.status) << next.output;
    EXPECT_EQ("select 6F0A\ntries 659000\nverify 63C4\n", next.output);

    Device key(kUsbNode);
    EXPECT_EQ("649000", key.Send(kPinTries));
}

TEST(EmulatedMass0Keys, EachSlotOfThePcieCardIsAKeyOfItsOwn) {
    Device slot1("PCIe_SLOT1"), slot2("PCIe_SLOT2");
    ASSERT_EQ(0u, slot1.rc);
    ASSERT_EQ(0u, slot2.rc);
    // The property block: the slot key's serial text from byte 8.
    const std::string property = slot2.Send("80B2000002 0200");
    ASSERT_GE(property.size(), 16u + 24u) << property;
    EXPECT_EQ(mass1program::Hex(mass1program::Bytes{'P', 'C', 'I', 'E', 'S', 'L', 'O', 'T', '0', '0', '0', '2'}),
              property.substr(16, 24));

    MakePin(slot2);
    EXPECT_EQ("63C5", slot2.Send(kWrongPin));
    EXPECT_EQ("6A82", slot1.Send("00A40000023F00"));
    EXPECT_EQ("6A88", slot2.Send("00200003 04 30303030"));  // no PIN 3
}

// Without a configuration file the library looks for the PCIe card by its INQUIRY answer.
TOKEN_PROGRAM_ROLE(slot_by_inquiry) {
    Device slot("slot2");
    if (slot.rc != 0) return 2;
    std::printf("select %s\n", slot.Send("00A40000023F00").substr(0, 4).c_str());
    std::printf("verify %s\n", slot.Send(kWrongPin).c_str());
    return 0;
}

TEST(EmulatedMass0Keys, AnotherProcessFindsTheSlotKeyByInquiryAndSeesItsState) {
    {
        Device slot("PCIe_SLOT2");
        ASSERT_EQ(0u, slot.rc);
        MakePin(slot);
        ASSERT_EQ("63C5", slot.Send(kWrongPin));
    }
    programtest::ProcessResult other = programtest::RunRole(
        "slot_by_inquiry", {programtest::SetEnv("TOKEN_EMU_PCIE", programtest::StateDirectory() + "/no-such-file")});
    ASSERT_EQ(0, other.status) << other.output;
    EXPECT_EQ("select 6F0A\nverify 63C4\n", other.output);
}

// A slot number beyond what the card's frame carries reaches no key: cut to 16 bits, 65538 would
// be slot 2. Initialising the key by that name is refused, and slot 2 keeps its file system and
// its PIN's try counter.
TEST(EmulatedMass0Keys, ASlotNumberBeyondTheFramesReachesNoKey) {
    {
        Device slot2("PCIe_SLOT2");
        ASSERT_EQ(0u, slot2.rc);
        MakePin(slot2);
        ASSERT_EQ("63C5", slot2.Send(kWrongPin));
    }
    Device beyond("PCIe_SLOT65538");
    EXPECT_EQ(0x0A000006u, beyond.rc);
    using InitByPath =
        ULONG (*)(const char*, const char*, const char*, const unsigned char*, int, const char*, const char*);
    auto init = programtest::TokenLib::Get().Function<InitByPath>("SKF_InitKeyInfoByPath");
    EXPECT_EQ(0x0A000006u, init("PCIe_SLOT65538", "KI0123456789ABCDEF", "", nullptr, 0, "90817263", "39517264"));

    Device slot2("PCIe_SLOT2");
    ASSERT_EQ(0u, slot2.rc);
    EXPECT_EQ("6F0A", slot2.Send("00A40000023F00").substr(0, 4));
    EXPECT_EQ("659000", slot2.Send(kPinTries));
}
