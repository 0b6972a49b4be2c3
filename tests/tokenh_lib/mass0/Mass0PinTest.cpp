// The Mass0 PIN commands against the emulated card.
#include <string>

#include "Mass0TestSupport.h"
#include "util/ErrorCodes.h"

namespace {

// Fixture for the PIN tests; MakeApp builds the state most tests start from, while RecordsAsSent
// builds it step by step so it can record the PIN adds.
class Mass0Pin : public Mass0Fixture {
protected:
    // A DF 0x4F01 with a key file holding the user PIN "12345678" (6 tries) and the
    // administrator PIN "87654321" (15 tries), selected.
    void MakeApp() {
        card.Format();
        std::string name;
        ASSERT_EQ(mass.CreateDF(0x4F01), 0u);
        ASSERT_EQ(mass.SelectDF(0x4F01, name), 0u);
        // The key file 0x001C is created before the two PINs are added into it and is activated
        // only after both are in.
        ASSERT_EQ(mass.CreateEF(5, 0x001C, 0x22, 0x22, 4096), 0u);
        ASSERT_EQ(mass.PINAdd(1, 6, "12345678"), 0u);
        ASSERT_EQ(mass.PINAdd(0, 15, "87654321"), 0u);
        ASSERT_EQ(mass.ActiveEF(0x001C), 0u);
        // Discards the setup commands so that a test's first Sent() returns only its own commands.
        Sent();
    }
};

TEST_F(Mass0Pin, RecordsAsSent) {
    card.Format();
    std::string name;
    ASSERT_EQ(mass.CreateDF(0x4F01), 0u);
    ASSERT_EQ(mass.SelectDF(0x4F01, name), 0u);
    ASSERT_EQ(mass.CreateEF(5, 0x001C, 0x22, 0x22, 4096), 0u);
    // Drains the setup commands so the three PIN adds below are the only recorded commands.
    Sent();
    ASSERT_EQ(mass.PINAdd(1, 6, "12345678"), 0u);
    ASSERT_EQ(mass.PINAdd(0, 15, "87654321"), 0u);
    ASSERT_EQ(mass.PINAdd(4, 0x0B, 0x12, 0x22, 5, "24680135"), 0u);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], "80D400000F01010B110F2266" + HexOf(std::string("12345678")));
    EXPECT_EQ(sent[1], "80D400000F02010B120F22FF" + HexOf(std::string("87654321")));
    EXPECT_EQ(sent[2], "80D400000F04010B120F2255" + HexOf(std::string("24680135")));
    // A count of 15 is accepted above and 16 is rejected here; with 0 also rejected on the next
    // line, the accepted range is 1..15.
    EXPECT_EQ(mass.PINAdd(1, 16, "12345678"), SAR_INVALIDPARAMERR);
    EXPECT_EQ(mass.PINAdd(1, 0, "12345678"), SAR_INVALIDPARAMERR);  // blocked from birth
    // A 249-character PIN fails on its length, with an error code different from the one the count
    // checks return.
    EXPECT_EQ(mass.PINAdd(1, 6, std::string(249, '1').c_str()), SAR_INDATALENERR);
    // None of the three rejected calls sent anything to the card.
    EXPECT_TRUE(Sent().empty());
}

TEST_F(Mass0Pin, VerifyCountsTriesAndTheCounterShowsThem) {
    MakeApp();
    struct Row {
        const char* pin;
        int type;
        uint32_t rc;
        unsigned left, max;
    } rows[] = {
        {"12345678", 1, 0, 6, 6}, {"1234567x", 1, 0x63C5, 5, 6}, {"1234567x", 1, 0x63C4, 4, 6},
        {"12345678", 1, 0, 6, 6}, {"87654321", 0, 0, 15, 15},    {"12345678", 0, 0x63CE, 14, 15},
    };
    // The rows run in order against one card, so each expected counter depends on the rows before
    // it: two wrong user PINs drop 6 to 5 and then 4, the right one restores 6, and the user PIN
    // tried as the administrator's drops 15 to 14.
    for (const auto& r : rows) {
        EXPECT_EQ(mass.PINVerify(r.pin, r.type), r.rc) << r.pin;
        // Only the first 10 hex characters are compared, and they differ by PIN type.
        const std::string head = Sent().at(0).substr(0, 10);
        EXPECT_EQ(head, r.type == 0 ? "0020000208" : "0020000108");
        unsigned left = 0, max = 0;
        ASSERT_EQ(mass.PINRetryCount(r.type, &left, &max), 0u);
        // Reading the counter sends a single command, whose form also depends on the PIN type.
        EXPECT_EQ(Sent().at(0), r.type == 0 ? "00AC000201" : "00AC000101");
        EXPECT_EQ(left, r.left);
        EXPECT_EQ(max, r.max);
    }
}

TEST_F(Mass0Pin, BlockedPinAndEmptyCounterAnswer) {
    MakeApp();
    // Five wrong tries leave one of the six; the sixth wrong try below locks the PIN, after which
    // even the right PIN is refused.
    for (int i = 0; i < 5; ++i) mass.PINVerify("00000000", 1);
    EXPECT_EQ(mass.PINVerify("00000000", 1), SAR_PIN_LOCKED);
    EXPECT_EQ(mass.PINVerify("12345678", 1), SAR_PIN_LOCKED);
    // The counter is one byte: an empty or a longer answer is no counter.
    for (auto kind : {mass0emu::Fault::ShortData, mass0emu::Fault::ExtraData}) {
        // The faults target the counter command, whose bytes 0x00 0xAC match the "00AC" command
        // checked in the test above.
        card.AddFault({0x00, 0xAC, kind, 0, kind == mass0emu::Fault::ShortData ? 0u : 1u, 1});
        // The value 9 marks outputs that a failed read must leave untouched.
        unsigned left = 9, max = 9;
        EXPECT_EQ(mass.PINRetryCount(1, &left, &max), SAR_FAIL);
        EXPECT_EQ(left, 9u);
        EXPECT_EQ(max, 9u);
    }
}

TEST_F(Mass0Pin, ChangePin) {
    MakeApp();
    unsigned retry = 99;
    // ChangePIN selects the DF, verifies the old PIN and then sends the change, three commands in
    // all.
    ASSERT_EQ(mass.ChangePIN(0x4F01, 1, "12345678", "1111", &retry), 0u);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], "00A40000024F01");
    // The length byte 0x0D is 8 + 1 + 4: the old PIN, the 0xFF separator and the new PIN.
    EXPECT_EQ(sent[2].substr(0, 10), "805E01010D");
    EXPECT_EQ(sent[2].substr(10), HexOf(std::string("12345678")) + "FF" + HexOf(std::string("1111")));
    EXPECT_EQ(mass.PINVerify("1111", 1), 0u);

    // Forces a status on the next verify command (bytes 0x00 0x20, as in "0020") so that the old
    // PIN is refused; retry then reports 2 and no change command is sent.
    card.AddFault({0x00, 0x20, mass0emu::Fault::ForceSw, 0x63C2, 0, 1});
    ASSERT_EQ(mass.ChangePIN(0x4F01, 1, "1111", "2222", &retry), SAR_PIN_INCORRECT);
    EXPECT_EQ(retry, 2u);
    sent = Sent();
    ASSERT_EQ(sent.size(), 3u);  // the verify above, select, verify: no change command
    EXPECT_EQ(sent.back().substr(0, 4), "0020");
    // A DF that was never created fails at selection.
    EXPECT_EQ(mass.ChangePIN(0x4F09, 1, "1111", "2222", &retry), SAR_FILE_NOT_EXIST);
}

TEST_F(Mass0Pin, PinChangeCommandWithFourCharacterPins) {
    MakeApp();
    // retry may be null when the caller does not want the count.
    ASSERT_EQ(mass.ChangePIN(0x4F01, 1, "12345678", "abcd", nullptr), 0u);
    Sent();
    ASSERT_EQ(mass.PINChange(1, "abcd", "wxyz"), 0u);
    // With 4-character PINs the length byte is 4 + 1 + 4 = 9.
    EXPECT_EQ(Sent().at(0), "805E010109" + HexOf(std::string("abcd")) + "FF" + HexOf(std::string("wxyz")));
}

TEST_F(Mass0Pin, PinWriteNeedsTheAdministratorAndResetsToSixTries) {
    MakeApp();
    // Six wrong tries lock the user PIN, and the rewrite is then refused until the administrator
    // PIN is verified.
    for (int i = 0; i < 6; ++i) mass.PINVerify("00000000", 1);
    EXPECT_EQ(mass.PINWrite(1, "55555555"), SAR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(mass.PINVerify("87654321", 0), 0u);
    Sent();
    ASSERT_EQ(mass.PINWrite(1, "55555555"), 0u);
    EXPECT_EQ(Sent().at(0), "80D401000F01010B110F1266" + HexOf(std::string("55555555")));
    unsigned left = 0, max = 0;
    // Writing the PIN unlocks it and resets its counter to 6 of 6 tries.
    ASSERT_EQ(mass.PINRetryCount(1, &left, &max), 0u);
    EXPECT_EQ(left, 6u);
    EXPECT_EQ(max, 6u);
    EXPECT_EQ(mass.PINVerify("55555555", 1), 0u);
}

TEST_F(Mass0Pin, ClearSecureStateDropsTheVerifiedPin) {
    MakeApp();
    // A small EF that can be read while the user PIN is verified, which the final refused read
    // relies on.
    ASSERT_EQ(mass.CreateEF(0, 0x0101, 0x11, 0x11, 16), 0u);
    ASSERT_EQ(mass.ActiveEF(0x0101), 0u);
    ASSERT_EQ(mass.PINVerify("12345678", 1), 0u);
    unsigned size = 0;
    std::vector<unsigned char> out;
    ASSERT_EQ(mass.SelectEF(0x0101, &size), 0u);
    ASSERT_EQ(mass.BinaryRead(16, out, NORMAL), 0u);
    Sent();
    // Clearing selects the MF and then the DF again, as the two recorded commands show, and this
    // drops the verified PIN.
    ASSERT_EQ(mass.ClearSecureState(0x4F01), 0u);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], "00A40000023F00");
    EXPECT_EQ(sent[1], "00A40000024F01");
    ASSERT_EQ(mass.SelectEF(0x0101, &size), 0u);
    EXPECT_EQ(mass.BinaryRead(16, out, NORMAL), SAR_USER_NOT_LOGGED_IN);
}

}  // namespace
