/*
 * Runs the Mass1 PIN commands (verify, state, change, reload, unlock and clear status) against an
 * emulated key, and checks both the APDUs as hex strings and the PIN counters. SetUp creates an
 * application with administrator PIN 12345678 and user PIN 11223344, whose try counts of 6 and 5
 * show in the answers below. It then selects DF 0x0100 and empties the log. ctx.Sent() returns the
 * commands sent since its last call and empties the log, so tests call it to drop earlier traffic
 * before they look. Enciphered verification gets a challenge first, then sends the challenge
 * enciphered with two-key triple DES under the PIN padded with 0xFF to 16 bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tests/tokenh_lib/mass1/Mass1TestSupport.h"
#include "tokenh_lib/mass1/ApduMgrMass1App.h"
#include "tokenh_lib/mass1/ApduMgrMass1PIN.h"
#include "util/ErrorCodes.h"

using mass1emu::Fault;

namespace {

const char kAdmin[] = "12345678";
const char kUser[] = "11223344";

// Keeps the PIN bytes and a _DATA_BLOB that points at them. bytes must stay declared before b,
// because b is built from bytes.size() and bytes.data().
struct Blob {
    explicit Blob(const std::string& s)
        : bytes(s.begin(), s.end()), b{static_cast<uint32_t>(bytes.size()), bytes.data()} {}
    explicit Blob(std::vector<unsigned char> v)
        : bytes(std::move(v)), b{static_cast<uint32_t>(bytes.size()), bytes.data()} {}
    std::vector<unsigned char> bytes;
    _DATA_BLOB b;
};

class Mass1Pins : public ::testing::Test {
protected:
    void SetUp() override {
        InitKey(ctx);
        ASSERT_EQ(0u, CApduMgrMass1Device::CreateApp(&ctx, "Default", kAdmin, 6, kUser, 5, 0, 0x5300));
        ASSERT_EQ(0u, app.SelectDF(&ctx, 0x0100));
        ctx.Sent();
    }
    // Verifies through the string form of VerifyPIN, with the length taken from the string.
    ULONG Verify(BYTE ref, const std::string& pin) {
        return pins.VerifyPIN(&ctx, ref, pin.data(), static_cast<unsigned>(pin.size()));
    }
    // Reads the two-byte PIN state. Its second byte falls from 0x55 by one per wrong try, down to
    // 0x50 when blocked, and its first byte becomes 0x01 after a change or a reload.
    std::vector<unsigned char> State(BYTE ref) {
        std::vector<unsigned char> s;
        EXPECT_EQ(0u, pins.GetPinState(&ctx, ref, s));
        return s;
    }
    EmuMass1Context ctx;
    CApduMgrMass1App app;
    CApduMgrMass1PIN pins;
};

// A user verify sends exactly two commands: GET CHALLENGE for 8 bytes, then 04 20 00 01 08 with
// the enciphered challenge.
TEST_F(Mass1Pins, ChallengeIsEncipheredUnderThePinKey) {
    ASSERT_EQ(0u, Verify(1, kUser));
    auto sent = ctx.Sent();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("0084000008", sent[0]);
    // Independently: two-key triple DES (OpenSSL) of the key's challenge under PIN || FF...
    mass1emu::Bytes key(kUser, kUser + 8), expect;
    // Pads the 8-byte PIN with 0xFF to 16 bytes to form the two-key triple DES key.
    key.resize(16, 0xFF);
    ASSERT_TRUE(mass1emu::Des3Ecb(key, ctx.card.challengeForCommand, true, expect));
    EXPECT_EQ("0420000108" + EmuMass1Context::Hex(expect), sent[1]);
}

// A wrong PIN returns 0x63C0 with the tries left in the low nibble, so the first of five tries
// gives 0x63C4.
TEST_F(Mass1Pins, WrongPinCountsDownThenBlocks) {
    EXPECT_EQ((std::vector<unsigned char>{0x00, 0x55}), State(1));
    for (ULONG left = 4; left > 0; --left) EXPECT_EQ(0x63C0u | left, Verify(1, "99999999"));
    EXPECT_EQ((std::vector<unsigned char>{0x00, 0x51}), State(1));
    // A right PIN restores all five tries, so the state goes back to 0x55.
    EXPECT_EQ(0u, Verify(1, kUser));  // a right PIN gives the tries back
    EXPECT_EQ((std::vector<unsigned char>{0x00, 0x55}), State(1));
    // left runs from 4 down to 0 inclusive, which is five wrong tries. The last of them returns
    // 0x63C0 and blocks the PIN.
    for (ULONG left = 4;; --left) {
        EXPECT_EQ(0x63C0u | left, Verify(1, "99999999"));
        if (!left) break;
    }
    // Once the PIN is blocked, even the right PIN is refused with SAR_PIN_LOCKED instead of a
    // count.
    EXPECT_EQ(SAR_PIN_LOCKED, Verify(1, kUser));
    EXPECT_EQ((std::vector<unsigned char>{0x00, 0x50}), State(1));
}

// A second application has a 16-character user PIN, which is used as the key without padding. A
// 15-character PIN reaches the card and counts as wrong (0x63C4). A 17-character PIN is refused as
// a bad argument.
TEST_F(Mass1Pins, SixteenBytePinIsItsOwnKey) {
    ASSERT_EQ(0u, CApduMgrMass1Device::CreateApp(&ctx, "SM2", kAdmin, 6, "0123456789ABCDEF", 5, 0, 0x3800));
    ASSERT_EQ(0u, app.SelectDF(&ctx, 0x1100));
    EXPECT_EQ(0u, Verify(1, "0123456789ABCDEF"));
    EXPECT_EQ(0x63C4u, Verify(1, "0123456789ABCDE"));
    EXPECT_EQ(SAR_INVALIDPARAMERR, Verify(1, "0123456789ABCDEF0"));
}

// A change sends a challenge, then 84 5E 01 01 with 0x18 = 24 bytes of data. Afterwards the old
// PIN counts as wrong and the new one verifies.
TEST_F(Mass1Pins, ChangeUserPin) {
    Blob oldPin{std::string(kUser)}, newPin{std::string("87654321")};
    ASSERT_EQ(0u, pins.PinChange(&ctx, 1, &oldPin.b, &newPin.b));
    auto sent = ctx.Sent();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("0084000008", sent[0]);
    EXPECT_EQ(0u, sent[1].rfind("845E010118", 0));
    EXPECT_EQ(0x63C4u, Verify(1, kUser));
    EXPECT_EQ(0u, Verify(1, "87654321"));
    // The first state byte reads 0x01 after the change.
    EXPECT_EQ(0x01, State(1)[0]);
    // A wrong old PIN counts as a wrong PIN.
    EXPECT_EQ(0x63C4u, pins.PinChange(&ctx, 1, &oldPin.b, &newPin.b));
}

// Changing the administrator PIN sends four commands. The last two fetch a 4-byte challenge and
// write key 0x38, index 1 with 84 D4 38 01 1C. The stored key value is the new PIN padded with
// 0xFF to 16 bytes.
TEST_F(Mass1Pins, ChangeAdminPinAlsoWritesItsKey) {
    Blob oldPin{std::string(kAdmin)}, newPin{std::string("a1b2c3d4e5")};
    ASSERT_EQ(0u, pins.PinChange(&ctx, 0, &oldPin.b, &newPin.b));
    auto sent = ctx.Sent();
    ASSERT_EQ(4u, sent.size());
    EXPECT_EQ("0084000004", sent[2]);
    EXPECT_EQ(0u, sent[3].rfind("84D438011C", 0));
    mass1emu::Bytes key(newPin.bytes);
    key.resize(16, 0xFF);
    EXPECT_EQ(key, KeyValueOf(ctx.card, ctx.card.currentDir(), 0x38, 1));
    EXPECT_EQ(0u, Verify(0, "a1b2c3d4e5"));
}

// Blocks the user PIN with five wrong tries, then reloads it under the administrator PIN. A wrong
// administrator PIN costs one of its six tries, giving 0x63C5.
TEST_F(Mass1Pins, ReloadUnderTheAdminPin) {
    for (int i = 0; i < 5; ++i) Verify(1, "00000000");
    ASSERT_EQ(SAR_PIN_LOCKED, Verify(1, kUser));
    Blob admin{std::string(kAdmin)}, wrongAdmin{std::string("00000000")}, newPin{std::string("246810")};
    EXPECT_EQ(0x63C5u, pins.PinReload(&ctx, 1, &wrongAdmin.b, &newPin.b));
    ASSERT_EQ(0u, pins.PinReload(&ctx, 1, &admin.b, &newPin.b));
    auto sent = ctx.Sent();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ("0084000004", sent[sent.size() - 2]);
    EXPECT_EQ(0u, sent.back().rfind("845E00011C", 0));
    // The reload command is 5 header bytes, 24 enciphered bytes and a 4-byte MAC, which is 33
    // bytes or 66 hex digits. Its Lc of 0x1C = 28 covers the data and the MAC.
    EXPECT_EQ((5 + 24 + 4) * 2u, sent.back().size());
    EXPECT_EQ(0u, Verify(1, "246810"));
    EXPECT_EQ((std::vector<unsigned char>{0x01, 0x55}), State(1));
    Blob empty{std::string()};
    // An empty new PIN and PIN reference 2 are both refused as bad arguments.
    EXPECT_EQ(SAR_INVALIDPARAMERR, pins.PinReload(&ctx, 1, &admin.b, &empty.b));
    EXPECT_EQ(SAR_INVALIDPARAMERR, pins.PinReload(&ctx, 2, &admin.b, &newPin.b));
}

// Unblocks the user PIN with a 16-byte unblock key. The command 84 24 00 01 0C carries 8
// enciphered bytes and a 4-byte MAC.
TEST_F(Mass1Pins, UnlockWithTheUnblockKey) {
    for (int i = 0; i < 5; ++i) Verify(1, "00000000");
    Blob key{Unhex("A04C9E17D83B25F6E1C7094AB38D52F0")}, data{std::string("135790")};
    ASSERT_EQ(0u, pins.PinUnlock(&ctx, 1, &key.b, &data.b));
    EXPECT_EQ(0u, ctx.Sent().back().rfind("842400010C", 0));
    EXPECT_EQ(0u, Verify(1, "135790"));
    ctx.Sent();
    // The record holds one block: data of 8 bytes cannot fit, and a wrong key fails the MAC.
    Blob tooLong{std::string("12345678")}, shortKey{Unhex("A04C9E17")};
    // The length byte and an 8-byte PIN make 9 bytes, more than one 8-byte block. A 4-byte key is
    // refused too, and neither call sends a command.
    EXPECT_EQ(SAR_INVALIDPARAMERR, pins.PinUnlock(&ctx, 1, &key.b, &tooLong.b));
    EXPECT_EQ(SAR_INVALIDPARAMERR, pins.PinUnlock(&ctx, 1, &shortKey.b, &data.b));
    EXPECT_TRUE(ctx.Sent().empty());
    Blob wrongKey{Unhex("00112233445566778899AABBCCDDEEFF")};
    // A 16-byte key that is not the unblock key reaches the card and fails there with SAR_FAIL.
    EXPECT_EQ(SAR_FAIL, pins.PinUnlock(&ctx, 1, &wrongKey.b, &data.b));
}

// The records of the reload and the unblock, deciphered on their own (OpenSSL): the length
// byte, the new PIN and 0xFF filling to 24 and 8 bytes.
TEST_F(Mass1Pins, SecuredRecordsHoldTheLengthThePinAndFFFilling) {
    for (int i = 0; i < 5; ++i) Verify(1, "00000000");
    Blob admin{std::string(kAdmin)}, newPin{std::string("246810")};
    Blob unblockKey{Unhex("A04C9E17D83B25F6E1C7094AB38D52F0")}, data{std::string("135790")};
    mass1emu::Bytes adminKey(kAdmin, kAdmin + 8);
    adminKey.resize(16, 0xFF);
    struct Case {
        const char* what;
        std::function<ULONG()> run;
        std::string head;
        mass1emu::Bytes key;
        std::string record;
    } cases[] = {
        {"reload", [&] { return pins.PinReload(&ctx, 1, &admin.b, &newPin.b); }, "845E00011C", adminKey,
         "06323436383130" + std::string(34, 'F')},
        {"unblock", [&] { return pins.PinUnlock(&ctx, 1, &unblockKey.b, &data.b); }, "842400010C", unblockKey.bytes,
         "06313335373930FF"},
    };
    for (const auto& c : cases) {
        // Empties the log, so back() is the command of this case alone.
        ctx.Sent();
        ASSERT_EQ(0u, c.run()) << c.what;
        const std::string sent = ctx.Sent().back();
        const size_t cryptDigits = c.record.size();
        // The command is the header, the enciphered record and 8 hex digits of MAC. The record is
        // deciphered with the key it was enciphered under: the padded administrator PIN for the
        // reload and the unblock key for the unblock.
        ASSERT_EQ(c.head.size() + cryptDigits + 8, sent.size()) << c.what;
        EXPECT_EQ(0u, sent.rfind(c.head, 0)) << c.what;
        mass1emu::Bytes plain;
        ASSERT_TRUE(mass1emu::Des3Ecb(c.key, Unhex(sent.substr(c.head.size(), cryptDigits)), false, plain));
        EXPECT_EQ(c.record, EmuMass1Context::Hex(plain)) << c.what;
    }
}

// Each bad argument is refused before any command goes out: PIN reference 2, mode 2, a one-byte
// blob for mode 0, and a one-character old PIN in a change.
TEST_F(Mass1Pins, RefusedArgumentsSendNothing) {
    unsigned char d[8] = {0};
    _DATA_BLOB b{8, d};
    EXPECT_EQ(SAR_INVALIDPARAMERR, pins.VerifyPin(&ctx, 2, 0, &b));
    EXPECT_EQ(SAR_INVALIDPARAMERR, pins.VerifyPin(&ctx, 1, 2, &b));
    _DATA_BLOB one{1, d};
    EXPECT_EQ(SAR_INVALIDPARAMERR, pins.VerifyPin(&ctx, 1, 0, &one));
    EXPECT_EQ(SAR_INVALIDPARAMERR, Verify(2, kUser));
    Blob a{std::string("1")}, n{std::string("123456")};
    EXPECT_EQ(SAR_INVALIDPARAMERR, pins.PinChange(&ctx, 1, &a.b, &n.b));
    EXPECT_TRUE(ctx.Sent().empty());
}

TEST_F(Mass1Pins, StateAnswersMustHoldTwoBytes) {
    // The fault cuts the data of the next answer to instruction 0x20. GetPinState then fails with
    // SAR_FAIL and leaves s empty.
    ctx.card.AddFault({0x20, Fault::TruncateData, 0, 1});
    std::vector<unsigned char> s;
    EXPECT_EQ(SAR_FAIL, pins.GetPinState(&ctx, 1, s));
    EXPECT_TRUE(s.empty());
    ctx.card.AddFault({0x20, Fault::TruncateData, 0, 1});
    unsigned char d[4] = {0};
    _DATA_BLOB b{4, d};
    // With mode 1, VerifyPin returns the state in the caller's blob. A short answer fails the same
    // way.
    EXPECT_EQ(SAR_FAIL, pins.VerifyPin(&ctx, 1, 1, &b));
    // Gives the buffer its full size again before the retry without a fault, which sets the length
    // to 2 and puts 0x55 in the second byte.
    b.length = 4;
    ASSERT_EQ(0u, pins.VerifyPin(&ctx, 1, 1, &b));
    EXPECT_EQ(2u, b.length);
    EXPECT_EQ(0x55, d[1]);
}

TEST_F(Mass1Pins, PlainVerifyOfEarlyKeys) {
    // The early key type sends the PIN unenciphered in one 00 20 00 01 08 command. A wrong 7-byte
    // PIN still counts down to 0x63C4.
    CApduMgrMass1PIN100 plain;
    EXPECT_EQ(0u, plain.VerifyPIN(&ctx, 1, kUser, 8));
    EXPECT_EQ((std::vector<std::string>{"0020000108" + EmuMass1Context::Hex({kUser, kUser + 8})}), ctx.Sent());
    EXPECT_EQ(0x63C4u, plain.VerifyPIN(&ctx, 1, "1122334", 7));
}

TEST_F(Mass1Pins, ClearStatusDropsTheSession) {
    ASSERT_EQ(0u, Verify(1, kUser));
    // The device right reads 0x22 after the user PIN, 0xEF after ClearStatus and 0x33 after the
    // administrator PIN.
    EXPECT_EQ(0x22u, CApduMgrMass1::GetDeviceRight(&ctx));
    ASSERT_EQ(0u, pins.ClearStatus(&ctx));
    EXPECT_EQ(0xEFu, CApduMgrMass1::GetDeviceRight(&ctx));
    ASSERT_EQ(0u, Verify(0, kAdmin));
    EXPECT_EQ(0x33u, CApduMgrMass1::GetDeviceRight(&ctx));
}

TEST_F(Mass1Pins, ChallengeBelongsToTheNextCommandOnly) {
    unsigned char c[8];
    _DATA_BLOB b{8, c};
    // A challenge fetched here is used up by the state read that follows.
    ASSERT_EQ(0u, CApduMgrMass1::GetChallenge(&ctx, 8, &b));
    std::vector<unsigned char> s;
    ASSERT_EQ(0u, pins.GetPinState(&ctx, 1, s));  // consumes the challenge
    mass1emu::Bytes key(kUser, kUser + 8), crypt;
    key.resize(16, 0xFF);
    ASSERT_TRUE(mass1emu::Des3Ecb(key, mass1emu::Bytes(c, c + 8), true, crypt));
    _DATA_BLOB cb{8, crypt.data()};
    // The enciphered challenge no longer matches a pending one, so the card answers 6984 and
    // VerifyPin returns SAR_FAIL.
    EXPECT_EQ(SAR_FAIL, pins.VerifyPin(&ctx, 1, 0, &cb));  // 6984: no challenge
}

}  // namespace
