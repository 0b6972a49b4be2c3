// Changes to a Mass0 key cut short by the key being pulled out, as programs meet it: a second
// process (this program again, in the role below) makes the change and loses the key after n
// command blocks (TOKEN_EMU_PULL_AFTER); the key is plugged in again and this process reads it
// through SKF and PKCS#11: it holds the old data or the new, and the change made again here
// succeeds. The key's stored state is put back before each cut. Every command of each change is
// cut in the in-process tests (SkfInterruptions); here a few cuts, each twice as late as the one
// before, until the change goes through (the last ones fall inside the change itself).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tokenh_lib/program/SharedKeySupport.h"

using namespace sharedkey;

namespace {

constexpr char kNode[] = "sg4_zqw_shuikong";
constexpr char kNewFile[] = "f3";
constexpr char kNewContainer[] = "New";
// The first cut, in command blocks.
constexpr int kFirstCut = 30;

Bytes NewCertificate() { return Certificate("the new signing certificate"); }

// The change named CHANGE, on kMass0 with the user logged in. 0 or the first failure.
ULONG MakeChange(const std::string& change) {
    if (change == "p11_certificate") {
        // A certificate whose label names a container the key does not hold yet.
        P11Session p11;
        if (p11.rv != CKR_OK) return p11.rv;
        const Bytes der = NewCertificate();
        CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
        CK_BBOOL yes = CK_TRUE;
        const std::string label = std::string(kNewContainer) + "&Cert2";
        CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof(cls)},
                               {CKA_TOKEN, &yes, sizeof(yes)},
                               {CKA_LABEL, const_cast<char*>(label.data()), static_cast<CK_ULONG>(label.size())},
                               {CKA_VALUE, const_cast<unsigned char*>(der.data()), static_cast<CK_ULONG>(der.size())}};
        CK_OBJECT_HANDLE object = 0;
        return p11.f->C_CreateObject(p11.h, tmpl, 4, &object);
    }
    Opened opened(kMass0);
    if (opened.rc != SAR_OK) return opened.rc;
    if (change == "delete_container") return SKF(SKF_DeleteContainer)(opened.app, kContainer);
    if (change == "write_file") {
        const Bytes content(256, 'n');
        return SKF(SKF_WriteFile)(opened.app, kFiles[0], 0, const_cast<BYTE*>(content.data()), 256);
    }
    if (change == "delete_file") return SKF(SKF_DeleteFile)(opened.app, kFiles[1]);
    if (change == "create_file") return SKF(SKF_CreateFile)(opened.app, kNewFile, 300, 0xFF, 0xFF);
    HCONTAINER con = nullptr;
    ULONG rc = SKF(SKF_OpenContainer)(opened.app, kContainer, &con);
    if (rc == SAR_OK && change == "gen_pair") {
        ECCPUBLICKEYBLOB pub{};
        rc = SKF(SKF_GenECCKeyPair)(con, SGD_SM2_1, &pub);
    } else if (rc == SAR_OK && change == "import_certificate") {
        const Bytes der = NewCertificate();
        rc = SKF(SKF_ImportCertificate)(con, TRUE, const_cast<BYTE*>(der.data()), static_cast<ULONG>(der.size()));
    }
    if (con) SKF(SKF_CloseContainer)(con);
    return rc;
}

}  // namespace

TOKEN_PROGRAM_ROLE(cut_prepare) {
    const std::string failed = Prepare(kMass0);
    if (!failed.empty()) std::printf("%s\n", failed.c_str());
    return failed.empty() ? 0 : 1;
}

TOKEN_PROGRAM_ROLE(cut_change) {
    const char* change = std::getenv("CHANGE");
    const ULONG rc = MakeChange(change ? change : "");
    std::printf("%lx\n", static_cast<unsigned long>(rc));
    return rc == SAR_OK ? 0 : 1;
}

namespace {

enum class Held { Old, New };

class InterruptedChanges : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        programtest::Plug(kMass0.plug);
        const programtest::ProcessResult r = programtest::RunRole("cut_prepare");
        ASSERT_EQ(0, r.status) << r.output;
        const char* dir = std::getenv("TOKEN_EMU_DIR");
        ASSERT_NE(nullptr, dir);
        cardFile = std::string(dir) + "/" + kNode + ".card";
        std::ifstream in(cardFile, std::ios::binary);
        stored.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_FALSE(stored.empty());
        signKey = SigningKey();
    }
    void TearDown() override { programtest::Unplug(kNode); }

    // The key as it was after SetUp, plugged in afresh.
    void PutBack() {
        programtest::Unplug(kNode);
        std::ofstream out(cardFile, std::ios::binary | std::ios::trunc);
        out.write(stored.data(), static_cast<std::streamsize>(stored.size()));
        out.close();
        programtest::Plug(kMass0.plug);
    }
    programtest::ProcessResult Cut(int blocks) {
        return programtest::RunRole("cut_change",
                                    {programtest::SetEnv("CHANGE", GetParam()),
                                     programtest::SetEnv("TOKEN_EMU_PULL_AFTER", std::to_string(blocks))});
    }

    ECCPUBLICKEYBLOB SigningKey() {
        Opened opened(kMass0);
        HCONTAINER con = nullptr;
        ECCPUBLICKEYBLOB pub{};
        ULONG n = sizeof(pub);
        if (opened.rc == SAR_OK && SKF(SKF_OpenContainer)(opened.app, kContainer, &con) == SAR_OK) {
            SKF(SKF_ExportPublicKey)(con, TRUE, reinterpret_cast<BYTE*>(&pub), &n);
            SKF(SKF_CloseContainer)(con);
        }
        return pub;
    }
    // The signing pair of kContainer signs what its public key verifies.
    bool PairMatches(HAPPLICATION app, DEVHANDLE dev) {
        HCONTAINER con = nullptr;
        if (SKF(SKF_OpenContainer)(app, kContainer, &con) != SAR_OK) return false;
        ECCPUBLICKEYBLOB pub{};
        ULONG n = sizeof(pub);
        BYTE digest[32];
        std::memset(digest, 0x2E, sizeof(digest));
        ECCSIGNATUREBLOB sig{};
        const bool ok = SKF(SKF_ExportPublicKey)(con, TRUE, reinterpret_cast<BYTE*>(&pub), &n) == SAR_OK &&
                        SKF(SKF_ECCSignData)(con, digest, 32, &sig) == SAR_OK &&
                        SKF(SKF_ECCVerify)(dev, &pub, digest, 32, &sig) == SAR_OK;
        SKF(SKF_CloseContainer)(con);
        return ok;
    }
    static bool Listed(const std::vector<std::string>& names, const char* name) {
        for (const std::string& n : names)
            if (n == name) return true;
        return false;
    }

    // What the key holds, read through SKF and PKCS#11 by this process.
    Held Read() {
        const std::string change = GetParam();
        Held held = Held::Old;
        {
            Opened opened(kMass0);
            EXPECT_EQ(SAR_OK, opened.rc);
            if (change == "gen_pair") {
                EXPECT_TRUE(PairMatches(opened.app, opened.dev)) << "the private key matches its public key";
                const ECCPUBLICKEYBLOB pub = SigningKey();
                held = std::memcmp(&pub, &signKey, sizeof(pub)) == 0 ? Held::Old : Held::New;
            } else if (change == "import_certificate") {
                const Bytes der = ExportCert(opened.app, kContainer);
                EXPECT_FALSE(der.empty());
                held = der == original ? Held::Old : Held::New;
            } else if (change == "delete_container") {
                held = Listed(ContainerNames(opened.app), kContainer) ? Held::Old : Held::New;
            } else if (change == "write_file") {
                const std::string now = ReadText(opened.app, kFiles[0], 256);
                Bytes was = FileContent(0);
                was.resize(256, 0);
                if (now == Text(was)) {
                    held = Held::Old;
                } else {
                    EXPECT_EQ(std::string(256, 'n'), now) << "the old content or the new, whole";
                    held = Held::New;
                }
            } else if (change == "delete_file") {
                held = Listed(FileNames(opened.app), kFiles[1]) ? Held::Old : Held::New;
            } else if (change == "create_file") {
                held = Listed(FileNames(opened.app), kNewFile) ? Held::New : Held::Old;
                if (held == Held::New) EXPECT_EQ(std::string(300, '\0'), ReadText(opened.app, kNewFile, 300));
            } else if (change == "p11_certificate") {
                // A container the key lost before its certificate was stored stays, empty, and
                // takes the certificate when the call is made again.
                held =
                    Listed(ContainerNames(opened.app), kNewContainer) && !ExportCert(opened.app, kNewContainer).empty()
                        ? Held::New
                        : Held::Old;
            }
        }
        if (change != "import_certificate" && change != "p11_certificate") return held;
        // PKCS#11 lists one certificate for each certificate slot.
        P11Session p11;
        EXPECT_EQ(CKR_OK, p11.rv);
        const size_t certificates = p11.OfClass(CKO_CERTIFICATE).size();
        EXPECT_EQ(change == "p11_certificate" && held == Held::New ? 2u : 1u, certificates) << "certificates listed";
        return held;
    }

    std::string cardFile;
    std::string stored;
    ECCPUBLICKEYBLOB signKey{};
    Bytes original;
};

TEST_P(InterruptedChanges, APulledChangeLeavesOldOrNewAndIsMadeAgain) {
    {
        Opened opened(kMass0);
        ASSERT_EQ(SAR_OK, opened.rc);
        original = ExportCert(opened.app, kContainer);
    }
    int cuts = 0;
    for (int blocks = kFirstCut;; blocks *= 2) {
        SCOPED_TRACE(std::string(GetParam()) + ": pulled after " + std::to_string(blocks) + " blocks");
        PutBack();
        const programtest::ProcessResult r = Cut(blocks);
        programtest::Unplug(kNode);
        programtest::Plug(kMass0.plug);
        const Held held = Read();
        if (r.status == 0) {
            EXPECT_EQ(Held::New, held) << "a change that reports success is whole";
            break;
        }
        ++cuts;
        if (held == Held::Old) {
            // Made again by this process.
            const ULONG rc = MakeChange(GetParam());
            EXPECT_EQ(SAR_OK, rc) << "made again";
            EXPECT_EQ(Held::New, Read()) << "after it was made again";
        } else if (std::strcmp(GetParam(), "create_file") == 0) {
            // Made although the cut creation answered a failure: made again, it answers that the
            // name exists, and nothing else.
            EXPECT_EQ(static_cast<ULONG>(SAR_FILE_ALREADY_EXIST), MakeChange(GetParam())) << "made again";
        }
        if (HasFailure() || blocks > 4000) break;
    }
    EXPECT_GT(cuts, 1);
}

INSTANTIATE_TEST_SUITE_P(Mass0, InterruptedChanges,
                         ::testing::Values("gen_pair", "import_certificate", "delete_container", "write_file",
                                           "delete_file", "create_file", "p11_certificate"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

}  // namespace
