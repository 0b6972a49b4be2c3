// Deletes cut short by the key being pulled out after every command block in turn, as programs
// meet them: a second process (this program again, in the role below) deletes and loses the key
// after n blocks (TOKEN_EMU_PULL_AFTER), for n = 1, 2, ... until the delete goes through; after
// each cut the key is plugged in again and this process reads it through SKF: what is listed
// reads whole (never a name whose content is gone), a delete that answered 0 left nothing listed,
// and one that left the old state is made again here. The key's stored state is put back before
// each cut. The card refusing each command in turn, and the PKCS#11 deletes, are cut in process
// (SkfInterruptions).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tokenh_lib/program/SharedKeySupport.h"

using namespace sharedkey;

namespace {

// The application made beside "Default" for the application delete.
constexpr char kGoneApp[] = "Gone";

struct DeleteCase {
    const char* name;
    const KeyCase* key;
    const char* change;
};
void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.name; }

const DeleteCase kCases[] = {
    {"Mass0_delete_file", &kMass0, "delete_file"},
    {"Mass1_delete_file", &kMass1, "delete_file"},
    {"Mass1_delete_application", &kMass1, "delete_application"},
};

const DeleteCase& RoleCase() {
    const char* name = std::getenv("DELETE_CASE");
    for (const DeleteCase& c : kCases)
        if (name && std::strcmp(c.name, name) == 0) return c;
    programtest::Fail("DELETE_CASE names no case");
}

// The key's owner authenticates where the family asks it for applications to be made or deleted.
ULONG OwnerAuthenticates(const KeyCase& key, DEVHANDLE dev) {
    return key.family == Family::Mass1 ? skfprogram::DevAuthMass1(dev) : SAR_OK;
}

// The delete of the case. 0 or the first failure; `reached` tells whether the delete itself was
// called (the steps before it went through).
ULONG Delete(const DeleteCase& c, bool* reached = nullptr) {
    if (reached) *reached = false;
    Opened opened(*c.key);
    if (opened.rc != SAR_OK) return opened.rc;
    if (std::strcmp(c.change, "delete_application") == 0) {
        if (ULONG rc = OwnerAuthenticates(*c.key, opened.dev)) return rc;
    }
    if (reached) *reached = true;
    if (std::strcmp(c.change, "delete_file") == 0) return SKF(SKF_DeleteFile)(opened.app, kFiles[1]);
    return SKF(SKF_DeleteApplication)(opened.dev, kGoneApp);
}

}  // namespace

TOKEN_PROGRAM_ROLE(delete_prepare) {
    const DeleteCase& c = RoleCase();
    std::string failed = Prepare(*c.key);
    if (failed.empty() && std::strcmp(c.change, "delete_application") == 0) {
        DEVHANDLE dev = nullptr;
        HAPPLICATION made = nullptr;
        ULONG rc = SKF(SKF_ConnectDev)(c.key->device, &dev);
        if (rc == SAR_OK) rc = OwnerAuthenticates(*c.key, dev);
        if (rc == SAR_OK)
            rc = SKF(SKF_CreateApplication)(dev, kGoneApp, skfprogram::kAdminPin, 10, skfprogram::kUserPin, 6, 0xFF,
                                            &made);
        if (made) SKF(SKF_CloseApplication)(made);
        if (dev) SKF(SKF_DisConnectDev)(dev);
        if (rc != SAR_OK) failed = "application " + std::to_string(rc);
    }
    if (!failed.empty()) std::printf("%s\n", failed.c_str());
    return failed.empty() ? 0 : 1;
}

// The delete: "early" when the key went before the delete was called, else its result in hex.
TOKEN_PROGRAM_ROLE(delete_cut) {
    bool reached = false;
    const ULONG rc = Delete(RoleCase(), &reached);
    if (reached)
        std::printf("%lx\n", static_cast<unsigned long>(rc));
    else
        std::printf("early\n");
    return rc == SAR_OK ? 0 : 1;
}

namespace {

enum class Held { Old, New };

class InterruptedDeletes : public ::testing::TestWithParam<DeleteCase> {
protected:
    void SetUp() override {
        const KeyCase& key = *GetParam().key;
        node = std::string(key.plug).substr(std::string(key.plug).find(':') + 1);
        programtest::Plug(key.plug);
        const programtest::ProcessResult r = programtest::RunRole("delete_prepare", {CaseEnv()});
        ASSERT_EQ(0, r.status) << r.output;
        const char* dir = std::getenv("TOKEN_EMU_DIR");
        ASSERT_NE(nullptr, dir);
        cardFile = std::string(dir) + "/" + node + ".card";
        std::ifstream in(cardFile, std::ios::binary);
        stored.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_FALSE(stored.empty());
    }
    void TearDown() override { programtest::Unplug(node); }

    programtest::EnvChange CaseEnv() const { return programtest::SetEnv("DELETE_CASE", GetParam().name); }
    // The delete made by a second process on the key as it was after SetUp, which it loses after
    // `blocks` command blocks; then the key is plugged in again (unless only the role's answer is
    // wanted: the next cut puts the key back first).
    programtest::ProcessResult Cut(long blocks, bool plugAgain = true) {
        PutBack();
        programtest::ProcessResult r = programtest::RunRole(
            "delete_cut", {CaseEnv(), programtest::SetEnv("TOKEN_EMU_PULL_AFTER", std::to_string(blocks))});
        if (plugAgain) {
            programtest::Unplug(node);
            programtest::Plug(GetParam().key->plug);
        }
        return r;
    }
    bool Early(long blocks) { return Cut(blocks, false).output.compare(0, 5, "early") == 0; }

    // The key as it was after SetUp, plugged in afresh.
    void PutBack() {
        programtest::Unplug(node);
        std::ofstream out(cardFile, std::ios::binary | std::ios::trunc);
        out.write(stored.data(), static_cast<std::streamsize>(stored.size()));
        out.close();
        programtest::Plug(GetParam().key->plug);
    }

    static bool Listed(const std::vector<std::string>& names, const char* name) {
        for (const std::string& n : names)
            if (n == name) return true;
        return false;
    }

    // What the key holds, read through SKF by this process: what is listed reads whole.
    Held Read() {
        const KeyCase& key = *GetParam().key;
        const std::string change = GetParam().change;
        Opened opened(key);
        EXPECT_EQ(SAR_OK, opened.rc);
        if (change == "delete_file") {
            if (!Listed(FileNames(opened.app), kFiles[1])) return Held::New;
            EXPECT_EQ(Text(FileContent(1)), ReadText(opened.app, kFiles[1], static_cast<ULONG>(FileContent(1).size())))
                << "a listed file reads whole";
            return Held::Old;
        }
        char list[256] = {};
        ULONG size = sizeof(list);
        EXPECT_EQ(SAR_OK, SKF(SKF_EnumApplication)(opened.dev, list, &size));
        if (!Listed(Names(list), kGoneApp)) return Held::New;
        HAPPLICATION gone = nullptr;
        ULONG tries = 0;
        EXPECT_EQ(SAR_OK, SKF(SKF_OpenApplication)(opened.dev, kGoneApp, &gone)) << "a listed application opens";
        if (gone) {
            EXPECT_EQ(SAR_OK, SKF(SKF_VerifyPIN)(gone, USER_TYPE, skfprogram::kUserPin, &tries)) << "and is whole";
            SKF(SKF_CloseApplication)(gone);
        }
        return Held::Old;
    }

    std::string node, cardFile, stored;
};

TEST_P(InterruptedDeletes, APullAfterEveryBlockLeavesAWholeStateAndTheDeleteIsMadeAgain) {
    // The fewest blocks after which the delete is called: found by doubling, then halving; the
    // cuts start there (a cut before it leaves the key untouched).
    long low = 0, high = 1;
    while (Early(high)) {
        low = high;
        high *= 2;
        ASSERT_LT(high, 100000);
    }
    while (high - low > 1) {
        const long middle = (low + high) / 2;
        (Early(middle) ? low : high) = middle;
    }
    int cuts = 0;
    for (long blocks = high;; ++blocks) {
        SCOPED_TRACE("pulled after " + std::to_string(blocks) + " blocks");
        const programtest::ProcessResult r = Cut(blocks);
        const Held held = Read();
        if (r.status == 0) {
            EXPECT_EQ(Held::New, held) << "a delete that reports success is whole";
            break;
        }
        ++cuts;
        if (held == Held::Old) {
            EXPECT_EQ(SAR_OK, Delete(GetParam())) << "made again";
            EXPECT_EQ(Held::New, Read()) << "after it was made again";
        }
        if (HasFailure() || blocks > 400) break;
    }
    EXPECT_GT(cuts, 1);
}

INSTANTIATE_TEST_SUITE_P(Deletes, InterruptedDeletes, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DeleteCase>& i) { return std::string(i.param.name); });

}  // namespace
