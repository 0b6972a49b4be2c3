// Files that a program without the PIN plants in "Default" of a Mass2 key at the names where the
// library stages its writes of several commands, as programs meet them: each step is a process of
// its own. The planter lists the files (SKF_EnumFiles needs no PIN) and makes files at the stage
// names of a file that exists and of one that does not exist yet, with raw commands through
// SKF_Transmit: rights nobody holds and no room, the administrator's, anyone's, a stage's own, and
// one holding a head that names the file over bytes of its own. The user's 4 KiB writes (of the
// existing file, of the file made after the plants, and of a file deleted and made again) go
// through in every process that tries them, and read back in the next one; what the user may
// delete at those names is gone, the rest stands as the planter left it, and nothing is listed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tokenh_lib/program/RawMass2.h"
#include "tokenh_lib/program/SharedKeySupport.h"

using namespace sharedkey;
using rawkey::RawMass2;
using rawkey::StageName;

namespace {

constexpr unsigned kSize = 4096;
// The file the owner wrote before the plants, and the one the user makes after them.
constexpr char kDoc[] = "doc";
constexpr char kLater[] = "later";
constexpr unsigned kHead = 39;

// What the planter makes at the stage names of a file, the first ones in turn.
struct Plant {
    BYTE read, write;
    unsigned size;
    bool forgedHead;  // a head naming the file over planted bytes (where anyone may write)
    bool userTakes;   // the user may delete it: gone after the user's writes
};
const Plant kPlants[] = {
    {0x00, 0x00, 0, false, false},              // rights nobody holds, no room
    {0xFF, 0x00, kHead + kSize, false, false},  // anyone reads, nobody writes
    {0x01, 0x01, 100, false, false},            // the administrator's
    {0x10, 0x10, kHead + kSize, false, true},   // a stage's rights, zeros
    {0xFF, 0xFF, kHead + kSize, true, true},    // anyone's, a forged head
    {0x00, 0x00, 0, false, false},
};

// The plants of a file, one at each of its first stage names; 0, or what went wrong.
std::string PlantFor(RawMass2& raw, const std::string& file) {
    for (unsigned number = 0; number < sizeof(kPlants) / sizeof(kPlants[0]); ++number) {
        const Plant& p = kPlants[number];
        const std::string name = StageName(file, number);
        if (ULONG rc = raw.Create(name, p.size, p.read, p.write)) return name + " create " + std::to_string(rc);
        if (!p.forgedHead) continue;
        Bytes head{'P', 'W', static_cast<BYTE>(file.size())};
        head.insert(head.end(), file.begin(), file.end());
        head.resize(35, 0);
        head.insert(head.end(), {0x00, 0x00, static_cast<BYTE>(kSize >> 8), static_cast<BYTE>(kSize)});
        const Bytes planted(0x800, 'P');
        for (unsigned at = 0; at < kSize; at += 0x800) {
            if (ULONG rc = raw.Write(name, kHead + at, planted)) return name + " fill " + std::to_string(rc);
        }
        if (ULONG rc = raw.Write(name, 0, head)) return name + " head " + std::to_string(rc);
    }
    return "";
}

// The names the planter made that nobody but another party may delete.
std::vector<std::string> HeldPlants() {
    std::vector<std::string> held;
    for (const char* file : {kDoc, kLater})
        for (unsigned number = 0; number < sizeof(kPlants) / sizeof(kPlants[0]); ++number)
            if (!kPlants[number].userTakes) held.push_back(StageName(file, number));
    std::sort(held.begin(), held.end());
    return held;
}

Bytes Content(char c) { return Bytes(kSize, static_cast<BYTE>(c)); }

ULONG WriteWhole(HAPPLICATION app, const char* file, char c) {
    Bytes data = Content(c);
    return SKF(SKF_WriteFile)(app, file, 0, data.data(), kSize);
}

class PlantedStages : public ::testing::Test {
protected:
    void SetUp() override {
        programtest::Plug(kMass2.plug);
        const programtest::ProcessResult prepared = programtest::RunRole("stage_prepare");
        ASSERT_EQ(0, prepared.status) << prepared.output;
    }

    void Run(const char* role, const std::string& round) {
        const programtest::ProcessResult r = programtest::RunRole(role, {programtest::SetEnv("ROUND", round)});
        EXPECT_EQ(0, r.status) << role << " " << round << ": " << r.output;
    }
};

}  // namespace

// The owner's key with "doc" (the user's alone) written whole.
TOKEN_PROGRAM_ROLE(stage_prepare) {
    std::string failed = Prepare(kMass2);
    if (failed.empty()) {
        Opened opened(kMass2);
        ULONG rc = opened.rc;
        if (rc == SAR_OK) rc = SKF(SKF_CreateFile)(opened.app, kDoc, kSize, 0x10, 0x10);
        if (rc == SAR_OK) rc = WriteWhole(opened.app, kDoc, 'o');
        if (rc != SAR_OK) failed = "doc " + std::to_string(rc);
    }
    if (!failed.empty()) std::printf("%s\n", failed.c_str());
    return failed.empty() ? 0 : 1;
}

// Without the PIN: the files listed, then the plants at the stage names of "doc" and of "later",
// at each name that is free (round 1: all of them; later rounds: those the user took).
TOKEN_PROGRAM_ROLE(stage_planter) {
    {
        Opened opened(kMass2, false);
        if (opened.rc != SAR_OK) return 1;
        const std::vector<std::string> files = FileNames(opened.app);
        if (std::find(files.begin(), files.end(), kDoc) == files.end()) {
            std::printf("doc not listed\n");
            return 2;
        }
    }
    RawMass2 raw;
    if (raw.rc != SAR_OK) return 3;
    // The planter holds no right to the file.
    if (raw.Write(kDoc, 0, Bytes(16, 'x')) == SAR_OK) {
        std::printf("the planter writes doc\n");
        return 4;
    }
    // Round 1 plants at every name; later rounds at those that are free again.
    const std::vector<std::string> names = raw.Names();
    const bool first = std::string(std::getenv("ROUND")) == "1";
    std::string failed;
    for (const char* file : {kDoc, kLater}) {
        if (first) {
            failed += PlantFor(raw, file);
            continue;
        }
        for (unsigned number = 0; number < sizeof(kPlants) / sizeof(kPlants[0]); ++number) {
            const std::string name = StageName(file, number);
            if (std::binary_search(names.begin(), names.end(), name)) continue;
            const Plant& p = kPlants[number];
            if (ULONG rc = raw.Create(name, p.size, p.read, p.write))
                failed += name + " create " + std::to_string(rc) + "\n";
        }
    }
    if (!failed.empty()) std::printf("%s\n", failed.c_str());
    return failed.empty() ? 0 : 5;
}

// The user's writes of round ROUND, each 4 KiB of the round's letter: "doc" written; "later"
// made (round 1) and written; "doc" deleted, made again and written (round 2 on).
TOKEN_PROGRAM_ROLE(stage_user) {
    const std::string round = std::getenv("ROUND");
    const char letter = static_cast<char>('a' + std::atoi(round.c_str()));
    Opened opened(kMass2);
    if (opened.rc != SAR_OK) return 1;
    struct Step {
        const char* what;
        ULONG rc;
    };
    std::vector<Step> steps;
    steps.push_back({"write doc", WriteWhole(opened.app, kDoc, letter)});
    if (round == "1") steps.push_back({"create later", SKF(SKF_CreateFile)(opened.app, kLater, kSize, 0x10, 0x10)});
    steps.push_back({"write later", WriteWhole(opened.app, kLater, letter)});
    if (round != "1") {
        steps.push_back({"delete doc", SKF(SKF_DeleteFile)(opened.app, kDoc)});
        steps.push_back({"create doc", SKF(SKF_CreateFile)(opened.app, kDoc, kSize, 0x10, 0x10)});
        steps.push_back({"write doc again", WriteWhole(opened.app, kDoc, letter)});
    }
    int failed = 0;
    for (const Step& s : steps) {
        if (s.rc == SAR_OK) continue;
        std::printf("%s: %lx\n", s.what, static_cast<unsigned long>(s.rc));
        ++failed;
    }
    return failed;
}

// What round ROUND wrote, as the next process reads it; the names on the key.
TOKEN_PROGRAM_ROLE(stage_check) {
    const std::string round = std::getenv("ROUND");
    const char letter = static_cast<char>('a' + std::atoi(round.c_str()));
    int failed = 0;
    {
        Opened opened(kMass2);
        if (opened.rc != SAR_OK) return 1;
        for (const char* file : {kDoc, kLater}) {
            if (ReadText(opened.app, file, kSize) == Text(Content(letter))) continue;
            std::printf("%s reads otherwise\n", file);
            ++failed;
        }
        std::vector<std::string> files = FileNames(opened.app);
        std::sort(files.begin(), files.end());
        const std::vector<std::string> listed{kDoc, "f1", "f2", kLater};
        if (files != listed) {
            std::printf("listed otherwise\n");
            ++failed;
        }
    }
    // On the key: the files, and those plants the user may not delete, as the planter left them.
    RawMass2 raw;
    std::vector<std::string> stages;
    for (const std::string& name : raw.Names())
        if (name.compare(0, 2, "~w") == 0) stages.push_back(name);
    if (stages != HeldPlants()) {
        std::printf("stage names:");
        for (const std::string& s : stages) std::printf(" %s", s.c_str());
        std::printf("\n");
        ++failed;
    }
    return failed;
}

// The user's writes pass the plants over in every round; a new round's plants take the names the
// user's writes freed.
TEST_F(PlantedStages, WritesOfSeveralCommandsPassOverFilesPlantedAtTheirStageNames) {
    for (const std::string round : {"1", "2", "3"}) {
        SCOPED_TRACE("round " + round);
        Run("stage_planter", round);
        Run("stage_user", round);
        Run("stage_check", round);
    }
}
