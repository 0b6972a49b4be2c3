// One key used at once by threads of one process and by several processes, through SKF and
// PKCS#11: every change to what the key stores is made under the key's lock from the
// application's directory, on what the key holds now. Each test plugs the key of its family and
// lets its owner prepare it (tests/tokenh_lib/program/SharedKeySupport.h); other processes are
// this program again, in the roles below.
#include <openssl/sha.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tokenh_lib/program/SharedKeySupport.h"

using namespace sharedkey;

namespace {

std::string Sha(const Bytes& b) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(b.data(), b.size(), d);
    std::string out;
    char two[3];
    for (unsigned char c : d) {
        std::snprintf(two, sizeof(two), "%02x", c);
        out += two;
    }
    return b.empty() ? "none" : out;
}

}  // namespace

// --- roles ---

// The key prepared; prints the digest of the container's certificate.
TOKEN_PROGRAM_ROLE(shared_prepare) {
    const std::string failed = Prepare(RoleKey());
    if (!failed.empty()) {
        std::printf("%s\n", failed.c_str());
        return 1;
    }
    Opened opened(RoleKey());
    std::printf("%s\n", Sha(ExportCert(opened.app, kContainer)).c_str());
    return 0;
}

// What the key holds, as a new process reads it: one line each for the containers, the files and
// their contents, the certificate of each container, and the certificates PKCS#11 finds.
TOKEN_PROGRAM_ROLE(shared_inventory) {
    const KeyCase& key = RoleKey();
    std::string out;
    {
        Opened opened(key);
        if (opened.rc != SAR_OK) {
            std::printf("open %lu\n", static_cast<unsigned long>(opened.rc));
            return 1;
        }
        out += "containers";
        for (const std::string& c : ContainerNames(opened.app)) out += " " + c;
        out += "\nfiles";
        for (const std::string& f : FileNames(opened.app)) out += " " + f;
        for (int i = 0; i < 2; ++i)
            out += std::string("\n") + kFiles[i] + " " +
                   (ReadText(opened.app, kFiles[i], 256).substr(0, FileContent(i).size()) == Text(FileContent(i))
                        ? "whole"
                        : "changed");
        for (const std::string& c : ContainerNames(opened.app))
            out += "\ncert " + c + " " + Sha(ExportCert(opened.app, c.c_str()));
    }
    {
        P11Session p11;
        out += "\npkcs11 certificates " + std::to_string(p11.rv == CKR_OK ? p11.OfClass(CKO_CERTIFICATE).size() : 99);
    }
    std::printf("%s\n", out.c_str());
    return 0;
}

// The container kContainer deleted and another, "C2", made with a new pair and certificate; prints
// the new certificate's digest.
TOKEN_PROGRAM_ROLE(shared_replace) {
    Opened opened(RoleKey());
    ULONG rc = opened.rc;
    if (rc == SAR_OK) rc = SKF(SKF_DeleteContainer)(opened.app, kContainer);
    Bytes der;
    if (rc == SAR_OK) rc = MakeContainer(opened.app, "C2", "C2 signing", &der);
    if (rc != SAR_OK) {
        std::printf("replace %lx\n", static_cast<unsigned long>(rc));
        return 1;
    }
    std::printf("%s\n", Sha(der).c_str());
    return 0;
}

// An empty container "Other" and a file "g1" made, the file f2 deleted.
TOKEN_PROGRAM_ROLE(shared_other) {
    Opened opened(RoleKey());
    HCONTAINER con = nullptr;
    ULONG rc = opened.rc;
    if (rc == SAR_OK) rc = SKF(SKF_CreateContainer)(opened.app, "Other", &con);
    if (con) SKF(SKF_CloseContainer)(con);
    if (rc == SAR_OK) rc = SKF(SKF_CreateFile)(opened.app, "g1", 16, 0xFF, 0xFF);
    if (rc == SAR_OK) rc = SKF(SKF_DeleteFile)(opened.app, kFiles[1]);
    std::printf("%lx\n", static_cast<unsigned long>(rc));
    return rc == SAR_OK ? 0 : 1;
}

// A new container "C3" with a pair and a certificate.
TOKEN_PROGRAM_ROLE(shared_another) {
    Opened opened(RoleKey());
    ULONG rc = opened.rc;
    if (rc == SAR_OK) rc = MakeContainer(opened.app, "C3", "C3 signing");
    std::printf("%lx\n", static_cast<unsigned long>(rc));
    return rc == SAR_OK ? 0 : 1;
}

// Every key object's label written back as it is through PKCS#11 (on a Mass0 key a save moves an
// object to fresh files).
TOKEN_PROGRAM_ROLE(shared_resave_keys) {
    P11Session p11;
    if (p11.rv != CKR_OK) return 1;
    int saved = 0;
    for (CK_OBJECT_HANDLE object : p11.Find({})) {
        const Bytes cls = p11.Get(object, CKA_CLASS);
        CK_OBJECT_CLASS value = 0;
        if (cls.size() != sizeof(value)) continue;
        std::memcpy(&value, cls.data(), sizeof(value));
        if (value == CKO_CERTIFICATE || value == CKO_DATA) continue;
        Bytes label = p11.Get(object, CKA_LABEL);
        if (label.empty()) label.assign(kContainer, kContainer + std::strlen(kContainer));
        if (p11.SetLabel(object, Text(label)) != CKR_OK) {
            std::printf("save failed\n");
            return 1;
        }
        ++saved;
    }
    std::printf("saved %d\n", saved);
    return saved > 0 ? 0 : 1;
}

// `SHARED_SAVES` label saves of the certificate through PKCS#11; prints "failed N". With
// `SHARED_UNTIL`, the saves go on until that file exists (at most 60 s).
TOKEN_PROGRAM_ROLE(shared_labels) {
    P11Session p11;
    if (p11.rv != CKR_OK) return 1;
    const std::vector<CK_OBJECT_HANDLE> certs = p11.OfClass(CKO_CERTIFICATE);
    if (certs.size() != 1) return 1;
    const int saves = std::atoi(std::getenv("SHARED_SAVES"));
    const char* until = std::getenv("SHARED_UNTIL");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto goOn = [&](int i) {
        if (!until) return i < saves;
        return ::access(until, F_OK) != 0 && std::chrono::steady_clock::now() < deadline;
    };
    int failed = 0;
    std::printf("ready\n");
    std::fflush(stdout);
    for (int i = 0; goOn(i); ++i)
        if (p11.SetLabel(certs[0], std::string(kContainer) + "&L" + std::to_string(i % 100)) != CKR_OK) ++failed;
    std::printf("failed %d\n", failed);
    return 0;
}

// The key connected (which selects its master file) and let go.
TOKEN_PROGRAM_ROLE(shared_connect) {
    DEVHANDLE dev = nullptr;
    const ULONG rc = SKF(SKF_ConnectDev)(RoleKey().device, &dev);
    char names[256];
    ULONG size = sizeof(names);
    if (rc == SAR_OK) SKF(SKF_EnumApplication)(dev, names, &size);
    if (dev) SKF(SKF_DisConnectDev)(dev);
    return rc == SAR_OK ? 0 : 1;
}

// The key connected and let go, as any program connects it (nothing more asked of it).
TOKEN_PROGRAM_ROLE(shared_plain_connect) {
    DEVHANDLE dev = nullptr;
    const ULONG rc = SKF(SKF_ConnectDev)(RoleKey().device, &dev);
    if (dev) SKF(SKF_DisConnectDev)(dev);
    return rc == SAR_OK ? 0 : 1;
}

// The application opened without a log-in and closed again.
TOKEN_PROGRAM_ROLE(shared_open_app) {
    Opened opened(RoleKey(), false);
    return opened.rc == SAR_OK ? 0 : 1;
}

namespace {

constexpr int kSaves = 10;

class SharedKey : public ::testing::TestWithParam<KeyCase> {
protected:
    void SetUp() override {
        programtest::Plug(GetParam().plug);
        const programtest::ProcessResult r = programtest::RunRole("shared_prepare", {KeyEnv(GetParam())});
        ASSERT_EQ(0, r.status) << r.output;
        certificate = r.output.substr(0, r.output.find('\n'));
    }
    programtest::ProcessResult Role(const char* name) { return programtest::RunRole(name, {KeyEnv(GetParam())}); }
    std::string Inventory() {
        const programtest::ProcessResult r = Role("shared_inventory");
        EXPECT_EQ(0, r.status) << r.output;
        return r.output;
    }
    // The inventory of a key that holds the files as prepared, the containers named and their
    // certificates.
    static std::string Holding(const std::string& containers, const std::string& certs) {
        return "containers " + containers + "\nfiles f1 f2\nf1 whole\nf2 whole\n" + certs + "\npkcs11 certificates 1\n";
    }
    // The inventory of the key as prepared.
    std::string Prepared() const { return Holding(kContainer, std::string("cert ") + kContainer + " " + certificate); }

    std::string certificate;  // the digest of the prepared container's certificate
};

// Reads of the key's files, again and again until `done`; the first difference is kept.
void ReadFiles(HAPPLICATION app, const std::atomic<bool>& done, std::string& failure) {
    do {
        for (int i = 0; i < 2; ++i) {
            const std::string got = ReadText(app, kFiles[i], static_cast<ULONG>(FileContent(i).size()));
            if (got != Text(FileContent(i)) && failure.empty()) failure = std::string(kFiles[i]) + ": " + got;
        }
    } while (!done.load());
}

// A PKCS#11 save of the certificate's label, again and again, while another thread of the
// process reads the files through SKF: every save succeeds, every read gives the file's bytes,
// and the key holds the files and the certificate as they were.
TEST_P(SharedKey, Pkcs11SavesBesideSkfReadsInOneProcess) {
    Opened opened(GetParam(), false);
    ASSERT_EQ(SAR_OK, opened.rc);
    P11Session p11;
    ASSERT_EQ(CKR_OK, p11.rv);
    const std::vector<CK_OBJECT_HANDLE> certs = p11.OfClass(CKO_CERTIFICATE);
    ASSERT_EQ(1u, certs.size());
    std::atomic<bool> done{false};
    std::string readFailure;
    std::thread reader([&] { ReadFiles(opened.app, done, readFailure); });
    int failed = 0;
    for (int i = 0; i < kSaves; ++i)
        if (p11.SetLabel(certs[0], std::string(kContainer) + "&L" + std::to_string(i)) != CKR_OK) ++failed;
    done = true;
    reader.join();
    EXPECT_EQ(0, failed);
    EXPECT_EQ("", readFailure);
    EXPECT_EQ(std::string(kContainer) + "&L" + std::to_string(kSaves - 1), Text(p11.Get(certs[0], CKA_LABEL)));
    EXPECT_EQ(Prepared(), Inventory());
}

// The same with the saves in another process: the two processes serialise on the key's lock.
TEST_P(SharedKey, Pkcs11SavesInOneProcessBesideSkfReadsInAnother) {
    Opened opened(GetParam(), false);
    ASSERT_EQ(SAR_OK, opened.rc);
    auto saver = programtest::StartRole(
        "shared_labels", {KeyEnv(GetParam()), programtest::SetEnv("SHARED_SAVES", std::to_string(kSaves))});
    std::string line;
    ASSERT_TRUE(saver->ReadLine(line, 60000));
    ASSERT_EQ("ready", line);
    std::atomic<bool> done{false};
    std::string readFailure;
    std::thread reader([&] { ReadFiles(opened.app, done, readFailure); });
    const programtest::ProcessResult r = saver->Wait(120000);
    done = true;
    reader.join();
    EXPECT_EQ(0, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("failed 0")) << r.output;
    EXPECT_EQ("", readFailure);
    EXPECT_EQ(Prepared(), Inventory());
}

// A process holds the certificate through PKCS#11 while another deletes its container and makes
// another with a new pair and certificate: the holder's save of the stale object fails, writes
// nothing, and the other container keeps its own certificate; no deleted object comes back.
TEST_P(SharedKey, AStaleSaveFailsAndWritesNothing) {
    P11Session p11;
    ASSERT_EQ(CKR_OK, p11.rv);
    const std::vector<CK_OBJECT_HANDLE> certs = p11.OfClass(CKO_CERTIFICATE);
    ASSERT_EQ(1u, certs.size());
    const programtest::ProcessResult replaced = Role("shared_replace");
    ASSERT_EQ(0, replaced.status) << replaced.output;
    EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, p11.SetLabel(certs[0], "C1&Cert2"));
    EXPECT_EQ(Holding("C2", "cert C2 " + replaced.output.substr(0, replaced.output.find('\n'))), Inventory());
}

// Containers and files another process makes are seen at once: opened, and not made a second
// time; a file it deletes is gone. With the key pulled out, opening a container fails.
TEST_P(SharedKey, ContainersAndFilesAreLookedUpOnTheKey) {
    Opened opened(GetParam());
    ASSERT_EQ(SAR_OK, opened.rc);
    ASSERT_EQ(std::vector<std::string>{kContainer}, ContainerNames(opened.app));
    const programtest::ProcessResult made = Role("shared_other");
    ASSERT_EQ(0, made.status) << made.output;
    HCONTAINER con = nullptr;
    EXPECT_EQ(SAR_OK, SKF(SKF_OpenContainer)(opened.app, "Other", &con));
    if (con) EXPECT_EQ(SAR_OK, SKF(SKF_CloseContainer)(con));
    HCONTAINER again = nullptr;
    EXPECT_NE(SAR_OK, SKF(SKF_CreateContainer)(opened.app, "Other", &again));
    if (again) SKF(SKF_CloseContainer)(again);
    EXPECT_EQ((std::vector<std::string>{kContainer, "Other"}), ContainerNames(opened.app));
    const std::string inventory = Inventory();
    EXPECT_EQ(0u, inventory.find("containers C1 Other\n")) << inventory;
    FILEATTRIBUTE info{};
    EXPECT_EQ(SAR_OK, SKF(SKF_GetFileInfo)(opened.app, "g1", &info));
    EXPECT_EQ(SAR_FILE_ALREADY_EXIST, SKF(SKF_CreateFile)(opened.app, "g1", 16, 0xFF, 0xFF));
    EXPECT_EQ(SAR_FILE_NOT_EXIST, SKF(SKF_GetFileInfo)(opened.app, kFiles[1], &info));
    EXPECT_EQ((std::vector<std::string>{kFiles[0], "g1"}), FileNames(opened.app));

    programtest::Unplug(std::string(GetParam().plug).substr(std::string(GetParam().plug).find(':') + 1));
    HCONTAINER pulled = nullptr;
    EXPECT_NE(SAR_OK, SKF(SKF_OpenContainer)(opened.app, kContainer, &pulled));
    if (pulled) SKF(SKF_CloseContainer)(pulled);
}

// Calls that select the key's master file (listing the applications here, another process's
// connection) leave no later file or key operation of an open application without its directory.
// (Selecting the master file ends a log-in in the application, the card's rule: what follows
// needs none.)
TEST_P(SharedKey, OperationsStartFromTheApplicationsDirectory) {
    Opened opened(GetParam());
    ASSERT_EQ(SAR_OK, opened.rc);
    HCONTAINER con = nullptr;
    ASSERT_EQ(SAR_OK, SKF(SKF_OpenContainer)(opened.app, kContainer, &con));
    const BYTE digest[32] = {7, 7, 7};
    ECCSIGNATUREBLOB signature{};
    ASSERT_EQ(SAR_OK, SKF(SKF_SM2_Sign)(con, 1, digest, sizeof(digest), &signature));
    auto masterFile = [&](int round) {
        if (round == 0) {
            char names[256];
            ULONG size = sizeof(names);
            ASSERT_EQ(SAR_OK, SKF(SKF_EnumApplication)(opened.dev, names, &size));
        } else {
            ASSERT_EQ(0, Role("shared_connect").status);
        }
    };
    for (int round = 0; round < 2; ++round) {
        masterFile(round);
        EXPECT_EQ(Text(FileContent(0)), ReadText(opened.app, kFiles[0], static_cast<ULONG>(FileContent(0).size())))
            << round;
        masterFile(round);
        EXPECT_EQ(SAR_OK, SKF(SKF_SM2_Verify)(con, 1, digest, sizeof(digest), &signature)) << round;
    }
    SKF(SKF_CloseContainer)(con);
}

// A container held open keeps signing with its own key while another process saves its keys
// again (on a Mass0 key that moves them to fresh files) and then makes a container of its own: the
// key operations never reach a file that is no longer the container's key.
TEST_P(SharedKey, AHeldContainerKeepsUsingItsOwnKeys) {
    Opened opened(GetParam());
    ASSERT_EQ(SAR_OK, opened.rc);
    HCONTAINER con = nullptr;
    ASSERT_EQ(SAR_OK, SKF(SKF_OpenContainer)(opened.app, kContainer, &con));
    ECCPUBLICKEYBLOB pub{};
    ULONG length = sizeof(pub);
    ASSERT_EQ(SAR_OK, SKF(SKF_ExportPublicKey)(con, TRUE, reinterpret_cast<BYTE*>(&pub), &length));
    const BYTE digest[32] = {1, 2, 3};
    auto signsWithItsKey = [&](const char* when) {
        ECCSIGNATUREBLOB signature{};
        ASSERT_EQ(SAR_OK, SKF(SKF_SM2_Sign)(con, 1, digest, sizeof(digest), &signature)) << when;
        EXPECT_EQ(SAR_OK, SKF(SKF_SM2_Verify)(con, 1, digest, sizeof(digest), &signature)) << when;
        EXPECT_EQ(SAR_OK, SKF(SKF_ECCVerify)(opened.dev, &pub, digest, sizeof(digest), &signature)) << when;
    };
    signsWithItsKey("at first");
    const programtest::ProcessResult resaved = Role("shared_resave_keys");
    ASSERT_EQ(0, resaved.status) << resaved.output;
    ULONG tries = 0;
    ASSERT_EQ(SAR_OK, SKF(SKF_VerifyPIN)(opened.app, USER_TYPE, skfprogram::kUserPin, &tries));
    signsWithItsKey("after the keys were saved again");
    const programtest::ProcessResult another = Role("shared_another");
    ASSERT_EQ(0, another.status) << another.output;
    ASSERT_EQ(SAR_OK, SKF(SKF_VerifyPIN)(opened.app, USER_TYPE, skfprogram::kUserPin, &tries));
    signsWithItsKey("after another container was made");
    SKF(SKF_CloseContainer)(con);
}

// The key keeps one security state, of the directory selected last, for every process (the
// card's rule): another process that connects the key, or (on a Mass0 key) opens "Default" without
// a log-in, selects no other directory, and this process's log-in holds: it goes on signing with
// the container's key.
TEST_P(SharedKey, APeerThatConnectsTheKeyLeavesTheLogInAsItIs) {
    Opened opened(GetParam());
    ASSERT_EQ(SAR_OK, opened.rc);
    HCONTAINER con = nullptr;
    ASSERT_EQ(SAR_OK, SKF(SKF_OpenContainer)(opened.app, kContainer, &con));
    ECCPUBLICKEYBLOB pub{};
    ULONG length = sizeof(pub);
    ASSERT_EQ(SAR_OK, SKF(SKF_ExportPublicKey)(con, TRUE, reinterpret_cast<BYTE*>(&pub), &length));
    const BYTE digest[32] = {4, 5, 6};
    std::vector<const char*> peers = {"shared_plain_connect"};
    if (GetParam().family == Family::Mass0) peers.push_back("shared_open_app");
    for (const char* peer : peers) {
        SCOPED_TRACE(peer);
        ASSERT_EQ(0, Role(peer).status);
        ECCSIGNATUREBLOB signature{};
        ASSERT_EQ(SAR_OK, SKF(SKF_ECCSignData)(con, digest, sizeof(digest), &signature));
        EXPECT_EQ(SAR_OK, SKF(SKF_ECCVerify)(opened.dev, &pub, digest, sizeof(digest), &signature));
    }
    SKF(SKF_CloseContainer)(con);
}

// A peer process saves labels through PKCS#11 while this process, logged in after the peer's
// module started, signs again and again: the saves work in the application's directory and leave
// the key's security state as it is, so every signature is made, by the container's key.
TEST_P(SharedKey, APeersPkcs11LabelSavesLeaveTheLogInAsItIs) {
    Opened opened(GetParam(), false);
    ASSERT_EQ(SAR_OK, opened.rc);
    HCONTAINER con = nullptr;
    ASSERT_EQ(SAR_OK, SKF(SKF_OpenContainer)(opened.app, kContainer, &con));
    ECCPUBLICKEYBLOB pub{};
    ULONG length = sizeof(pub);
    ASSERT_EQ(SAR_OK, SKF(SKF_ExportPublicKey)(con, TRUE, reinterpret_cast<BYTE*>(&pub), &length));
    const char* tmp = std::getenv("TMPDIR");
    const std::string until = std::string(tmp && *tmp ? tmp : "/tmp") + "/shared-until-" + std::to_string(::getpid());
    std::remove(until.c_str());
    auto saver = programtest::StartRole("shared_labels", {KeyEnv(GetParam()), programtest::SetEnv("SHARED_SAVES", "0"),
                                                          programtest::SetEnv("SHARED_UNTIL", until)});
    std::string line;
    ASSERT_TRUE(saver->ReadLine(line, 60000));
    ASSERT_EQ("ready", line);
    // The peer's start selected the key's master file (the card's rule ends log-ins then).
    ULONG tries = 0;
    ASSERT_EQ(SAR_OK, SKF(SKF_VerifyPIN)(opened.app, USER_TYPE, skfprogram::kUserPin, &tries));
    constexpr int kSignatures = 30;
    int failed = 0;
    ULONG firstFailure = SAR_OK;
    for (int i = 0; i < kSignatures; ++i) {
        BYTE digest[32] = {7, 7};
        digest[31] = static_cast<BYTE>(i);
        ECCSIGNATUREBLOB signature{};
        ULONG rc = SKF(SKF_ECCSignData)(con, digest, sizeof(digest), &signature);
        if (rc == SAR_OK) rc = SKF(SKF_ECCVerify)(opened.dev, &pub, digest, sizeof(digest), &signature);
        if (rc != SAR_OK && failed++ == 0) firstFailure = rc;
    }
    std::FILE* stop = std::fopen(until.c_str(), "w");
    if (stop) std::fclose(stop);
    const programtest::ProcessResult r = saver->Wait(90000);
    std::remove(until.c_str());
    EXPECT_EQ(0, r.status) << r.output;
    EXPECT_EQ("ready\nfailed 0\n", r.output);
    EXPECT_EQ(0, failed) << "of " << kSignatures << ", the first 0x" << std::hex << firstFailure;
    SKF(SKF_CloseContainer)(con);
}

INSTANTIATE_TEST_SUITE_P(Families, SharedKey, ::testing::Values(kMass0, kMass1),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

}  // namespace
