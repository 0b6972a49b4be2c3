// Framing, card random and secure messaging of the Mass2 command set against the emulated card;
// enciphered messages and MACs are checked with libcrypto.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include "emu/mass2/Mass2CardCrypto.h"
#include "tests/tokenh_lib/mass2/Mass2TestSupport.h"
#include "util/ErrorCodes.h"

namespace {

using mass2test::Bytes;
using mass2test::Hex;
using mass2test::Unhex;

// Card-less checks use plain TEST; this fixture is for tests that need the emulated card.
class Mass2Secure : public mass2test::Mass2Fixture {};

TEST(Mass2SecureKey, IsTheStartOfTheSha1OfThePin) {
    // The PINs are empty, shorter than, exactly, and longer than 16 bytes; in each case the key is
    // the first 16 of the 20 SHA-1 bytes, with no padding or cutting of the PIN itself.
    for (const char* pin : {"", "1", "12345678", "0123456789abcdef", "a much longer pass phrase than sixteen"}) {
        unsigned char key[16];
        CApduMgrMass2::SecureKey(pin, key);
        unsigned char digest[SHA_DIGEST_LENGTH];
        // strlen gives 0 for the empty PIN, so the empty case is SHA-1 of no bytes.
        SHA1(reinterpret_cast<const unsigned char*>(pin), std::strlen(pin), digest);
        EXPECT_EQ(Hex(Bytes(digest, digest + 16)), Hex(Bytes(key, key + 16))) << pin;
    }
    // FIPS 180 known answer for "abc".
    unsigned char key[16];
    CApduMgrMass2::SecureKey("abc", key);
    EXPECT_EQ("A9993E364706816ABA3E25717850C26C", Hex(Bytes(key, key + 16)));
}

TEST(Mass2SecureMessage, LayoutAndLengthsAgreeWithLibcrypto) {
    const Bytes key = Unhex("0123456789ABCDEFFEDCBA9876543210");
    struct Case {
        size_t length;
        size_t expected;
    } cases[] = {{0, 16}, {8, 16}, {13, 16}, {14, 32}, {16, 32}, {29, 32}, {30, 48}, {300, 304}};
    for (const Case& c : cases) {
        Bytes data(c.length);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + 1);
        Bytes out{0xAA};  // existing contents stay in front
        CApduMgrMass2::SecureMessage(key.data(), data.data(), static_cast<int>(data.size()), out);
        ASSERT_EQ(1 + c.expected, out.size()) << c.length;
        EXPECT_EQ(0xAA, out[0]);
        Bytes plain;
        ASSERT_TRUE(mass2emu::Sm4Ecb(key, Bytes(out.begin() + 1, out.end()), false, plain));
        // The length goes first in little-endian order, low byte then high byte.
        Bytes block{static_cast<unsigned char>(c.length), static_cast<unsigned char>(c.length >> 8)};
        block.insert(block.end(), data.begin(), data.end());
        block.push_back(0x80);
        // After the 0x80 marker the block is zero-filled to the next 16-byte boundary.
        block.resize(c.expected, 0);
        EXPECT_EQ(Hex(block), Hex(plain)) << c.length;
    }
}

TEST_F(Mass2Secure, GenRandomFramesTheLengthAndAppends) {
    Bytes out{1, 2};
    ASSERT_EQ(0u, mgr.GenRandom(8, out));
    // 2 bytes already there plus the 8 random bytes the card gave.
    ASSERT_EQ(10u, out.size());
    EXPECT_EQ(Hex(card.randomsGiven.back()), Hex(Bytes(out.begin() + 2, out.end())));
    Bytes none;
    // A zero count still sends a frame, the second one listed below, but appends nothing.
    ASSERT_EQ(0u, mgr.GenRandom(0, none));
    EXPECT_TRUE(none.empty());
    EXPECT_EQ((std::vector<std::string>{"80500000000008", "80500000000000"}), Sent());
    // A count beyond the 16-bit field is refused, not cut to its low bits (16 here).
    Bytes low;
    EXPECT_EQ(static_cast<uint32_t>(SAR_INDATALENERR), mgr.GenRandom(0x10010, low));
    // A negative count is a parameter error, different from the length error above.
    EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR), mgr.GenRandom(-1, low));
    EXPECT_TRUE(low.empty());
    // Neither refused count reached the card.
    EXPECT_TRUE(Sent().empty());
    // Every frame went out with the family's vendor pair.
    EXPECT_EQ(0, node.Rejected());
    // Every vendor command recorded for the node must carry 0xFE as its first CDB byte.
    for (const auto& cmd : seam->VendorCommands(kNode)) {
        ASSERT_GE(cmd.cdb.size(), 2u);
        EXPECT_EQ(0xFE, cmd.cdb[0]);
    }
}

TEST_F(Mass2Secure, MacIsTheCbcMacFromTheCardRandom) {
    const Bytes key = Unhex("00112233445566778899AABBCCDDEEFF");
    const char* commands[] = {
        "8012000000002400112233",                        // CLA 80 is taken as 84
        "841800010000120102030405060708090A0B0C0D0E0F",  // a whole block after the header part
        "84160001000026",
    };
    for (const char* c : commands) {
        Bytes command = Unhex(c);
        const Bytes original = command;
        // The same vector is input and output: the MAC is appended in place.
        ASSERT_EQ(0u, mgr.SecureMac(key.data(), command, command)) << c;
        ASSERT_EQ(original.size() + 4, command.size());
        EXPECT_EQ(Hex(original), Hex(Bytes(command.begin(), command.end() - 4))) << "the command is not changed";
        // Each SecureMac asks the card for one 8-byte random, and the latest one sets the IV.
        Bytes random = card.randomsGiven.back();
        ASSERT_EQ(8u, random.size());
        Bytes iv(16, 0);
        // The random fills the first 8 bytes of an IV that is otherwise zero.
        std::copy(random.begin(), random.end(), iv.begin());
        Bytes macInput = original;
        // The MAC is taken over the command with the CLA's low nibble set to 4, so a CLA of 0x80
        // is MACed as 0x84 while the command itself stays unchanged.
        macInput[0] = static_cast<unsigned char>((macInput[0] & 0xF0) | 0x04);
        EXPECT_EQ(Hex(mass2emu::Sm4CbcMac4(key, iv, macInput)), Hex(Bytes(command.end() - 4, command.end()))) << c;
    }
    EXPECT_EQ(3u, Sent().size());  // one GET RANDOM each
}

TEST_F(Mass2Secure, RandomOfAnotherLengthIsNoRandom) {
    // A card that gives fewer or more bytes than the 8 asked: a short random padded with zeros
    // would let a PIN proof be replayed or a MAC start from a fixed value.
    const Bytes key(16, 0x42);
    for (size_t given : {size_t{1}, size_t{4}, size_t{7}, size_t{9}, size_t{20}}) {
        // randomLength makes the emulator answer GET RANDOM with that many bytes; the sizes fall
        // on both sides of 8.
        card.faults.randomLength = given;
        Bytes out{0x55};
        EXPECT_EQ(static_cast<uint32_t>(SAR_GENRANDERR), mgr.GenRandom(8, out)) << given;
        // Only the byte that was there before remains.
        EXPECT_EQ("55", Hex(out)) << given;
        Bytes command = Unhex("84120000000024");
        EXPECT_EQ(static_cast<uint32_t>(SAR_GENRANDERR), mgr.SecureMac(key.data(), command, command)) << given;
        EXPECT_EQ(7u, command.size());
        // DevAuth1 and VerifyPin also start from a card random and fail the same way before
        // sending their own command.
        EXPECT_EQ(static_cast<uint32_t>(SAR_GENRANDERR), mgr.DevAuth1(0, card.devAuthKey.data(), 16)) << given;
        unsigned int tries = 0;
        EXPECT_EQ(static_cast<uint32_t>(SAR_GENRANDERR), mgr.VerifyPin(1, 1, "12345678", &tries)) << given;
        // Only the GET RANDOMs went out; no command was built on them.
        for (const auto& sent : Sent()) EXPECT_EQ("80500000", sent.substr(0, 8)) << given;
    }
    // The empty answer, too.
    card.faults.randomLength = 0;
    // Clearing randomLength and giving an empty answer for 0x50 covers a zero-byte random.
    card.faults.answerFor[0x50] = {};
    Bytes out;
    EXPECT_EQ(static_cast<uint32_t>(SAR_GENRANDERR), mgr.GenRandom(8, out));
    EXPECT_TRUE(out.empty());
}

TEST_F(Mass2Secure, MacFailsWithTheRandomAndAppendsNothing) {
    const Bytes key(16, 0x42);
    // A failing status on GET RANDOM comes back as SAR_FAIL, and the command is not extended.
    card.faults.statusFor[0x50] = 0x6A86;
    Bytes command = Unhex("84120000000024");
    EXPECT_EQ(static_cast<uint32_t>(SAR_FAIL), mgr.SecureMac(key.data(), command, command));
    EXPECT_EQ(7u, command.size());
    card.faults.statusFor.clear();
    // A transport failure comes back as a nonzero result, and the separate output stays empty.
    seam->InjectFault(kNode, {emu::Fault::Kind::IoctlFails, EIO, 0, 1});
    Bytes out;
    EXPECT_NE(0u, mgr.SecureMac(key.data(), command, out));
    EXPECT_TRUE(out.empty());
}

TEST_F(Mass2Secure, DeviceAuthenticationPadsTheKeyWithFF) {
    struct Case {
        const char* cardKey;
        const char* givenKey;
    } cases[] = {
        {"00112233445566778899AABBCCDDEEFF", "00112233445566778899AABBCCDDEEFF"},
        {"0102030405060708090AFFFFFFFFFFFF", "0102030405060708090A"},                      // short: FF-padded
        {"A0A1A2A3A4A5A6A7A8A9AAABACADAEAF", "A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3"},  // long: cut
    };
    for (const Case& c : cases) {
        card.devAuthKey = Unhex(c.cardKey);
        Bytes given = Unhex(c.givenKey);
        // DevAuth1 pads a key shorter than 16 bytes with 0xFF and uses only the first 16 bytes of
        // a longer one; the device keeps that 16-byte block.
        ASSERT_EQ(0u, mgr.DevAuth1(0, given.data(), static_cast<int>(given.size()))) << c.givenKey;
        Bytes kept;
        device->GetDevAuthKey(kept);
        EXPECT_EQ(c.cardKey, Hex(kept));
        // The value sent is SM4-ECB of the zero-extended random under the key block.
        auto sent = card.received;
        ASSERT_EQ(2u, sent.size());
        Bytes iv(16, 0), expect;
        // The random, zero-extended to 16 bytes, is encrypted under the key block; 0x10 in the
        // header is those 16 bytes.
        std::copy_n(card.randomsGiven.back().begin(), 8, iv.begin());
        ASSERT_TRUE(mass2emu::Sm4Ecb(card.devAuthKey, iv, true, expect));
        EXPECT_EQ("80100000000010" + Hex(expect), Hex(sent[1]));
        // Clearing lets each case count its own two frames.
        card.received.clear();
    }
}

TEST_F(Mass2Secure, DeviceAuthenticationFailures) {
    const Bytes wrong(16, 0x5A);
    // Key id 1 is refused before any frame is sent.
    EXPECT_EQ(static_cast<uint32_t>(SAR_NOTSUPPORTYETERR), mgr.DevAuth1(1, wrong.data(), 16));
    EXPECT_TRUE(Sent().empty());
    // A wrong key gets SAR_USER_NOT_LOGGED_IN and is not kept on the device.
    EXPECT_EQ(static_cast<uint32_t>(SAR_USER_NOT_LOGGED_IN), mgr.DevAuth1(0, wrong.data(), 16));
    Bytes kept;
    device->GetDevAuthKey(kept);
    EXPECT_TRUE(kept.empty());
    card.faults.statusFor[0x50] = 0x6A86;
    EXPECT_EQ(static_cast<uint32_t>(SAR_FAIL), mgr.DevAuth1(0, card.devAuthKey.data(), 16));
    // 3 = the random and authentication frames of the wrong-key attempt, plus the random that
    // fails.
    EXPECT_EQ(3u, Sent().size());  // the failed random sends nothing more
}

TEST_F(Mass2Secure, ChangeOfTheDeviceKeyUnderSecureMessaging) {
    const Bytes newKey = Unhex("CAFEBABE0102030405");
    // No key kept yet: nothing is built or sent.
    EXPECT_EQ(static_cast<uint32_t>(SAR_KEYNOTFOUNTERR), mgr.ChangeDevAuthKey1(0, newKey.data(), 9));
    EXPECT_EQ(static_cast<uint32_t>(SAR_NOTSUPPORTYETERR), mgr.ChangeDevAuthKey1(2, newKey.data(), 9));
    EXPECT_TRUE(Sent().empty());

    Authenticate();
    const Bytes oldKey = card.devAuthKey;
    // The 9-byte key becomes a 16-byte block padded with 0xFF, installed on the card and kept on
    // the device.
    ASSERT_EQ(0u, mgr.ChangeDevAuthKey1(0, newKey.data(), 9));
    const Bytes block = Unhex("CAFEBABE0102030405FFFFFFFFFFFFFF");
    EXPECT_EQ(Hex(block), Hex(card.devAuthKey));
    Bytes kept;
    device->GetDevAuthKey(kept);
    EXPECT_EQ(Hex(block), Hex(kept));

    auto sent = card.received;
    ASSERT_EQ(2u, sent.size());
    const Bytes& cmd = sent[1];
    // 43 = 7 header bytes + 32 enciphered bytes + 4 MAC bytes; 2 + 16 + 1 = 19 rounds up to 32.
    ASSERT_EQ(43u, cmd.size());
    EXPECT_EQ("84120000000024", Hex(Bytes(cmd.begin(), cmd.begin() + 7)));
    Bytes opened;
    // The new block is enciphered under the old key, the one the card held when the command
    // arrived.
    ASSERT_TRUE(mass2emu::OpenMessage(oldKey, Bytes(cmd.begin() + 7, cmd.begin() + 39), opened));
    EXPECT_EQ(Hex(block), Hex(opened));
    Bytes iv(16, 0);
    std::copy_n(card.randomsGiven.back().begin(), 8, iv.begin());
    // The MAC covers the header and the enciphered text, with the card random as IV and the old
    // key.
    EXPECT_EQ(Hex(mass2emu::Sm4CbcMac4(oldKey, iv, Bytes(cmd.begin(), cmd.begin() + 39))),
              Hex(Bytes(cmd.begin() + 39, cmd.end())));
    card.received.clear();

    // The new key authenticates; a kept key the card does not know fails the MAC and stays.
    ASSERT_EQ(0u, mgr.DevAuth1(0, block.data(), 16));
    const Bytes stale(16, 0x77);
    // With a stale kept key the card's MAC check fails; neither the kept key nor the card's key
    // changes.
    device->SetDevAuthKey(stale.data(), 16);
    EXPECT_EQ(static_cast<uint32_t>(SAR_FAIL), mgr.ChangeDevAuthKey1(0, newKey.data(), 4));
    kept.clear();
    device->GetDevAuthKey(kept);
    EXPECT_EQ(Hex(stale), Hex(kept));
    EXPECT_EQ(Hex(block), Hex(card.devAuthKey));
}

TEST_F(Mass2Secure, TransportFailureComesBackUnchanged) {
    // The injected transport fault makes the exchange with the node fail.
    seam->InjectFault(kNode, {emu::Fault::Kind::IoctlFails, EIO, 0, -1});
    Bytes out;
    uint32_t rc = mgr.GenRandom(8, out);
    // The transport's result is passed on as nonzero, and nothing is appended.
    EXPECT_NE(0u, rc);
    EXPECT_TRUE(out.empty());
    // A manager with no device attached answers SAR_FAIL.
    CApduMgrMass2 detached;
    EXPECT_EQ(static_cast<uint32_t>(SAR_FAIL), detached.GenRandom(8, out));
}

}  // namespace
