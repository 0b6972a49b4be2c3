#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "log_capture.h"
#include "tests/tokenh_lib/mass1/Mass1TestSupport.h"
#include "tokenh_lib/mass1/ApduMgrMass1App.h"
#include "tokenh_lib/mass1/ApduMgrMass1PIN.h"
#include "tokenh_lib/mass1/Mass1Settings.h"
#include "util/ErrorCodes.h"
#include "util/Settings.h"

using mass1emu::Fault;

namespace {

class Mass1Apps : public ::testing::Test {
protected:
    void SetUp() override {
        InitKey(ctx);
        ctx.Sent();
    }
    ~Mass1Apps() override { CSettings::Reset(); }
    _YVK_TOKEN_INFO Token() {
        _YVK_TOKEN_INFO t;
        EXPECT_EQ(0u, app.GetTokenInfo(&ctx, &t));
        return t;
    }
    ULONG Create(const char* name, ULONG userTries = 10) {
        return CApduMgrMass1Device::CreateApp(&ctx, name, nullptr, 10, nullptr, userTries, 0,
                                              CApduMgrMass1Device::AppDfSize(name));
    }
    std::string Names() {
        char buf[128];
        ULONG len = sizeof(buf);
        EXPECT_EQ(0u, app.EnumApp(&ctx, buf, &len));
        return std::string(buf, len);
    }
    EmuMass1Context ctx;
    CApduMgrMass1App app;
};

std::string Field(const char* f, size_t n) { return std::string(f, n); }

// The keys of a key file that are no fillers (fillers: header 39 EF EF 00 00), which come after
// them.
size_t LibraryKeys(const mass1emu::File* keyFile) {
    const uint8_t filler[5] = {0x39, 0xEF, 0xEF, 0x00, 0x00};
    size_t n = 0;
    while (n < keyFile->keys.size() && !std::equal(filler, filler + 5, keyFile->keys[n].header)) ++n;
    for (size_t i = n; i < keyFile->keys.size(); ++i)
        EXPECT_TRUE(std::equal(filler, filler + 5, keyFile->keys[i].header)) << "key " << i << " after a filler";
    return n;
}

// A PIN as the PIN commands take it.
struct Blob16 {
    explicit Blob16(const char* text)
        : bytes(text, text + std::strlen(text)), b{static_cast<uint32_t>(bytes.size()), bytes.data()} {}
    std::vector<unsigned char> bytes;
    _DATA_BLOB b;
};
std::string Padded(const char* s, size_t n) {
    std::string r(s);
    r.resize(n, ' ');
    return r;
}

TEST_F(Mass1Apps, InitialisationWritesTheTokenInformation) {
    struct Case {
        const char* serial;
        const char* label;
        std::string wantSerial, wantLabel;
    } cases[] = {
        {"AB12", nullptr, Padded("AB12", 16), Padded("VortanKey", 32)},
        {"12345678901234567", "My key", Padded("24680135", 16), Padded("My key", 32)},
        {nullptr, "0123456789012345678901234567890123", Padded("24680135", 16), Padded("VortanKey", 32)},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(0u, DevAuthenticate(ctx));  // the owner lays the key out again
        ASSERT_EQ(0u, CApduMgrMass1Device::InitDev(&ctx, {0, 1}, {0, 2}, c.serial, c.label));
        _YVK_TOKEN_INFO t = Token();
        EXPECT_EQ(c.wantSerial, Field(t.serialNumber, 16));
        EXPECT_EQ(c.wantLabel, Field(t.label, 32));
        EXPECT_EQ(Padded("Vortan", 32), Field(t.manufacturerID, 32));
        EXPECT_EQ(Padded("VortanKey", 16), Field(t.model, 16));
        EXPECT_EQ((std::vector<uint8_t>{0x0D, 0x06, 0x88, 0x00}), std::vector<uint8_t>(t.flags, t.flags + 4));
        EXPECT_EQ(16, t.maxPinLen);
        EXPECT_EQ(6, t.minPinLen);
        EXPECT_EQ(1, t.hardwareVersion[1]);
        EXPECT_EQ(2, t.firmwareVersion[1]);
    }
    EXPECT_EQ(std::string(1, '\0'), Names());
    // The master file's keys: the key-write key, the device-authentication key.
    EXPECT_EQ(Unhex("3B90F61A24C8E5D7109BF3A6C2E48D05"), KeyValueOf(ctx.card, nullptr, 0x39, 0));
    EXPECT_EQ(Unhex("7A3C09E5B1D84F26C0E5A97B3D1842F6"), KeyValueOf(ctx.card, nullptr, 0x39, 1));
}

TEST_F(Mass1Apps, BuiltInKeysComeFromSettings) {
    CSettings::Set("mass1.dev_auth_key", "00112233445566778899AABBCCDDEEFF");
    CSettings::Set("mass1.key_write_key", "0F0E0D0C0B0A09080706050403020100");
    CSettings::Set("mass1.default_user_pin", "555666");
    ASSERT_EQ(0u, CApduMgrMass1Device::InitDev(&ctx, {0, 1}, {0, 0}, nullptr, nullptr));
    ASSERT_EQ(0u, DevAuthenticate(ctx, "00112233445566778899AABBCCDDEEFF"));
    ASSERT_EQ(0u, Create("Default"));
    EXPECT_EQ(Unhex("00112233445566778899AABBCCDDEEFF"), KeyValueOf(ctx.card, nullptr, 0x39, 1));
    mass1emu::File* df = ctx.card.mf()->Child(0x0100);
    ASSERT_NE(nullptr, df);
    EXPECT_EQ(Unhex("0F0E0D0C0B0A09080706050403020100"), KeyValueOf(ctx.card, df, 0x39, 0));
    mass1emu::Bytes pin{'5', '5', '5', '6', '6', '6'};
    pin.resize(16, 0xFF);
    const mass1emu::Key* user = ctx.card.FindKey(df, 0x3A, 1);
    ASSERT_NE(nullptr, user);
    EXPECT_EQ(pin, user->value);
}

// A setting of the wrong form fails the operation that needs it, with a line naming the
// setting, before anything on the key changes; the published default is never used instead.
TEST_F(Mass1Apps, SettingsOfTheWrongFormFailTheirOperation) {
    ASSERT_EQ(0u, Create("Default"));
    const std::string shortKey = "00112233445566778899AABBCCDDEE";  // 15 bytes
    const unsigned char newKey[16] = {1};
    Blob16 oldAdmin{"90817263"}, newAdmin{"24681357"};
    struct Case {
        const char* setting;
        std::string value;
        std::function<ULONG()> run;
    } cases[] = {
        {"mass1.key_write_key", shortKey,
         [&] {
             return CApduMgrMass1Device::InitDev(&ctx, {0, 1}, {0, 0}, nullptr, nullptr);
         }},
        {"mass1.dev_auth_key", "7A3C09E5B1D84F26C0E5A97B3D1842FZ",
         [&] {
             return CApduMgrMass1Device::InitDev(&ctx, {0, 1}, {0, 0}, nullptr, nullptr);
         }},
        {"mass1.app_wide_key", "E2F4C07B19A63D85F0B74E26C9D31A58", [&] { return Create("Second"); }},
        {"mass1.app_session_key", shortKey, [&] { return Create("Second"); }},
        {"mass1.key_write_key", shortKey, [&] { return Create("Second"); }},
        {"mass1.default_user_pin", "1234", [&] { return Create("Second"); }},
        {"mass1.default_admin_pin", "12345678901234567", [&] { return Create("Second"); }},
        {"mass1.key_write_key", shortKey, [&] { return app.ChangeDevAuthKey(&ctx, newKey, 16); }},
        {"mass1.key_write_key", shortKey,
         [&] {
             CApduMgrMass1App().SelectDF(&ctx, 0x0100);
             return CApduMgrMass1PIN().PinChange(&ctx, 0, &oldAdmin.b, &newAdmin.b);
         }},
    };
    for (const auto& c : cases) {
        CSettings::Reset();
        CSettings::Set(c.setting, c.value);
        ctx.Sent();
        testlog::LogCapture log;
        EXPECT_EQ(SAR_FAIL, c.run()) << c.setting;
        EXPECT_EQ(1u, log.Count(std::string("setting ") + c.setting + " has the wrong form")) << c.setting;
        EXPECT_EQ(0u, log.Count(c.value));
        for (const auto& apdu : ctx.Sent()) {
            for (const char* change : {"80E0", "800E", "80EE", "80D4", "84D4", "845E", "00D6"})
                EXPECT_NE(0u, apdu.rfind(change, 0)) << c.setting << ": " << apdu;
        }
    }
    // The key is as it was: its application, the published device-authentication key, the
    // administrator PIN.
    CSettings::Reset();
    EXPECT_EQ(std::string("Default\0\0", 9), Names());
    EXPECT_EQ(Unhex(kMass1DevAuthKey), KeyValueOf(ctx.card, nullptr, 0x39, 1));
    ASSERT_EQ(0u, app.SelectDF(&ctx, 0x0100));
    EXPECT_EQ(0u, CApduMgrMass1PIN().VerifyPIN(&ctx, 0, "90817263", 8));
}

// A PIN without tries would be blocked from its creation.
TEST_F(Mass1Apps, PinsNeedOneTryAtLeast) {
    EXPECT_EQ(SAR_INVALIDPARAMERR, CApduMgrMass1Device::CreateApp(&ctx, "A", nullptr, 0, nullptr, 6, 0, 0x5300));
    EXPECT_EQ(SAR_INVALIDPARAMERR, CApduMgrMass1Device::CreateApp(&ctx, "A", nullptr, 6, nullptr, 0, 0, 0x5300));
    EXPECT_TRUE(ctx.Sent().empty());
    ASSERT_EQ(0u, CApduMgrMass1Device::CreateApp(&ctx, "A", nullptr, 1, nullptr, 1, 0, 0x5300));
    const mass1emu::Key* user = ctx.card.FindKey(ctx.card.mf()->Child(0x0100), 0x3A, 1);
    ASSERT_NE(nullptr, user);
    EXPECT_EQ(0x11, user->header[3]);
}

TEST_F(Mass1Apps, CreateLaysOutTheDirectory) {
    ASSERT_EQ(0u, Create("SM2", 6));
    mass1emu::File* df = ctx.card.mf()->Child(0x0100);
    ASSERT_NE(nullptr, df);
    EXPECT_EQ(0x3800, df->size);
    EXPECT_EQ("SM2", df->name);
    ASSERT_NE(nullptr, df->KeyFile());
    EXPECT_EQ(0x200, df->KeyFile()->size);
    EXPECT_EQ(14u, LibraryKeys(df->KeyFile()));
    const mass1emu::Key* user = ctx.card.FindKey(df, 0x3A, 1);
    ASSERT_NE(nullptr, user);
    EXPECT_EQ((std::vector<uint8_t>{0x3A, 0xF0, 0xEF, 0x66, 0x12}),
              std::vector<uint8_t>(user->header, user->header + 5));
    for (BYTE sfi : {3, 4, 5, 6, 7, 8}) ASSERT_NE(nullptr, df->ChildBySfi(sfi)) << int(sfi);
    EXPECT_EQ(100, df->ChildBySfi(3)->size);
    EXPECT_EQ(0x22, df->ChildBySfi(7)->ac1);
    // Only the device's owner deletes the directory; a file is listed by the accounts the
    // create-file rights name (0 here: the user).
    EXPECT_EQ(0x11, df->ac2);
    EXPECT_EQ(0x22, df->ChildBySfi(5)->ac2);
    // Its index record.
    std::vector<unsigned char> index;
    ASSERT_EQ(0u, app.GetAppIndex(&ctx, index));
    ASSERT_EQ(228u, index.size());
    const _YVK_APP_INFO* rec = reinterpret_cast<const _YVK_APP_INFO*>(index.data());
    EXPECT_STREQ("SM2", rec->name);
    EXPECT_EQ(1, rec->state);
    EXPECT_EQ(0x00, rec->dfId[0]);
    EXPECT_EQ(0x01, rec->dfId[1]);
    EXPECT_EQ(std::string("39517264"), std::string(rec->fixedText, 8));

    ASSERT_EQ(0u, Create("Second", 20));
    const mass1emu::Key* second = ctx.card.FindKey(ctx.card.mf()->Child(0x1100), 0x3A, 1);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(0xFF, second->header[3]);
    EXPECT_EQ(std::string("SM2\0Second\0\0", 12), Names());
}

// Who may list a new file, from GM/T 0016 create-file rights: anyone (0xFF), else the user, and
// the administrator as well when the rights name him.
TEST(Mass1CreateRights, FollowTheAccountsTheRightsName) {
    const struct {
        ULONG rights;
        BYTE access;
    } cases[] = {{0xFF, 0xF0}, {0x10, 0x22}, {0x00, 0x22}, {0x01, 0x32}, {0x11, 0x32}};
    for (const auto& c : cases) EXPECT_EQ(c.access, CApduMgrMass1Device::AppCreateRight(c.rights)) << c.rights;
}

// Every key as the key decoded it from its WRITE KEY, plain or enciphered: header, reference
// and value, in the master file and in an application created with the default PINs.
TEST_F(Mass1Apps, KeyFilesHoldTheirKeys) {
    ASSERT_EQ(0u, CApduMgrMass1Device::CreateApp(&ctx, "Default", nullptr, 10, nullptr, 6, 0, 0x5300));
    const std::string k = "3B90F61A24C8E5D7109BF3A6C2E48D05";
    const std::string admin = "3930383137323633FFFFFFFFFFFFFFFF", user = "3339353137323634FFFFFFFFFFFFFFFF";
    const std::string session = "C07A2E91B64F38D5E0A17C3B94D62F08";
    const std::string wide = "E2F4C07B19A63D85F0B74E26C9D31A58" + std::string(32, '0');
    struct Case {
        uint16_t dir;
        uint8_t id;
        std::string header, value;
    } cases[] = {
        {0x3F00, 0, "F9F0F0FF11", k},
        {0x3F00, 1, "F9F011FF31", "7A3C09E5B1D84F26C0E5A97B3D1842F6"},
        {0x3F00, 0, "36F011FF11", k},
        {0x0100, 0, "F9F0F10010", k},
        {0x0100, 1, "F9F0F10011", "7C2A9E04B51D83F6A0E94C7B2D615E38"},
        {0x0100, 0, "F7F0F10011", "A04C9E17D83B25F6E1C7094AB38D52F0"},
        {0x0100, 1, "F7F0F10011", "A04C9E17D83B25F6E1C7094AB38D52F0"},
        {0x0100, 0, "F8F0F10011", admin},
        {0x0100, 1, "F8F0F10011", admin},
        {0x0100, 0, "30F0F10011", "5E0B94A7C12F83D6B47E0A9C35D18F26"},
        {0x0100, 2, "F9F0F1FF11", "D8A13F5C92E04B7F16AC0E58B39D27C4"},
        {0x0100, 1, "3AF0EF6612", user},
        {0x0100, 0, "3AF0EFAA13", admin},
        {0x0100, 1, "30F0F03320", session},
        {0x0100, 1, "31F0F03320", session},
        {0x0100, 2, "30F0F03020", wide},
        {0x0100, 2, "31F0F03020", wide},
    };
    for (const auto& c : cases) {
        mass1emu::File* dir = c.dir == 0x3F00 ? ctx.card.mf() : ctx.card.mf()->Child(c.dir);
        ASSERT_NE(nullptr, dir);
        const mass1emu::Key* key = ctx.card.FindKey(dir, Unhex(c.header)[0], c.id);
        ASSERT_NE(nullptr, key) << c.header << " " << int(c.id);
        EXPECT_EQ(c.header, EmuMass1Context::Hex(mass1emu::Bytes(key->header, key->header + 5))) << int(c.id);
        EXPECT_EQ(c.value, EmuMass1Context::Hex(key->value)) << c.header << " " << int(c.id);
    }
    ASSERT_NE(nullptr, ctx.card.mf()->KeyFile());
    EXPECT_EQ(3u, LibraryKeys(ctx.card.mf()->KeyFile()));
    ASSERT_NE(nullptr, ctx.card.mf()->Child(0x0100)->KeyFile());
    EXPECT_EQ(14u, LibraryKeys(ctx.card.mf()->Child(0x0100)->KeyFile()));
    // Each key file has its size (160 bytes in the master file, 512 in an application's
    // directory) and is full: the library's keys, then fillers until less than the smallest key
    // is left (each key its record: count byte, header, value), also with PINs of 16 characters.
    ASSERT_EQ(0u,
              CApduMgrMass1Device::CreateApp(&ctx, "Long", "0123456789ABCDEF", 10, "FEDCBA9876543210", 6, 0, 0x5300));
    const struct {
        mass1emu::File* dir;
        size_t size;
    } files[] = {{ctx.card.mf(), 0xA0}, {ctx.card.mf()->Child(0x0100), 0x200}, {ctx.card.mf()->Child(0x1100), 0x200}};
    for (const auto& f : files) {
        ASSERT_NE(nullptr, f.dir);
        ASSERT_NE(nullptr, f.dir->KeyFile());
        EXPECT_EQ(f.size, f.dir->KeyFile()->size) << f.dir->fid;
        EXPECT_LT(f.size - f.dir->KeyFile()->KeysRoom(), 7u) << f.dir->fid;
    }
}

// A key file an earlier version made has room beyond its keys (160 bytes in the master file, 512
// in an application's directory, holding the library's keys only). The room is filled with keys
// that give nobody anything; then anyone's key is refused for want of room, and no filler
// authenticates. On a full key file (one laid out now, or by the version before with room for
// the library's keys only) the filling costs one refused command, on one it filled two.
TEST_F(Mass1Apps, TheRoomOfAnEarlierKeyFileIsFilledWithKeysThatGiveNothing) {
    ASSERT_EQ(0u, Create("Default"));
    const struct {
        uint16_t dir;
        size_t keys;
    } earlier[] = {{kMass1MfId, 3}, {0x0100, 14}};
    const BYTE header[5] = {0xF9, 0xF0, 0xF0, 0xFF, 0x12};
    const char* value = "00112233445566778899AABBCCDDEEFF";
    for (const auto& e : earlier) {
        SCOPED_TRACE(e.dir);
        ASSERT_EQ(0u, CApduMgrMass1::SelectFile(&ctx, kMass1MfId));
        if (e.dir != kMass1MfId) ASSERT_EQ(0u, CApduMgrMass1::SelectFile(&ctx, e.dir));
        mass1emu::File* keyFile = ctx.card.currentDir()->KeyFile();
        ASSERT_NE(nullptr, keyFile);
        const size_t laidOut = keyFile->keys.size();
        ctx.Sent();
        EXPECT_EQ(0u, CApduMgrMass1Device::FillKeyFileRoom(&ctx));
        EXPECT_EQ(1u, ctx.Sent().size());
        EXPECT_EQ(laidOut, keyFile->keys.size());
        // As the version before made it: room for the library's keys and no more.
        const size_t keys = e.keys;
        ASSERT_EQ(keys, LibraryKeys(keyFile));
        keyFile->keys.resize(keys);
        const uint16_t size = keyFile->size;
        keyFile->size = static_cast<uint16_t>(keyFile->KeysRoom());
        EXPECT_EQ(0u, CApduMgrMass1Device::FillKeyFileRoom(&ctx));
        EXPECT_EQ(1u, ctx.Sent().size());
        EXPECT_EQ(keys, keyFile->keys.size());
        // As an earlier version made it: the library's keys, and room.
        keyFile->size = size;
        ASSERT_EQ(0u, CApduMgrMass1Device::FillKeyFileRoom(&ctx));
        EXPECT_LT(keyFile->size - keyFile->KeysRoom(), 7u) << "less than the smallest key is left";
        ASSERT_GT(keyFile->keys.size(), keys);
        for (size_t i = keys; i < keyFile->keys.size(); ++i) {
            const mass1emu::Key& filler = keyFile->keys[i];
            EXPECT_EQ((std::vector<uint8_t>{0x39, 0xEF, 0xEF, 0x00, 0x00}),
                      std::vector<uint8_t>(filler.header, filler.header + 5));
            EXPECT_EQ(0, filler.triesLeft);
            EXPECT_EQ(0, filler.StateOnSuccess());
        }
        EXPECT_EQ(SAR_NO_ROOM, CApduMgrMass1::KeyWrite(&ctx, 0x80, 0x01, 0x05, header, 5, value));
        // A filler's value is kept nowhere; whatever the cryptogram, it is blocked.
        for (size_t i = keys; i < keyFile->keys.size(); ++i) {
            unsigned char challenge[8];
            _DATA_BLOB b{8, challenge};
            ASSERT_EQ(0u, CApduMgrMass1::GetChallenge(&ctx, 8, &b));
            EXPECT_EQ(SAR_PIN_LOCKED,
                      CApduMgrMass1::ExternalAuthentication(&ctx, keyFile->keys[i].id, mass1emu::Bytes(8, 0)));
        }
        const size_t filled = keyFile->keys.size();
        ctx.Sent();
        EXPECT_EQ(0u, CApduMgrMass1Device::FillKeyFileRoom(&ctx));
        EXPECT_EQ(2u, ctx.Sent().size());
        EXPECT_EQ(filled, keyFile->keys.size());
    }
}

// A card may count a few bytes more per key than the key's record (count byte, header, value).
// With none, 3 or 8 such bytes, the layout goes through, each key file ends full as the card
// counts it (less than the smallest key is left, and a key is refused, plain or secure), and its
// filling costs the overhead and two commands: one filler that takes the room, the smallest one
// refused.
TEST(Mass1KeyFileRoom, IsFilledAsTheCardCountsAKeyWhateverItsOverhead) {
    const auto fillers = [](const std::vector<std::string>& sent) {
        return std::count_if(sent.begin(), sent.end(), [](const std::string& apdu) {
            return apdu.compare(0, 6, "80D401") == 0 && apdu.compare(10, 10, "39EFEF0000") == 0;
        });
    };
    const BYTE header[5] = {0xF9, 0xF0, 0xF0, 0xFF, 0x12};
    const char* value = "00112233445566778899AABBCCDDEEFF";
    for (size_t overhead : {0u, 3u, 8u}) {
        SCOPED_TRACE(overhead);
        EmuMass1Context ctx;
        ctx.card.keyOverhead = overhead;
        InitKey(ctx);
        EXPECT_EQ(static_cast<long>(overhead + 2), fillers(ctx.Sent()));
        ASSERT_EQ(0u, CApduMgrMass1Device::CreateApp(&ctx, "Default", nullptr, 10, nullptr, 6, 0, 0x5300));
        EXPECT_EQ(static_cast<long>(overhead + 2), fillers(ctx.Sent()));
        for (uint16_t dir : {kMass1MfId, uint16_t{0x0100}}) {
            SCOPED_TRACE(dir);
            ASSERT_EQ(0u, CApduMgrMass1::SelectFile(&ctx, kMass1MfId));
            if (dir != kMass1MfId) ASSERT_EQ(0u, CApduMgrMass1::SelectFile(&ctx, dir));
            const mass1emu::File* keyFile = ctx.card.currentDir()->KeyFile();
            ASSERT_NE(nullptr, keyFile);
            const size_t used = keyFile->KeysRoom() + overhead * keyFile->keys.size();
            ASSERT_LE(used, keyFile->size);
            EXPECT_LT(keyFile->size - used, 7 + overhead) << "less than the smallest key is left";
            const size_t keys = keyFile->keys.size();
            EXPECT_EQ(SAR_NO_ROOM, CApduMgrMass1::KeyWrite(&ctx, 0x80, 0x01, 0x05, header, 5, value));
            EXPECT_EQ(SAR_NO_ROOM, CApduMgrMass1::KeyWrite(&ctx, 0x84, 0x01, 0x05, header, 5, value));
            EXPECT_EQ(keys, keyFile->keys.size());
        }
        // The user's PIN, as laid out, works.
        ASSERT_EQ(0u, CApduMgrMass1::SelectFile(&ctx, 0x0100));
        EXPECT_EQ(0u, CApduMgrMass1PIN().VerifyPIN(&ctx, 1, "39517264", 8));
    }
}

// Anyone may create in the master file: a directory nobody may delete, or a file, where an
// application's directory goes takes its slot, and the application goes to the next free one.
TEST_F(Mass1Apps, ASlotWhoseDirectorySomeoneElseHoldsIsPassedOver) {
    ASSERT_EQ(0u, CApduMgrMass1::Reset(&ctx));  // the planting caller holds no right
    ASSERT_EQ(0u, CApduMgrMass1::SelectFile(&ctx, kMass1MfId));
    BYTE body[23] = {0x38, 0x01, 0x00, 0xF0, 0xEF};
    ASSERT_EQ(0u, CApduMgrMass1::FileCreate(&ctx, 0x38, 0x0100, body, sizeof(body)));
    ASSERT_EQ(0u, CApduMgrMass1::CreateFile_EF(&ctx, 0x1100, 4, 0x28, 0xF0, 0xEF));
    ASSERT_EQ(0u, DevAuthenticate(ctx));
    ASSERT_EQ(0u, Create("Default"));
    EXPECT_EQ(std::string("Default\0\0", 9), Names());
    ASSERT_NE(nullptr, ctx.card.mf()->Child(0x2100));
    EXPECT_EQ("Default", ctx.card.mf()->Child(0x2100)->name);
    ASSERT_EQ(0u, CApduMgrMass1::SelectFile(&ctx, kMass1MfId));
    for (uint16_t df : {0x3100, 0x4100, 0x5100})
        ASSERT_EQ(0u, CApduMgrMass1::CreateFile_EF(&ctx, df, 4, 0x28, 0xF0, 0xEF));
    EXPECT_EQ(SAR_NO_ROOM, Create("Second"));
    EXPECT_EQ(std::string("Default\0\0", 9), Names());
}

// The master file is erased (and the key laid out again) under the owner's state only: a caller
// who did not authenticate as the owner sends the erasure, which the key refuses, then the device
// key into the master file's key file, which the key refuses as well (one stands there), and
// nothing else. A blank key is laid out by anyone.
TEST_F(Mass1Apps, OnlyTheOwnerLaysAKeyOutAgain) {
    ASSERT_EQ(0u, Create("Default"));
    ASSERT_EQ(0u, CApduMgrMass1::Reset(&ctx));  // a new session: nobody authenticated
    ctx.Sent();
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, CApduMgrMass1Device::InitDev(&ctx, {0, 1}, {0, 0}, "S", nullptr));
    const std::vector<std::string> sent = ctx.Sent();
    ASSERT_EQ(4u, sent.size());
    EXPECT_EQ((std::vector<std::string>{"00A40000023F00", "800E000000", "80E00000073F00A0F0EFFF01"}),
              std::vector<std::string>(sent.begin(), sent.begin() + 3));
    EXPECT_EQ(0u, sent[3].rfind("80D4010115F9F011FF31", 0)) << sent[3];
    EXPECT_EQ(std::string("Default\0\0", 9), Names());
    ASSERT_EQ(0u, DevAuthenticate(ctx));
    ASSERT_EQ(0u, CApduMgrMass1Device::InitDev(&ctx, {0, 1}, {0, 0}, "S", nullptr));
    EXPECT_EQ(std::string(1, '\0'), Names());
    EXPECT_EQ(0x11, ctx.card.mf()->ac2);
    ctx.card.EraseAll();
    EXPECT_EQ(0u, CApduMgrMass1Device::InitDev(&ctx, {0, 1}, {0, 0}, "S", nullptr));
}

namespace {

// A key pulled after `left` commands: from then on no command reaches it (the one it is pulled
// at reaches it first when `reached`).
struct PulledKeyContext : EmuMass1Context {
    long left = -1;
    bool reached = false;
    uint32_t transmit(const unsigned char* command, unsigned int* commandLength, unsigned char* answer,
                      unsigned int* answerLength) override {
        if (left == 0) {
            if (reached) (void)EmuMass1Context::transmit(command, commandLength, answer, answerLength);
            reached = false;
            return 0xFFFFFFFFu;
        }
        if (left > 0) --left;
        return EmuMass1Context::transmit(command, commandLength, answer, answerLength);
    }
};

// The owner's layout of a key: its device authentication (a blank key has none to give), the
// initialisation, the device authentication again and "Default".
ULONG LayOut(EmuMass1Context& ctx) {
    (void)DevAuthenticate(ctx);
    ULONG rc = CApduMgrMass1Device::InitDev(&ctx, {0, 1}, {0, 0}, "S", nullptr);
    if (rc == 0) rc = DevAuthenticate(ctx);
    if (rc == 0) rc = CApduMgrMass1Device::CreateApp(&ctx, "Default", nullptr, 10, nullptr, 6, 0xFF, 0x5300);
    return rc;
}

}  // namespace

// A blank key pulled at each command of its layout, before the command reaches it or after, is
// laid out again by its owner, with key files full. A master file the cut left without its device
// key (which nobody could erase) takes the device key first.
TEST(Mass1LayOut, APulledLayoutIsLaidOutAgain) {
    for (bool reached : {false, true}) {
        SCOPED_TRACE(reached ? "pulled after the command" : "pulled before the command");
        for (long n = 0;; ++n) {
            SCOPED_TRACE(n);
            PulledKeyContext ctx;
            ctx.left = n;
            ctx.reached = reached;
            if (LayOut(ctx) == 0 && ctx.left != 0) break;  // laid out before the pull
            ctx.left = -1;
            ctx.card.ResetSession();  // plugged in again
            ASSERT_EQ(0u, LayOut(ctx));
            for (const mass1emu::File* dir : {ctx.card.mf(), ctx.card.mf()->Child(0x0100)}) {
                ASSERT_NE(nullptr, dir);
                ASSERT_NE(nullptr, dir->KeyFile());
                EXPECT_LT(dir->KeyFile()->size - dir->KeyFile()->KeysRoom(), 7u) << dir->fid;
            }
        }
    }
}

TEST_F(Mass1Apps, CreateRefusals) {
    ASSERT_EQ(0u, Create("Default"));
    ctx.Sent();
    EXPECT_EQ(SAR_APPLICATION_EXISTS, Create("Default"));
    for (const auto& apdu : ctx.Sent()) EXPECT_NE(0u, apdu.rfind("80E0", 0)) << apdu;
    EXPECT_EQ(SAR_INVALIDPARAMERR, Create("ABCDEFGHIJKLMNO"));
    EXPECT_EQ(SAR_INVALIDPARAMERR,
              CApduMgrMass1Device::CreateApp(&ctx, "X", "12345678901234567", 10, nullptr, 10, 0, 0x5300));
    // The master file has room for three directories of 0x5300 bytes.
    ASSERT_EQ(0u, Create("B"));
    ASSERT_EQ(0u, Create("C"));
    EXPECT_EQ(SAR_NO_ROOM, Create("D"));
}

TEST_F(Mass1Apps, AllSlotsInUse) {
    for (const char* n : {"RSA1024", "RSA2048", "SM2", "A", "B", "C"}) {
        CApduMgrMass1Device::CreateApp(&ctx, n, nullptr, 10, nullptr, 10, 0, 0x0800);
    }
    int slot = -1;
    EXPECT_EQ(SAR_NO_ROOM, CApduMgrMass1Device::getEmptyAppIndex(&ctx, &slot));
    EXPECT_EQ(SAR_NO_ROOM, Create("G"));
}

TEST_F(Mass1Apps, RecordsMarkedFreeWithFF) {
    ASSERT_EQ(0u, Create("A"));
    ASSERT_EQ(0u, Create("B"));
    mass1emu::File* index = ctx.card.mf()->ChildBySfi(2);
    index->data[16] = 0xFF;  // record 0 ("A")
    EXPECT_EQ(std::string("B\0\0", 3), Names());
    int slot = -1;
    ASSERT_EQ(0u, CApduMgrMass1Device::getEmptyAppIndex(&ctx, &slot));
    EXPECT_EQ(0, slot);
    EXPECT_EQ(SAR_APPLICATION_NOT_EXISTS, CApduMgrMass1Device::CheckAppStatus(&ctx, "A"));
    EXPECT_EQ(0u, CApduMgrMass1Device::CheckAppStatus(&ctx, "B"));
}

TEST_F(Mass1Apps, EnumerationSizes) {
    ULONG len = 0;
    ASSERT_EQ(0u, app.EnumApp(&ctx, nullptr, &len));
    EXPECT_EQ(1u, len);
    ASSERT_EQ(0u, Create("Default"));
    ASSERT_EQ(0u, Create("SM2"));
    char buf[13];
    len = 12;
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, app.EnumApp(&ctx, buf, &len));
    EXPECT_EQ(13u, len);
    ASSERT_EQ(0u, app.EnumApp(&ctx, buf, &len));
    EXPECT_EQ(std::string("Default\0SM2\0\0", 13), std::string(buf, 13));
}

TEST_F(Mass1Apps, DeleteFreesTheRecordOfItsPosition) {
    ASSERT_EQ(0u, Create("A"));
    ASSERT_EQ(0u, Create("B"));
    ASSERT_EQ(0u, Create("C"));
    // The key's copy of record 2 claims the master file as its directory and slot 0 as its place.
    mass1emu::File* index = ctx.card.mf()->ChildBySfi(2);
    ASSERT_NE(nullptr, index);
    index->data[38 * 2 + 17] = 0;
    index->data[38 * 2 + 18] = 0x00;
    index->data[38 * 2 + 19] = 0x3F;
    ctx.Sent();
    ASSERT_EQ(0u, app.DeleteApp(&ctx, "C"));
    auto sent = ctx.Sent();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(0u, sent[sent.size() - 2].rfind("00D6C24C26", 0));  // offset 76 of short id 2
    EXPECT_EQ("80EE0000022100", sent.back());
    ASSERT_NE(nullptr, ctx.card.mf());
    EXPECT_EQ(nullptr, ctx.card.mf()->Child(0x2100));
    EXPECT_EQ(std::string("A\0B\0\0", 5), Names());
    EXPECT_EQ(SAR_APPLICATION_NOT_EXISTS, app.DeleteApp(&ctx, "C"));
    EXPECT_EQ(SAR_APPLICATION_NOT_EXISTS, app.DeleteApp(&ctx, "a"));
    // The freed slot is used again.
    ASSERT_EQ(0u, Create("D"));
    EXPECT_NE(nullptr, ctx.card.mf()->Child(0x2100));
}

TEST_F(Mass1Apps, DeviceInformation) {
    ASSERT_EQ(0u, Create("Default"));
    ASSERT_EQ(0u, Create("RSA2048"));
    ASSERT_EQ(0u, app.WriteLabel(&ctx, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn"));  // 40 characters
    Struct_DEVINFO info;
    std::memset(&info, 0x5A, sizeof(info));
    ASSERT_EQ(0u, CApduMgrMass1Device::GetDeviceInfo(&ctx, &info));
    EXPECT_EQ(0x74FFu, ULONG(info.FreeSpace));
    EXPECT_EQ(0xFFFFu, ULONG(info.TotalSpace));
    // The key keeps 32 characters, which fill the field without a terminator.
    EXPECT_EQ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef", std::string(info.Label, sizeof(info.Label)));
    EXPECT_STREQ("VortanKey", info.Issuer);
    EXPECT_STREQ("SN0001", info.SerialNumber);
    EXPECT_STREQ(Padded("Vortan", 32).c_str(), info.Manufacturer);
    EXPECT_EQ(1, info.Version.major);
    EXPECT_EQ(0, info.HWVersion.major);
    EXPECT_EQ(1, info.HWVersion.minor);
    EXPECT_EQ(0x51Fu, ULONG(info.AlgSymCap));
    EXPECT_EQ(0x30700u, ULONG(info.AlgAsymCap));
    EXPECT_EQ(7u, ULONG(info.AlgHashCap));
    EXPECT_EQ(0x101u, ULONG(info.DevAuthAlgId));
    EXPECT_EQ(32u, ULONG(info.MaxECCBufferSize));
    EXPECT_EQ(16u, ULONG(info.MaxBufferSize));
    EXPECT_EQ(0x5A, info.Reserved[0]);  // fields not named are left alone
}

// The free space counts the directory size each listed name gets, and stops at zero once the
// names add up to the whole key. The records are set straight in the key's index, so that more
// names can be listed than directories would fit.
TEST_F(Mass1Apps, FreeSpaceFromTheListedNames) {
    struct Case {
        std::vector<const char*> names;
        ULONG free;
    } cases[] = {
        {{}, 0xFFFF},
        {{"RSA1024", "RSA2048", "SM2", "Other"}, 0x04FF},  // 3 x 0x3800 + 0x5300
        {{"Default", "A", "B", "SM2"}, 0},                 // 0x13100: more than the key holds
        {{"Default", "A", "B", "C", "D", "RSA1024"}, 0},
    };
    for (const auto& c : cases) {
        mass1emu::File* index = ctx.card.mf()->ChildBySfi(2);
        ASSERT_NE(nullptr, index);
        std::fill(index->data.begin(), index->data.end(), 0);
        for (size_t i = 0; i < c.names.size(); ++i) {
            std::memcpy(&index->data[38 * i], c.names[i], std::strlen(c.names[i]));
            index->data[38 * i + 16] = 1;
        }
        Struct_DEVINFO info;
        std::memset(&info, 0, sizeof(info));
        ASSERT_EQ(0u, CApduMgrMass1Device::GetDeviceInfo(&ctx, &info));
        EXPECT_EQ(c.free, ULONG(info.FreeSpace)) << c.names.size();
    }
}

TEST_F(Mass1Apps, ShortTokenInformationIsAnError) {
    ctx.card.AddFault({0xB0, Fault::TruncateData, 0, 100});
    _YVK_TOKEN_INFO t;
    EXPECT_EQ(SAR_FAIL, app.GetTokenInfo(&ctx, &t));
    Struct_DEVINFO info;
    ctx.card.AddFault({0xB0, Fault::TruncateData, 0, 100});
    EXPECT_EQ(SAR_FAIL, CApduMgrMass1Device::GetDeviceInfo(&ctx, &info));
}

TEST_F(Mass1Apps, DeviceAuthenticationAndItsKey) {
    unsigned char challenge[8];
    ASSERT_EQ(0u, app.GenRandom(&ctx, challenge, 8));
    mass1emu::Bytes crypt;
    ASSERT_TRUE(mass1emu::Des3Ecb(Unhex("7A3C09E5B1D84F26C0E5A97B3D1842F6"), mass1emu::Bytes(challenge, challenge + 8),
                                  true, crypt));
    ASSERT_EQ(0u, app.DevAuth(&ctx, crypt.data(), 8));
    EXPECT_EQ(1, ctx.card.securityState);
    EXPECT_EQ(
        "00820001"
        "08" +
            EmuMass1Context::Hex(crypt),
        ctx.Sent().back());

    const unsigned char newKey[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    ASSERT_EQ(0u, app.ChangeDevAuthKey(&ctx, newKey, 16));
    ASSERT_EQ(0u, app.GenRandom(&ctx, challenge, 8));
    EXPECT_EQ(0x63CEu, app.DevAuth(&ctx, crypt.data(), 8));  // the old key fails: 14 of 15 tries left
    ASSERT_EQ(0u, app.GenRandom(&ctx, challenge, 8));
    ASSERT_TRUE(mass1emu::Des3Ecb(mass1emu::Bytes(newKey, newKey + 16), mass1emu::Bytes(challenge, challenge + 8), true,
                                  crypt));
    EXPECT_EQ(0u, app.DevAuth(&ctx, crypt.data(), 8));
}

// Device authentication selects the master file between the caller's challenge and EXTERNAL
// AUTHENTICATE: it relies on the key keeping a challenge across SELECT FILE.
TEST_F(Mass1Apps, DeviceAuthenticationNeedsTheChallengeToSurviveSelect) {
    ctx.card.selectConsumesChallenge = true;
    unsigned char challenge[8];
    ASSERT_EQ(0u, app.GenRandom(&ctx, challenge, 8));
    mass1emu::Bytes crypt;
    ASSERT_TRUE(mass1emu::Des3Ecb(Unhex("7A3C09E5B1D84F26C0E5A97B3D1842F6"), mass1emu::Bytes(challenge, challenge + 8),
                                  true, crypt));
    EXPECT_EQ(SAR_FAIL, app.DevAuth(&ctx, crypt.data(), 8));  // 6984: no challenge left
}

TEST_F(Mass1Apps, BootLoaderSwitch) {
    ctx.card.AddFault({0x00, Fault::NoAnswer});
    EXPECT_EQ(SAR_FAIL, app.GoBoot(&ctx));  // the key did not answer the boot command
    ASSERT_EQ(0u, CApduMgrMass1Device::InitDev(&ctx, {0, 1}, {0, 0}, nullptr, nullptr));
    ctx.Sent();
    EXPECT_EQ(0u, app.GoBoot(&ctx));
    auto sent = ctx.Sent();
    const std::string boot = "0000000108" + EmuMass1Context::Hex({'V', 'T', 'B', 'O', 'O', 'T', 'L', 'D'});
    EXPECT_EQ((std::vector<std::string>{"00A40000023F00", "800E000000", boot}), sent);
    EXPECT_TRUE(ctx.card.bootMode);
    EXPECT_EQ(nullptr, ctx.card.mf());
}

TEST_F(Mass1Apps, SelectDfRetriesFromTheMasterFile) {
    ASSERT_EQ(0u, Create("A"));
    ASSERT_EQ(0u, Create("B"));
    ASSERT_EQ(0u, app.SelectDF(&ctx, 0x0100));
    ctx.Sent();
    ASSERT_EQ(0u, app.SelectDF(&ctx, 0x1100));
    EXPECT_EQ((std::vector<std::string>{"00A40000021100", "00A40000023F00", "00A40000021100"}), ctx.Sent());
    EXPECT_EQ(SAR_FILE_NOT_EXIST, app.SelectDF(&ctx, 0x5100));
}

}  // namespace
