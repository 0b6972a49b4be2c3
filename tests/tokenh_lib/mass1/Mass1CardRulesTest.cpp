// What a Mass1 key refuses, the emulated key refuses too, from the access bytes its files were
// created with: writing without the write right, creating, deleting and erasing without the
// directory's or the file's right, changing a key in plain, and guessing the device-
// authentication key without end.
#include <gtest/gtest.h>

#include <functional>

#include "tests/tokenh_lib/mass1/Mass1TestSupport.h"
#include "tokenh_lib/mass1/ApduMgrMass1App.h"
#include "tokenh_lib/mass1/ApduMgrMass1PIN.h"
#include "util/ErrorCodes.h"

namespace {

constexpr char kUserPin[] = "39517264";  // the defaults an application is created with
constexpr char kAdminPin[] = "90817263";

class Mass1CardRules : public ::testing::Test {
protected:
    void SetUp() override {
        InitKey(ctx);
        ASSERT_EQ(0u, CApduMgrMass1Device::CreateApp(&ctx, "Default", nullptr, 6, nullptr, 6, 0, 0x5300));
    }
    // The application's directory in a new session: no right held there.
    void EnterApp() {
        ASSERT_EQ(0u, CApduMgrMass1::SelectFile(&ctx, kMass1MfId));
        ASSERT_EQ(0u, CApduMgrMass1App().SelectDF(&ctx, 0x0100));
    }
    ULONG Verify(BYTE ref, const char* pin) { return CApduMgrMass1PIN().VerifyPIN(&ctx, ref, pin, 8); }
    EmuMass1Context ctx;
};

// Writing needs the file's second access byte; a new file takes its first content regardless,
// and only until that content reaches the file's end.
TEST_F(Mass1CardRules, WritesNeedTheWriteRight) {
    const std::vector<unsigned char> zeros(2, 0);
    auto inApp = [&] { EnterApp(); };
    auto inMf = [&] { ASSERT_EQ(0u, CApduMgrMass1::SelectFile(&ctx, kMass1MfId)); };
    struct Case {
        const char* what;
        BYTE sfi, mode;
        std::function<void()> enter, grant;  // where the file is written from; what gives the right
    } cases[] = {
        {"object index 4 (F2): the user", 4, 0x80, inApp, [&] { ASSERT_EQ(0u, Verify(1, kUserPin)); }},
        {"version file 3 (F2): the administrator too", 3, 0x80, inApp, [&] { ASSERT_EQ(0u, Verify(0, kAdminPin)); }},
        {"privilege file 6 (F2), never written", 6, 0x80, inApp, [&] { ASSERT_EQ(0u, Verify(1, kUserPin)); }},
        {"application index (F1): the device's owner", 2, 0xC0, inMf, [&] { ASSERT_EQ(0u, DevAuthenticate(ctx)); }},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(0u, CApduMgrMass1::Reset(&ctx)) << c.what;  // a new session: no right anywhere
        c.enter();
        EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, CApduMgrMass1::UpdateBinary(&ctx, c.sfi, c.mode, 0, zeros)) << c.what;
        c.grant();
        EXPECT_EQ(0u, CApduMgrMass1::UpdateBinary(&ctx, c.sfi, c.mode, 0, zeros)) << c.what;
    }
    // A file just made takes its content in pieces up to its end, then wants its right.
    EnterApp();
    ASSERT_EQ(0u, CApduMgrMass1::CreateFile_EF(&ctx, 0x0A40, 300, 0x28, 0xF0, 0x22));
    EXPECT_EQ(0u, CApduMgrMass1::UpdateBinary(&ctx, 0x0A40, 0x00, 0, std::vector<unsigned char>(300, 0x11)));
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN,
              CApduMgrMass1::UpdateBinary(&ctx, 0x0A40, 0x00, 0, std::vector<unsigned char>(2, 0x22)));
    // ... and only in the session that made it.
    ASSERT_EQ(0u, CApduMgrMass1::CreateFile_EF(&ctx, 0x0A41, 4, 0x28, 0xF0, 0x22));
    EnterApp();
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN,
              CApduMgrMass1::UpdateBinary(&ctx, 0x0A41, 0x00, 0, std::vector<unsigned char>(4, 0x33)));
}

// Creating needs the directory's create right (its first access byte), deleting the file's
// write right or the directory's delete right, erasing the master file its delete right.
TEST_F(Mass1CardRules, CreateDeleteAndEraseNeedTheirRights) {
    // A directory nobody may create in.
    ASSERT_EQ(0u, CApduMgrMass1::SelectFile(&ctx, kMass1MfId));
    BYTE body[23] = {0x38, 0x01, 0x00, 0xEF, 0xF0};
    ASSERT_EQ(0u, CApduMgrMass1::FileCreate(&ctx, 0x38, 0x7100, body, sizeof(body)));
    ASSERT_EQ(0u, CApduMgrMass1::SelectFile(&ctx, 0x7100));
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, CApduMgrMass1::CreateFile_EF(&ctx, 0x0A01, 16, 0x28, 0xF0, 0xF0));
    ASSERT_NE(nullptr, ctx.card.mf()->Child(0x7100));
    EXPECT_EQ(nullptr, ctx.card.mf()->Child(0x7100)->Child(0x0A01));

    // A private key file is deleted by the user only.
    EnterApp();
    ASSERT_EQ(0u, Verify(1, kUserPin));
    ASSERT_EQ(0u, CApduMgrMass1::CreateFile_EF(&ctx, 0x1101, 66, 0x29, 0x22, 0x22));
    EnterApp();
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, CApduMgrMass1::FileDelete(&ctx, 0x1101));
    ASSERT_EQ(0u, Verify(1, kUserPin));
    EXPECT_EQ(0u, CApduMgrMass1::FileDelete(&ctx, 0x1101));
    // The key file of a directory is never deleted.
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, CApduMgrMass1::FileDelete(&ctx, 0x0000));

    // The application's directory and the master file, as the library makes them: the device
    // owner's to delete and to erase.
    ASSERT_EQ(0u, CApduMgrMass1::Reset(&ctx));
    ASSERT_NE(nullptr, ctx.card.mf()->Child(0x0100));
    EXPECT_EQ(0x11, ctx.card.mf()->Child(0x0100)->ac2);
    EXPECT_EQ(0x11, ctx.card.mf()->ac2);
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, CApduMgrMass1::FileDeleteApp(&ctx, 0x0100));
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, CApduMgrMass1::FileDeleteMF(&ctx));
    ASSERT_NE(nullptr, ctx.card.mf());
    ASSERT_EQ(0u, DevAuthenticate(ctx));
    EXPECT_EQ(0u, CApduMgrMass1::FileDeleteApp(&ctx, 0x0100));
    EXPECT_EQ(0u, CApduMgrMass1::FileDeleteMF(&ctx));
    EXPECT_EQ(nullptr, ctx.card.mf());
}

// A key file's first access byte lets keys be added in plain; its second (EF: nobody) would be
// needed to change one in plain, so a key in use is only replaced under secure messaging. Its
// size bounds the room its keys take: the library's key files are filled when laid out and have
// no room for another key, plain or secure; a key file with room left takes one.
TEST_F(Mass1CardRules, PlainKeyWritesOnlyAddKeysWhereThereIsRoom) {
    ASSERT_EQ(0u, CApduMgrMass1::SelectFile(&ctx, kMass1MfId));
    const BYTE header[5] = {0xF9, 0xF0, 0x11, 0xFF, 0x31};
    const char* value = "00112233445566778899AABBCCDDEEFF";
    // Over the device-authentication key (0x39 / 1): by installing it again, or in place.
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, CApduMgrMass1::KeyWrite(&ctx, 0x80, 0x01, 0x01, header, 5, value));
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, CApduMgrMass1::KeyWrite(&ctx, 0x80, 0x39, 0x01, header, 5, value));
    EXPECT_EQ(Unhex(kMass1DevAuthKey), KeyValueOf(ctx.card, nullptr, 0x39, 1));
    // A key the file does not hold yet.
    EXPECT_EQ(SAR_NO_ROOM, CApduMgrMass1::KeyWrite(&ctx, 0x80, 0x01, 0x05, header, 5, value));
    EXPECT_EQ(SAR_NO_ROOM, CApduMgrMass1::KeyWrite(&ctx, 0x84, 0x01, 0x05, header, 5, value));
    EXPECT_EQ(nullptr, ctx.card.FindKey(ctx.card.mf(), 0x39, 5));
    mass1emu::File* keyFile = ctx.card.mf()->KeyFile();
    ASSERT_NE(nullptr, keyFile);
    EXPECT_EQ(0xA0u, keyFile->size);
    keyFile->size = static_cast<uint16_t>(keyFile->size + 22);
    EXPECT_EQ(0u, CApduMgrMass1::KeyWrite(&ctx, 0x80, 0x01, 0x05, header, 5, value));
    const mass1emu::Key* added = ctx.card.FindKey(ctx.card.mf(), 0x39, 5);
    ASSERT_NE(nullptr, added);
    EXPECT_EQ(Unhex(value), added->value);
}

// EXTERNAL AUTHENTICATE counts failures in the key's try byte (15 for the device key): 63Cx
// with the tries left, then 6983 even for the right cryptogram; a success before that gives the
// tries back.
TEST_F(Mass1CardRules, DeviceAuthenticationHasATryCounter) {
    CApduMgrMass1App app;
    auto attempt = [&](bool right) {
        unsigned char challenge[8];
        EXPECT_EQ(0u, app.GenRandom(&ctx, challenge, 8));
        mass1emu::Bytes crypt;
        EXPECT_TRUE(mass1emu::Des3Ecb(Unhex(right ? kMass1DevAuthKey : "0123456789ABCDEF0123456789ABCDEF"),
                                      mass1emu::Bytes(challenge, challenge + 8), true, crypt));
        return app.DevAuth(&ctx, crypt.data(), static_cast<ULONG>(crypt.size()));
    };
    EXPECT_EQ(0x63CEu, attempt(false));
    EXPECT_EQ(0u, attempt(true));
    for (ULONG left = 14;; --left) {
        EXPECT_EQ(0x63C0u | left, attempt(false));
        if (!left) break;
    }
    EXPECT_EQ(SAR_PIN_LOCKED, attempt(true));
}

}  // namespace
