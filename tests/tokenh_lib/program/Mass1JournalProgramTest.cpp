// The records a Mass1 save keeps aside, as someone without the PIN meets them: files planted with
// raw commands where a save keeps its journal neither reach loads nor steer the user's saves,
// and never stop them. And the file identifiers of the two indexes of an application: an object
// slot whose files are a user file's is not handed out. The key of each test is plugged and
// prepared by a process of its own (SharedKeySupport.h); the library is the shipped one.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tokenh_lib/program/RawCommands.h"
#include "tokenh_lib/program/SharedKeySupport.h"

using namespace sharedkey;
using rawkey::Raw;

namespace {

constexpr char kSecret[] = "secret";
constexpr ULONG kSecretSize = 64;
// "Default" is the key's first application: directory 0x0100, application number 0. "secret" is
// its third file (file slot 2): attributes in 0x0207, value in 0x0208. A save keeps its journal in
// 0x0F00 (one file for the application) or, per slot of the file index, in 0x0900 + slot.
constexpr uint8_t kSecretSlot = 2;
constexpr uint16_t kSecretAttr = 0x0201 + 3 * kSecretSlot, kSecretValue = kSecretAttr + 1;
constexpr uint16_t kApplicationJournal = 0x0F00, kSlotJournal = 0x0900 + kSecretSlot;

Bytes Copy(const Bytes& data) {
    Bytes out{static_cast<BYTE>(data.size() >> 8), static_cast<BYTE>(data.size())};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// A journal in each form a save has kept one in, naming "secret" and holding `planted` as its
// value: the application's ('J' '1', with rights for the files it restores) and the slot's
// ('J' '2', with the attribute record read from the key).
Bytes ApplicationJournal(const Bytes& planted) {
    Bytes j{'J', '1', 0x05, kSecretSlot, 0xF0, 0xF0, 0xF0, 0xF0, 0xFF, 0xFF};
    const Bytes copy = Copy(planted);
    j.insert(j.end(), copy.begin(), copy.end());
    return j;
}
Bytes SlotJournal(const Bytes& attr, const Bytes& planted) {
    Bytes j{'J', '2', 0x05, kSecretSlot};
    for (const Bytes* part : {&attr, &planted}) {
        const Bytes copy = Copy(*part);
        j.insert(j.end(), copy.begin(), copy.end());
    }
    return j;
}

std::string Text(ULONG n, char c) { return std::string(n, c); }

class Mass1Journal : public ::testing::Test {
protected:
    void SetUp() override { programtest::Plug(kMass1.plug); }
    // The key prepared again by a process of its own.
    void Prepare() {
        const programtest::ProcessResult r = programtest::RunRole("journal_prepare", {KeyEnv(kMass1)});
        ASSERT_EQ(0, r.status) << r.output;
    }
};

}  // namespace

// The key prepared (SharedKeySupport.h), and "secret" made beside kFiles: readable and writable
// by the user only (0x10), holding 64 bytes 'S'.
TOKEN_PROGRAM_ROLE(journal_prepare) {
    const std::string failed = Prepare(RoleKey());
    if (!failed.empty()) {
        std::printf("%s\n", failed.c_str());
        return 1;
    }
    Opened opened(RoleKey());
    ULONG rc = opened.rc;
    if (rc == SAR_OK) rc = SKF(SKF_CreateFile)(opened.app, kSecret, kSecretSize, 0x10, 0x10);
    std::string s = Text(kSecretSize, 'S');
    if (rc == SAR_OK) rc = SKF(SKF_WriteFile)(opened.app, kSecret, 0, reinterpret_cast<BYTE*>(&s[0]), kSecretSize);
    std::printf("%lx\n", static_cast<unsigned long>(rc));
    return rc == SAR_OK ? 0 : 1;
}

// Without the PIN, an attacker plants journals naming "secret" with bytes of their own, in each
// way the key lets them: readable and writable by anyone, also with the file's attribute record
// marked as being changed, or with rights under which nobody can ever delete them (where the
// slot's journal place is held, or the attribute record is the user's to write, the key refuses
// them). Loads without the PIN never see the planted bytes; the user's saves go through, never
// take the planted bytes, and leave "secret" writable by the user only; a new process reads what
// the user wrote.
TEST_F(Mass1Journal, AJournalPlantedWithoutThePinSteersNoLoadOrSave) {
    struct Case {
        const char* what;
        bool markAttributes;
        BYTE write;  // the planted files' write right
    };
    const Case cases[] = {
        {"journals anyone may write", false, 0xF0},
        {"the attribute record marked as being changed", true, 0xF0},
        {"journals nobody may delete", false, 0x0F},
    };
    const Bytes planted(kSecretSize, 'P');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Prepare();
        {
            Raw raw;
            ASSERT_EQ(SAR_OK, raw.rc);
            const Bytes attr = raw.Record(kSecretAttr);
            ASSERT_FALSE(attr.empty());
            EXPECT_EQ(SAR_OK, raw.Plant(kApplicationJournal, ApplicationJournal(planted), 0xF0, c.write));
            (void)raw.Plant(kSlotJournal, SlotJournal(attr, planted), 0xF0, c.write);
            if (c.markAttributes) {
                ASSERT_EQ(SAR_OK, raw.Select(kSecretAttr));
                (void)raw.Update(0, {0xFF, 0xFF});
            }
        }
        {
            Opened opened(kMass1, false);
            ASSERT_EQ(SAR_OK, opened.rc);
            EXPECT_NE(Text(planted.size(), 'P'), ReadText(opened.app, kSecret, kSecretSize)) << "without the PIN";
            EXPECT_EQ((std::vector<std::string>{"f1", "f2", kSecret}), FileNames(opened.app));
        }
        {
            // The user writes another file, then "secret" itself, twice.
            Opened opened(kMass1);
            ASSERT_EQ(SAR_OK, opened.rc);
            std::string f1 = Text(32, 'f');
            EXPECT_EQ(SAR_OK, SKF(SKF_WriteFile)(opened.app, "f1", 0, reinterpret_cast<BYTE*>(&f1[0]), 32));
            for (char fill : {'N', 'M'}) {
                std::string s = Text(kSecretSize, fill);
                EXPECT_EQ(SAR_OK,
                          SKF(SKF_WriteFile)(opened.app, kSecret, 0, reinterpret_cast<BYTE*>(&s[0]), kSecretSize));
            }
            EXPECT_EQ(Text(kSecretSize, 'M'), ReadText(opened.app, kSecret, kSecretSize));
        }
        {
            Raw raw;
            ASSERT_EQ(SAR_OK, raw.rc);
            ASSERT_EQ(SAR_OK, raw.Select(kSecretValue));
            EXPECT_NE(SAR_OK, raw.Update(2, {'X'})) << "the value stays the user's to write";
            Bytes read;
            EXPECT_NE(SAR_OK, raw.Read(0, 2, read)) << "and to read";
        }
        const programtest::ProcessResult r = programtest::RunRole("journal_read_secret", {KeyEnv(kMass1)});
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(Text(kSecretSize, 'M') + "\n" + Text(32, 'f') + "\n", r.output);
    }
}

// "secret" and the start of "f1" as a new process reads them with the PIN.
TOKEN_PROGRAM_ROLE(journal_read_secret) {
    Opened opened(RoleKey());
    if (opened.rc != SAR_OK) return 1;
    std::printf("%s\n%s\n", ReadText(opened.app, kSecret, kSecretSize).c_str(), ReadText(opened.app, "f1", 32).c_str());
    return 0;
}

// The type numbers of the object index of "Default", read with raw commands.
Bytes ObjectIndex() {
    Raw raw(false);
    Bytes index;
    if (raw.rc != SAR_OK || raw.Send({0x00, 0xB0, 0x84, 0x00, 0xD2}, &index) != SAR_OK) return {};
    return index;
}

// Object slot 85 has the file identifiers of file slot 0 (its value file is that slot's attribute
// file), slot 86 those of file slot 1, and so on. On a key with user files (file slots 0 to 2),
// the object index is filled up to slot 82; then containers with certificates come: the first
// takes slots 83 and 84, and none takes a slot from 85 on, whose files any file slot may use (the
// next find no room). Every file is still listed and holds what it held, and the container presents
// its own certificate.
TEST_F(Mass1Journal, AnObjectSlotWhoseFilesAreAUserFilesIsNotHandedOut) {
    Prepare();
    Opened opened(kMass1);
    ASSERT_EQ(SAR_OK, opened.rc);
    Bytes index = ObjectIndex();
    ASSERT_EQ(0xD2u, index.size());
    const size_t used =
        static_cast<size_t>(std::count_if(index.begin(), index.end(), [](BYTE b) { return b && b != 0xFF; }));
    {
        // Slots up to 84 taken by records of no container (type 4, written with raw commands by
        // the logged-in user): quicker than as many containers, and the same to slot allocation.
        Raw raw(false);
        ASSERT_EQ(SAR_OK, raw.rc);
        Bytes fill{0x00, 0xD6, 0x84, static_cast<BYTE>(used), static_cast<BYTE>(83 - used)};
        fill.insert(fill.end(), 83 - used, 0x04);
        ASSERT_EQ(SAR_OK, raw.Send(fill));
    }
    index = ObjectIndex();
    ASSERT_EQ(0xD2u, index.size());
    ASSERT_NE(0, index[82]);
    ASSERT_EQ(0, index[83]);
    HCONTAINER con = nullptr;
    ASSERT_EQ(SAR_OK, SKF(SKF_CreateContainer)(opened.app, "K0", &con));
    const Bytes certificate = Certificate("K0");
    EXPECT_EQ(SAR_OK, SKF(SKF_ImportCertificate)(con, TRUE, const_cast<BYTE*>(certificate.data()),
                                                 static_cast<ULONG>(certificate.size())));
    SKF(SKF_CloseContainer)(con);
    for (const char* name : {"K1", "K2"}) {
        con = nullptr;
        EXPECT_EQ(SAR_NO_ROOM, SKF(SKF_CreateContainer)(opened.app, name, &con)) << name;
        if (con) SKF(SKF_CloseContainer)(con);
    }
    index = ObjectIndex();
    ASSERT_EQ(0xD2u, index.size());
    EXPECT_EQ(Bytes(125, 0), Bytes(index.begin() + 85, index.end())) << "slots whose identifiers file slots use";
    EXPECT_EQ((std::vector<std::string>{"f1", "f2", kSecret}), FileNames(opened.app));
    for (int i = 0; i < 2; ++i) {
        const Bytes c = FileContent(i);
        EXPECT_EQ(std::string(c.begin(), c.end()), ReadText(opened.app, kFiles[i], static_cast<ULONG>(c.size())));
    }
    EXPECT_EQ(Text(kSecretSize, 'S'), ReadText(opened.app, kSecret, kSecretSize));
    EXPECT_EQ(certificate, ExportCert(opened.app, "K0"));
}
