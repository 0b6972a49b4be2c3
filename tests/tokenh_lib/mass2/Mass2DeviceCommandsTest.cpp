// Device, PIN and application commands of the Mass2 command set against the emulated card.
#include <gtest/gtest.h>

#include "emu/mass2/Mass2CardCrypto.h"
#include "tests/tokenh_lib/mass2/Mass2TestSupport.h"
#include "util/ErrorCodes.h"

namespace {

using mass2test::Bytes;
using mass2test::Hex;
using mass2test::Unhex;

class Mass2Commands : public mass2test::Mass2Fixture {};

// AppHex gives an application id as four big-endian hex digits; for example 0x0101 becomes 0101.
std::string AppHex(uint16_t app) {
    return Hex(Bytes{static_cast<unsigned char>(app >> 8), static_cast<unsigned char>(app)});
}

TEST_F(Mass2Commands, CardInformationIsConvertedToHostOrder) {
    Struct_cosDEVINFO info;
    std::memset(&info, 0, sizeof(info));
    ASSERT_EQ(0u, mgr.GetDevInfo(&info));
    // A single device-information command is sent, with no data.
    EXPECT_EQ((std::vector<std::string>{"80040000000000"}), Sent());
    EXPECT_EQ(0, std::strncmp(info.label, "Mass2 emulated", 14));
    EXPECT_EQ(0, std::strncmp(info.serialNumber, "M2EMU0001", 9));
    EXPECT_EQ(1, info.hwVersion[0]);
    EXPECT_EQ(4, info.fwVersion[1]);
    // Numeric fields arrive big-endian and are stored in host order, for example totalSpace
    // 0x10000.
    EXPECT_EQ(0x00000401u, +info.algSymCap);
    EXPECT_EQ(0x10000u, +info.totalSpace);
    EXPECT_EQ(0x0800u, +info.maxDataLength);
    EXPECT_EQ(0x0102u, +info.number226);
    EXPECT_EQ(0xAB, info.raw230[0]);  // not converted
    EXPECT_EQ(0x0506u, +info.number232);
    EXPECT_EQ(234, info.reserved[0]);

    // A null record is refused before anything is sent.
    EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR), mgr.GetDevInfo(nullptr));
    EXPECT_TRUE(Sent().empty());
    // A record one byte short is refused and the caller's record stays as it was.
    card.faults.truncateTo[0x04] = 287;
    Struct_cosDEVINFO untouched;
    std::memset(&untouched, 0x3C, sizeof(untouched));
    EXPECT_EQ(mass2test::kMalformed, mgr.GetDevInfo(&untouched));
    EXPECT_EQ(0x3C3C3C3Cu, +untouched.totalSpace);
}

TEST_F(Mass2Commands, DeviceObjectTakesLabelSerialAndVersionsFromTheRecord) {
    std::vector<unsigned char> label;
    // Trailing blanks are trimmed from the label that comes back.
    ASSERT_EQ(0u, device->LoadDeviceInfo(label));
    EXPECT_EQ("Mass2 emulated", std::string(label.begin(), label.end()));  // trailing blanks go
    EXPECT_STREQ("M2EMU0001", device->GetSerailNumber());
    UKeyVersion v = device->GetVersion();
    EXPECT_EQ(1, v.hwMajor);
    EXPECT_EQ(2, v.hwMinor);
    EXPECT_EQ(3, v.fwMajor);
    EXPECT_EQ(4, v.fwMinor);
    EXPECT_EQ(0x0800u, +device->GetCosDevInfo().maxDataLength);

    // A second device is set up by hand on the same node. Its info command is made to fail, to
    // show that a failed load leaves the label, serial and version empty.
    CUKeyMass2* other = new CUKeyMass2();
    other->AddRef();
    other->SetDevName(kNode);
    other->SetTransmit(new TransmitMass2(other));
    other->SetApduTransmit(new CApduTransmitMass2());
    card.faults.statusFor[0x04] = 0x6A86;
    std::vector<unsigned char> none;
    EXPECT_EQ(static_cast<uint32_t>(SAR_FAIL), other->LoadDeviceInfo(none));
    EXPECT_TRUE(none.empty());
    EXPECT_STREQ("", other->GetSerailNumber());
    EXPECT_EQ(0, other->GetVersion().fwMinor);
    other->Release();
}

TEST_F(Mass2Commands, PlainDeviceCommands) {
    // The caller computes the authentication value; it travels unchanged.
    std::vector<unsigned char> random;
    // The card's 8 random bytes are zero-padded to 16 and enciphered under the card's
    // authentication key with SM4-ECB. The result is sent unchanged.
    ASSERT_EQ(0u, mgr.GenRandom(8, random));
    Bytes block(16, 0), value;
    std::copy(random.begin(), random.end(), block.begin());
    ASSERT_TRUE(mass2emu::Sm4Ecb(card.devAuthKey, block, true, value));
    ASSERT_EQ(0u, mgr.DevAuth(0, value.data(), 16));
    ASSERT_EQ(0u, mgr.InitDev("SN77"));
    ASSERT_EQ(0u, mgr.SetLabel("Desk", 4));
    const Bytes newKey = Unhex("000102030405060708090A0B0C0D0E0F");
    ASSERT_EQ(0u, mgr.ChangeDevAuthKey(0, newKey.data(), 16));
    auto sent = Sent();
    // Five commands are sent: random, authentication, initialisation, label and key change.
    ASSERT_EQ(5u, sent.size());
    // Each header is CLA, INS, P1, P2, then a 3-byte length 00 00 LL. 80100000000010 therefore
    // carries 16 data bytes.
    EXPECT_EQ("80100000000010" + Hex(value), sent[1]);
    // This one is INS 00, P2 02, 4 bytes, and the data is the ASCII text SN77.
    EXPECT_EQ("80000002000004534E3737", sent[2]);
    EXPECT_EQ("800200000000044465736B", sent[3]);
    EXPECT_EQ("80120000000010" + Hex(newKey), sent[4]);
    EXPECT_EQ("SN77", card.serialNumber);
    EXPECT_EQ("Desk", card.label);
    EXPECT_EQ(Hex(newKey), Hex(card.devAuthKey));

    // Null arguments are refused before any command is sent.
    EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR), mgr.DevAuth(0, nullptr, 16));
    EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR), mgr.ChangeDevAuthKey(0, nullptr, 16));
    EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR), mgr.InitDev(nullptr));
    EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR), mgr.SetLabel(nullptr, 3));
    EXPECT_TRUE(Sent().empty());
}

TEST_F(Mass2Commands, ApplicationLifecycle) {
    // Creating applications needs device authentication first, as the test below shows.
    Authenticate();
    uint16_t app = CreateApp("Office", "87654321", "12345678");
    EXPECT_EQ(0x0101, app);

    // The record travels with big-endian numbers.
    Struct_cosAPPLICATIONINFO rec;
    std::memset(&rec, 0, sizeof(rec));
    std::memcpy(rec.name, "Office", 6);
    rec.adminPinRetryCount = 6;
    rec.param3 = 5;
    // The duplicate name is refused by the card, but the 80-byte record (length 0x50) was still
    // sent, 7 + 80 = 87 bytes in all.
    EXPECT_EQ(static_cast<uint32_t>(SAR_APPLICATION_EXISTS), mgr.CreateApplication(&rec));
    auto sent = card.received.back();
    ASSERT_EQ(87u, sent.size());
    EXPECT_EQ("80200000000050", Hex(Bytes(sent.begin(), sent.begin() + 7)));
    // adminPinRetryCount is at offset 48 as 4 big-endian bytes. param3 is the last 2 bytes, at
    // offset 78.
    EXPECT_EQ("00000006", Hex(Bytes(sent.begin() + 7 + 48, sent.begin() + 7 + 52)));
    EXPECT_EQ("0005", Hex(Bytes(sent.begin() + 7 + 78, sent.end())));
    EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR), mgr.CreateApplication(nullptr));
    CreateApp("Second", "87654321", "12345678");
    // Sent is called here only to drop the commands logged so far, so the next comparison sees
    // only later ones.
    Sent();

    // The name list: size only, too small, whole.
    unsigned int size = 0;
    ASSERT_EQ(0u, mgr.EnumApplication(nullptr, &size));
    // The list Office NUL Second NUL NUL is 6 + 1 + 6 + 1 + 1 = 15 bytes.
    EXPECT_EQ(15u, size);
    char names[32];
    std::memset(names, '#', sizeof(names));
    // 14 bytes is one too few, so the size is corrected to 15 and names stays untouched.
    unsigned int small = 14;
    EXPECT_EQ(static_cast<uint32_t>(SAR_BUFFER_TOO_SMALL), mgr.EnumApplication(names, &small));
    EXPECT_EQ(15u, small);
    EXPECT_EQ('#', names[0]);
    ASSERT_EQ(0u, mgr.EnumApplication(names, &small));
    EXPECT_EQ(std::string("Office\0Second\0\0", 15), std::string(names, 15));
    EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR), mgr.EnumApplication(names, nullptr));
    // Each of the three calls sends the list command, the size query included.
    EXPECT_EQ((std::vector<std::string>{"80220000000000", "80220000000000", "80220000000000"}), Sent());
    // A list whose closing NUL is not inside the answer would send the caller reading past it.
    for (const char* answer : {"4F6666696365", "4F666669636500", "4F66666963650053"}) {
        card.faults.answerFor[0x22] = Unhex(answer);
        std::memset(names, '#', sizeof(names));
        unsigned int room = sizeof(names);
        EXPECT_EQ(mass2test::kMalformed, mgr.EnumApplication(names, &room)) << answer;
        EXPECT_EQ('#', names[0]) << answer;
    }
    card.faults.answerFor[0x22] = Unhex("00");  // no names: the closing NUL alone
    unsigned int room = sizeof(names);
    EXPECT_EQ(0u, mgr.EnumApplication(names, &room));
    // An answer of a lone NUL is an empty list of size 1.
    EXPECT_EQ(1u, room);
    card.faults.answerFor.clear();
    Sent();

    ASSERT_EQ(0u, mgr.ClearSecureState(app));
    ASSERT_EQ(0u, mgr.CloseApplication(app));
    ASSERT_EQ(0u, mgr.DeleteApplication("Second"));
    // Clearing the secure state (1C) and closing (28) each carry the 2-byte id 0101. Deleting (24)
    // carries the name.
    EXPECT_EQ((std::vector<std::string>{"801C000000000201"
                                        "01",
                                        "8028000000000201"
                                        "01",
                                        "80240000000006" + Hex(Bytes{'S', 'e', 'c', 'o', 'n', 'd'})}),
              Sent());
    EXPECT_EQ(static_cast<uint32_t>(SAR_APPLICATION_NOT_EXISTS), mgr.DeleteApplication("Second"));

    Struct_cosAPPLICATIONINFO_status st;
    ASSERT_EQ(0u, mgr.OpenApplication("Office", &st));
    EXPECT_EQ(0xFFu, +st.number0);
    EXPECT_EQ(1, st.raw4[0]);
    EXPECT_EQ(3, st.raw4[1]);
    EXPECT_EQ(5u, +st.number6);
    EXPECT_EQ(0x0101u, +st.appId);
    EXPECT_EQ(static_cast<uint32_t>(SAR_APPLICATION_NOT_EXISTS), mgr.OpenApplication("Nobody", &st));
    // Cutting the open answer to 9 bytes makes it malformed.
    card.faults.truncateTo[0x26] = 9;
    EXPECT_EQ(mass2test::kMalformed, mgr.OpenApplication("Office", &st));
    Sent();
    // A null or empty name, or a null status, is refused without sending anything.
    for (const char* name : {static_cast<const char*>(nullptr), ""}) {
        EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR), mgr.OpenApplication(name, &st));
        EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR), mgr.DeleteApplication(name));
    }
    EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR), mgr.OpenApplication("Office", nullptr));
    EXPECT_TRUE(Sent().empty());
}

TEST_F(Mass2Commands, ApplicationsNeedDeviceAuthentication) {
    Struct_cosAPPLICATIONINFO rec;
    std::memset(&rec, 0, sizeof(rec));
    std::memcpy(rec.name, "X", 1);
    EXPECT_EQ(static_cast<uint32_t>(SAR_USER_NOT_LOGGED_IN), mgr.CreateApplication(&rec));
}

// Each test gets device authentication and an application named Office. The tests show the
// administrator PIN 87654321 with 6 tries (type 0) and the user PIN 12345678 with 5 tries (type
// 1).
class Mass2Pins : public mass2test::Mass2Fixture {
protected:
    void SetUp() override {
        Mass2Fixture::SetUp();
        Authenticate();
        app = CreateApp("Office", "87654321", "12345678", 6, 5);
    }
    uint16_t app = 0;
};

TEST_F(Mass2Pins, CorrectPinCostsThreeExchangesAndReportsTries) {
    unsigned int retries = 99;
    ASSERT_EQ(0u, mgr.VerifyPin(app, 1, "12345678", &retries));
    EXPECT_EQ(5u, retries);
    auto sent = Sent();
    // Three exchanges are sent: an 8-byte random (50), the verification (18) with 2 id bytes plus
    // a 16-byte message, and a PIN-information read (14).
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ("80500000000008", sent[0]);
    EXPECT_EQ("84180001000012" + AppHex(app), sent[1].substr(0, 18));
    EXPECT_EQ(18u + 32u, sent[1].size());
    EXPECT_EQ("8014000100000201010003", sent[2]);
    // The message is the card random under the PIN's key (checked with libcrypto).
    Bytes message = Unhex(sent[1].substr(18));
    Bytes plain;
    ASSERT_TRUE(mass2emu::Sm4Ecb(mass2emu::PinKey("12345678"), message, false, plain));
    // The deciphered block is a fixed 2-byte prefix, the card's last 8-byte random, and a fixed
    // 6-byte tail.
    EXPECT_EQ("0800" + Hex(card.randomsGiven.back()) + "800000000000", Hex(plain));
    EXPECT_TRUE(card.AppById(app)->loggedIn[1]);
}

TEST_F(Mass2Pins, WrongPinGivesTheTriesLeft) {
    struct Case {
        unsigned char type;
        const char* pin;
        unsigned int* retries;
        unsigned int expectTries;
    };
    unsigned int retries = 0;
    // User tries fall 5 to 4, then to 3 on the second case, whose count is not asked for. The
    // administrator case gives 5 of 6. The empty PIN is sent as a wrong PIN and leaves 2.
    Case cases[] = {
        {1, "00000000", &retries, 4}, {1, "1234567", nullptr, 0}, {0, "12345678", &retries, 5}, {1, "", &retries, 2}};
    for (const Case& c : cases) {
        retries = 77;
        EXPECT_EQ(static_cast<uint32_t>(SAR_PIN_INCORRECT), mgr.VerifyPin(app, c.type, c.pin, c.retries)) << c.pin;
        if (c.retries) EXPECT_EQ(c.expectTries, retries) << c.pin;
    }
    EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR), mgr.VerifyPin(app, 1, nullptr, &retries));
    // Two more wrong tries lock the PIN; the locked answer is no wrong-PIN outcome.
    mgr.VerifyPin(app, 1, "x", &retries);
    EXPECT_EQ(1u, retries);
    // The next wrong try locks the PIN, and after that even the right PIN gets SAR_PIN_LOCKED.
    EXPECT_EQ(static_cast<uint32_t>(SAR_PIN_LOCKED), mgr.VerifyPin(app, 1, "y", &retries));
    EXPECT_EQ(static_cast<uint32_t>(SAR_PIN_LOCKED), mgr.VerifyPin(app, 1, "12345678", &retries));
    unsigned char maximum = 0, remaining = 9, isDefault = 0;
    ASSERT_EQ(0u, mgr.GetPinInfo(app, 1, &maximum, &remaining, &isDefault));
    EXPECT_EQ(5, maximum);
    EXPECT_EQ(0, remaining);
    EXPECT_EQ(1, isDefault);
    // Null output pointers are allowed.
    ASSERT_EQ(0u, mgr.GetPinInfo(app, 1, nullptr, nullptr, nullptr));
    // A PIN-information answer cut to 2 bytes is malformed.
    card.faults.truncateTo[0x14] = 2;
    EXPECT_EQ(mass2test::kMalformed, mgr.GetPinInfo(app, 1, &maximum, &remaining, &isDefault));
}

TEST_F(Mass2Pins, OnlySixtyThreeCxCarriesATryCount) {
    // Other 63xx words are no wrong-PIN outcome: they come back as they are and no count is made
    // up from their low nibble.
    struct Case {
        uint16_t sw;
        uint32_t rc;
        unsigned int tries;
    } cases[] = {{0x63C2, SAR_PIN_INCORRECT, 2},
                 {0x63C0, SAR_PIN_INCORRECT, 0},
                 {0x6300, 0x6300, 77},
                 {0x6381, 0x6381, 77},
                 {0x63F2, 0x63F2, 77}};
    for (const Case& c : cases) {
        // Both verification (18) and change (16) are faulted, so both calls see the same status
        // word.
        card.faults.statusFor[0x18] = c.sw;
        card.faults.statusFor[0x16] = c.sw;
        unsigned int tries = 77;
        EXPECT_EQ(c.rc, mgr.VerifyPin(app, 1, "12345678", &tries)) << std::hex << c.sw;
        EXPECT_EQ(c.tries, tries) << std::hex << c.sw;
        tries = 77;
        EXPECT_EQ(c.rc, mgr.ChangePin(app, 1, "12345678", "abcdefgh", &tries)) << std::hex << c.sw;
        EXPECT_EQ(c.tries, tries) << std::hex << c.sw;
    }
}

TEST_F(Mass2Pins, ChangePinChecksTheLengthAndCarriesAMac) {
    struct Case {
        const char* newPin;
        uint32_t rc;
    } cases[] = {{"12345", SAR_PIN_LEN_RANGE},
                 {"12345678901234567", SAR_PIN_LEN_RANGE},
                 {"abcdef", SAR_OK},
                 {"0123456789ABCDEF", SAR_OK}};
    std::string current = "12345678";
    for (const Case& c : cases) {
        unsigned int retries = 0;
        ASSERT_EQ(c.rc, mgr.ChangePin(app, 1, current.c_str(), c.newPin, &retries)) << c.newPin;
        auto sent = card.received;
        card.received.clear();
        if (c.rc != SAR_OK) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        EXPECT_EQ(5u, retries);
        ASSERT_EQ(3u, sent.size());
        const Bytes& cmd = sent[1];
        // The command is 45 bytes: a 7-byte header, a 2-byte id, a 32-byte enciphered message and
        // a 4-byte MAC, so the length 0x26 = 38.
        ASSERT_EQ(45u, cmd.size());
        EXPECT_EQ("84160001000026" + AppHex(app), Hex(Bytes(cmd.begin(), cmd.begin() + 9)));
        Bytes block;
        // Under the current PIN's key the message opens to the new PIN, zero-padded to 16 bytes.
        ASSERT_TRUE(mass2emu::OpenMessage(mass2emu::PinKey(current), Bytes(cmd.begin() + 9, cmd.begin() + 41), block));
        Bytes expectBlock(16, 0);
        std::memcpy(expectBlock.data(), c.newPin, std::strlen(c.newPin));
        EXPECT_EQ(Hex(expectBlock), Hex(block));
        Bytes iv(16, 0);
        // The MAC's IV is the card's last 8-byte random followed by 8 zeros. The MAC covers every
        // byte except the last 4.
        std::copy_n(card.randomsGiven.back().begin(), 8, iv.begin());
        EXPECT_EQ(Hex(mass2emu::Sm4CbcMac4(mass2emu::PinKey(current), iv, Bytes(cmd.begin(), cmd.end() - 4))),
                  Hex(Bytes(cmd.end() - 4, cmd.end())));
        // The next case changes the PIN from this new one.
        current = c.newPin;
        unsigned int r = 0;
        EXPECT_EQ(0u, mgr.VerifyPin(app, 1, current.c_str(), &r));
        card.received.clear();
    }
    unsigned int retries = 0;
    // A wrong old PIN costs a try, leaving 4.
    EXPECT_EQ(static_cast<uint32_t>(SAR_PIN_INCORRECT), mgr.ChangePin(app, 1, "wrong-old", "abcdefgh", &retries));
    EXPECT_EQ(4u, retries);
    EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR), mgr.ChangePin(app, 1, nullptr, "abcdefgh", &retries));
}

TEST_F(Mass2Pins, UnblockSetsANewUserPinAndReportsAdministratorTries) {
    unsigned int retries = 0;
    // Five wrong tries lock the user PIN. A wrong administrator PIN then leaves 5 of 6.
    for (int i = 0; i < 5; ++i) mgr.VerifyPin(app, 1, "bad", &retries);
    EXPECT_EQ(static_cast<uint32_t>(SAR_PIN_LOCKED), mgr.VerifyPin(app, 1, "12345678", &retries));
    mgr.VerifyPin(app, 0, "bad-admin", &retries);
    EXPECT_EQ(5u, retries);
    card.received.clear();

    // A new user PIN longer than 16 characters: its first 16 travel.
    ASSERT_EQ(0u, mgr.UnblockPin(app, "87654321", "ABCDEFGHIJKLMNOPQRST", &retries));
    EXPECT_EQ(6u, retries);  // the administrator PIN's, reset by its success
    auto sent = Sent();
    ASSERT_EQ(3u, sent.size());
    // The unblock command is INS 1A with 0x26 = 38 data bytes.
    EXPECT_EQ("841A0000000026", sent[1].substr(0, 14));
    EXPECT_EQ("8014000000000201010003", sent[2]);
    EXPECT_EQ(0u, mgr.VerifyPin(app, 1, "ABCDEFGHIJKLMNOP", &retries));
    // A wrong administrator PIN takes the count back to 5.
    EXPECT_EQ(static_cast<uint32_t>(SAR_PIN_INCORRECT), mgr.UnblockPin(app, "not-admin", "newpin12", &retries));
    EXPECT_EQ(5u, retries);
    EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR), mgr.UnblockPin(app, "87654321", nullptr, &retries));
}

TEST_F(Mass2Pins, RandomFailureStopsThePinCommands) {
    // With the random command failing, each PIN command stops after it, so two commands are sent
    // in all.
    card.faults.statusFor[0x50] = 0x6A86;
    unsigned int retries = 0;
    EXPECT_EQ(static_cast<uint32_t>(SAR_FAIL), mgr.VerifyPin(app, 1, "12345678", &retries));
    EXPECT_EQ(static_cast<uint32_t>(SAR_FAIL), mgr.ChangePin(app, 1, "12345678", "abcdefgh", &retries));
    EXPECT_EQ(2u, Sent().size());
}

}  // namespace
