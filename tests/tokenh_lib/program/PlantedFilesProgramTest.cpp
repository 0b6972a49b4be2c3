// Files that a program without the PIN plants in "Default" of a Mass0 key where the library's next
// objects and files would go, readable by anyone and neither writable nor deletable by anyone, as
// programs meet them: each step is a process of its own. The user's saves (a new container, key
// pairs generated into a new and into an existing container, a new file, a file rewritten whole)
// pass the planted files over, every time they are tried; what they saved reads, signs and
// verifies in the next process, and nothing of it lands in a planted file.
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tokenh_lib/program/RawCommands.h"
#include "tokenh_lib/program/SharedKeySupport.h"

using namespace sharedkey;

namespace {

// Where the library puts the EFs of its objects, and of the user files of the file index.
constexpr uint16_t kFirstObjectFile = 0x5000, kFirstUserFile = 0x5E01;
// Planted: object files 0x5000 to 0x501F, user files 0x5E01 to 0x5E08 (those the owner's objects
// and files hold already are refused to the planter).
constexpr unsigned kObjectPlants = 32, kUserFilePlants = 8;

const Bytes kBigContent(300, 'W');

std::vector<uint16_t> PlantIds() {
    std::vector<uint16_t> ids;
    for (unsigned i = 0; i < kObjectPlants; ++i) ids.push_back(static_cast<uint16_t>(kFirstObjectFile + i));
    for (unsigned i = 0; i < kUserFilePlants; ++i) ids.push_back(static_cast<uint16_t>(kFirstUserFile + i));
    return ids;
}

// Raw commands to the key, from "Default", without the PIN, and the files a planter makes.
struct RawDefault : rawkey::RawMass0 {
    // A one-byte transparent EF that anyone reads and nobody writes or deletes, activated.
    ULONG Plant(uint16_t id) {
        ULONG r = Send({0x80, 0xE0, 0x02, 0x00, 0x07, static_cast<BYTE>(id >> 8), static_cast<BYTE>(id), 0x00, 0x0F,
                        0x3F, 0x00, 0x01});
        if (r != SAR_OK) return r;
        return Send({0x80, 0xE0, 0x02, 0x01, 0x02, static_cast<BYTE>(id >> 8), static_cast<BYTE>(id)});
    }
    // The whole of a planted EF (one byte), or empty when it is gone.
    Bytes Content(uint16_t id) { return Read(id, 1); }
};

// A new pair generated into `container` (made first when `create`): 0 or the first failure.
ULONG GenerateInto(HAPPLICATION app, const std::string& container, bool create) {
    HCONTAINER con = nullptr;
    ULONG rc = create ? SKF(SKF_CreateContainer)(app, container.c_str(), &con)
                      : SKF(SKF_OpenContainer)(app, container.c_str(), &con);
    ECCPUBLICKEYBLOB pub{};
    if (rc == SAR_OK) rc = SKF(SKF_GenECCKeyPair)(con, SGD_SM2_1, &pub);
    if (con) SKF(SKF_CloseContainer)(con);
    return rc;
}

// The container's signing key signs, as OpenSSL verifies with the public key it exports.
bool SignsWith(HAPPLICATION app, const std::string& container) {
    HCONTAINER con = nullptr;
    if (SKF(SKF_OpenContainer)(app, container.c_str(), &con) != SAR_OK) return false;
    ECCPUBLICKEYBLOB pub{};
    ULONG n = sizeof(pub);
    const Bytes e(32, 0x3C);
    ECCSIGNATUREBLOB sig{};
    ULONG rc = SKF(SKF_ExportPublicKey)(con, TRUE, reinterpret_cast<BYTE*>(&pub), &n);
    if (rc == SAR_OK) rc = SKF(SKF_ECCSignData)(con, const_cast<BYTE*>(e.data()), 32, &sig);
    SKF(SKF_CloseContainer)(con);
    return rc == SAR_OK && skfprogram::OsslSm2VerifyDigest(pub, e, sig);
}

class PlantedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        programtest::Plug(kMass0.plug);
        const programtest::ProcessResult prepared = programtest::RunRole("planted_prepare");
        ASSERT_EQ(0, prepared.status) << prepared.output;
        const programtest::ProcessResult planted = programtest::RunRole("planter");
        ASSERT_EQ(0, planted.status) << planted.output;
        for (const char* p = planted.output.c_str(); *p;) {
            char* end = nullptr;
            const unsigned long id = std::strtoul(p, &end, 16);
            if (end == p) break;
            plants.push_back(static_cast<uint16_t>(id));
            p = *end ? end + 1 : end;
        }
    }

    // The user's saves in a process of its own, under the names ending in `round`.
    void SaveAndCheck(const std::string& round) {
        const programtest::ProcessResult saved =
            programtest::RunRole("planted_user", {programtest::SetEnv("ROUND", round)});
        EXPECT_EQ(0, saved.status) << saved.output;
        const programtest::ProcessResult checked =
            programtest::RunRole("planted_check", {programtest::SetEnv("ROUND", round)});
        EXPECT_EQ(0, checked.status) << checked.output;
    }

    std::vector<uint16_t> plants;
};

}  // namespace

TOKEN_PROGRAM_ROLE(planted_prepare) {
    const std::string failed = Prepare(kMass0);
    if (!failed.empty()) std::printf("%s\n", failed.c_str());
    return failed.empty() ? 0 : 1;
}

// Plants at every identifier that is free; prints the identifiers it planted at.
TOKEN_PROGRAM_ROLE(planter) {
    RawDefault raw;
    if (raw.rc != SAR_OK) return 1;
    unsigned objects = 0, files = 0;
    for (uint16_t id : PlantIds()) {
        if (raw.Plant(id) != SAR_OK) continue;
        std::printf("%04x\n", id);
        (id >= kFirstUserFile ? files : objects) += 1;
    }
    // The owner's objects and files hold a few of the identifiers.
    return objects >= kObjectPlants - 8 && files >= kUserFilePlants - 2 ? 0 : 2;
}

// The user's saves of round ROUND: container "NewROUND" with a pair, a new pair into the owner's
// container, file "userROUND" (user only) written whole, and the owner's file f1 rewritten whole.
TOKEN_PROGRAM_ROLE(planted_user) {
    const std::string round = std::getenv("ROUND");
    Opened opened(kMass0);
    if (opened.rc != SAR_OK) return 1;
    struct Step {
        const char* what;
        ULONG rc;
    };
    const std::string file = "user" + round;
    std::vector<Step> steps;
    steps.push_back({"new container", GenerateInto(opened.app, "New" + round, true)});
    steps.push_back({"pair into an existing container", GenerateInto(opened.app, kContainer, false)});
    steps.push_back({"create file", SKF(SKF_CreateFile)(opened.app, file.c_str(), 300, 0x10, 0x10)});
    steps.push_back(
        {"write file", SKF(SKF_WriteFile)(opened.app, file.c_str(), 0, const_cast<BYTE*>(kBigContent.data()),
                                          static_cast<ULONG>(kBigContent.size()))});
    steps.push_back(
        {"rewrite a file", SKF(SKF_WriteFile)(opened.app, kFiles[0], 0, const_cast<BYTE*>(kBigContent.data()), 256)});
    int failed = 0;
    for (const Step& s : steps) {
        if (s.rc == SAR_OK) continue;
        std::printf("%s: %lx\n", s.what, static_cast<unsigned long>(s.rc));
        ++failed;
    }
    return failed;
}

// What round ROUND saved, as the next process finds it.
TOKEN_PROGRAM_ROLE(planted_check) {
    const std::string round = std::getenv("ROUND");
    Opened opened(kMass0);
    if (opened.rc != SAR_OK) return 1;
    int failed = 0;
    for (const std::string& c : {"New" + round, std::string(kContainer)}) {
        if (SignsWith(opened.app, c)) continue;
        std::printf("%s does not sign\n", c.c_str());
        ++failed;
    }
    const std::string file = "user" + round;
    if (ReadText(opened.app, file.c_str(), 300) != Text(kBigContent)) {
        std::printf("%s reads otherwise\n", file.c_str());
        ++failed;
    }
    if (ReadText(opened.app, kFiles[0], 256) != std::string(256, 'W')) {
        std::printf("%s reads otherwise\n", kFiles[0]);
        ++failed;
    }
    return failed;
}

// The user's saves pass the planted files over, in every process that tries them; the planted
// files stay as the planter left them, holding nothing of the user's.
TEST_F(PlantedFiles, SavesPassOverFilesPlantedWhereTheyWouldGo) {
    SaveAndCheck("1");
    SaveAndCheck("2");
    RawDefault raw;
    ASSERT_EQ(SAR_OK, raw.rc);
    ASSERT_GE(plants.size(), kObjectPlants - 8 + kUserFilePlants - 2);
    for (uint16_t id : plants) EXPECT_EQ(Bytes{0x00}, raw.Content(id)) << std::hex << id;
}
