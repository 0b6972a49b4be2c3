// Mass0 applications opened through the device's application factory on the emulated key: the
// directory lookup, PINs with their tries and the device right, files with the rights the card
// enforces, and what survives reconnecting.
#include <cstring>

#include "tests/tokenh_lib/app/AppTestSupport.h"
#include "tokenh_lib/mass0/ApplicationMass0.h"
#include "tokenh_lib/mass0/BehavorAppMass0.h"

namespace {

using namespace apptest;

class Mass0Application : public Mass0Key {};

TEST_F(Mass0Application, OpensByDirectoryEntryAndFailsForUnknownNames) {
    struct Row {
        const char* name;
        uint32_t rc;
    } rows[] = {
        {"app1", SAR_APPLICATION_NOT_EXISTS},  // the key's directory is case-sensitive
        {"NOAPP", SAR_APPLICATION_NOT_EXISTS},
        {"Default", SAR_FILE_NOT_EXIST},                    // no DF 0x4F01 on this key
        {"APP1APP1APP1APP1X", SAR_APPLICATION_NOT_EXISTS},  // longer than the name field
    };
    for (const Row& r : rows) {
        uint32_t rc = 0;
        EXPECT_EQ(Open(r.name, &rc), nullptr) << r.name;
        EXPECT_EQ(rc, r.rc) << r.name;
    }
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    auto* mass0 = dynamic_cast<CApplicationMass0ZQW*>(app);
    ASSERT_NE(mass0, nullptr);
    EXPECT_EQ(mass0->GetDfId(), 0x4F02);
    EXPECT_EQ(mass0->GetObjectType(), 8u);
    // Once open, the application is found again by its name in any letter case.
    EXPECT_EQ(Open("app1"), app);
}

TEST_F(Mass0Application, WrongPinsCountDownUntilBlockedAndTheAdministratorUnblocks) {
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    unsigned tries = 99;
    EXPECT_EQ(Verify(app, 1, "wrong999", &tries), SAR_PIN_INCORRECT);
    EXPECT_EQ(tries, 5u);
    EXPECT_EQ(app->PerformGetDeviceRight(), 0u);
    for (unsigned left = 4; left >= 1; --left) {
        EXPECT_EQ(Verify(app, 1, "wrong999", &tries), SAR_PIN_INCORRECT);
        EXPECT_EQ(tries, left);
    }
    EXPECT_EQ(Verify(app, 1, "wrong999", &tries), SAR_PIN_LOCKED);
    EXPECT_EQ(Verify(app, 1, kUserPin, &tries), SAR_PIN_LOCKED);

    unsigned maxTries = 0, remain = 9;
    char isDefault = 7;
    EXPECT_EQ(Locked(app, [&] { return app->PerformGetPINInfo(1, &maxTries, &remain, &isDefault); }), 0u);
    EXPECT_EQ(maxTries, 6u);
    EXPECT_EQ(remain, 0u);
    EXPECT_EQ(isDefault, 0);

    // A wrong administrator PIN does not unblock and costs one of its own tries.
    EXPECT_EQ(Locked(app, [&] { return app->PerformUnBlockPIN("bad-admin", "newuser1", &tries); }), SAR_PIN_INCORRECT);
    EXPECT_EQ(tries, 9u);
    EXPECT_EQ(Locked(app, [&] { return app->PerformUnBlockPIN(kAdminPin, "newuser1", &tries); }), 0u);
    EXPECT_EQ(tries, 10u) << "the administrator's tries left";
    EXPECT_EQ(Verify(app, 1, kUserPin), SAR_PIN_INCORRECT);
    EXPECT_EQ(Verify(app, 1, "newuser1", &tries), 0u);
    EXPECT_EQ(tries, 6u);
    EXPECT_EQ(app->PerformGetDeviceRight(), 2u);
}

TEST_F(Mass0Application, VerifyGivesTheRightAndClearingTakesItBack) {
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    unsigned tries = 0;
    EXPECT_EQ(Verify(app, 0, kAdminPin, &tries), 0u);
    EXPECT_EQ(tries, 10u);
    EXPECT_EQ(app->PerformGetDeviceRight(), 1u);
    EXPECT_EQ(Verify(app, 1, kUserPin, &tries), 0u);
    EXPECT_EQ(app->PerformGetDeviceRight(), 2u) << "the later verification wins";
    EXPECT_EQ(Locked(app, [&] { return app->PerformClearSecureState(); }), 0u);
    EXPECT_EQ(app->PerformGetDeviceRight(), 0u);
    EXPECT_EQ(card.securityState, 0u);
}

TEST_F(Mass0Application, ChangedPinReplacesTheOldOne) {
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    unsigned tries = 0;
    EXPECT_EQ(Locked(app, [&] { return app->PerformChangePIN(1, "wrong999", "changed1", &tries); }), SAR_PIN_INCORRECT);
    EXPECT_EQ(tries, 5u);
    EXPECT_EQ(Locked(app, [&] { return app->PerformChangePIN(1, kUserPin, "changed1", &tries); }), 0u);
    EXPECT_EQ(Verify(app, 1, kUserPin), SAR_PIN_INCORRECT);
    EXPECT_EQ(Verify(app, 1, "changed1"), 0u);
}

TEST_F(Mass0Application, FileAccessBytesFollowTheRights) {
    struct Row {
        unsigned right;
        unsigned char access;
    } rows[] = {{0x10, 0x11}, {0x01, 0x22}, {0xFF, 0x0F}, {0x00, 0xEF}, {0x1234, 0x34}};
    for (const Row& r : rows) EXPECT_EQ(BehavorAppFileMass0::AccessByte(r.right), r.access) << r.right;
}

TEST_F(Mass0Application, FilesKeepTheirRightsOnTheCard) {
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    // The file index takes writes under the user PIN only: nothing is left behind.
    EXPECT_EQ(Locked(app, [&] { return app->PerformFileCreate("f1", 10, 0x10, 0x10); }), SAR_USER_NOT_LOGGED_IN);
    EXPECT_TRUE(Files(app).empty());

    ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
    ASSERT_EQ(Locked(app, [&] { return app->PerformFileCreate("f1", 10, 0x10, 0x01); }), 0u);
    ASSERT_EQ(Locked(app, [&] { return app->PerformFileCreate("open", 300, 0xFF, 0xFF); }), 0u);
    EXPECT_EQ(Locked(app, [&] { return app->PerformFileCreate("f1", 5, 0xFF, 0xFF); }), SAR_FILE_ALREADY_EXIST);
    EXPECT_EQ(Files(app), (std::vector<std::string>{"f1", "open"}));

    const mass0emu::Ef* ef = AppEf(0x5E01);
    ASSERT_NE(ef, nullptr);
    EXPECT_EQ(ef->readRight, 0x11);
    EXPECT_EQ(ef->writeRight, 0x22);
    EXPECT_TRUE(ef->active);
    Struct_FILEATTRIBUTE info{};
    ASSERT_EQ(Locked(app, [&] { return app->PerformFileGetInfo("f1", &info); }), 0u);
    EXPECT_STREQ(info.FileName, "f1");
    EXPECT_EQ(info.FileSize, 10u);
    EXPECT_EQ(info.ReadRights, 0x10u) << "the rights as given, not the access bytes";
    EXPECT_EQ(info.WriteRights, 0x01u);

    // Writing f1 needs the administrator.
    EXPECT_EQ(Write(app, "f1", 0, "abc"), SAR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(Verify(app, 0, kAdminPin), 0u);
    EXPECT_EQ(Write(app, "f1", 2, "abcdef"), 0u);
    std::string got;
    EXPECT_EQ(Read(app, "f1", 0, 100, got), 0u);
    EXPECT_EQ(got, std::string("\0\0abcdef\0\0", 10));

    // A 300-byte file goes in blocks.
    std::string big(300, 'x');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(Write(app, "open", 0, big), 0u);
    EXPECT_EQ(Read(app, "open", 0, 300, got), 0u);
    EXPECT_EQ(got, big);

    // Without the PIN the user file is refused by the card; the open one is not.
    ASSERT_EQ(Locked(app, [&] { return app->PerformClearSecureState(); }), 0u);
    EXPECT_EQ(Read(app, "f1", 0, 10, got), SAR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(Read(app, "open", 10, 3, got), 0u);
    EXPECT_EQ(got, big.substr(10, 3));
}

TEST_F(Mass0Application, ReadsAndWritesStayInsideTheFile) {
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
    ASSERT_EQ(Locked(app, [&] { return app->PerformFileCreate("f", 10, 0xFF, 0xFF); }), 0u);
    ASSERT_EQ(Write(app, "f", 0, "0123456789"), 0u);

    std::string got;
    EXPECT_EQ(Read(app, "f", 4, 100, got), 0u);
    EXPECT_EQ(got, "456789");
    EXPECT_EQ(Read(app, "f", 12, 5, got), 0u);
    EXPECT_EQ(got, "");
    EXPECT_EQ(Read(app, "f", 0xFFFFFFF0u, 0x20, got), 0u) << "offset + size does not wrap";
    EXPECT_EQ(got, "");

    // A null buffer asks for the length; a short one gets it with the buffer code.
    unsigned n = 0;
    EXPECT_EQ(Locked(app, [&] { return app->PerformFileRead("f", 3, 4, nullptr, &n); }), 0u);
    EXPECT_EQ(n, 4u);
    unsigned char small[2];
    n = sizeof(small);
    EXPECT_EQ(Locked(app, [&] { return app->PerformFileRead("f", 3, 4, small, &n); }), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, 4u);

    // Data that do not fit are refused whole.
    struct Row {
        unsigned offset;
        std::string data;
    } rows[] = {{8, "abc"}, {11, "a"}, {0xFFFFFFFFu, "ab"}, {0, std::string(11, 'z')}};
    for (const Row& r : rows) EXPECT_EQ(Write(app, "f", r.offset, r.data), SAR_INDATALENERR) << r.offset;
    EXPECT_EQ(Read(app, "f", 0, 10, got), 0u);
    EXPECT_EQ(got, "0123456789");

    EXPECT_EQ(Read(app, "nofile", 0, 1, got), SAR_FILE_NOT_EXIST);
    EXPECT_EQ(Write(app, "nofile", 0, "a"), SAR_FILE_NOT_EXIST);
    EXPECT_EQ(Locked(app, [&] { return app->PerformFileCreate("toolarge", 0x10000, 0xFF, 0xFF); }), SAR_INDATALENERR);
    EXPECT_EQ(Locked(app, [&] { return app->PerformFileCreate(std::string(32, 'n').c_str(), 1, 0xFF, 0xFF); }),
              SAR_INVALIDPARAMERR);
}

TEST_F(Mass0Application, DeletingBlanksOneRecordAndTheNextFileTakesIt) {
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
    for (const char* f : {"a", "b", "c"})
        ASSERT_EQ(Locked(app, [&] { return app->PerformFileCreate(f, 4, 0xFF, 0xFF); }), 0u);
    ASSERT_EQ(Locked(app, [&] { return app->PerformFileDelete("b"); }), 0u);
    const mass0emu::Ef* index = AppEf(0x5E00);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(Bytes(index->data.begin() + 44, index->data.begin() + 88), Bytes(44, 0xFF));
    EXPECT_EQ(index->data[0], 'a');
    EXPECT_EQ(index->data[88], 'c');
    EXPECT_EQ(AppEf(0x5E02), nullptr);
    EXPECT_EQ(Locked(app, [&] { return app->PerformFileDelete("b"); }), SAR_FILE_NOT_EXIST);
    ASSERT_EQ(Locked(app, [&] { return app->PerformFileCreate("d", 4, 0xFF, 0xFF); }), 0u);
    EXPECT_EQ(index->data[44], 'd');
    EXPECT_NE(AppEf(0x5E02), nullptr);
    EXPECT_EQ(Files(app), (std::vector<std::string>{"a", "d", "c"}));
}

TEST_F(Mass0Application, AFailedFileCreationLeavesNoRecord) {
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
    // The card refuses to create the EF (and, on the second run, to activate it).
    for (int skip : {0, 1}) {
        mass0emu::Fault fault;
        fault.cla = 0x80;
        fault.ins = 0xE0;
        fault.sw = 0x6A84;
        fault.skip = skip;
        card.AddFault(fault);
        EXPECT_NE(Locked(app, [&] { return app->PerformFileCreate("f", 4, 0xFF, 0xFF); }), 0u);
        card.ClearFaults();
        EXPECT_TRUE(Files(app).empty()) << skip;
        EXPECT_EQ(AppEf(0x5E01), nullptr) << skip;
    }
    EXPECT_EQ(Locked(app, [&] { return app->PerformFileCreate("f", 4, 0xFF, 0xFF); }), 0u);
    EXPECT_EQ(Files(app), (std::vector<std::string>{"f"}));
}

// Files standing where the next file's EF goes, with no record naming them: one the user may
// delete gives way (a creation cut short leaves such a file); one nobody may delete keeps its
// identifier, and its record is passed over, for a new file and for the copy a whole rewrite
// makes. Neither is written.
TEST_F(Mass0Application, FilesNobodyMayDeleteAreNeverBuiltOn) {
    mass0emu::Df& df = AppDf();
    const auto plant = [&](uint16_t id, uint8_t write, bool active) {
        mass0emu::Ef& ef = df.efs[id];
        ef.id = id;
        ef.readRight = 0x0F;
        ef.writeRight = write;
        ef.data = {0x5A};
        ef.active = active;
    };
    plant(0x5E01, 0x3F, true);   // nobody deletes it
    plant(0x5E02, 0x11, true);   // the user's to delete
    plant(0x5E03, 0x3F, false);  // not activated: anyone's to delete
    plant(0x5E04, 0xEF, true);
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
    for (const char* f : {"a", "b", "c"})
        ASSERT_EQ(Locked(app, [&] { return app->PerformFileCreate(f, 300, 0x10, 0x10); }), 0u) << f;
    const mass0emu::Ef* index = AppEf(0x5E00);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->data[0], 0x00) << "record 0 stays free";
    EXPECT_EQ(index->data[44], 'a');
    EXPECT_EQ(index->data[88], 'b');
    EXPECT_EQ(index->data[44 * 4], 'c');
    // A whole rewrite's copy passes them over as well.
    const std::string content(300, 'Q');
    ASSERT_EQ(Write(app, "a", 0, content), 0u);
    std::string back;
    ASSERT_EQ(Read(app, "a", 0, 300, back), 0u);
    EXPECT_EQ(back, content);
    for (uint16_t id : {0x5E01, 0x5E04}) {
        const mass0emu::Ef* ef = AppEf(id);
        ASSERT_NE(ef, nullptr) << std::hex << id;
        EXPECT_EQ(ef->data, Bytes{0x5A}) << std::hex << id;
    }
}

TEST_F(Mass0Application, FilesAndPinsSurviveReconnecting) {
    {
        CApplicationBase* app = Open("APP1");
        ASSERT_NE(app, nullptr);
        ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
        ASSERT_EQ(Locked(app, [&] { return app->PerformFileCreate("kept", 5, 0x10, 0x10); }), 0u);
        ASSERT_EQ(Write(app, "kept", 0, "hello"), 0u);
        ASSERT_EQ(Locked(app, [&] { return app->PerformChangePIN(1, kUserPin, "second12", nullptr); }), 0u);
    }
    Reconnect();
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(Files(app), (std::vector<std::string>{"kept"}));
    std::string got;
    EXPECT_EQ(Read(app, "kept", 0, 5, got), SAR_USER_NOT_LOGGED_IN) << "a new session has no PIN verified";
    ASSERT_EQ(Verify(app, 1, "second12"), 0u);
    EXPECT_EQ(Read(app, "kept", 0, 5, got), 0u);
    EXPECT_EQ(got, "hello");
}

}  // namespace
