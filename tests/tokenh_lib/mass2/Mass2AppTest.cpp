// Mass2 applications opened through the device's application factory on the emulated card: the
// card keeps PINs, files and containers; the application carries the card's id, writes files in
// pieces and holds open containers only for their callers.
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/tokenh_lib/app/AppTestSupport.h"
#include "tokenh_lib/mass2/ApplicationMass2.h"
#include "tokenh_lib/mass2/ContainerMass2.h"

namespace {

using namespace apptest;

class Mass2Application : public Mass2Key {};

TEST_F(Mass2Application, OpensTheCardsApplicationAndKeepsItsId) {
    uint32_t rc = 0;
    EXPECT_EQ(Open("NOAPP", &rc), nullptr);
    EXPECT_NE(rc, 0u);
    auto* app = dynamic_cast<CApplicationMass2*>(Open("APP1"));
    ASSERT_NE(app, nullptr);
    ASSERT_NE(card.AppByName("APP1"), nullptr);
    EXPECT_EQ(app->AppId(), card.AppByName("APP1")->id);
    EXPECT_EQ(app->PerformGetDeviceRight(), SAR_NOTSUPPORTYETERR);
}

TEST_F(Mass2Application, PinsCountDownBlockAndAreUnblocked) {
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    unsigned tries = 0;
    EXPECT_EQ(Verify(app, 1, "wrong999", &tries), SAR_PIN_INCORRECT);
    EXPECT_EQ(tries, 4u);
    uint32_t rc = SAR_PIN_INCORRECT;
    for (int i = 0; i < 5 && rc == SAR_PIN_INCORRECT; ++i) rc = Verify(app, 1, "wrong999", &tries);
    EXPECT_EQ(rc, SAR_PIN_LOCKED);
    EXPECT_EQ(Verify(app, 1, kUserPin), SAR_PIN_LOCKED);
    unsigned maxTries = 0, remain = 9;
    char isDefault = 0;
    EXPECT_EQ(Locked(app, [&] { return app->PerformGetPINInfo(1, &maxTries, &remain, &isDefault); }), 0u);
    EXPECT_EQ(maxTries, 5u);
    EXPECT_EQ(remain, 0u);
    EXPECT_EQ(Locked(app, [&] { return app->PerformUnBlockPIN(kAdminPin, "newuser1", &tries); }), 0u);
    EXPECT_EQ(Verify(app, 1, "newuser1", &tries), 0u);
    EXPECT_EQ(tries, 5u);
    EXPECT_EQ(Locked(app, [&] { return app->PerformChangePIN(1, "newuser1", "changed1", &tries); }), 0u);
    EXPECT_EQ(Verify(app, 1, "newuser1"), SAR_PIN_INCORRECT);
    EXPECT_EQ(Verify(app, 1, "changed1"), 0u);
}

TEST_F(Mass2Application, FileRightsAreTheCardsAndWritesThatDoNotFitChangeNothing) {
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(Locked(app, [&] { return app->PerformFileCreate("secret", 16, 0x10, 0x10); }), 0u);
    ASSERT_EQ(Locked(app, [&] { return app->PerformFileCreate("secret", 16, 0x10, 0x10); }), SAR_FILE_ALREADY_EXIST);
    EXPECT_EQ(Write(app, "secret", 0, "before the PIN"), SAR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
    ASSERT_EQ(Write(app, "secret", 0, "0123456789abcdef"), 0u);
    for (unsigned offset : {10u, 17u, 0xFFFFFFF0u})
        EXPECT_EQ(Write(app, "secret", offset, "XXXXXXXXX"), SAR_INDATALENERR) << offset;
    std::string got;
    EXPECT_EQ(Read(app, "secret", 0, 16, got), 0u);
    EXPECT_EQ(got, "0123456789abcdef");
    EXPECT_EQ(Locked(app, [&] { return app->PerformClearSecureState(); }), 0u);
    EXPECT_EQ(Read(app, "secret", 0, 16, got), SAR_USER_NOT_LOGGED_IN);

    const std::string full(32, 'n');
    EXPECT_EQ(Locked(app, [&] { return app->PerformFileCreate(full.c_str(), 4, 0xFF, 0xFF); }), 0u);
    EXPECT_EQ(Locked(app, [&] { return app->PerformFileCreate((full + "x").c_str(), 4, 0xFF, 0xFF); }), 0x0A000032u);
    EXPECT_EQ(Locked(app, [&] { return app->PerformFileCreate("", 4, 0xFF, 0xFF); }), 0x0A000032u);
    std::vector<std::string> files = Files(app);
    std::sort(files.begin(), files.end());  // the card's own order
    EXPECT_EQ(files, (std::vector<std::string>{full, "secret"}));
    EXPECT_EQ(Locked(app, [&] { return app->PerformFileDelete(full.c_str()); }), 0u);
    EXPECT_EQ(Files(app), (std::vector<std::string>{"secret"}));
}

class Mass2SmallCommands : public Mass2Key {
protected:
    Mass2SmallCommands() : Mass2Key(240) {}
};

TEST_F(Mass2SmallCommands, LongWritesGoInPiecesOfTheLargestCommand) {
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(Locked(app, [&] { return app->PerformFileCreate("big", 1000, 0xFF, 0xFF); }), 0u);
    std::string data(1000, 0);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    card.received.clear();
    ASSERT_EQ(Write(app, "big", 0, data), 0u);
    // The file's pieces; the stage beside it (made first, gone afterwards) takes the same ones.
    std::vector<std::pair<unsigned, unsigned>> pieces;  // offset, length
    for (const Bytes& apdu : card.received) {
        if (apdu.size() < 7 || apdu[1] != 0x3A) continue;
        const unsigned nameLength = apdu[11] << 8 | apdu[12];
        const unsigned length = apdu[13 + nameLength] << 8 | apdu[14 + nameLength];
        EXPECT_LE(length, 240u);
        if (std::string(apdu.begin() + 13, apdu.begin() + 13 + nameLength) == "big")
            pieces.emplace_back(apdu[9] << 8 | apdu[10], length);
    }
    const std::vector<std::pair<unsigned, unsigned>> expected = {
        {0, 240}, {240, 240}, {480, 240}, {720, 240}, {960, 40}};
    EXPECT_EQ(pieces, expected);
    std::string got;
    EXPECT_EQ(Read(app, "big", 0, 1000, got), 0u);
    EXPECT_EQ(got, data);
    EXPECT_EQ(1u, card.AppByName("APP1")->files.size()) << "no stage left";
}

// The name beside a file where its writes stage their bytes: "~w" and the first 12 bytes of the
// name's SM3 digest in hexadecimal (made here with OpenSSL).
std::string StageOf(const std::string& name) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(name.data(), name.size(), digest, &n, EVP_sm3(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string stage = "~w";
    for (int i = 0; i < 12; ++i) stage += {kHex[digest[i] >> 4], kHex[digest[i] & 0x0F]};
    return stage;
}

// Files put at a file's stage name by a program without the PIN, with the card's own commands (the
// application lets anyone make files): one anyone may write, holding a head that names the file
// and bytes of its own; one with the rights a write gives its stage, which nobody but the file's
// writers can fill (it stays zeros); one nobody may write or delete. None is read in place of the
// file, none is listed; the user's writes go through (a write of one command at once, one of
// several after deleting what stands at the name, or at the file's next stage name where the
// caller may not delete it). Reading afresh finds what the user wrote.
TEST_F(Mass2Application, FilesPlantedAtAStageNameSteerNoReadOrWrite) {
    struct Planted {
        const char* what;
        uint32_t read, write;
        bool head;   // a head naming the file and planted bytes written (only where anyone may)
        bool frees;  // the user may delete it: gone after a write of several commands
    };
    const Planted cases[] = {
        {"anyone may write it", 0xFF, 0xFF, true, true},
        {"the rights of a stage", 0x10, 0x10, false, true},
        {"nobody may write or delete it", 0xFF, 0x00, false, false},
    };
    constexpr unsigned kSize = 4096;
    const std::string stage = StageOf("doc");
    for (const Planted& c : cases) {
        SCOPED_TRACE(c.what);
        auto* app = dynamic_cast<CApplicationMass2*>(Open("APP1"));
        ASSERT_NE(app, nullptr);
        ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
        (void)Locked(app, [&] { return app->PerformFileDelete("doc"); });
        card.AppByName("APP1")->files.erase(stage);
        ASSERT_EQ(Locked(app, [&] { return app->PerformFileCreate("doc", kSize, 0x10, 0x10); }), 0u);
        ASSERT_EQ(Write(app, "doc", 0, std::string(kSize, 'o')), 0u);
        ASSERT_EQ(Locked(app, [&] { return app->PerformClearSecureState(); }), 0u);
        {
            // Without the PIN, the card's commands.
            CApduMgrMass2 mgr = app->Commands();
            Struct_FILEATTRIBUTE a;
            std::memset(&a, 0, sizeof(a));
            std::memcpy(a.FileName, stage.data(), stage.size());
            a.FileSize = 39 + kSize;
            a.ReadRights = c.read;
            a.WriteRights = c.write;
            ASSERT_EQ(mgr.CreateFile(app->AppId(), &a), 0u);
            if (c.head) {
                Bytes head{'P', 'W', 3, 'd', 'o', 'c'};
                head.resize(35, 0);
                head.insert(head.end(), {0x00, 0x00, 0x10, 0x00});
                const Bytes planted(kSize, 'P');
                for (unsigned at = 0; at < kSize; at += 0x800)
                    ASSERT_EQ(mgr.WriteFile(app->AppId(), 39 + at, stage.c_str(), planted.data(), 0x800), 0u);
                ASSERT_EQ(mgr.WriteFile(app->AppId(), 0, stage.c_str(), head.data(), 39), 0u);
            }
        }
        EXPECT_EQ(Files(app), (std::vector<std::string>{"doc"}));
        ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
        std::string got;
        EXPECT_EQ(Read(app, "doc", 0, kSize, got), 0u);
        EXPECT_EQ(got, std::string(kSize, 'o')) << "the planted bytes are not the file's";
        // One command, then several.
        EXPECT_EQ(Write(app, "doc", 100, std::string(50, '1')), 0u);
        EXPECT_EQ(Write(app, "doc", 0, std::string(kSize, 'n')), 0u);
        const std::string expected(kSize, 'n');
        Reconnect();
        app = dynamic_cast<CApplicationMass2*>(Open("APP1"));
        ASSERT_NE(app, nullptr);
        ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
        EXPECT_EQ(Read(app, "doc", 0, kSize, got), 0u);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(Files(app), (std::vector<std::string>{"doc"}));
        EXPECT_EQ(c.frees ? 0u : 1u, card.AppByName("APP1")->files.count(stage)) << "what stands at the name";
        EXPECT_EQ(Locked(app, [&] { return app->PerformFileCreate(stage.c_str(), 4, 0xFF, 0xFF); }),
                  SAR_INVALIDPARAMERR)
            << "no file of the stages' form is made";
    }
}

// A write of several commands whose pieces the card refuses once its stage is whole stands: it
// answers 0, every read (also after connecting afresh, as another process would) takes the
// stage's bytes, and the next write of the file, or its delete, finishes it first.
TEST_F(Mass2Application, AWriteLeftInItsStageIsReadAndFinishedByTheNextWriteOrDelete) {
    constexpr unsigned kSize = 4096;
    auto* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
    ASSERT_EQ(Locked(app, [&] { return app->PerformFileCreate("doc", kSize, 0x10, 0x10); }), 0u);
    const auto content = [&] {
        return std::string(card.AppByName("APP1")->files["doc"].content.begin(),
                           card.AppByName("APP1")->files["doc"].content.end());
    };
    size_t before = card.received.size();
    ASSERT_EQ(Write(app, "doc", 0, std::string(kSize, 'o')), 0u);
    // Its commands: the file's size, the stage looked for, made, filled (2 pieces and the head),
    // the file's 2 pieces, the stage deleted.
    const size_t commands = card.received.size() - before;
    ASSERT_EQ(9u, commands);
    for (size_t refused : {commands - 3, commands - 2}) {
        SCOPED_TRACE("refused at " + std::to_string(refused));
        card.faults.refuseAfter = static_cast<int>(refused);
        EXPECT_EQ(Write(app, "doc", 0, std::string(kSize, 'n')), 0u) << "it stands once its stage is whole";
        card.faults.refuseAfter = -1;
        EXPECT_NE(std::string(kSize, 'n'), content());
        EXPECT_EQ(2u, card.AppByName("APP1")->files.size()) << "the file and its stage";
        Reconnect();
        app = Open("APP1");
        ASSERT_NE(app, nullptr);
        ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
        std::string got;
        EXPECT_EQ(Read(app, "doc", 0, kSize, got), 0u);
        EXPECT_EQ(std::string(kSize, 'n'), got);
        EXPECT_EQ(Read(app, "doc", kSize - 10, 20, got), 0u);
        EXPECT_EQ(std::string(10, 'n'), got);
        EXPECT_EQ(Files(app), (std::vector<std::string>{"doc"}));
        if (refused == commands - 3) {
            EXPECT_EQ(Write(app, "doc", 100, std::string(10, '1')), 0u);
            std::string expected(kSize, 'n');
            std::fill(expected.begin() + 100, expected.begin() + 110, '1');
            EXPECT_EQ(expected, content());
            EXPECT_EQ(1u, card.AppByName("APP1")->files.size()) << "the stage went";
            ASSERT_EQ(Write(app, "doc", 0, std::string(kSize, 'o')), 0u);
        } else {
            EXPECT_EQ(Locked(app, [&] { return app->PerformFileDelete("doc"); }), 0u);
            EXPECT_TRUE(card.AppByName("APP1")->files.empty()) << "the file went with its stage";
        }
    }
}

// The stage names of a file after the first: the last 8 digits with the name's number added
// (exclusive or).
std::string StageOf(const std::string& name, unsigned number) {
    std::string stage = StageOf(name);
    unsigned tail = static_cast<unsigned>(std::stoul(stage.substr(18), nullptr, 16)) ^ number;
    char digits[9];
    std::snprintf(digits, sizeof(digits), "%08x", tail);
    return stage.substr(0, 18) + digits;
}

// With a file nobody but the administrator may delete at the file's first stage name, a write of
// several commands stages at the next name: the card refusing any one of its commands leaves the
// file's old content or its new one (the new one when it answered 0), read so afresh, and the
// next write finishes or replaces it; afterwards only the planted file stands beside the file.
// The same once someone has made more files than the card's list can name: the stage names are
// then asked for one by one.
TEST_F(Mass2Application, EveryRefusalOfAWriteStagedPastAPlantedFileLeavesOldOrNew) {
    constexpr unsigned kSize = 4096;
    constexpr int kFlood = 3000;  // files of no room, whose names (31 characters) take more than 64 KiB
    const std::string planted = StageOf("doc");
    auto* app = dynamic_cast<CApplicationMass2*>(Open("APP1"));
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
    ASSERT_EQ(Locked(app, [&] { return app->PerformFileCreate("doc", kSize, 0x10, 0x10); }), 0u);
    const auto plant = [&](const std::string& name, uint32_t rights) {
        CApduMgrMass2 mgr = app->Commands();
        Struct_FILEATTRIBUTE a;
        std::memset(&a, 0, sizeof(a));
        std::memcpy(a.FileName, name.data(), name.size());
        a.ReadRights = a.WriteRights = rights;
        return mgr.CreateFile(app->AppId(), &a);
    };
    ASSERT_EQ(plant(planted, 0x01), 0u);
    const auto stages = [&] {
        std::vector<std::string> all;
        for (const auto& f : card.AppByName("APP1")->files)
            if (f.first.compare(0, 2, "~w") == 0) all.push_back(f.first);
        return all;
    };
    const std::vector<std::string> settled = {planted};
    ASSERT_EQ(Write(app, "doc", 0, std::string(kSize, 'o')), 0u);
    ASSERT_EQ(stages(), settled);
    for (bool flooded : {false, true}) {
        SCOPED_TRACE(flooded ? "the files not listed" : "the files listed");
        if (flooded) {
            char name[32];
            for (int i = 0; i < kFlood; ++i) {
                std::snprintf(name, sizeof(name), "flood%05d.........................", i);
                ASSERT_EQ(plant(name, 0x00), 0u);
            }
            std::vector<char> list(0x10000);
            unsigned n = static_cast<unsigned>(list.size());
            EXPECT_NE(app->Commands().EnumFile(app->AppId(), list.data(), &n), 0u) << "the card cannot list the files";
        }
        size_t before = card.received.size();
        ASSERT_EQ(Write(app, "doc", 0, std::string(kSize, 'n')), 0u);
        const size_t commands = card.received.size() - before;
        // Its stage went to the file's second stage name.
        const std::string second = StageOf("doc", 1);
        EXPECT_TRUE(
            std::any_of(card.received.begin() + static_cast<long>(before), card.received.end(), [&](const Bytes& c) {
                return c.size() >= 7 + second.size() && c[1] == 0x30 &&
                       std::equal(second.begin(), second.end(), c.begin() + 7);
            }));
        ASSERT_EQ(Write(app, "doc", 0, std::string(kSize, 'o')), 0u);
        for (size_t refused = 0; refused < commands; ++refused) {
            SCOPED_TRACE("refused at " + std::to_string(refused));
            card.faults.refuseAfter = static_cast<int>(refused);
            const uint32_t rc = Write(app, "doc", 0, std::string(kSize, 'n'));
            card.faults.refuseAfter = -1;
            Reconnect();
            app = dynamic_cast<CApplicationMass2*>(Open("APP1"));
            ASSERT_NE(app, nullptr);
            ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
            std::string got;
            EXPECT_EQ(Read(app, "doc", 0, kSize, got), 0u);
            if (rc == 0u)
                EXPECT_EQ(std::string(kSize, 'n'), got);
            else
                EXPECT_TRUE(got == std::string(kSize, 'o') || got == std::string(kSize, 'n')) << "torn";
            ASSERT_EQ(Write(app, "doc", 0, std::string(kSize, 'o')), 0u);
            EXPECT_EQ(Read(app, "doc", 0, kSize, got), 0u);
            EXPECT_EQ(std::string(kSize, 'o'), got);
            EXPECT_EQ(stages(), settled) << "the stage went";
        }
    }
}

// A write that stands in its stage at the file's second stage name is read, and finished, also
// once the administrator has deleted the file planted at the first one; and a plant at every one
// of many stage names leaves the write its next name.
TEST_F(Mass2Application, AStageIsFoundWhateverStandsAtTheStageNamesBeforeIt) {
    constexpr unsigned kSize = 4096;
    auto* app = dynamic_cast<CApplicationMass2*>(Open("APP1"));
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
    ASSERT_EQ(Locked(app, [&] { return app->PerformFileCreate("doc", kSize, 0x10, 0x10); }), 0u);
    const auto plant = [&](const std::string& name) {
        CApduMgrMass2 mgr = app->Commands();
        Struct_FILEATTRIBUTE a;
        std::memset(&a, 0, sizeof(a));
        std::memcpy(a.FileName, name.data(), name.size());
        a.ReadRights = a.WriteRights = 0x01;
        return mgr.CreateFile(app->AppId(), &a);
    };
    ASSERT_EQ(plant(StageOf("doc")), 0u);
    size_t before = card.received.size();
    ASSERT_EQ(Write(app, "doc", 0, std::string(kSize, 'o')), 0u);
    const size_t commands = card.received.size() - before;
    // Refused at the file's first piece: the stage is whole.
    card.faults.refuseAfter = static_cast<int>(commands - 3);
    EXPECT_EQ(Write(app, "doc", 0, std::string(kSize, 'n')), 0u);
    card.faults.refuseAfter = -1;
    ASSERT_EQ(1u, card.AppByName("APP1")->files.count(StageOf("doc", 1))) << "it stands";
    ASSERT_EQ(Verify(app, 0, kAdminPin), 0u);
    ASSERT_EQ(app->Commands().DeleteFile(app->AppId(), StageOf("doc").c_str()), 0u);
    Reconnect();
    app = dynamic_cast<CApplicationMass2*>(Open("APP1"));
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
    std::string got;
    EXPECT_EQ(Read(app, "doc", 0, kSize, got), 0u);
    EXPECT_EQ(std::string(kSize, 'n'), got);
    EXPECT_EQ(Write(app, "doc", 0, std::string(10, '1')), 0u);
    EXPECT_EQ(Read(app, "doc", 0, kSize, got), 0u);
    EXPECT_EQ(std::string(10, '1') + std::string(kSize - 10, 'n'), got);
    EXPECT_EQ(1u, card.AppByName("APP1")->files.size()) << "the stage went";

    constexpr unsigned kPlanted = 200;
    for (unsigned number = 0; number < kPlanted; ++number) ASSERT_EQ(plant(StageOf("doc", number)), 0u);
    EXPECT_EQ(Write(app, "doc", 0, std::string(kSize, 'm')), 0u);
    EXPECT_EQ(Read(app, "doc", 0, kSize, got), 0u);
    EXPECT_EQ(std::string(kSize, 'm'), got);
    EXPECT_EQ(1u + kPlanted, card.AppByName("APP1")->files.size()) << "the plants alone stand beside the file";
}

// Offsets travel in 16 bits: a write of several commands whose last pieces would lie past them is
// refused before a stage is made (a stage standing for it could never be finished), and the file
// is written afterwards as before.
TEST_F(Mass2Application, AWritePastTheAddressableBytesMakesNoStage) {
    card.totalSpace = 0x20000;
    auto* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
    ASSERT_EQ(Locked(app, [&] { return app->PerformFileCreate("huge", 0x11000, 0x10, 0x10); }), 0u);
    EXPECT_EQ(Write(app, "huge", 0xF000, std::string(0x2000, 'n')), SAR_INVALIDPARAMERR);
    EXPECT_EQ(1u, card.AppByName("APP1")->files.size()) << "no stage";
    EXPECT_EQ(Write(app, "huge", 0, std::string(0x1000, 'n')), 0u);
    std::string got;
    EXPECT_EQ(Read(app, "huge", 0, 0x1000, got), 0u);
    EXPECT_EQ(std::string(0x1000, 'n'), got);
}

TEST_F(Mass2Application, ContainersLiveWhileTheirCallersHoldThem) {
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
    ASSERT_EQ(Locked(app, [&] { return app->PerformContainerCreate("C1"); }), 0u);
    EXPECT_EQ(Locked(app, [&] { return app->PerformContainerCreate("C1"); }), SAR_FILE_ALREADY_EXIST);
    ASSERT_EQ(Locked(app, [&] { return app->PerformContainerCreate("C2"); }), 0u);
    EXPECT_EQ(Containers(app), (std::vector<std::string>{"C1", "C2"}));

    uintptr_t first = 0, second = 0;
    ASSERT_EQ(OpenContainer(app, "C1", &first), 0u);
    ASSERT_EQ(OpenContainer(app, "C1", &second), 0u);
    EXPECT_EQ(first, second);
    {
        CObjectRef<CObjectContainerMass2> container = CObjectRef<CObjectContainerMass2>::FromHandle(first);
        ASSERT_TRUE(container);
        EXPECT_EQ(container->GetContainerId(), card.AppByName("APP1")->containers[0].id);
    }
    EXPECT_EQ(Locked(app, [&] { return app->PerformContainerDelete("C1"); }), SAR_CONTAINER_IN_USE);
    CBaseObject::CloseHandle(first);
    EXPECT_EQ(Locked(app, [&] { return app->PerformContainerDelete("C1"); }), SAR_CONTAINER_IN_USE);
    CBaseObject::CloseHandle(second);
    EXPECT_FALSE(CObjectRef<CObjectContainerBase>::FromHandle(first));
    EXPECT_EQ(Locked(app, [&] { return app->PerformContainerDelete("C1"); }), 0u);
    EXPECT_EQ(Locked(app, [&] { return app->PerformContainerDelete("C1"); }), SAR_CONTAINER_NOT_EXISTS);
    EXPECT_EQ(OpenContainer(app, "C1", &first), SAR_CONTAINER_NOT_EXISTS);
}

TEST_F(Mass2Application, TheCardsStateIsFoundAgainAfterReconnecting) {
    {
        CApplicationBase* app = Open("APP1");
        ASSERT_NE(app, nullptr);
        ASSERT_EQ(Verify(app, 1, kUserPin), 0u);
        ASSERT_EQ(Locked(app, [&] { return app->PerformContainerCreate("kept"); }), 0u);
        ASSERT_EQ(Locked(app, [&] { return app->PerformFileCreate("file", 4, 0xFF, 0xFF); }), 0u);
        ASSERT_EQ(Write(app, "file", 0, "abcd"), 0u);
    }
    Reconnect();
    CApplicationBase* app = Open("APP1");
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(Containers(app), (std::vector<std::string>{"kept"}));
    std::string got;
    EXPECT_EQ(Read(app, "file", 0, 4, got), 0u);
    EXPECT_EQ(got, "abcd");
    uintptr_t handle = 0;
    EXPECT_EQ(OpenContainer(app, "kept", &handle), 0u);
    CBaseObject::CloseHandle(handle);
}

}  // namespace
