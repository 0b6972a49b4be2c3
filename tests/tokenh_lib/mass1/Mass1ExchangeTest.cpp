/*
 * Drives the text-APDU exchange, challenge and key-write calls of CApduMgrMass1 against an
 * emulated Mass1 key held in the fixture's context, checking both return codes and the exact
 * commands the emulator recorded. ctx.Sent() hands back the commands sent since its last call and
 * empties that record, so tests call it to start clean. Faults added to ctx.card make the key
 * misbehave for commands with a chosen instruction byte. Expected commands are the hex text of
 * each APDU, without blanks.
 */
#include <gtest/gtest.h>

#include "tests/tokenh_lib/mass1/Mass1TestSupport.h"
#include "tokenh_lib/apdu/ApduExchange.h"
#include "util/ErrorCodes.h"
#include "util/Settings.h"

using mass1emu::Fault;

namespace {

class Mass1Exchange : public ::testing::Test {
protected:
    void SetUp() override {
        InitKey(ctx);
        // Discards the commands InitKey sent, so each test sees only its own.
        ctx.Sent();
    }
    // Fills out with capacity zeros and passes capacity as the in-out length. On success out is
    // cut to the length the call reported, and on any failure it is emptied, so tests can compare
    // out directly with the expected answer.
    ULONG Send(const char* text, std::vector<unsigned char>& out, unsigned capacity = 512) {
        out.assign(capacity, 0);
        unsigned int len = capacity;
        ULONG rc = CApduMgrMass1::TK_DevApdu(&ctx, text, out.data(), &len);
        out.resize(rc == 0 ? len : 0);
        return rc;
    }
    EmuMass1Context ctx;
};

TEST_F(Mass1Exchange, BlanksAreRemovedBeforeConversion) {
    std::vector<unsigned char> out;
    EXPECT_EQ(0u, Send("00 A4 00 00 02 3F 00", out));
    EXPECT_EQ(std::vector<std::string>{"00A40000023F00"}, ctx.Sent());
}

TEST_F(Mass1Exchange, MalformedTextIsRefusedBeforeSending) {
    std::vector<unsigned char> out;
    std::string tooLong(512, '0');
    // The cases are an odd count of hex digits, characters that are not hex, and 512 digits, all
    // refused as malformed.
    const char* cases[] = {"00A40000023F0", "00A4000002ZZ00", tooLong.c_str()};
    for (const char* text : cases) EXPECT_EQ(SAR_INVALIDPARAMERR, Send(text, out)) << text;
    unsigned int len = 8;
    EXPECT_EQ(SAR_INVALIDPARAMERR, CApduMgrMass1::TK_DevApdu(&ctx, nullptr, out.data(), &len));
    EXPECT_EQ(SAR_INVALIDPARAMERR, CApduMgrMass1::TK_DevApdu(&ctx, "0084000008", nullptr, &len));
    // None of the refused inputs reached the key.
    EXPECT_TRUE(ctx.Sent().empty());
}

TEST_F(Mass1Exchange, ResendsWithTheAnnouncedLength) {
    // Token information holds 122 bytes: a read asking for 256 is answered 6C 7A.
    std::vector<unsigned char> out;
    ASSERT_EQ(0u, Send("00B0C10000", out));
    // Only the data of the resend come back, without the status word.
    EXPECT_EQ(122u, out.size());
    EXPECT_EQ((std::vector<std::string>{"00B0C10000", "00B0C1007A"}), ctx.Sent());
}

// The key hands a long answer out in pieces, each announced by its own 61xx; the exchange
// fetches them all and joins them in order.
TEST_F(Mass1Exchange, FetchesChainedAnswers) {
    std::vector<unsigned char> whole;
    ASSERT_EQ(0u, Send("00B0C1007A", whole));  // the token information, unchained
    ASSERT_EQ(122u, whole.size());
    // piece sets the size of each chained part. For 50: 122 = 50 + 50 + 22, so after the read
    // three fetches (00C0) ask for 0x32, 0x32 and 0x16.
    struct Case {
        size_t piece;
        std::vector<std::string> sent;
    } cases[] = {
        {64, {"00B0C1007A", "00C0000040", "00C000003A"}},
        {50, {"00B0C1007A", "00C0000032", "00C0000032", "00C0000016"}},
        {122, {"00B0C1007A", "00C000007A"}},
    };
    for (const auto& c : cases) {
        // Clears the commands left by the previous case.
        ctx.Sent();
        ctx.card.SetChainAnswers(true, c.piece);
        std::vector<unsigned char> out;
        ASSERT_EQ(0u, Send("00B0C1007A", out)) << c.piece;
        EXPECT_EQ(whole, out) << c.piece;
        EXPECT_EQ(c.sent, ctx.Sent()) << c.piece;
    }
}

// A status word the exchange knows maps to its SAR_ code, while others such as 63C2, 6700 and 6A88
// are returned as the raw word.
TEST_F(Mass1Exchange, StatusWordsMapOrComeBackRaw) {
    struct Case {
        uint16_t sw;
        ULONG rc;
    } cases[] = {
        {0x63C2, 0x63C2}, {0x6A82, SAR_FILE_NOT_EXIST}, {0x6983, SAR_PIN_LOCKED}, {0x6700, 0x6700}, {0x6A88, 0x6A88}};
    for (const auto& c : cases) {
        // Forces the case's status word as the answer to commands whose instruction byte is 0x20.
        ctx.card.AddFault({0x20, Fault::ForceSw, c.sw});
        std::vector<unsigned char> out;
        EXPECT_EQ(c.rc, Send("0020010102", out)) << std::hex << c.sw;
    }
}

TEST_F(Mass1Exchange, EndlessResendsStopAtTheBound) {
    for (auto kind : {Fault::Endless61, Fault::Endless6C}) {
        ctx.card.ClearFaults();
        // Both the read (B0) and the fetch (C0) keep answering with another 61xx or 6Cxx, so the
        // exchange stops only when it has sent kApduMaxSends commands, and then fails.
        ctx.card.AddFault({0xB0, kind, 0, 0, -1});
        ctx.card.AddFault({0xC0, kind, 0, 0, -1});
        std::vector<unsigned char> out;
        EXPECT_EQ(SAR_FAIL, Send("00B0C10010", out));
        EXPECT_EQ(kApduMaxSends, ctx.Sent().size());
    }
}

TEST_F(Mass1Exchange, ShortAnswersAndTransportFailures) {
    std::vector<unsigned char> out;
    // An answer too short to hold a status word is a failure, while a transport error set in
    // failWith comes back unchanged.
    ctx.card.AddFault({0x84, Fault::ShortAnswer});
    EXPECT_EQ(SAR_FAIL, Send("0084000008", out));
    ctx.failWith = 0xFFFFFFFB;
    EXPECT_EQ(0xFFFFFFFBu, Send("0084000008", out));
}

TEST_F(Mass1Exchange, AnswerLargerThanTheCallersBuffer) {
    std::vector<unsigned char> out(4);
    unsigned int len = 4;
    // The 8-byte challenge does not fit in 4 bytes, so the call fails and writes the needed
    // length, 8, into len.
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, CApduMgrMass1::TK_DevApdu(&ctx, "0084000008", out.data(), &len));
    EXPECT_EQ(8u, len);
}

TEST_F(Mass1Exchange, ResetReturnsTheWholeAnswer) {
    std::vector<unsigned char> out;
    // The all-zero command returns its whole answer, with the 90 00 status word as its last two
    // bytes.
    ASSERT_EQ(0u, Send("0000000000", out));
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(0x90, out[out.size() - 2]);
    EXPECT_EQ(0x00, out.back());
    // Even an error word is handed back, not mapped.
    ctx.card.AddFault({0x00, Fault::ForceSw, 0x6F00});
    ASSERT_EQ(0u, Send("0000000000", out));
    EXPECT_EQ((std::vector<unsigned char>{0x6F, 0x00}), out);
}

TEST_F(Mass1Exchange, ChallengeInPieces) {
    struct Case {
        unsigned n;
        std::vector<std::string> sent;
    } cases[] = {
        {8, {"0084000008"}},
        {20, {"0084000010", "0084000014", "0084000010"}},  // 20 bytes at once: 6700, then 16
        {32, {"0084000010", "0084000010"}},
        {4, {"0084000004"}},
    };
    // Each case checks that the blob length ends equal to n and that the requests match the listed
    // split: 8 and 4 go in one request each, and 32 goes in two requests of 0x10.
    for (const auto& c : cases) {
        std::vector<unsigned char> buf(c.n, 0);
        _DATA_BLOB b{c.n, buf.data()};
        ASSERT_EQ(0u, CApduMgrMass1::GetChallenge(&ctx, c.n, &b)) << c.n;
        EXPECT_EQ(c.n, b.length);
        EXPECT_EQ(c.sent, ctx.Sent()) << c.n;
    }
}

TEST_F(Mass1Exchange, ShortChallengeIsAnError) {
    // A challenge answer cut to 3 bytes fails and sets the blob length to 0. A blob smaller than
    // the requested count, or no blob at all, is refused.
    ctx.card.AddFault({0x84, Fault::TruncateData, 0, 3});
    unsigned char buf[8] = {0};
    _DATA_BLOB b{8, buf};
    EXPECT_EQ(SAR_FAIL, CApduMgrMass1::GetChallenge(&ctx, 8, &b));
    EXPECT_EQ(0u, b.length);
    _DATA_BLOB small{4, buf};
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, CApduMgrMass1::GetChallenge(&ctx, 8, &small));
    EXPECT_EQ(SAR_INVALIDPARAMERR, CApduMgrMass1::GetChallenge(&ctx, 8, nullptr));
}

TEST_F(Mass1Exchange, KeyWriteRefusals) {
    const BYTE header4[4] = {0xF9, 0xF0, 0xF0, 0xFF};
    const BYTE header5[5] = {0x3A, 0xF0, 0xEF, 0x66, 0x12};
    // These are refused before sending: the 0x80 form with a 4-byte header, the 0x00 form, a null
    // header, and the enciphered 0x84 form with a 10-byte PIN value.
    EXPECT_EQ(SAR_INVALIDPARAMERR, CApduMgrMass1::KeyWrite(&ctx, 0x80, 0x01, 0x00, header4, 4, "00112233"));
    EXPECT_EQ(SAR_INVALIDPARAMERR, CApduMgrMass1::KeyWrite(&ctx, 0x00, 0x01, 0x00, header5, 5, "00112233"));
    EXPECT_EQ(SAR_INVALIDPARAMERR, CApduMgrMass1::KeyWrite(&ctx, 0x80, 0x01, 0x00, nullptr, 5, "00112233"));
    // Enciphered form: a PIN value of more than 8 bytes does not fit the fixed Lc.
    EXPECT_EQ(SAR_INVALIDPARAMERR, CApduMgrMass1::KeyWrite(&ctx, 0x84, 0x01, 0x00, header5, 5, "00112233445566778899"));
    EXPECT_TRUE(ctx.Sent().empty());
}

TEST_F(Mass1Exchange, SecureKeyWriteIsCheckedByTheKey) {
    ASSERT_EQ(0u, CApduMgrMass1::SelectFile(&ctx, 0x3F00));
    ctx.Sent();
    const BYTE newKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(0u, CApduMgrMass1::KeyWrite(&ctx, 0x84, 0x39, 0x01, newKey, 16, ""));
    auto sent = ctx.Sent();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("0084000004", sent[0]);
    // A 4-byte challenge comes first, then the write with class 84 and Lc 0x1C = 28, which is 24
    // enciphered bytes plus 4 MAC bytes. That gives a command text of (5 + 24 + 4) × 2 hex digits,
    // and the key ends up holding the new 16-byte value.
    EXPECT_EQ(0u, sent[1].rfind("84D439011C", 0));
    EXPECT_EQ((5 + 24 + 4) * 2u, sent[1].size());
    EXPECT_EQ(std::vector<uint8_t>(newKey, newKey + 16), KeyValueOf(ctx.card, nullptr, 0x39, 1));

    // Under another key-write key the key's MAC check fails.
    CSettings::Set("mass1.key_write_key", "00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(SAR_FAIL, CApduMgrMass1::KeyWrite(&ctx, 0x84, 0x39, 0x01, newKey, 16, ""));  // 6988
    // Restores the settings so later tests use the default key-write key again.
    CSettings::Reset();
}

}  // namespace
