// The saved state of the emulated Mass2 key (what lets the key outlive one process when whole
// programs run against it): a card loaded from it is the same key, damaged bytes are refused, and
// plugging the key in again keeps what it stores and drops what it held only while powered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu/mass2/Mass2CardCrypto.h"
#include "emu/mass2/Mass2CardState.h"
#include "test_hex.h"

namespace {

using mass2emu::Bytes;
using mass2emu::Mass2Card;
using mass2emu::Mass2CardState;

std::string Send(Mass2Card& card, const std::string& hex) {
    return testhex::ToUpperHex(card.Process(testhex::FromHex(hex)));
}

std::string Text(const std::string& s, size_t width) {
    std::string padded = s;
    padded.resize(width, '\0');
    return testhex::ToUpperHex(Bytes(padded.begin(), padded.end()));
}

// The application record: name, administrator PIN and tries, user PIN and tries, file-creation
// rights (anyone), three parameters.
std::string AppRecord(const std::string& name) {
    return Text(name, 32) + Text("12345678", 16) + "00000006" + Text("111111", 16) + "00000005" + "000000FF" +
           "01030005";
}

// The answer to device authentication for the random the card gave last.
std::string DevAuthCommand(const Mass2Card& card) {
    Bytes block(16, 0), cipher;
    const Bytes& random = card.randomsGiven.back();
    std::copy(random.begin(), random.begin() + 16, block.begin());
    mass2emu::Sm4Ecb(card.devAuthKey, block, true, cipher);
    return "8010000000 0010" + testhex::ToUpperHex(cipher);
}

const char kApp[] = "0101";
const char kReadFile[] = "8038000000 000D 0101 0000 0010 0005 46494C4531";  // app, offset, length, "FILE1"

// A key with one failed device authentication; an application whose user PIN has had one wrong
// try, with the administrator logged in, a file only the administrator may read, and a container
// with an SM2 pair, an RSA modulus and a certificate; an SM4 CBC session half-way through a block;
// a SHA-1 digest session; a key agreement started; and a random waiting for the next command.
class Mass2SavedState : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(36u, Send(card, "8050000000 0010").size());
        ASSERT_EQ("6982", Send(card, "8010000000 0010 00000000000000000000000000000000"));
        card.devAuthenticated = true;
        ASSERT_EQ("9000", Send(card, "8020000000 0050" + AppRecord("APP1")));
        ASSERT_EQ(AppStatus(), Send(card, "8026000000 0004 41505031"));
        ASSERT_EQ(20u, Send(card, "8050000000 0008").size());
        ASSERT_EQ("63C4", Send(card, "8418000100 0012 0101 00112233445566778899AABBCCDDEEFF"));

        mass2emu::CardApplication& app = card.apps.at(0);
        app.loggedIn[0] = true;
        app.files["FILE1"] = {{0xDE, 0xAD, 0xBE, 0xEF}, mass2emu::kRightsAdmin, mass2emu::kRightsAdmin};
        mass2emu::CardContainer con;
        con.id = 1;
        con.name = "CON1";
        con.type = 2;
        con.signKeyWord = 0x00010203;
        con.eccD[0] = Bytes(32, 0x33);
        con.eccX[0] = Bytes(32, 0x31);
        con.eccY[0] = Bytes(32, 0x32);
        con.rsa[1].n = Bytes(128, 0x41);
        con.rsa[1].e = {0x00, 0x01, 0x00, 0x01};
        con.certificates[1] = {0x30, 0x03, 0x01, 0x02, 0x03};
        app.containers.push_back(con);
        app.nextContainerId = 2;

        ASSERT_EQ("00119000", Send(card, "80A3000000 0016 00000401 0010 44444444444444444444444444444444"));
        ASSERT_EQ("9000", Send(card,
                               "80A4000000 0024 FFFF FFFF 0011 00000402 0010 "
                               "55555555555555555555555555555555 00000000 00000000"));
        ASSERT_EQ("9000", Send(card, "80A8000000 000E FFFF FFFF 0011 6666666666666666"));
        ASSERT_EQ("9000", Send(card, "80B40002"));
        ASSERT_EQ("9000", Send(card, "80B8000000 0003 616263"));
        card.agreements[0x00A00001] = {0x0101,          1,         0x00020100, Bytes(32, 0x71), Bytes(32, 0x72),
                                       Bytes(32, 0x73), {'i', 'd'}};
        card.nextAgreement = 0x00A00002;
        ASSERT_EQ(36u, Send(card, "8050000000 0010").size());  // the last command: it leaves the random
    }

    static std::string AppStatus() {
        return "000000FF"
               "0103"
               "0005"
               "0101"
               "9000";
    }

    Mass2Card card;
};

// The same commands give the same answers on the key and on a card loaded from its state.
TEST_F(Mass2SavedState, ACardLoadedFromTheStateIsTheSameKey) {
    const Bytes saved = Mass2CardState::Save(card);
    Mass2Card copy;
    ASSERT_TRUE(Mass2CardState::Load(saved, copy));
    EXPECT_EQ(saved, Mass2CardState::Save(copy));

    const std::string devAuth = DevAuthCommand(card);  // under the random both hold
    const std::string commands[] = {
        devAuth,
        std::string("8014000000 0002") + kApp,
        std::string("8014000100 0002") + kApp,              // both PINs' tries
        kReadFile,                                          // as the administrator
        "80A8000000 000E FFFF FFFF 0011 7777777777777777",  // the CBC session goes on
        "80BA000000 0003 646566",                           // the digest ends
        "804E010000 0004 0101 0001",
        "8088000000 0004 0101 0001",
        "8088010000 0004 0101 0001",
        "804A000000 0006 0101 434F4E31",  // the container
        "8036010100 0005 46494C4531",     // the file's rights
        "80040000",
        "80220000",  // card information, applications
        std::string("801C000000 0002") + kApp,
        kReadFile,  // logged out
    };
    for (const std::string& c : commands) EXPECT_EQ(Send(card, c), Send(copy, c)) << c;
}

TEST_F(Mass2SavedState, DamagedStateIsRefusedAndLeavesTheCardAsItWas) {
    const Bytes saved = Mass2CardState::Save(card);
    Mass2Card other;
    Send(other, "8050000000 0008");
    const Bytes before = Mass2CardState::Save(other);

    std::vector<Bytes> damaged;
    for (size_t n = 0; n < saved.size(); ++n) damaged.emplace_back(saved.begin(), saved.begin() + n);
    damaged.push_back(saved);
    damaged.back().push_back(0);  // a byte too many
    damaged.push_back(saved);
    damaged.back()[0] ^= 1;  // another layout
    damaged.push_back(saved);
    damaged.back()[4] = 2;  // another version
    // A CBC session whose chaining register is not a whole block would be read past its end.
    Mass2Card shortIv = card;
    shortIv.sessionKeys.at(0x0011).iv.resize(3);
    damaged.push_back(Mass2CardState::Save(shortIv));
    Mass2Card shortDeviceKey;
    shortDeviceKey.devAuthKey.resize(15);
    damaged.push_back(Mass2CardState::Save(shortDeviceKey));
    for (const Bytes& bytes : damaged) {
        EXPECT_FALSE(Mass2CardState::Load(bytes, other)) << bytes.size() << " bytes";
        ASSERT_EQ(before, Mass2CardState::Save(other)) << bytes.size() << " bytes";
    }
}

TEST_F(Mass2SavedState, PluggingInAgainKeepsApplicationsAndTriesAndDropsTheSession) {
    const std::string devAuth = DevAuthCommand(card);
    Mass2CardState::PowerOn(card);
    EXPECT_EQ("6985", Send(card, devAuth));                     // the random is gone
    EXPECT_EQ("6982", Send(card, "8000000200 0004 53543031"));  // so is device authentication
    EXPECT_EQ("6982", Send(card, kReadFile));                   // and the administrator's log-in
    EXPECT_EQ("6A88", Send(card, "80A8000000 000E FFFF FFFF 0011 7777777777777777"));
    EXPECT_EQ("6985", Send(card, "80BA000000 0003 646566"));
    EXPECT_TRUE(card.agreements.empty());
    EXPECT_EQ("0504019000", Send(card, std::string("8014000100 0002") + kApp));
    EXPECT_EQ("4150503100009000", Send(card, "80220000"));
    EXPECT_EQ("0000000530030102039000", Send(card, "804E010000 0004 0101 0001"));
}

}  // namespace
