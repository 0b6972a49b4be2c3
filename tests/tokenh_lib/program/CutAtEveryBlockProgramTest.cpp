// Changes cut short by the key being pulled out after every command block in turn, as programs
// meet them: a second process (this program again, in the role below) makes the change and loses
// the key after n blocks (TOKEN_EMU_PULL_AFTER), for n = 1, 2, ... until the change goes through;
// after each cut the key is plugged in again and this process reads it through SKF: what is
// listed reads whole (never a name whose content is gone, a file half written, or half a key
// pair), a change that answered 0 is whole, and one that left the old state is made again here.
// A change the key has no room to make whole (a write on a full key) is refused before it writes,
// and every cut of it leaves the old state. The key's stored state is put back before each cut.
// The card refusing each command in turn, and the PKCS#11 deletes, are cut in process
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

#include "tokenh_lib/program/RawCommands.h"
#include "tokenh_lib/program/RawMass2.h"
#include "tokenh_lib/program/SharedKeySupport.h"

using namespace sharedkey;

namespace {

// The application made beside "Default" for the application delete.
constexpr char kGoneApp[] = "Gone";
// The file the writes change, readable and writable by the user only, holding 'o' before the
// write and 'n' after it: of several commands on every family (4 KiB: a Mass2 key takes several
// pieces of its largest command; a Mass1 key several commands for 512 bytes already).
constexpr char kBig[] = "big";
// The container the container delete takes: a signing SM2 pair alone.
constexpr char kPair[] = "P";

struct CutCase {
    const char* name;
    const KeyCase* key;
    const char* change;
    ULONG size;     // of the file written
    bool fullKey;   // the application's directory filled to its last byte before the change
    ULONG answers;  // what the change answers uncut
    // A file nobody may write or delete put at the file's first stage name (Mass2) without the
    // PIN: the write stages at the next one.
    bool planted = false;
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

Bytes OldContent(const CutCase& c) { return Bytes(c.size, 'o'); }
Bytes NewContent(const CutCase& c) { return Bytes(c.size, 'n'); }

const CutCase kCases[] = {
    {"Mass0_delete_file", &kMass0, "delete_file", 0, false, SAR_OK},
    {"Mass1_delete_file", &kMass1, "delete_file", 0, false, SAR_OK},
    {"Mass1_delete_application", &kMass1, "delete_application", 0, false, SAR_OK},
    {"Mass1_delete_container", &kMass1, "delete_container", 0, false, SAR_OK},
    {"Mass1_write_file", &kMass1, "write_file", 512, false, SAR_OK},
    {"Mass1_write_file_on_a_full_key", &kMass1, "write_file", 512, true, SAR_NO_ROOM},
    {"Mass2_write_file", &kMass2, "write_file", 4096, false, SAR_OK},
    {"Mass2_write_file_past_a_planted_stage", &kMass2, "write_file", 4096, false, SAR_OK, true},
};

const CutCase& RoleCase() {
    const char* name = std::getenv("CUT_CASE");
    for (const CutCase& c : kCases)
        if (name && std::strcmp(c.name, name) == 0) return c;
    programtest::Fail("CUT_CASE names no case");
}

// The key's owner authenticates where the family asks it for applications to be made or deleted.
ULONG OwnerAuthenticates(const KeyCase& key, DEVHANDLE dev) {
    return key.family == Family::Mass1 ? skfprogram::DevAuthMass1(dev) : SAR_OK;
}

// The change of the case. 0 or the first failure; `reached` tells whether the change itself was
// called (the steps before it went through), `whole` whether the key still answered after it.
ULONG Change(const CutCase& c, bool* reached = nullptr, bool* whole = nullptr) {
    if (reached) *reached = false;
    Opened opened(*c.key);
    if (opened.rc != SAR_OK) return opened.rc;
    if (std::strcmp(c.change, "delete_application") == 0) {
        if (ULONG rc = OwnerAuthenticates(*c.key, opened.dev)) return rc;
    }
    if (reached) *reached = true;
    ULONG rc = SAR_OK;
    if (std::strcmp(c.change, "delete_file") == 0)
        rc = SKF(SKF_DeleteFile)(opened.app, kFiles[1]);
    else if (std::strcmp(c.change, "delete_container") == 0)
        rc = SKF(SKF_DeleteContainer)(opened.app, kPair);
    else if (std::strcmp(c.change, "write_file") == 0)
        rc = SKF(SKF_WriteFile)(opened.app, kBig, 0, NewContent(c).data(), c.size);
    else
        rc = SKF(SKF_DeleteApplication)(opened.dev, kGoneApp);
    BYTE random[8];
    if (whole) *whole = SKF(SKF_GenRandom)(opened.dev, random, sizeof(random)) == SAR_OK;
    return rc;
}

// Every byte of the application directory of "Default" taken by a file of its own (made with raw
// commands, as anyone may): the next file made there finds no room.
ULONG FillDirectory(const KeyCase& key) {
    rawkey::Raw raw(false, key);
    if (raw.rc != SAR_OK) return raw.rc;
    constexpr uint16_t kFiller = 0x7E01;
    unsigned low = 0, high = 0x8000;  // a file of `low` bytes fits (0: none), one of `high` does not
    while (high - low > 1) {
        const unsigned middle = (low + high) / 2;
        if (raw.Create(kFiller, middle, 0xF0, 0xF0) == SAR_OK) {
            low = middle;
            if (ULONG rc = raw.Delete(kFiller)) return rc;
        } else {
            high = middle;
        }
    }
    return low == 0 ? SAR_OK : raw.Create(kFiller, low, 0xF0, 0xF0);
}

}  // namespace

TOKEN_PROGRAM_ROLE(cut_prepare) {
    const CutCase& c = RoleCase();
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
    if (failed.empty() && std::strcmp(c.change, "delete_container") == 0) {
        Opened opened(*c.key);
        HCONTAINER con = nullptr;
        ECCPUBLICKEYBLOB pub{};
        ULONG rc = opened.rc;
        if (rc == SAR_OK) rc = SKF(SKF_CreateContainer)(opened.app, kPair, &con);
        if (rc == SAR_OK) rc = SKF(SKF_GenECCKeyPair)(con, SGD_SM2_1, &pub);
        if (con) SKF(SKF_CloseContainer)(con);
        if (rc != SAR_OK) failed = "container " + std::to_string(rc);
    }
    if (failed.empty() && std::strcmp(c.change, "write_file") == 0) {
        Opened opened(*c.key);
        ULONG rc = opened.rc;
        if (rc == SAR_OK) rc = SKF(SKF_CreateFile)(opened.app, kBig, c.size, SECURE_USER_ACCOUNT, SECURE_USER_ACCOUNT);
        if (rc == SAR_OK) rc = SKF(SKF_WriteFile)(opened.app, kBig, 0, OldContent(c).data(), c.size);
        if (rc == SAR_OK && c.fullKey) rc = FillDirectory(*c.key);
        if (rc == SAR_OK && c.planted) {
            rawkey::RawMass2 raw;
            rc = raw.rc != SAR_OK ? raw.rc : raw.Create(rawkey::StageName(kBig, 0), 0, 0x00, 0x00);
        }
        if (rc != SAR_OK) failed = "file " + std::to_string(rc);
    }
    if (!failed.empty()) std::printf("%s\n", failed.c_str());
    return failed.empty() ? 0 : 1;
}

// The change: "early" when the key went before the change was called, else its result in hex and
// "cut" or "uncut" (the key still answered after the change).
TOKEN_PROGRAM_ROLE(cut_change) {
    bool reached = false, whole = false;
    const ULONG rc = Change(RoleCase(), &reached, &whole);
    if (reached)
        std::printf("%lx %s\n", static_cast<unsigned long>(rc), whole ? "uncut" : "cut");
    else
        std::printf("early\n");
    return rc == SAR_OK ? 0 : 1;
}

namespace {

enum class Held { Old, New };

class CutAtEveryBlock : public ::testing::TestWithParam<CutCase> {
protected:
    void SetUp() override {
        const KeyCase& key = *GetParam().key;
        node = std::string(key.plug).substr(std::string(key.plug).find(':') + 1);
        programtest::Plug(key.plug);
        const programtest::ProcessResult r = programtest::RunRole("cut_prepare", {CaseEnv()});
        ASSERT_EQ(0, r.status) << r.output;
        const char* dir = std::getenv("TOKEN_EMU_DIR");
        ASSERT_NE(nullptr, dir);
        cardFile = std::string(dir) + "/" + node + ".card";
        std::ifstream in(cardFile, std::ios::binary);
        stored.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_FALSE(stored.empty());
    }
    void TearDown() override { programtest::Unplug(node); }

    programtest::EnvChange CaseEnv() const { return programtest::SetEnv("CUT_CASE", GetParam().name); }
    // The change made by a second process on the key as it was after SetUp, which it loses after
    // `blocks` command blocks; then the key is plugged in again (unless only the role's answer is
    // wanted: the next cut puts the key back first).
    programtest::ProcessResult Cut(long blocks, bool plugAgain = true) {
        PutBack();
        programtest::ProcessResult r = programtest::RunRole(
            "cut_change", {CaseEnv(), programtest::SetEnv("TOKEN_EMU_PULL_AFTER", std::to_string(blocks))});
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

    static int Listed(const std::vector<std::string>& names, const char* name) {
        int n = 0;
        for (const std::string& listed : names) n += listed == name ? 1 : 0;
        return n;
    }

    // kPair as the key holds it: gone, or listed with its signing pair whole (its public key
    // verifying what its private key signs) or gone with both halves, the container's type
    // telling which. The other container stays.
    Held Container(const Opened& opened) {
        const std::vector<std::string> names = ContainerNames(opened.app);
        EXPECT_EQ(1, Listed(names, kContainer));
        if (!Listed(names, kPair)) return Held::New;
        HCONTAINER con = nullptr;
        EXPECT_EQ(SAR_OK, SKF(SKF_OpenContainer)(opened.app, kPair, &con)) << "a listed container opens";
        if (!con) return Held::Old;
        ECCPUBLICKEYBLOB pub{};
        ULONG n = sizeof(pub);
        const bool hasPublic = SKF(SKF_ExportPublicKey)(con, TRUE, reinterpret_cast<BYTE*>(&pub), &n) == SAR_OK;
        BYTE digest[32];
        std::memset(digest, 0x2E, sizeof(digest));
        ECCSIGNATUREBLOB sig{};
        const bool signs = SKF(SKF_ECCSignData)(con, digest, 32, &sig) == SAR_OK;
        EXPECT_EQ(hasPublic, signs) << "half a pair";
        if (hasPublic && signs) EXPECT_EQ(SAR_OK, SKF(SKF_ECCVerify)(opened.dev, &pub, digest, 32, &sig));
        ULONG type = 9;
        EXPECT_EQ(SAR_OK, SKF(SKF_GetContainerType)(con, &type));
        EXPECT_EQ(hasPublic ? 2u : 0u, type) << "the container's type tells the pair it holds";
        SKF(SKF_CloseContainer)(con);
        return Held::Old;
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
        if (change == "delete_container") return Container(opened);
        if (change == "write_file") {
            const std::vector<std::string> names = FileNames(opened.app);
            EXPECT_EQ(3u, names.size()) << "the files and nothing else listed";
            EXPECT_EQ(1, Listed(names, kBig)) << "listed once";
            const std::string now = ReadText(opened.app, kBig, GetParam().size);
            if (now == Text(OldContent(GetParam()))) return Held::Old;
            EXPECT_EQ(Text(NewContent(GetParam())), now) << "the old content or the new, whole";
            return Held::New;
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

TEST_P(CutAtEveryBlock, APullAfterEveryBlockLeavesAWholeStateAndTheChangeIsMadeAgain) {
    // The fewest blocks after which the change is called: found by doubling, then halving; the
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
    const Held made = GetParam().answers == SAR_OK ? Held::New : Held::Old;
    int cuts = 0;
    for (long blocks = high;; ++blocks) {
        SCOPED_TRACE("pulled after " + std::to_string(blocks) + " blocks");
        const programtest::ProcessResult r = Cut(blocks);
        const Held held = Read();
        const ULONG rc = std::strtoul(r.output.c_str(), nullptr, 16);
        if (rc == SAR_OK) EXPECT_EQ(Held::New, held) << "a change that reports success is whole";
        if (made == Held::Old) EXPECT_EQ(Held::Old, held) << "a change refused whole changed nothing";
        if (r.output.find("uncut") != std::string::npos) {
            EXPECT_EQ(GetParam().answers, rc) << "without a cut";
            break;
        }
        ++cuts;
        if (held != made) {
            EXPECT_EQ(GetParam().answers, Change(GetParam())) << "made again";
            EXPECT_EQ(made, Read()) << "after it was made again";
        }
        if (HasFailure() || blocks > 600) break;
    }
    EXPECT_GT(cuts, 1);
}

INSTANTIATE_TEST_SUITE_P(Changes, CutAtEveryBlock, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CutCase>& i) { return std::string(i.param.name); });

}  // namespace
