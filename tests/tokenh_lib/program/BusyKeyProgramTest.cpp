// A key another program holds, as each interface's calls meet it: every call gives up within one
// deadline however many locks it takes, and answers its interface's busy code (PKCS#11
// CKR_FUNCTION_FAILED, Crypt and SKF 4), never a code that says something else (a key handle
// that is invalid). The run's settings make the deadline kWait ("lock.longest_wait"), so that
// the test does not wait the 61 seconds of a shipped library.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cryptapi.h"
#include "pkcs11.h"
#include "tokenh_lib/program/SkfProgramSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// The run's "lock.longest_wait", and how much longer than it a busy call may take: a call that
// waits for each of two locks in turn takes twice as long.
constexpr std::chrono::seconds kWait{3};
constexpr std::chrono::milliseconds kSlack{1500};

constexpr char kUserPin[] = "39517264";  // of the ready keys
constexpr char kContainer[] = "Busy";

#define CRYPT(fn) (::skfprogram::Export<decltype(&fn)>(#fn))

// The test's key, its name (and with it its lock files) its own.
constexpr char kKeyVariable[] = "BUSY_KEY";
std::string Key() {
    const char* name = std::getenv(kKeyVariable);
    return name ? name : "";
}

CK_FUNCTION_LIST_PTR P11() {
    auto getList = programtest::TokenLib::Get().Function<CK_C_GetFunctionList>("C_GetFunctionList");
    CK_FUNCTION_LIST_PTR list = nullptr;
    if (getList(&list) != CKR_OK || !list) programtest::Fail("C_GetFunctionList failed");
    return list;
}

// A process holding the key (SKF_LockDev) until it is killed; at most a minute.
std::unique_ptr<programtest::Process> HoldTheKey() {
    auto holder = programtest::StartRole("hold_the_key");
    std::string line;
    if (!holder->ReadLine(line, 30000) || line != "held") programtest::Fail("the key was not held: " + line);
    return holder;
}

// One call's answer and how long it took.
struct Timed {
    unsigned long rc;
    Clock::duration took;
};
template <class Call>
Timed Time(Call call) {
    const Clock::time_point start = Clock::now();
    const unsigned long rc = static_cast<unsigned long>(call());
    return {rc, Clock::now() - start};
}

// The call waited for the key, and gave up within one deadline.
::testing::AssertionResult WaitedOneDeadline(const Timed& t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.took).count();
    if (t.took < kWait - std::chrono::milliseconds(100) || t.took > kWait + kSlack)
        return ::testing::AssertionFailure() << "took " << ms << " ms (answer 0x" << std::hex << t.rc << ")";
    return ::testing::AssertionSuccess() << ms << " ms";
}

}  // namespace

TOKEN_PROGRAM_ROLE(hold_the_key) {
    ::alarm(60);
    DEVHANDLE dev = nullptr;
    if (SKF(SKF_ConnectDev)(Key().c_str(), &dev) != 0) return 2;
    if (SKF(SKF_LockDev)(dev, 0) != 0) return 3;
    std::printf("held\n");
    std::fflush(stdout);
    for (;;) ::pause();
}

TEST(BusyKey, EveryCallGivesUpWithinOneDeadlineAndAnswersBusy) {
    ::setenv(kKeyVariable, programtest::Plug("mass2+ready:sg_busy" + std::to_string(::getpid())).c_str(), 1);
    // An RSA pair on the key, for the PKCS#11 module's signature and the Crypt context.
    {
        DEVHANDLE dev = nullptr;
        ASSERT_EQ(0u, SKF(SKF_ConnectDev)(Key().c_str(), &dev));
        HAPPLICATION app = nullptr;
        ASSERT_EQ(0u, SKF(SKF_OpenApplication)(dev, "Default", &app));
        ULONG tries = 0;
        ASSERT_EQ(0u, SKF(SKF_VerifyPIN)(app, USER_TYPE, kUserPin, &tries));
        HCONTAINER con = nullptr;
        ASSERT_EQ(0u, SKF(SKF_CreateContainer)(app, kContainer, &con));
        RSAPUBLICKEYBLOB blob{};
        ASSERT_EQ(0u, SKF(SKF_GenRSAKeyPair)(con, 1024, &blob));
        SKF(SKF_CloseContainer)(con);
        SKF(SKF_CloseApplication)(app);
        SKF(SKF_DisConnectDev)(dev);
    }
    CK_FUNCTION_LIST_PTR f = P11();
    ASSERT_EQ(CKR_OK, f->C_Initialize(nullptr));
    CK_SLOT_ID slot = 0;
    CK_ULONG count = 1;
    ASSERT_EQ(CKR_OK, f->C_GetSlotList(CK_TRUE, &slot, &count));
    ASSERT_EQ(1u, count);
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(CKR_OK, f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session));
    ASSERT_EQ(CKR_OK, f->C_Login(session, CKU_USER, (CK_UTF8CHAR_PTR)kUserPin, sizeof(kUserPin) - 1));
    CK_OBJECT_CLASS privateKey = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE query = {CKA_CLASS, &privateKey, sizeof(privateKey)};
    CK_OBJECT_HANDLE key = 0;
    CK_ULONG found = 0;
    ASSERT_EQ(CKR_OK, f->C_FindObjectsInit(session, &query, 1));
    ASSERT_EQ(CKR_OK, f->C_FindObjects(session, &key, 1, &found));
    f->C_FindObjectsFinal(session);
    ASSERT_EQ(1u, found);
    void* ctx = nullptr;
    ASSERT_EQ(0, CRYPT(Crypt_OpenDevice)(&ctx, (Key() + "/" + kContainer).c_str(), "", 2050, 0));
    CK_MECHANISM rsa = {CKM_RSA_PKCS, nullptr, 0};

    {
        auto holder = HoldTheKey();
        const Timed signInit = Time([&] { return f->C_SignInit(session, &rsa, key); });
        EXPECT_EQ(CKR_FUNCTION_FAILED, signInit.rc) << "C_SignInit";
        EXPECT_TRUE(WaitedOneDeadline(signInit)) << "C_SignInit";
        const Timed logout = Time([&] { return f->C_Logout(session); });
        EXPECT_EQ(CKR_FUNCTION_FAILED, logout.rc) << "C_Logout";
        EXPECT_TRUE(WaitedOneDeadline(logout)) << "C_Logout";
        const Timed cryptLogin = Time([&] { return CRYPT(Crypt_Login)(ctx, kUserPin); });
        EXPECT_EQ(4u, cryptLogin.rc) << "Crypt_Login";
        EXPECT_TRUE(WaitedOneDeadline(cryptLogin)) << "Crypt_Login";
    }
    // Free again: the same calls go through.
    EXPECT_EQ(CKR_OK, f->C_SignInit(session, &rsa, key));
    CK_BYTE signature[128];
    CK_ULONG length = sizeof(signature);
    EXPECT_EQ(CKR_OK, f->C_Sign(session, (CK_BYTE_PTR) "data", 4, signature, &length));
    EXPECT_EQ(CKR_OK, f->C_Logout(session));
    {
        auto holder = HoldTheKey();
        const Timed login =
            Time([&] { return f->C_Login(session, CKU_USER, (CK_UTF8CHAR_PTR)kUserPin, sizeof(kUserPin) - 1); });
        EXPECT_EQ(CKR_FUNCTION_FAILED, login.rc) << "C_Login";
        EXPECT_TRUE(WaitedOneDeadline(login)) << "C_Login";
        DEVHANDLE dev = nullptr;
        const Timed connect = Time([&] { return SKF(SKF_ConnectDev)(Key().c_str(), &dev); });
        if (connect.rc == 0) {
            const Timed lock = Time([&] { return SKF(SKF_LockDev)(dev, 60); });
            EXPECT_EQ(4u, lock.rc) << "SKF_LockDev";
            EXPECT_TRUE(WaitedOneDeadline(lock)) << "SKF_LockDev";
            SKF(SKF_DisConnectDev)(dev);
        } else {
            EXPECT_EQ(4u, connect.rc) << "SKF_ConnectDev";
            EXPECT_TRUE(WaitedOneDeadline(connect)) << "SKF_ConnectDev";
        }
    }
    EXPECT_EQ(CKR_OK, f->C_Login(session, CKU_USER, (CK_UTF8CHAR_PTR)kUserPin, sizeof(kUserPin) - 1));
    EXPECT_EQ(0, CRYPT(Crypt_Login)(ctx, kUserPin));
    CRYPT(Crypt_CloseDevice)(ctx);
    f->C_CloseSession(session);
    f->C_Finalize(nullptr);
}
