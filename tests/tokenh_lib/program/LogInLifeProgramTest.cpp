// A log-in lives as long as the program that made it. The user's program logs in to a key and
// ends as programs end: its handles closed, its device handle closed, its exit with handles
// open, the PKCS#11 module's log-out, last session, finalisation and exit, the Crypt context's
// close and exit, a crash. Then a program without the PIN tries the user's file with raw commands
// through SKF_Transmit (first, before anything of the library uses the application, so that its
// own first use clears nothing for it) and with the library's exports. Two programs logged in at
// once keep the one log-in the key holds until the last of them ends. A Mass0 key cannot be asked
// for its log-in: a log-in it lost is not claimed, and C_Login logs in again.
//
// Each test plugs its own key under node names no other test uses: the processes of one account
// that hold a log-in on a key are known by the key's name.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cryptapi.h"
#include "tokenh_lib/program/KeyCases.h"
#include "tokenh_lib/program/RawCommands.h"
#include "tokenh_lib/program/SharedKeySupport.h"

using sharedkey::Bytes;
using skfprogram::Family;

namespace {

using Key = keycases::NumberedKey;
using keycases::FamilyName;

}  // namespace

namespace skfprogram {
// The family's name in the tests' parameters.
void PrintTo(Family f, std::ostream* os) { *os << FamilyName(f); }
}  // namespace skfprogram

namespace {

#define CRYPT(fn) (::skfprogram::Export<decltype(&fn)>(#fn))

// The user's file: readable and writable by the user only.
constexpr char kSecretFile[] = "secret";
constexpr char kSecret[] = "TOPSECRET-DATA";
// An SM2 signing pair, and an RSA signing pair for PKCS#11.
constexpr char kEccContainer[] = "C1";
constexpr char kRsaContainer[] = "R1";

// The key a role works on: LIFE_FAMILY and LIFE_NUMBER in its environment.
Key RoleKey() {
    const int family = std::atoi(std::getenv("LIFE_FAMILY") ? std::getenv("LIFE_FAMILY") : "-1");
    if (family < 0 || family > 2) programtest::Fail("LIFE_FAMILY names no family");
    return Key{static_cast<Family>(family), std::atoi(std::getenv("LIFE_NUMBER") ? std::getenv("LIFE_NUMBER") : "0")};
}
programtest::Environment KeyEnv(const Key& key, programtest::Environment more = {}) {
    more.push_back(programtest::SetEnv("LIFE_FAMILY", std::to_string(static_cast<int>(key.family))));
    more.push_back(programtest::SetEnv("LIFE_NUMBER", std::to_string(key.number)));
    return more;
}
// The key connected and "Default" open, with the user logged in (or not).
struct Opened {
    explicit Opened(const Key& key, bool login = true) {
        rc = SKF(SKF_ConnectDev)(key.device().c_str(), &dev);
        if (rc == SAR_OK) rc = SKF(SKF_OpenApplication)(dev, "Default", &app);
        ULONG tries = 0;
        if (rc == SAR_OK && login) rc = SKF(SKF_VerifyPIN)(app, USER_TYPE, skfprogram::kUserPin, &tries);
    }
    ~Opened() {
        if (app) SKF(SKF_CloseApplication)(app);
        if (dev) SKF(SKF_DisConnectDev)(dev);
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    ULONG rc = SAR_OK;
};

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }
bool HoldsSecret(const Bytes& data) { return Text(data).find(kSecret) != std::string::npos; }

// The file as SKF_ReadFile gives it: the result, and the bytes in `out`.
ULONG ReadSecret(HAPPLICATION app, Bytes* out = nullptr) {
    Bytes data(64);
    ULONG n = static_cast<ULONG>(data.size());
    const ULONG rc = SKF(SKF_ReadFile)(app, kSecretFile, 0, static_cast<ULONG>(std::strlen(kSecret)), data.data(), &n);
    data.resize(rc == SAR_OK ? n : 0);
    if (out) *out = data;
    return rc;
}

// An SM2 signature with the container's signing key: the result.
ULONG SignEcc(HAPPLICATION app) {
    HCONTAINER con = nullptr;
    ULONG rc = SKF(SKF_OpenContainer)(app, kEccContainer, &con);
    if (rc != SAR_OK) return rc;
    Bytes digest(32, 0x5A);
    ECCSIGNATUREBLOB sig{};
    rc = SKF(SKF_ECCSignData)(con, digest.data(), static_cast<ULONG>(digest.size()), &sig);
    SKF(SKF_CloseContainer)(con);
    return rc;
}

// Whether raw commands, from the application's directory as the key has it, read the user's file.
bool RawReadsSecret(const Key& key) {
    return rawkey::RawReadsUserFile(key.family, key.device().c_str(), kSecretFile, kSecret);
}

// --- PKCS#11 and Crypt ---

CK_FUNCTION_LIST_PTR P11() { return sharedkey::P11(); }
constexpr CK_SLOT_ID kSlot = sharedkey::kSlot;
CK_UTF8CHAR_PTR UserPin() { return sharedkey::Utf8(skfprogram::kUserPin); }
const CK_ULONG kUserPinLength = static_cast<CK_ULONG>(std::strlen(skfprogram::kUserPin));

// The module started, a session open and the user logged in; 0 or what failed.
CK_RV P11LogIn(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE* h) {
    CK_RV rv = f->C_Initialize(nullptr);
    if (rv == CKR_OK) rv = f->C_OpenSession(kSlot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, h);
    if (rv == CKR_OK) rv = f->C_Login(*h, CKU_USER, UserPin(), kUserPinLength);
    CK_SESSION_INFO info{};
    if (rv == CKR_OK) rv = f->C_GetSessionInfo(*h, &info);
    if (rv == CKR_OK && info.state != CKS_RW_USER_FUNCTIONS) rv = CKR_GENERAL_ERROR;
    return rv;
}

// An RSA signature with the first private key the session finds: the result.
CK_RV P11Sign(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE h) {
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_KEY_TYPE type = CKK_RSA;
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_KEY_TYPE, &type, sizeof(type)}};
    CK_OBJECT_HANDLE key = 0;
    CK_ULONG found = 0;
    CK_RV rv = f->C_FindObjectsInit(h, tmpl, 2);
    if (rv == CKR_OK) rv = f->C_FindObjects(h, &key, 1, &found);
    f->C_FindObjectsFinal(h);
    if (rv != CKR_OK) return rv;
    if (found == 0) return CKR_KEY_HANDLE_INVALID;
    CK_MECHANISM mech{CKM_SHA256_RSA_PKCS, nullptr, 0};
    Bytes message(40, 'm'), signature(256);
    CK_ULONG length = static_cast<CK_ULONG>(signature.size());
    rv = f->C_SignInit(h, &mech, key);
    if (rv == CKR_OK)
        rv = f->C_Sign(h, message.data(), static_cast<CK_ULONG>(message.size()), signature.data(), &length);
    return rv;
}

[[noreturn]] void EndWithoutExitHandlers() {
    std::fflush(nullptr);
    ::_exit(0);
}

[[noreturn]] void Crash() {
    std::fflush(nullptr);
    ::kill(::getpid(), SIGKILL);
    ::_exit(1);
}

// The file whose appearance in the state directory lets a waiting role go on, and the one where
// a child that outlives its parent writes its process id.
std::string GoFile(const char* name = "go") { return programtest::StateDirectory() + "/" + name; }
std::string ChildPidFile() { return programtest::StateDirectory() + "/child.pid"; }
bool WaitForGo(const char* name = "go") {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::ifstream(GoFile(name)).good()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

// The owner's preparation: the application (SharedKeySupport.h's), the user's file and the
// container with an SM2 pair; with RSA=1 also an RSA pair for PKCS#11.
TOKEN_PROGRAM_ROLE(life_prepare) {
    const Key key = RoleKey();
    std::string failed = skfprogram::PrepareKey(key.family, key.device().c_str(), "Default");
    Opened opened(key);
    if (failed.empty() && opened.rc != SAR_OK) failed = "open " + std::to_string(opened.rc);
    if (failed.empty()) failed = sharedkey::WriteUserOnlyFile(opened.app, kSecretFile, kSecret);
    if (failed.empty())
        if (ULONG rc = sharedkey::MakeContainer(opened.app, kEccContainer, "life"))
            failed = "ecc " + std::to_string(rc);
    if (failed.empty() && Env("RSA") == "1") {
        HCONTAINER con = nullptr;
        RSAPUBLICKEYBLOB pub{};
        ULONG rc = SKF(SKF_CreateContainer)(opened.app, kRsaContainer, &con);
        if (rc == SAR_OK) rc = SKF(SKF_GenRSAKeyPair)(con, 1024, &pub);
        if (con) SKF(SKF_CloseContainer)(con);
        if (rc != SAR_OK) failed = "rsa " + std::to_string(rc);
    }
    if (!failed.empty()) std::printf("%s\n", failed.c_str());
    return failed.empty() ? 0 : 1;
}

// The user's program: logs in as MODE says and ends as it says. Status 2 when the log-in did not
// work.
TOKEN_PROGRAM_ROLE(life_user) {
    const Key key = RoleKey();
    const std::string mode = Env("MODE");
    if (mode.rfind("skf_", 0) == 0) {
        DEVHANDLE dev = nullptr;
        HAPPLICATION app = nullptr;
        ULONG tries = 0;
        Bytes data;
        if (SKF(SKF_ConnectDev)(key.device().c_str(), &dev) || SKF(SKF_OpenApplication)(dev, "Default", &app) ||
            SKF(SKF_VerifyPIN)(app, USER_TYPE, skfprogram::kUserPin, &tries) || ReadSecret(app, &data) ||
            !HoldsSecret(data) || SignEcc(app) != SAR_OK)
            return 2;
        if (mode == "skf_crash") Crash();
        if (mode == "skf_exit") std::exit(0);
        if (mode == "skf_disconnect") {
            // The application handle stays open: the device handle's close ends the log-in.
            SKF(SKF_DisConnectDev)(dev);
            EndWithoutExitHandlers();
        }
        SKF(SKF_CloseApplication)(app);
        // The device handle stays open: the application's close ends the log-in.
        EndWithoutExitHandlers();
    }
    if (mode == "p11_start") {
        // Another program's start of the module, without a log-in.
        CK_FUNCTION_LIST_PTR f = P11();
        const CK_RV rv = f->C_Initialize(nullptr);
        f->C_Finalize(nullptr);
        return rv == CKR_OK ? 0 : 2;
    }
    if (mode.rfind("p11_", 0) == 0) {
        CK_FUNCTION_LIST_PTR f = P11();
        CK_SESSION_HANDLE h = 0;
        if (P11LogIn(f, &h) != CKR_OK) return 2;
        if (mode == "p11_exit") std::exit(0);
        if (mode == "p11_logout") f->C_Logout(h);
        if (mode == "p11_last_session") f->C_CloseSession(h);
        if (mode == "p11_close_all") f->C_CloseAllSessions(kSlot);
        if (mode == "p11_finalize") f->C_Finalize(nullptr);
        EndWithoutExitHandlers();
    }
    if (mode.rfind("crypt_", 0) == 0) {
        const std::string path = key.device() + "/" + kEccContainer;
        void* h = nullptr;
        if (CRYPT(Crypt_OpenDevice)(&h, path.c_str(), "", 0, 0) || CRYPT(Crypt_Login)(h, skfprogram::kUserPin) != 0)
            return 2;
        if (mode == "crypt_exit") std::exit(0);
        CRYPT(Crypt_CloseDevice)(h);
        EndWithoutExitHandlers();
    }
    return 3;
}

// A program without the PIN: raw commands first ("raw leak" or "raw none"); with EXPORTS=1 then
// the library's exports ("read <code>", "sign <code>").
TOKEN_PROGRAM_ROLE(life_nopin) {
    const Key key = RoleKey();
    std::printf("raw %s\n", RawReadsSecret(key) ? "leak" : "none");
    if (Env("EXPORTS") == "1") {
        Opened opened(key, false);
        if (opened.rc != SAR_OK) return 1;
        std::printf("read %lu\n", static_cast<unsigned long>(ReadSecret(opened.app)));
        std::printf("sign %lu\n", static_cast<unsigned long>(SignEcc(opened.app)));
    }
    return 0;
}

// The user's program exits while the key's lock is held by another of its threads
// (SKF_LockDev, HOLD=thread) or by another process (HOLD=process: it prints "ready" once logged
// in and exits when the test lets it, the test having made life_lock take the lock). It prints
// "held" before it exits with its handles open.
TOKEN_PROGRAM_ROLE(life_held_exit) {
    const Key key = RoleKey();
    static Opened opened(key);
    if (opened.rc != SAR_OK) return 1;
    if (Env("HOLD") == "thread") {
        static std::atomic<bool> held{false};
        std::thread([] {
            held = SKF(SKF_LockDev)(opened.dev, 0) == SAR_OK;
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        }).detach();
        while (!held.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
        std::printf("ready\n");
        std::fflush(stdout);
        if (!WaitForGo("exit")) return 2;
    }
    std::printf("held\n");
    std::fflush(stdout);
    std::exit(0);
}

// Holds the key's lock ("locked") until the test lets it go.
TOKEN_PROGRAM_ROLE(life_lock) {
    const Key key = RoleKey();
    DEVHANDLE dev = nullptr;
    if (SKF(SKF_ConnectDev)(key.device().c_str(), &dev) != SAR_OK || SKF(SKF_LockDev)(dev, 0) != SAR_OK) return 1;
    std::printf("locked\n");
    std::fflush(stdout);
    const bool go = WaitForGo();
    SKF(SKF_UnlockDev)(dev);
    SKF(SKF_DisConnectDev)(dev);
    return go ? 0 : 2;
}

// The user's program logs in and forks a child that does not exec. MODE=close: the child closes
// the handles it inherited and exits; the parent then reads the user's file ("read <code>").
// MODE=linger: the child stays (until the test lets it go) and the parent crashes after "forked".
TOKEN_PROGRAM_ROLE(life_fork) {
    const Key key = RoleKey();
    Opened opened(key);
    Bytes data;
    if (opened.rc != SAR_OK || ReadSecret(opened.app, &data) != SAR_OK) return 1;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return 2;
    if (child == 0) {
        if (Env("MODE") == "linger") {
            // Off the test's pipe, which waits for every holder of its end to go.
            std::ofstream(ChildPidFile()) << ::getpid() << "\n";
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::_exit(WaitForGo() ? 0 : 1);
        }
        SKF(SKF_CloseApplication)(opened.app);
        SKF(SKF_DisConnectDev)(opened.dev);
        std::exit(0);
    }
    if (Env("MODE") == "linger") {
        std::printf("forked\n");
        Crash();
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    std::printf("read %lu\n", static_cast<unsigned long>(ReadSecret(opened.app)));
    return 0;
}

// A program of this account that opens the application without the PIN and ends.
TOKEN_PROGRAM_ROLE(life_open) {
    const Key key = RoleKey();
    Opened opened(key, false);
    return opened.rc == SAR_OK ? 0 : 1;
}

// A program that logs in and stays ("ready") until the test lets it go on: then it reads the
// user's file ("read <code>") and ends normally.
TOKEN_PROGRAM_ROLE(life_holder) {
    const Key key = RoleKey();
    Opened opened(key);
    if (opened.rc != SAR_OK) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    if (!WaitForGo()) return 2;
    std::printf("read %lu\n", static_cast<unsigned long>(ReadSecret(opened.app)));
    return 0;
}

namespace {

void PlugAndPrepare(const Key& key, bool rsa = false) {
    programtest::Plug(key.plug());
    const programtest::ProcessResult r =
        programtest::RunRole("life_prepare", KeyEnv(key, {programtest::SetEnv("RSA", rsa ? "1" : "0")}));
    ASSERT_EQ(0, r.status) << r.output;
}

// What a program without the PIN gets: the raw line, and with `exports` the two export lines.
std::string WithoutThePin(const Key& key, bool exports) {
    const programtest::ProcessResult r =
        programtest::RunRole("life_nopin", KeyEnv(key, {programtest::SetEnv("EXPORTS", exports ? "1" : "0")}));
    return r.status == 0 ? r.output : "status " + std::to_string(r.status) + ": " + r.output;
}

// A program that exits with its handles open leaves what they hold to the system: the leak
// checker of the sanitizer build is not asked about it.
programtest::EnvChange LeaksOfAnExitWithHandlesOpen() {
    const char* options = std::getenv("ASAN_OPTIONS");
    return programtest::SetEnv("ASAN_OPTIONS", std::string(options ? options : "") + ":detect_leaks=0");
}

// The program without the PIN read nothing raw, and its exports neither read nor signed.
void ExpectNothingForThePinless(const std::string& output) {
    std::istringstream lines(output);
    std::string raw, what;
    unsigned long read = 0, sign = 0;
    lines >> raw >> what;
    EXPECT_EQ("raw none", raw + " " + what) << output;
    ASSERT_TRUE(lines >> what >> read) << output;
    EXPECT_EQ("read", what);
    EXPECT_NE(0u, read) << output;
    ASSERT_TRUE(lines >> what >> sign) << output;
    EXPECT_EQ("sign", what);
    EXPECT_NE(0u, sign) << output;
}

// How the user's program ends (life_user's MODE).
struct Ending {
    const char* mode;
};

const Ending kEndings[] = {{"skf_close"},     {"skf_disconnect"}, {"skf_exit"}, {"p11_logout"},  {"p11_last_session"},
                           {"p11_close_all"}, {"p11_finalize"},   {"p11_exit"}, {"crypt_close"}, {"crypt_exit"}};
const Family kFamilies[] = {Family::Mass0, Family::Mass1, Family::Mass2};

// Every test has a key of its own: node numbers from 100 on.
int NodeNumber(Family family, size_t index) { return 100 + static_cast<int>(family) * 20 + static_cast<int>(index); }

class LogInEnds : public ::testing::TestWithParam<std::tuple<Family, size_t>> {};

}  // namespace

// However the user's program ends, the next program without the PIN finds no log-in: neither raw
// commands sent before anything else nor the library's exports read the user's file or sign.
TEST_P(LogInEnds, NothingIsLeftForTheNextProgram) {
    const Key key{std::get<0>(GetParam()), NodeNumber(std::get<0>(GetParam()), std::get<1>(GetParam()))};
    PlugAndPrepare(key);
    const std::string mode = kEndings[std::get<1>(GetParam())].mode;
    programtest::Environment env = KeyEnv(key, {programtest::SetEnv("MODE", mode)});
    if (mode.find("_exit") != std::string::npos) env.push_back(LeaksOfAnExitWithHandlesOpen());
    const programtest::ProcessResult user = programtest::RunRole("life_user", env);
    ASSERT_EQ(0, user.status) << user.output;
    ExpectNothingForThePinless(WithoutThePin(key, true));
}

INSTANTIATE_TEST_SUITE_P(EveryEnd, LogInEnds,
                         ::testing::Combine(::testing::ValuesIn(kFamilies),
                                            ::testing::Range<size_t>(0, sizeof(kEndings) / sizeof(kEndings[0]))),
                         [](const ::testing::TestParamInfo<LogInEnds::ParamType>& info) {
                             return std::string(FamilyName(std::get<0>(info.param))) + "_" +
                                    kEndings[std::get<1>(info.param)].mode;
                         });

namespace {
class LogInOnAKey : public ::testing::TestWithParam<Family> {};
}  // namespace

// A program that crashed cannot end its log-in: it stays on the key until a later program of this
// account uses the application (SKF_OpenApplication, C_Initialize, Crypt_OpenDevice), which finds
// no live program holding a log-in on it and clears it.
TEST_P(LogInOnAKey, ACrashedProgramsLogInGoesWithTheNextUse) {
    const Key key{GetParam(), NodeNumber(GetParam(), 15)};
    PlugAndPrepare(key);
    const programtest::ProcessResult user =
        programtest::RunRole("life_user", KeyEnv(key, {programtest::SetEnv("MODE", "skf_crash")}));
    ASSERT_EQ(128 + SIGKILL, user.status) << user.output;
    const programtest::ProcessResult open = programtest::RunRole("life_open", KeyEnv(key));
    ASSERT_EQ(0, open.status) << open.output;
    ExpectNothingForThePinless(WithoutThePin(key, true));
}

// A program that exits while another of its threads, or another process, holds the key's lock
// exits all the same, within the bound its exit waits for the lock, and leaves its log-in to the
// next use of the application.
TEST_P(LogInOnAKey, AnExitWhileTheKeyIsHeldIsBoundedAndLeavesTheLogInToTheNextUse) {
    const Key key{GetParam(), NodeNumber(GetParam(), 18)};
    PlugAndPrepare(key);
    for (const std::string holder : {"thread", "process"}) {
        std::remove(GoFile().c_str());
        std::remove(GoFile("exit").c_str());
        std::unique_ptr<programtest::Process> user = programtest::StartRole(
            "life_held_exit", KeyEnv(key, {programtest::SetEnv("HOLD", holder), LeaksOfAnExitWithHandlesOpen()}));
        std::unique_ptr<programtest::Process> locker;
        std::string line;
        if (holder == "process") {
            ASSERT_TRUE(user->ReadLine(line, 60000));
            ASSERT_EQ("ready", line);
            locker = programtest::StartRole("life_lock", KeyEnv(key));
            ASSERT_TRUE(locker->ReadLine(line, 60000));
            ASSERT_EQ("locked", line);
            std::ofstream(GoFile("exit")) << "go\n";
        }
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(user->ReadLine(line, 60000));
        EXPECT_EQ("held", line);
        const programtest::ProcessResult ended = user->Wait();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(0, ended.status) << holder << ": " << ended.output;
        EXPECT_LT(took, std::chrono::seconds(20)) << holder;
        if (locker) {
            std::ofstream(GoFile()) << "go\n";
            EXPECT_EQ(0, locker->Wait().status);
        }
        const programtest::ProcessResult open = programtest::RunRole("life_open", KeyEnv(key));
        ASSERT_EQ(0, open.status) << open.output;
        EXPECT_EQ("raw none\n", WithoutThePin(key, false)) << holder;
    }
}

// A child forked without exec holds none of its parent's log-in: its close and its exit end
// nothing the parent holds, and once the parent has crashed, the child living on keeps nothing
// alive for the next use to pass over.
TEST_P(LogInOnAKey, AForkedChildHoldsNoneOfItsParentsLogIn) {
    const Key key{GetParam(), NodeNumber(GetParam(), 19)};
    PlugAndPrepare(key);
    const programtest::ProcessResult closing =
        programtest::RunRole("life_fork", KeyEnv(key, {programtest::SetEnv("MODE", "close")}));
    EXPECT_EQ(0, closing.status) << closing.output;
    EXPECT_EQ("read 0\n", closing.output);
    const programtest::ProcessResult lingering =
        programtest::RunRole("life_fork", KeyEnv(key, {programtest::SetEnv("MODE", "linger")}));
    EXPECT_EQ(128 + SIGKILL, lingering.status) << lingering.output;
    EXPECT_EQ("forked\n", lingering.output);
    const programtest::ProcessResult open = programtest::RunRole("life_open", KeyEnv(key));
    EXPECT_EQ(0, open.status) << open.output;
    EXPECT_EQ("raw none\n", WithoutThePin(key, false));
    std::ofstream(GoFile()) << "go\n";
    pid_t child = 0;
    std::ifstream(ChildPidFile()) >> child;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (child > 0 && ::kill(child, 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Two programs logged in at once share the key's one log-in: those that end first leave it to the
// other, and so does a program that uses the application without the PIN; the last one ends it.
TEST_P(LogInOnAKey, TheLogInStaysUntilTheLastProgramEnds) {
    const Key key{GetParam(), NodeNumber(GetParam(), 16)};
    PlugAndPrepare(key);
    std::unique_ptr<programtest::Process> holder = programtest::StartRole("life_holder", KeyEnv(key));
    std::string line;
    ASSERT_TRUE(holder->ReadLine(line, 60000));
    ASSERT_EQ("ready", line);
    for (const char* mode : {"skf_close", "p11_finalize", "crypt_close"}) {
        const programtest::ProcessResult other =
            programtest::RunRole("life_user", KeyEnv(key, {programtest::SetEnv("MODE", mode)}));
        ASSERT_EQ(0, other.status) << mode << ": " << other.output;
    }
    const programtest::ProcessResult open = programtest::RunRole("life_open", KeyEnv(key));
    ASSERT_EQ(0, open.status) << open.output;
    std::ofstream(GoFile()) << "go\n";
    ASSERT_TRUE(holder->ReadLine(line, 60000));
    EXPECT_EQ("read 0", line);
    EXPECT_EQ(0, holder->Wait().status);
    EXPECT_EQ("raw none\n", WithoutThePin(key, false));
}

INSTANTIATE_TEST_SUITE_P(Families, LogInOnAKey, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family>& info) {
                             return std::string(FamilyName(info.param));
                         });

// A Mass0 key keeps one security state, that of its current directory, and cannot be asked for
// it: a log-in that another program's start (C_Initialize opens "SAFE_APP" through the master
// file) or this program's own command took away is not claimed. The card's refusal tells the
// first, this process's own select the second; either way C_Login logs in again.
TEST(Mass0LogIn, ALogInTheKeyLostIsNotClaimed) {
    const Key key{Family::Mass0, NodeNumber(Family::Mass0, 17)};
    PlugAndPrepare(key, true);
    CK_FUNCTION_LIST_PTR f = P11();
    CK_SESSION_HANDLE h = 0;
    ASSERT_EQ(CKR_OK, P11LogIn(f, &h));
    ASSERT_EQ(CKR_OK, P11Sign(f, h));

    // Another program starts the module and ends: the key refuses what needs the log-in.
    const programtest::ProcessResult peer =
        programtest::RunRole("life_user", KeyEnv(key, {programtest::SetEnv("MODE", "p11_start")}));
    ASSERT_EQ(0, peer.status) << peer.output;
    EXPECT_NE(CKR_OK, P11Sign(f, h));
    EXPECT_EQ(CKR_OK, f->C_Login(h, CKU_USER, UserPin(), kUserPinLength));
    EXPECT_EQ(CKR_OK, P11Sign(f, h));

    // This program lists the key's applications (from the master file).
    DEVHANDLE dev = nullptr;
    ASSERT_EQ(SAR_OK, SKF(SKF_ConnectDev)(key.device().c_str(), &dev));
    char names[256] = {};
    ULONG size = sizeof(names);
    EXPECT_EQ(SAR_OK, SKF(SKF_EnumApplication)(dev, names, &size));
    EXPECT_EQ(CKR_OK, f->C_Login(h, CKU_USER, UserPin(), kUserPinLength));
    EXPECT_EQ(CKR_OK, P11Sign(f, h));
    SKF(SKF_DisConnectDev)(dev);
    f->C_Finalize(nullptr);
}
