// The saved state of the emulated Mass0 key (what lets the key outlive one process when whole
// programs run against it): a card loaded from it is the same key, damaged bytes are refused, and
// plugging the key in again keeps what it stores and drops what it held only while powered.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <scsi/sg.h>

#include "emu/mass0/Mass0CardState.h"
#include "test_hex.h"

namespace {

using mass0emu::Bytes;
using mass0emu::Mass0Card;
using mass0emu::Mass0CardState;

std::string Apdu(Mass0Card& card, const std::string& hex) {
    return testhex::ToUpperHex(card.ProcessApdu(testhex::FromHex(hex)));
}

// A vendor block: the first bytes given, the frame length at bytes 7-8 (low byte first), FF.
Bytes Cdb(Bytes head, size_t frameLength) {
    head.resize(16, 0x00);
    head[7] = static_cast<uint8_t>(frameLength & 0xFF);
    head[8] = static_cast<uint8_t>(frameLength >> 8);
    head[9] = 0xFF;
    return head;
}

// One block through the card's node handler; the bytes a receive gets, as hex.
std::string Block(Mass0Card& card, const Bytes& cdb, bool toDevice, const Bytes& data = {}) {
    emu::SgCommand cmd;
    cmd.cdb = cdb;
    cmd.direction = toDevice ? SG_DXFER_TO_DEV : SG_DXFER_FROM_DEV;
    cmd.data = data;
    Bytes answer(1024);
    answer.resize(card.Handler()(cmd, toDevice ? nullptr : answer.data(), toDevice ? 0 : answer.size()));
    return testhex::ToUpperHex(answer);
}

// The clear frame of a newer card: 00, LE16 length, APDU.
Bytes Frame(const std::string& apduHex) {
    const Bytes apdu = testhex::FromHex(apduHex);
    Bytes frame = {0x00, static_cast<uint8_t>(apdu.size() & 0xFF), static_cast<uint8_t>(apdu.size() >> 8)};
    frame.insert(frame.end(), apdu.begin(), apdu.end());
    return frame;
}

const Bytes kReadFrame = Frame("00B0000000 04");

// A key with a DF holding a key file (user PIN 1, administrator PIN 2 with one wrong try) and a
// transparent file that only the user may read and only the administrator may write; the user
// PIN verified in the DF and the file selected; an answer frame waiting for its receive, with
// its data behind 61xx; and something in the exportable pair and the cipher blocks.
class Mass0SavedState : public ::testing::Test {
protected:
    void SetUp() override {
        card.Format();
        ASSERT_EQ("9000", Apdu(card, "80E0010008 1001 0F22 41505031"));
        ASSERT_EQ("9000", Apdu(card, "80E0010102 1001"));
        ASSERT_EQ("9000", Apdu(card, "00A4000002 1001").substr(24));
        ASSERT_EQ("9000", Apdu(card, "80E0020007 001C 05 0F 0F 0000"));
        ASSERT_EQ("9000", Apdu(card, "80D400000B 01 01 0B 11 0F 11 66 31323334"));
        ASSERT_EQ("9000", Apdu(card, "80D400000B 02 01 0B 12 0F 12 55 35363738"));
        ASSERT_EQ("9000", Apdu(card, "80E0020102 001C"));
        ASSERT_EQ("9000", Apdu(card, "80E0020007 0005 00 10 20 0008"));
        ASSERT_EQ("9000", Apdu(card, "00D6000000 04 CAFEBABE"));
        ASSERT_EQ("9000", Apdu(card, "80E0020102 0005"));
        ASSERT_EQ("63C4", Apdu(card, "0020000204 30303030"));
        ASSERT_EQ("9000", Apdu(card, "0020000104 31323334"));
        ASSERT_EQ("9000", Apdu(card, "00A4000002 0005").substr(30));
        card.exportPair = {{1, {0x00, 0x01, 0x00, 0x01}}, {2, {0xAB, 0xCD}}};
        card.cipherKey = Bytes(16, 0x11);
        card.cipherKeyCode = 1;
        card.cipherResult = Bytes(16, 0x22);
        mass0emu::Fault via61;
        via61.ins = 0xB0;
        via61.kind = mass0emu::Fault::Via61;
        card.AddFault(via61);
        ASSERT_EQ("", Block(card, Cdb({0xF1, 0x00, 0, 0, 0, 0, 0x02}, kReadFrame.size()), true, kReadFrame));
        card.ClearFaults();
        card.ClearReceived();
    }

    Mass0Card card;
};

struct Step {
    const char* what;
    std::function<std::string(Mass0Card&)> run;
};

Step ApduStep(const char* hex) {
    return {hex, [hex](Mass0Card& c) { return Apdu(c, hex); }};
}

const Bytes kReceive = Cdb({0xF1, 0x00, 0, 0, 0, 0, 0x01}, kReadFrame.size());

// The same commands give the same answers on the key and on a card loaded from its state.
TEST_F(Mass0SavedState, ACardLoadedFromTheStateIsTheSameKey) {
    const Bytes saved = Mass0CardState::Save(card);
    Mass0Card copy(1, "4400000000");
    ASSERT_TRUE(Mass0CardState::Load(saved, copy));
    EXPECT_EQ(saved, Mass0CardState::Save(copy));

    const Step steps[] = {
        {"the waiting answer frame", [](Mass0Card& c) { return Block(c, kReceive, false); }},
        ApduStep("00C0000004"),          // its data behind 61xx
        ApduStep("00B0000000 04"),       // the selected file, in the user's security state
        ApduStep("00D6000000 02 1111"),  // but not the administrator's
        ApduStep("00AC0001"),
        ApduStep("00AC0002"),  // both PINs' tries
        ApduStep("0020000204 30303030"),
        ApduStep("00AC0002"),
        ApduStep("80B6020002"),  // the exportable pair
        {"the cipher result",
         [](Mass0Card& c) {
             return Block(c, {0xF1, 0xF2, 0, 0, 0, 0}, false);
         }},
        {"the property block",
         [](Mass0Card& c) {
             Block(c, Cdb({0xF1, 0xF1, 0, 0, 0, 0, 0x02}, 8), true, c.propertyCommand);
             return Block(c, Cdb({0xF1, 0xF1, 0, 0, 0, 0, 0x01}, 8), false);
         }},
        ApduStep("8401000008 3434313233343536"),  // the serial
        ApduStep("00A4000002 3F00"),
        ApduStep("00A4000002 1001"),
        ApduStep("00A4000002 001C"),
        ApduStep("00A4000002 3F00"),
        ApduStep("80E4010002 1001"),  // the DF's delete right, not met
    };
    for (const Step& s : steps) EXPECT_EQ(s.run(card), s.run(copy)) << s.what;
    EXPECT_EQ(0, copy.Rejected());
}

TEST_F(Mass0SavedState, DamagedStateIsRefusedAndLeavesTheCardAsItWas) {
    const Bytes saved = Mass0CardState::Save(card);
    Mass0Card other;
    other.Format();
    const Bytes before = Mass0CardState::Save(other);

    std::vector<Bytes> damaged;
    for (size_t n = 0; n < saved.size(); ++n) damaged.emplace_back(saved.begin(), saved.begin() + n);
    damaged.push_back(saved);
    damaged.back().push_back(0);  // a byte too many
    damaged.push_back(saved);
    damaged.back()[0] ^= 1;  // another layout
    damaged.push_back(saved);
    damaged.back()[4] = 1;  // another version (DFs without their rights)
    Mass0Card shortHeadKey;
    shortHeadKey.headKey = {1, 2, 3};  // single DES would read past it
    damaged.push_back(Mass0CardState::Save(shortHeadKey));
    for (const Bytes& bytes : damaged) {
        EXPECT_FALSE(Mass0CardState::Load(bytes, other)) << bytes.size() << " bytes";
        ASSERT_EQ(before, Mass0CardState::Save(other)) << bytes.size() << " bytes";
    }
}

TEST_F(Mass0SavedState, TheFactoryStateReplacesEverything) {
    const Bytes factory = Mass0CardState::Save(Mass0Card());
    ASSERT_TRUE(Mass0CardState::Load(factory, card));
    EXPECT_EQ(factory, Mass0CardState::Save(card));
    EXPECT_EQ("6A82", Apdu(card, "00A4000002 3F00"));  // no file system any more
}

TEST_F(Mass0SavedState, PluggingInAgainKeepsFilesAndTriesAndDropsTheSession) {
    Mass0CardState::PowerOn(card);
    EXPECT_EQ("", Block(card, kReceive, false));  // no answer waits
    EXPECT_EQ("6985", Apdu(card, "00C0000004"));
    EXPECT_EQ("", Block(card, {0xF1, 0xF2, 0, 0, 0, 0}, false));
    EXPECT_EQ("6985", Apdu(card, "80B6020002"));
    EXPECT_EQ("6986", Apdu(card, "00B0000000 04"));  // no file selected
    EXPECT_EQ("6A88", Apdu(card, "00AC0001"));       // the MF is current: it has no PINs
    ASSERT_EQ("9000", Apdu(card, "00A4000002 1001").substr(24));
    EXPECT_EQ("669000", Apdu(card, "00AC0001"));
    EXPECT_EQ("549000", Apdu(card, "00AC0002"));
    ASSERT_EQ("9000", Apdu(card, "00A4000002 0005").substr(30));
    EXPECT_EQ("6982", Apdu(card, "00B0000000 04"));  // the user PIN must be verified again
}

}  // namespace
