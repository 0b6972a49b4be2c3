// The Mass0 file-system commands against the emulated card through the USB frame transport.
#include <string>
#include <vector>

#include "Mass0TestSupport.h"
#include "tokenh_lib/mass0/Mass0Fci.h"
#include "util/ErrorCodes.h"

using testdev::Hex;

namespace {

// A DF 0x4F01 with a transparent EF 0x0101 of `size` bytes, current after the call.
void MakeEf(CApduMass0ZQW& mass, unsigned size, unsigned char read = 0x0F, unsigned char write = 0x0F) {
    std::string name;
    ASSERT_EQ(mass.SelectMF(name), 0u);
    ASSERT_EQ(mass.CreateDF(0x4F01), 0u);
    ASSERT_EQ(mass.SelectDF(0x4F01, name), 0u);
    ASSERT_EQ(mass.CreateEF(0, 0x0101, read, write, size), 0u);
}

class Mass0File : public Mass0Fixture {};

// Each row runs one call and expects exactly one APDU for it, hex-encoded. For example,
// CreateEF(5, 0x001C, 0x12, 0x0F, 4096) goes out as 80E00200, Lc 07, then 001C, type 05, read
// right 12, write right 0F, and the size 4096 as 1000 big-endian.
TEST_F(Mass0File, CommandsAsTheCardReceivesThem) {
    // Format leaves a bare MF for the DF rows to work under.
    card.Format();
    struct Row {
        std::function<uint32_t(CApduMass0ZQW&)> op;
        std::string apdu;
    } rows[] = {
        {[](CApduMass0ZQW& m) { return m.CreateDF(0x4F01); },
         "80E00100114F010F22" + HexOf(std::string("DEVAPI_DF4F01"))},
        {[](CApduMass0ZQW& m) { return m.ActiveDF(0x4F01); }, "80E00101024F01"},
        {[](CApduMass0ZQW& m) { return m.CreateEF(5, 0x001C, 0x12, 0x0F, 4096); }, "80E0020007001C05120F1000"},
        {[](CApduMass0ZQW& m) { return m.ActiveEF(0x001C); }, "80E0020102001C"},
        {[](CApduMass0ZQW& m) { return m.DeleteEF(0x001C); }, "80E4020002001C"},
        {[](CApduMass0ZQW& m) { return m.ActiveMF(0x3F00); }, "80E00001023F00"},
        // The activated DF goes under the MF's administrator state only.
        {[this](CApduMass0ZQW& m) {
             // Setting the emulated card's state directly grants the MF administrator state
             // without a VERIFY, so this row still sends one command, the DELETE.
             card.securityState = 2;
             return m.DeleteDF(0x4F01);
         },
         "80E40100024F01"},
    };
    // The rows depend on their order: the DF of the first row is activated and then deleted last,
    // and the EF is created before it is activated and deleted.
    for (auto& r : rows) {
        EXPECT_EQ(r.op(mass), 0u) << r.apdu;
        // Sent() hands over the commands since its last call and starts afresh, so each row sees
        // only its own.
        auto sent = Sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], r.apdu);
    }
}

// Lc 0x0C is 12: the three right bytes 0F0F0F plus the nine characters of DEVAPI_MF.
TEST_F(Mass0File, CreateMfThenSelectGivesItsName) {
    ASSERT_EQ(mass.CreateMF(), 0u);
    EXPECT_EQ(Sent()[0], "80E000000C0F0F0F" + HexOf(std::string("DEVAPI_MF")));
    std::string name;
    ASSERT_EQ(mass.SelectMF(name), 0u);
    EXPECT_EQ(name, "DEVAPI_MF");
    EXPECT_EQ(Sent()[0], "00A40000023F00");
    // The name given is not compared: one that differs still answers 0.
    EXPECT_EQ(mass.SelectMF_AssertName("anything"), 0u);
}

TEST_F(Mass0File, SelectMfOfAnUninitialisedCard) {
    card.Format();
    // SAR_NOTINITIALIZEERR leaves the name empty; with no MF at all the select answers
    // SAR_FILE_NOT_EXIST instead.
    card.mf->name = "DEVAPI_XF";  // 8th character not 'M'
    std::string name;
    EXPECT_EQ(mass.SelectMF(name), SAR_NOTINITIALIZEERR);
    EXPECT_TRUE(name.empty());
    card.mf.reset();
    EXPECT_EQ(mass.SelectMF(name), SAR_FILE_NOT_EXIST);
}

TEST_F(Mass0File, SelectDfAndEf) {
    card.Format();
    MakeEf(mass, 300);
    // The size starts at 7 so the failing select below can show that it leaves the size as it was.
    unsigned int size = 7;
    ASSERT_EQ(mass.SelectEF_AssertLen(0x0101, size), 0u);
    EXPECT_EQ(size, 300u);
    std::string name;
    ASSERT_EQ(mass.SelectDF(0x4F01, name), 0u);
    EXPECT_EQ(name, "DEVAPI_DF4F01");
    // As with the MF, a name that differs still answers 0.
    EXPECT_EQ(mass.SelectDF_AssertName(0x4F01, "not its name"), 0u);
    size = 7;
    EXPECT_EQ(mass.SelectEF_AssertLen(0x0999, size), SAR_FILE_NOT_EXIST);
    EXPECT_EQ(size, 7u);
}

// ParseEF finds the 6F template, possibly after other items, and inside it A5, whose last two
// bytes are the size. Each length must fit inside its container. For example, 6F0A A508 ... 012C
// gives 0x012C = 300.
TEST(Mass0Fci, WalkStaysInsideTheAnswer) {
    struct Row {
        const char* fci;
        uint32_t rc;
        unsigned size;
    } rows[] = {
        {"6F0A A508 0101 00 0F 0F 00 012C", 0, 300},
        {"8201 00 6F0A A508 0101 00 0F 0F 00 0ABC", 0, 0x0ABC},  // items before the FCI
        {"6F0D 8201 00 A508 0101 00 0F 0F 00 0010", 0, 0x10},    // items before A5
        {"6F04 8202 0000", SAR_FAIL, 0},                         // no A5
        {"6F0A A506 0101 00 0F 0F 00", SAR_FAIL, 0},             // A5 too short for the size
        {"6F20 A508 0101 00 0F 0F 00 012C", SAR_FAIL, 0},        // 6F runs past the answer
        {"6F0A A510 0101 00 0F 0F 00 012C", SAR_FAIL, 0},        // A5 runs past 6F
        {"", SAR_FAIL, 0},
        {"6F", SAR_FAIL, 0},
    };
    for (const auto& r : rows) {
        unsigned size = 0;
        // The size stays 0 on every failing row.
        EXPECT_EQ(mass0fci::ParseEF(Hex(r.fci), size), r.rc) << r.fci;
        EXPECT_EQ(size, r.size) << r.fci;
    }
    std::string name;
    // The 84 item's bytes become the name; a length of 5 with 3 bytes present fails.
    EXPECT_EQ(mass0fci::ParseDF(Hex("6F05 8403 414243"), name), 0u);
    EXPECT_EQ(name, "ABC");
    EXPECT_EQ(mass0fci::ParseDF(Hex("6F05 8405 414243"), name), SAR_FAIL);
    std::string mf;
    // Where ParseDF answers SAR_FAIL, ParseMF answers SAR_NOTINITIALIZEERR, both for a claimed
    // length past the answer (0F, or 9 with 7 bytes).
    EXPECT_EQ(mass0fci::ParseMF(Hex("6F0B 8409 444556 4150 495F 4D46"), mf), 0u);
    EXPECT_EQ(mf, "DEVAPI_MF");
    EXPECT_EQ(mass0fci::ParseMF(Hex("6F0B 840F 444556 4150 495F 4D46"), mf), SAR_NOTINITIALIZEERR);
    EXPECT_EQ(mass0fci::ParseMF(Hex("6F0B 8409 444556 4150 495F"), mf), SAR_NOTINITIALIZEERR);
}

// Firmware 1 sends a one-byte length and firmware 2 a three-byte one, which is why the heads
// differ in width.
struct BlockRow {
    unsigned firmware;
    int mode;
    unsigned total;
    std::vector<std::string> heads;  // command heads in order (data not shown)
};

class Mass0Blocks : public Mass0Fixture, public ::testing::WithParamInterface<BlockRow> {};

// A write followed by a read of the same length must give the data back and send exactly the
// listed heads. With 221 bytes, firmware 1 writes 200 (C8) bytes, then 21 (15) at offset C8, and
// reads 220 (DC), then 1 at offset DC.
TEST_P(Mass0Blocks, ReadAndWriteInBlocks) {
    const BlockRow& r = GetParam();
    Plug(r.firmware);
    card.Format();
    MakeEf(mass, 1500);
    std::vector<unsigned char> data(r.total);
    // Distinct byte values make a block placed at the wrong offset show up in the comparison of
    // back with data.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + 1);
    Sent();
    ASSERT_EQ(mass.BinaryWrite(data, r.mode), 0u);
    std::vector<std::string> heads;
    // Write commands are cut to their head (10 hex characters, or 12 on firmware 2); read commands
    // are kept whole, as they carry no data.
    for (const auto& s : Sent()) heads.push_back(s.substr(0, r.firmware > 1 ? 12 : 10));
    std::vector<unsigned char> back;
    ASSERT_EQ(mass.BinaryRead(r.total, back, r.mode), 0u);
    for (const auto& s : Sent()) heads.push_back(s);
    EXPECT_EQ(heads, r.heads);
    EXPECT_EQ(back, data);
}

// For 704 bytes on firmware 2, writes of 200 go at 0, 0xC8 and 0x190, with the last 104 (0x68) at
// 0x258. Reads of 220 end with 44 (0x2C) at 0x294. ENCRYPT moves 208 (0xD0) bytes per command each
// way, and a length of 0 sends nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, Mass0Blocks,
    ::testing::Values(BlockRow{1, NORMAL, 220, {"00D60000C8", "00D600C814", "00B00000DC"}},
                      BlockRow{1, NORMAL, 221, {"00D60000C8", "00D600C815", "00B00000DC", "00B000DC01"}},
                      BlockRow{2,
                               NORMAL,
                               704,
                               {"00D6000000C8", "00D600C800C8", "00D6019000C8", "00D602580068", "00B0000000DC",
                                "00B000DC00DC", "00B001B800DC", "00B00294002C"}},
                      BlockRow{2, NOPREVILEGE, 300, {"80DB000000C8", "80DB00C80064", "80B9000000DC", "80B900DC0050"}},
                      BlockRow{1, ENCRYPT, 416, {"80F00000D0", "80F000D0D0", "80C00000D0", "80C000D0D0"}},
                      BlockRow{2, NORMAL, 0, {}}));

// The offset 0x0100 goes into P1 and P2; firmware 2 puts a 00 before the length DC.
TEST_F(Mass0File, ReadAtOffset0100WithEachFirmware) {
    for (unsigned fw : {1u, 2u}) {
        Plug(fw);
        card.Format();
        MakeEf(mass, 600);
        Sent();
        std::vector<unsigned char> out;
        ASSERT_EQ(mass.BinaryReadBlock(0x0100, 220, out, NORMAL), 0u);
        EXPECT_EQ(Sent()[0], fw == 1 ? "00B00100DC" : "00B0010000DC");
    }
}

// Mode values 3 and -1 are refused before any command reaches the card.
TEST_F(Mass0File, UnknownModeSendsNothing) {
    card.Format();
    MakeEf(mass, 500);
    std::vector<unsigned char> out;
    Sent();
    EXPECT_EQ(mass.BinaryReadBlock(0, 10, out, 3), SAR_NOTSUPPORTYETERR);
    EXPECT_EQ(mass.BinaryWriteBlock(0, Hex("01").data(), 1, -1), SAR_NOTSUPPORTYETERR);
    EXPECT_TRUE(Sent().empty());
}

// 600 bytes from a 500-byte EF: the blocks at 0 and 220 arrive (440 bytes, kept in out), and the
// block at 440 would run past 500.
TEST_F(Mass0File, ReadStopsAtTheFirstFailingBlock) {
    card.Format();
    MakeEf(mass, 500);
    std::vector<unsigned char> out;
    // Reading past the EF's end fails on the card: the first block arrives, the second fails.
    EXPECT_EQ(mass.BinaryRead(600, out, NORMAL), SAR_FAIL);
    EXPECT_EQ(out.size(), 440u);
    Sent();
    out.clear();
    // With the first block refused, only that one command goes out and out stays empty.
    card.AddFault({0x00, 0xB0, mass0emu::Fault::ForceSw, 0x6982, 0, 1});
    EXPECT_EQ(mass.BinaryRead(300, out, NORMAL), SAR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_TRUE(out.empty());
}

// Via61 makes every read answer through 61xx and GET RESPONSE; ShortData cuts the FCI to 5 bytes;
// Endless61 keeps answering 61, and the select still returns SAR_FAIL.
TEST_F(Mass0File, AnswersThroughGetResponseAndShortAnswers) {
    card.Format();
    MakeEf(mass, 300);
    std::vector<unsigned char> data(300, 0x5A), out;
    ASSERT_EQ(mass.BinaryWrite(data, NORMAL), 0u);
    card.AddFault({0x00, 0xB0, mass0emu::Fault::Via61, 0, 0, -1});
    ASSERT_EQ(mass.BinaryRead(300, out, NORMAL), 0u);
    EXPECT_EQ(out, data);
    card.AddFault({0x00, 0xA4, mass0emu::Fault::ShortData, 0, 5, 1});
    unsigned int size = 0;
    EXPECT_EQ(mass.SelectEF(0x0101, &size), SAR_FAIL);
    card.AddFault({0x00, 0xA4, mass0emu::Fault::Endless61, 0, 0, 1});
    EXPECT_EQ(mass.SelectEF(0x0101, &size), SAR_FAIL);
}

// The rights 0x11 apply only once the EF is activated: the write before ActiveEF is taken.
TEST_F(Mass0File, ActivatedEfKeepsItsRights) {
    card.Format();
    MakeEf(mass, 64, 0x11, 0x11);
    std::vector<unsigned char> data(64, 1), out;
    ASSERT_EQ(mass.BinaryWrite(data, NORMAL), 0u);  // still in creation: no rights yet
    ASSERT_EQ(mass.ActiveEF(0x0101), 0u);
    for (int mode : {NORMAL, NOPREVILEGE, ENCRYPT}) {
        EXPECT_EQ(mass.BinaryWrite(data, mode), SAR_USER_NOT_LOGGED_IN) << mode;
        EXPECT_EQ(mass.BinaryRead(64, out, mode), SAR_USER_NOT_LOGGED_IN) << mode;
    }
    EXPECT_TRUE(out.empty());
    // Deleting it writes it too.
    EXPECT_EQ(mass.DeleteEF(0x0101), SAR_USER_NOT_LOGGED_IN);
    // The refused delete leaves the EF on the card.
    EXPECT_NE(card.FindEf(0x0101), nullptr);
}

// A 220-byte block answered with 219, 0 or 221 bytes fails the whole read and leaves out empty.
TEST_F(Mass0File, BlockReadAnswerMustHoldWhatWasAsked) {
    card.Format();
    MakeEf(mass, 300);
    std::vector<unsigned char> data(300, 0x5A);
    ASSERT_EQ(mass.BinaryWrite(data, NORMAL), 0u);
    struct Row {
        mass0emu::Fault::Kind kind;
        size_t length;
    } rows[] = {{mass0emu::Fault::ShortData, 219}, {mass0emu::Fault::ShortData, 0}, {mass0emu::Fault::ExtraData, 1}};
    for (const auto& r : rows) {
        card.AddFault({0x00, 0xB0, r.kind, 0, r.length, 1});
        std::vector<unsigned char> out;
        EXPECT_EQ(mass.BinaryRead(300, out, NORMAL), SAR_FAIL) << r.length;
        EXPECT_TRUE(out.empty()) << r.length;
    }
}

// 0x10000 bytes reach past the 16-bit offset range, so both calls are refused before anything is
// sent.
TEST_F(Mass0File, TransfersBeyondTheOffsetRangeSendNothing) {
    card.Format();
    MakeEf(mass, 500);
    Sent();
    std::vector<unsigned char> out;
    EXPECT_EQ(mass.BinaryWrite(std::vector<unsigned char>(0x10000, 1), NORMAL), SAR_INDATALENERR);
    EXPECT_EQ(mass.BinaryRead(0x10000, out, NORMAL), SAR_INDATALENERR);
    EXPECT_TRUE(Sent().empty());
}

// Both deletion commands go out even though the first is forced to 6982. P2 00 carries serial
// characters 0 to 7, and P2 01 carries characters 2 to 9. A nine-character serial or a null one is
// refused unsent.
TEST_F(Mass0File, DeleteMfSendsBothCommands) {
    InitCard();
    Sent();
    card.AddFault({0x84, 0x01, mass0emu::Fault::ForceSw, 0x6982, 0, 1});
    ASSERT_EQ(mass.DeleteMF(card.serial.c_str(), 0), 0u);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], "8401000008" + HexOf(card.serial.substr(0, 8)));
    EXPECT_EQ(sent[1], "8401000108" + HexOf(card.serial.substr(2, 8)));
    std::string name;
    EXPECT_EQ(mass.SelectMF(name), SAR_FILE_NOT_EXIST);
    Sent();
    EXPECT_EQ(mass.DeleteMF("441234567", 0), SAR_INVALIDPARAMERR);
    EXPECT_EQ(mass.DeleteMF(nullptr, 0), SAR_INVALIDPARAMERR);
    EXPECT_TRUE(Sent().empty());
}

// Rejected() at 0 means every firmware-1 frame of the whole initialisation was taken by the card.
TEST_F(Mass0File, OldFirmwareFramesReachTheCard) {
    Plug(1);
    InitCard();
    EXPECT_EQ(card.Rejected(), 0);
    std::string name;
    EXPECT_EQ(mass.SelectMF(name), 0u);
}

}  // namespace
