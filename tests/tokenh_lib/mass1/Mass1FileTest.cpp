#include <gtest/gtest.h>

#include "tests/tokenh_lib/mass1/Mass1KeyTestSupport.h"
#include "tests/tokenh_lib/mass1/Mass1TestSupport.h"
#include "tokenh_lib/mass1/ApduMgrMass1BinaryFile.h"
#include "tokenh_lib/mass1/ApduMgrMass1PIN.h"
#include "util/ErrorCodes.h"

using mass1emu::Fault;

namespace {

class Mass1Files : public ::testing::Test {
protected:
    void SetUp() override {
        InitKey(ctx);
        ASSERT_EQ(0u, CApduMgrMass1Device::CreateApp(&ctx, "Default", nullptr, 10, nullptr, 10, 0xFF, 0x5300));
        ctx.Sent();
    }
    EmuMass1Context ctx;
};

std::vector<unsigned char> Pattern(size_t n, unsigned seed) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(seed + i * 7);
    return v;
}

// Every addressing mode writes and reads back the same bytes, in the pieces the key takes.
TEST_F(Mass1Files, EveryAddressingModeRoundTrips) {
    struct Case {
        const char* what;
        uint16_t selectFirst;  // directory to stand in before the transfer
        uint16_t id;
        BYTE mode;
        unsigned offset, length;
        std::vector<std::string> reads;
    } cases[] = {
        {"MF file by short id", 0x0100, 2, 0xC0, 0, 228, {"00B0C200E0", "00B0C2E004"}},
        {"MF token info by short id", 0x3F00, 1, 0xC0, 0, 122, {"00B0C1007A"}},
        // Object index 5 is written by anyone; index 4 only by the user (see the rights tests).
        {"DF file by short id", 0x0100, 5, 0x80, 10, 59, {"00B0850A3A", "00B0854401"}},
        {"DF file by identifier", 0x0100, 0x0005, 0x00, 0, 210, {"00A40000020005", "00B00000D2"}},
        {"MF file by identifier", 0x3F00, 0x0002, 0x00, 4, 224, {"00A40000020002", "00B00004E0"}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(0u, CApduMgrMass1::SelectFile(&ctx, 0x3F00));
        if (c.selectFirst != 0x3F00) ASSERT_EQ(0u, CApduMgrMass1::SelectFile(&ctx, c.selectFirst));
        auto data = Pattern(c.length, c.offset + c.id);
        ASSERT_EQ(0u, CApduMgrMass1::UpdateBinary(&ctx, c.id, c.mode, c.offset, data)) << c.what;
        ctx.Sent();
        std::vector<unsigned char> back;
        ASSERT_EQ(0u, CApduMgrMass1::ReadBinary(&ctx, c.id, c.mode, c.offset, c.length, back)) << c.what;
        EXPECT_EQ(data, back) << c.what;
        EXPECT_EQ(c.reads, ctx.Sent()) << c.what;
    }
}

TEST_F(Mass1Files, UpdatesGoInPiecesOf224) {
    ASSERT_EQ(0u, CApduMgrMass1::SelectFile(&ctx, 0x3F00));
    ASSERT_EQ(0u, CApduMgrMass1::CreateFile_EF(&ctx, 0x0A01, 460, 0x28, 0xF0, 0xF0));
    ctx.Sent();
    ASSERT_EQ(0u, CApduMgrMass1::UpdateBinary(&ctx, 0x0A01, 0x00, 0, Pattern(450, 1)));
    auto sent = ctx.Sent();
    ASSERT_EQ(4u, sent.size());
    EXPECT_EQ(0u, sent[1].rfind("00D60000E0", 0));
    EXPECT_EQ(0u, sent[2].rfind("00D600E0E0", 0));
    EXPECT_EQ(0u, sent[3].rfind("00D601C002", 0));
    EXPECT_EQ(0u, CApduMgrMass1::UpdateBinary(&ctx, 0x0A01, 0x00, 0, {}));
    EXPECT_TRUE(ctx.Sent().empty());
}

// Offsets that do not fit the addressing mode are refused before anything is sent.
TEST_F(Mass1Files, OffsetsBeyondTheAddressingModeAreRefused) {
    std::vector<unsigned char> out;
    struct Case {
        uint16_t id;
        BYTE mode;
        unsigned offset, length;
    } cases[] = {
        {2, 0xC0, 256, 1},     // short-id offsets live in P2 alone
        {2, 0xC0, 100, 300},   // the second piece would start at 324
        {2, 0xC0, 32, 450},    // the third piece would start at 480
        {0x40, 0x80, 0, 2},    // not a short identifier
        {5, 0x00, 0x8000, 2},  // would set the short-identifier flag
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SAR_INVALIDPARAMERR, CApduMgrMass1::ReadBinary(&ctx, c.id, c.mode, c.offset, c.length, out));
        EXPECT_EQ(SAR_INVALIDPARAMERR,
                  CApduMgrMass1::UpdateBinary(&ctx, c.id, c.mode, c.offset, std::vector<unsigned char>(c.length)));
    }
    EXPECT_TRUE(ctx.Sent().empty());
}

TEST_F(Mass1Files, CreateChecksTheBodyForItsType) {
    const BYTE body13[13] = {0x38, 0x10, 0x00, 0xF0, 0xF0};
    const BYTE body7[7] = {0x28, 0x00, 0x10, 0xF0, 0xF0, 0x00, 0x00};
    EXPECT_EQ(SAR_INVALIDPARAMERR, CApduMgrMass1::FileCreate(&ctx, 0x38, 0x1100, body13, 13));
    EXPECT_EQ(SAR_INVALIDPARAMERR, CApduMgrMass1::FileCreate(&ctx, 0x28, 0x0A02, body7, 6));
    EXPECT_EQ(SAR_INVALIDPARAMERR, CApduMgrMass1::FileCreate(&ctx, 0x27, 0x0A02, body7, 7));
    EXPECT_EQ(SAR_INVALIDPARAMERR, CApduMgrMass1::FileCreate(&ctx, 0x0A02, nullptr, 7));
    EXPECT_TRUE(ctx.Sent().empty());
    // The key refuses a second file of one identifier.
    ASSERT_EQ(0u, CApduMgrMass1::SelectFile(&ctx, 0x3F00));
    EXPECT_EQ(0u, CApduMgrMass1::FileCreate(&ctx, 0x28, 0x0A02, body7, 7));
    EXPECT_EQ(SAR_FILE_ALREADY_EXIST, CApduMgrMass1::FileCreate(&ctx, 0x28, 0x0A02, body7, 7));
}

TEST_F(Mass1Files, SelectWithNameAndMissingFiles) {
    ASSERT_EQ(0u, CApduMgrMass1::SelectFile(&ctx, 0x3F00));
    std::vector<unsigned char> name;
    ASSERT_EQ(0u, CApduMgrMass1::SelectFile(&ctx, 0x0100, name));
    EXPECT_EQ(std::string("Default"), std::string(name.begin(), name.end()));
    EXPECT_EQ(SAR_FILE_NOT_EXIST, CApduMgrMass1::SelectFile(&ctx, 0x7777));
    // A truncated control information yields no more than it holds.
    name.clear();
    ASSERT_EQ(0u, CApduMgrMass1::SelectFile(&ctx, 0x3F00));
    ctx.card.AddFault({0xA4, Fault::TruncateData, 0, 6});
    ASSERT_EQ(0u, CApduMgrMass1::SelectFile(&ctx, 0x0100, name));
    EXPECT_EQ(2u, name.size());
}

TEST_F(Mass1Files, DeviceRightFollowsTheSession) {
    ASSERT_EQ(0u, CApduMgrMass1::SelectFile(&ctx, 0x3F00));
    ASSERT_EQ(0u, CApduMgrMass1::SelectFile(&ctx, 0x0100));
    EXPECT_EQ(0xEFu, CApduMgrMass1::GetDeviceRight(&ctx));
    ctx.card.securityState = 1;
    ctx.Sent();
    EXPECT_EQ(0x11u, CApduMgrMass1::GetDeviceRight(&ctx));
    EXPECT_EQ((std::vector<std::string>{"00B0870002", "00B0880002", "00B0860002"}), ctx.Sent());
    ctx.card.securityState = 2;
    EXPECT_EQ(0x22u, CApduMgrMass1::GetDeviceRight(&ctx));
    ctx.card.securityState = 3;
    EXPECT_EQ(0x33u, CApduMgrMass1::GetDeviceRight(&ctx));
}

// Only a read turned away for the security state says a right is not held: a probe read the key
// refuses otherwise, or one that never comes back, is the key's failure, not "nobody logged in".
TEST_F(Mass1Files, DeviceRightReadThatFailsIsAFailure) {
    ASSERT_EQ(0u, CApduMgrMass1::SelectFile(&ctx, 0x3F00));
    ASSERT_EQ(0u, CApduMgrMass1::SelectFile(&ctx, 0x0100));
    ctx.card.securityState = 2;
    struct Case {
        uint16_t sw;  // the key's answer to the first probe read
        ULONG expected;
    };
    for (const Case& c : {Case{0x6A84, SAR_NO_ROOM}, Case{0x6F00, SAR_FAIL}}) {
        Fault f;
        f.ins = 0xB0;
        f.sw = c.sw;
        ctx.card.AddFault(f);
        EXPECT_EQ(c.expected, CApduMgrMass1::GetDeviceRight(&ctx)) << std::hex << c.sw;
        EXPECT_FALSE(CApduMgrMass1::IsDeviceRight(c.expected));
        EXPECT_EQ(0x22u, CApduMgrMass1::GetDeviceRight(&ctx)) << "the next read tells the state";
    }
    // Logged out, the key turns every probe away for its state: no right, not a failure.
    ctx.card.securityState = 0;
    EXPECT_EQ(0xEFu, CApduMgrMass1::GetDeviceRight(&ctx));
}

TEST_F(Mass1Files, BinaryFileRecords) {
    CApduMgrMass1BinaryFile files;
    ASSERT_EQ(0u, CApduMgrMass1::SelectFile(&ctx, 0x3F00));
    ASSERT_EQ(0u, CApduMgrMass1::SelectFile(&ctx, 0x0100));
    ASSERT_EQ(0u, CApduMgrMass1PIN().VerifyPIN(&ctx, 1, "39517264", 8));  // the files are the user's to write
    const uint16_t fid = 0x0A10;
    auto big = Pattern(300, 3);
    ctx.Sent();
    ASSERT_EQ(0u, files.SaveFile(&ctx, fid, big, 0xF0, 0xF2));
    auto sent = ctx.Sent();
    ASSERT_EQ(7u, sent.size());
    EXPECT_EQ("00A40000020A10", sent[0]);
    EXPECT_EQ("80E00A100728012EF0F20000", sent[1]);
    // The data from offset 2 in pieces, the length header last.
    EXPECT_EQ("00A40000020A10", sent[2]);
    EXPECT_EQ(0u, sent[3].rfind("00D60002E0", 0));
    EXPECT_EQ(0u, sent[4].rfind("00D600E24C", 0));
    EXPECT_EQ(
        "00A40000020A10"
        "00D6000002012C",
        sent[5] + sent[6]);
    std::vector<unsigned char> back;
    ASSERT_EQ(0u, files.LoadFile(&ctx, fid, back));
    EXPECT_EQ(big, back);

    // A shorter record reuses the file; a longer one re-creates it.
    ASSERT_EQ(0u, files.SaveFile(&ctx, fid, Pattern(10, 9), 0xF0, 0xF2));
    sent = ctx.Sent();
    EXPECT_EQ(0, std::count(sent.begin(), sent.end(), "80EE0001020A10"));
    ASSERT_EQ(0u, files.SaveFile(&ctx, fid, Pattern(400, 5), 0xF0, 0xF2));
    sent = ctx.Sent();
    EXPECT_EQ(1, std::count(sent.begin(), sent.end(), "80EE0001020A10"));
    EXPECT_EQ(1, std::count(sent.begin(), sent.end(), "80E00A1007280192F0F20000"));
    back.clear();
    ASSERT_EQ(0u, files.LoadFile(&ctx, fid, back));
    EXPECT_EQ(Pattern(400, 5), back);

    // An empty record reads back empty; a deleted file is missing.
    ASSERT_EQ(0u, files.SaveFile(&ctx, fid, {}, 0xF0, 0xF2));
    back.assign(3, 1);
    back.clear();
    ASSERT_EQ(0u, files.LoadFile(&ctx, fid, back));
    EXPECT_TRUE(back.empty());
    // A length header shorter than its two bytes is an error, for loading and for saving over it.
    ASSERT_EQ(0u, files.SaveFile(&ctx, fid, Pattern(5, 1), 0xF0, 0xF2));
    ctx.card.AddFault({0xB0, Fault::TruncateData, 0, 1});
    EXPECT_EQ(SAR_FAIL, files.LoadFile(&ctx, fid, back));
    ctx.card.AddFault({0xB0, Fault::TruncateData, 0, 1});
    EXPECT_EQ(SAR_FAIL, files.SaveFile(&ctx, fid, Pattern(3, 1), 0xF0, 0xF2));
    EXPECT_TRUE(back.empty());
    ASSERT_EQ(0u, files.DeleFile(&ctx, fid));
    EXPECT_EQ(SAR_FILE_NOT_EXIST, files.LoadFile(&ctx, fid, back));
}

// The data are written before the length: a save that fails midway leaves the old length over
// the old record's room, so the file still reads as a record of the old length.
TEST_F(Mass1Files, FailedSaveLeavesTheOldLength) {
    CApduMgrMass1BinaryFile files;
    ASSERT_EQ(0u, CApduMgrMass1::SelectFile(&ctx, 0x3F00));
    const uint16_t fid = 0x0A30;
    const auto old = Pattern(300, 3), shorter = Pattern(250, 8);
    ASSERT_EQ(0u, files.SaveFile(&ctx, fid, old, 0xF0, 0xF0));
    // Select, read the old length (select, read), then the new record's commands; the sixth
    // command fails.
    mass1keytest::ScriptedAnswers script(ctx);
    script.Replace(6, {0x65, 0x81});
    EXPECT_NE(0u, files.SaveFile(&script, fid, shorter, 0xF0, 0xF0));
    std::vector<unsigned char> back;
    ASSERT_EQ(0u, files.LoadFile(&ctx, fid, back));
    ASSERT_EQ(old.size(), back.size());
    EXPECT_TRUE(std::equal(old.begin() + 224, old.end(), back.begin() + 224));
}

// Pieces addressed by identifier start below 0x8000: the longest record ends in the piece that
// starts at 2 + 224 x 146. A longer one is refused before the file is touched, so the record it
// would have replaced survives.
TEST_F(Mass1Files, RecordsBeyondTheAddressableOffsetsKeepTheOldRecord) {
    CApduMgrMass1BinaryFile files;
    ASSERT_EQ(0u, CApduMgrMass1::SelectFile(&ctx, 0x3F00));
    const uint16_t fid = 0x0A20;
    ASSERT_EQ(0u, files.SaveFile(&ctx, fid, Pattern(5, 2), 0xF0, 0xF0));
    ctx.Sent();
    EXPECT_EQ(SAR_INVALIDPARAMERR, files.SaveFile(&ctx, fid, Pattern(224 * 147 + 1, 4), 0xF0, 0xF0));
    EXPECT_TRUE(ctx.Sent().empty());
    std::vector<unsigned char> back;
    ASSERT_EQ(0u, files.LoadFile(&ctx, fid, back));
    EXPECT_EQ(Pattern(5, 2), back);

    const auto longest = Pattern(224 * 147, 6);
    ASSERT_EQ(0u, files.SaveFile(&ctx, fid, longest, 0xF0, 0xF0));
    back.clear();
    ASSERT_EQ(0u, files.LoadFile(&ctx, fid, back));
    EXPECT_EQ(longest, back);
}

TEST_F(Mass1Files, TemporaryRsaSlotComponents) {
    CApduMgrMass1RSABase rsa;
    auto half = Pattern(0x80, 1);
    ASSERT_EQ(0u, rsa.RSA_TMP_Import(&ctx, 0x82, half));
    std::vector<unsigned char> out;
    ASSERT_EQ(0u, rsa.RSA_TMP_Export(&ctx, 0x82, 0x80, out));
    EXPECT_EQ(half, out);
    auto sent = ctx.Sent();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(0u, sent[0].rfind("A084820080", 0));
    EXPECT_EQ("A004820080", sent[1]);
    EXPECT_EQ(SAR_INVALIDPARAMERR, rsa.RSA_TMP_Import(&ctx, 0x82, std::vector<unsigned char>(256)));
}

}  // namespace
