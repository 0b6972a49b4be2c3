// A child forked without exec from a program that opened handles on a key: the parent's handles
// name nothing of the child's. Each interface answers its invalid-handle code there at once
// (SKF SAR_INVALIDHANDLEERR, Crypt CRYPT_ERR_INVALID_HANDLE, PKCS#11 CKR_SESSION_HANDLE_INVALID),
// also while a thread of the parent was using the key at the fork, and for as long as the child
// lives; a close there closes nothing of the parent's. The child's own handles work.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cryptapi.h"
#include "emu/program/ProgramTest.h"
#include "pkcs11.h"
#include "tokenh_lib/program/SkfProgramSupport.h"

namespace {

constexpr char kUserPin[] = "39517264";  // of the ready keys
constexpr char kContainer[] = "Forked";

#define CRYPT(fn) (::skfprogram::Export<decltype(&fn)>(#fn))

CK_FUNCTION_LIST_PTR P11() {
    auto getList = programtest::TokenLib::Get().Function<CK_C_GetFunctionList>("C_GetFunctionList");
    CK_FUNCTION_LIST_PTR list = nullptr;
    if (getList(&list) != CKR_OK || !list) programtest::Fail("C_GetFunctionList failed");
    return list;
}

// What the parent opened.
struct Parents {
    std::string key;
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    HCONTAINER con = nullptr;
    void* ctx = nullptr;
    CK_SESSION_HANDLE session = 0;
};

// The child's answers through its parent's handles, one line each ("name expected got"); the
// child's own connection last.
std::string InChild(const Parents& p) {
    std::string out;
    auto note = [&](const char* name, unsigned long expected, unsigned long got) {
        char line[128];
        std::snprintf(line, sizeof(line), "%s %lx %lx\n", name, expected, got);
        out += line;
    };
    BYTE random[8];
    note("SKF_GenRandom", SAR_INVALIDHANDLEERR, SKF(SKF_GenRandom)(p.dev, random, sizeof(random)));
    DEVINFO info;
    note("SKF_GetDevInfo", SAR_INVALIDHANDLEERR, SKF(SKF_GetDevInfo)(p.dev, &info));
    ULONG tries = 0;
    note("SKF_VerifyPIN", SAR_INVALIDHANDLEERR, SKF(SKF_VerifyPIN)(p.app, USER_TYPE, kUserPin, &tries));
    ULONG type = 0;
    note("SKF_GetContainerType", SAR_INVALIDHANDLEERR, SKF(SKF_GetContainerType)(p.con, &type));
    note("SKF_CloseContainer", SAR_INVALIDHANDLEERR, SKF(SKF_CloseContainer)(p.con));
    note("Crypt_Login", CRYPT_ERR_INVALID_HANDLE, CRYPT(Crypt_Login)(p.ctx, kUserPin));
    CK_FUNCTION_LIST_PTR f = P11();
    CK_SESSION_INFO session;
    note("C_GetSessionInfo", CKR_SESSION_HANDLE_INVALID, f->C_GetSessionInfo(p.session, &session));
    // The child's own.
    DEVHANDLE own = nullptr;
    ULONG rc = SKF(SKF_ConnectDev)(p.key.c_str(), &own);
    if (rc == SAR_OK) rc = SKF(SKF_GenRandom)(own, random, sizeof(random));
    note("own SKF_GenRandom", SAR_OK, rc);
    if (own) SKF(SKF_DisConnectDev)(own);
    return out;
}

// Forks; the child reports through a pipe and ends with _exit.
std::string ForkAndAsk(const Parents& p) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(30);
        ::close(fds[0]);
        const std::string out = InChild(p);
        (void)!::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof(buf))) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "child ended with status " + std::to_string(status);
    return out;
}

}  // namespace

TEST(ForkedHandles, AParentsHandlesAreInvalidInTheChildOnEveryInterface) {
    Parents p;
    p.key = programtest::Plug("mass2+ready:sg_forked" + std::to_string(::getpid()));
    ASSERT_EQ(0u, SKF(SKF_ConnectDev)(p.key.c_str(), &p.dev));
    ASSERT_EQ(0u, SKF(SKF_OpenApplication)(p.dev, "Default", &p.app));
    ULONG tries = 0;
    ASSERT_EQ(0u, SKF(SKF_VerifyPIN)(p.app, USER_TYPE, kUserPin, &tries));
    ASSERT_EQ(0u, SKF(SKF_CreateContainer)(p.app, kContainer, &p.con));
    ASSERT_EQ(0, CRYPT(Crypt_OpenDevice)(&p.ctx, (p.key + "/" + kContainer).c_str(), "", 2050, 0));
    CK_FUNCTION_LIST_PTR f = P11();
    ASSERT_EQ(CKR_OK, f->C_Initialize(nullptr));
    CK_SLOT_ID slot = 0;
    CK_ULONG count = 1;
    ASSERT_EQ(CKR_OK, f->C_GetSlotList(CK_TRUE, &slot, &count));
    ASSERT_EQ(CKR_OK, f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &p.session));

    const std::string expected = [] {
        std::string lines;
        const struct {
            const char* name;
            unsigned long code;
        } cases[] = {{"SKF_GenRandom", SAR_INVALIDHANDLEERR},          {"SKF_GetDevInfo", SAR_INVALIDHANDLEERR},
                     {"SKF_VerifyPIN", SAR_INVALIDHANDLEERR},          {"SKF_GetContainerType", SAR_INVALIDHANDLEERR},
                     {"SKF_CloseContainer", SAR_INVALIDHANDLEERR},     {"Crypt_Login", CRYPT_ERR_INVALID_HANDLE},
                     {"C_GetSessionInfo", CKR_SESSION_HANDLE_INVALID}, {"own SKF_GenRandom", SAR_OK}};
        for (const auto& c : cases) {
            char line[128];
            std::snprintf(line, sizeof(line), "%s %lx %lx\n", c.name, c.code, c.code);
            lines += line;
        }
        return lines;
    }();
    // With the parent idle, and with a thread of the parent using the key and its container at
    // every fork.
    EXPECT_EQ(expected, ForkAndAsk(p)) << "parent idle";
#ifndef TOKEN_PROGRAM_SANITIZED
    // Not in the sanitizer build: the allocator of this clang's AddressSanitizer takes no lock
    // across a fork, so a child forked while the parent's thread allocates may wait for ever
    // inside the sanitizer itself (the library's own locks are what the plain build checks).
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        while (!stop) {
            BYTE random[8];
            (void)SKF(SKF_GenRandom)(p.dev, random, sizeof(random));
            ULONG type = 0;
            (void)SKF(SKF_GetContainerType)(p.con, &type);
        }
    });
    for (int i = 0; i < 10; ++i) EXPECT_EQ(expected, ForkAndAsk(p)) << "a parent thread at work, fork " << i;
    stop = true;
    busy.join();
#endif

    // The child's close closed nothing of the parent's.
    ULONG type = 0;
    EXPECT_EQ(0u, SKF(SKF_GetContainerType)(p.con, &type));
    CK_SESSION_INFO info;
    EXPECT_EQ(CKR_OK, f->C_GetSessionInfo(p.session, &info));
    EXPECT_EQ(0, CRYPT(Crypt_Login)(p.ctx, kUserPin));
    CRYPT(Crypt_CloseDevice)(p.ctx);
    f->C_CloseSession(p.session);
    f->C_Finalize(nullptr);
    SKF(SKF_CloseContainer)(p.con);
    SKF(SKF_CloseApplication)(p.app);
    SKF(SKF_DisConnectDev)(p.dev);
}
