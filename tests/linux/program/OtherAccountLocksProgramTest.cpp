// The named locks as another local account meets them. Their files are everyone's ("/tmp/
// vortan_flock_" + name, made with mode 0666), so another account may make them before this one
// does, and may hold them for as long as it likes: the library opens a file that exists as it is
// (where fs.protected_regular is set, an O_CREAT open of a file that another account made in /tmp
// fails), and no call waits for a lock longer than 61 seconds before it answers its interface's
// busy code. It may also replace a file it made under the same name while a program holds the old
// one: a key's lock holds on the key's own node too, so a second program still waits.
//
// Under the emulated keys the library's lock files are in the run's folder "locks" (sticky and
// writable by everyone, as /tmp). The other account is a child of this program that makes the
// files, gives them to the account "nobody" and takes that account's uid before it locks them:
// only root can do that, so elsewhere each test skips and says so.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cryptapi.h"
#include "emu/program/ProgramTest.h"
#include "pkcs11.h"
#include "skf.h"

namespace {

constexpr char kKey[] = "/dev/sg4";
// The lock files of the shared lock of the PKCS#11 and Crypt interfaces and of the key's device
// lock, with the files in which processes wait for them in turn.
const char* const kLockNames[] = {"vortan_global_cryptoapi", "vortan_global_cryptoapi.queue", "Vortan_$dev$sg4",
                                  "Vortan_$dev$sg4.queue"};

template <class F>
F Export(const char* name) {
    return programtest::TokenLib::Get().Function<F>(name);
}
#define EXPORT(fn) (Export<decltype(&fn)>(#fn))

std::string LockFolder() { return programtest::StateDirectory() + "/locks"; }

struct Account {
    uid_t uid;
    gid_t gid;
};

// The other account ("nobody"), or a reason why this machine does not let the test take it.
bool OtherAccount(Account& account, std::string& why) {
    if (::geteuid() != 0) {
        why = "taking a second account (setuid in a child) needs root; this test runs as uid " +
              std::to_string(::geteuid());
        return false;
    }
    const passwd* nobody = ::getpwnam("nobody");
    account = nobody ? Account{nobody->pw_uid, nobody->pw_gid} : Account{65534, 65534};
    return true;
}

// The run's lock folder as /tmp is: sticky, writable by everyone, root's.
void MakeLockFolder() {
    ::mkdir(LockFolder().c_str(), 0777);
    ASSERT_EQ(0, ::chmod(LockFolder().c_str(), 01777));
}

// The pipes between the test and the other account when it holds the locks.
struct Talk {
    int said[2] = {-1, -1};     // the other account writes "held"
    int release[2] = {-1, -1};  // the test closes its end to let go
};

// The other account: a child that makes the lock files that are not there yet as the library
// makes them (mode 0666), gives every one to the account, takes the account's uid and, when
// `hold`, locks them all and says "held" until the test closes its end of the release pipe; else
// it ends.
pid_t OtherAccountMakes(const Account& account, bool hold, const Talk& talk = Talk()) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::close(talk.said[0]);
    ::close(talk.release[1]);
    std::vector<int> fds;
    for (const char* name : kLockNames) {
        const std::string path = LockFolder() + "/vortan_flock_" + name;
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 || ::fchmod(fd, 0666) != 0 || ::fchown(fd, account.uid, account.gid) != 0) ::_exit(2);
        fds.push_back(fd);
    }
    if (::setgid(account.gid) != 0 || ::setuid(account.uid) != 0 || ::getuid() != account.uid) ::_exit(3);
    if (!hold) ::_exit(0);
    for (int fd : fds)
        if (::flock(fd, LOCK_EX) != 0) ::_exit(4);
    if (::write(talk.said[1], "held\n", 5) != 5) ::_exit(5);
    char c;
    while (::read(talk.release[0], &c, 1) > 0) {
    }
    ::_exit(0);
}

// The other account replaces the key's lock file and its queue file, which it made: removes them
// and makes new ones under their names (its own, mode 0666), as the owner of a file in a folder
// where everyone makes files may at any time. Ends 0 when both were replaced.
pid_t OtherAccountReplacesTheKeysFiles(const Account& account) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // The lock folder is reached before the account is taken: the run's own folders above it are
    // root's alone.
    if (::chdir(LockFolder().c_str()) != 0) ::_exit(2);
    if (::setgid(account.gid) != 0 || ::setuid(account.uid) != 0 || ::getuid() != account.uid) ::_exit(3);
    for (const char* name : {kLockNames[2], kLockNames[3]}) {
        const std::string file = std::string("vortan_flock_") + name;
        if (::unlink(file.c_str()) != 0) ::_exit(4);
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 || ::fchmod(fd, 0666) != 0) ::_exit(5);
        ::close(fd);
    }
    ::_exit(0);
}

int WaitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// fs.protected_regular set to 1 for a scope, where it is not set and this process may set it
// (the setting is the machine's: it is given back its value at the end of the scope).
class ProtectedRegular {
public:
    ProtectedRegular() {
        m_before = Read();
        if (m_before == "1" || m_before == "2") {
            m_inForce = true;
            return;
        }
        m_inForce = Write("1") && Read() == "1";
        m_changed = m_inForce;
    }
    ~ProtectedRegular() {
        if (m_changed) Write(m_before);
    }
    ProtectedRegular(const ProtectedRegular&) = delete;
    ProtectedRegular& operator=(const ProtectedRegular&) = delete;
    bool InForce() const { return m_inForce; }
    const std::string& Before() const { return m_before; }

private:
    static constexpr const char* kPath = "/proc/sys/fs/protected_regular";
    static std::string Read() {
        char value[16] = {};
        const int fd = ::open(kPath, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return "(none)";
        const ssize_t n = ::read(fd, value, sizeof(value) - 1);
        ::close(fd);
        std::string v(value, n > 0 ? static_cast<size_t>(n) : 0);
        while (!v.empty() && v.back() == '\n') v.pop_back();
        return v;
    }
    static bool Write(const std::string& value) {
        const int fd = ::open(kPath, O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool ok = ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
        ::close(fd);
        return ok;
    }
    std::string m_before;
    bool m_inForce = false;
    bool m_changed = false;
};

long long MsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

// Parses "name value ms" lines of a role's output.
struct Answer {
    unsigned long value = ~0ul;
    long long ms = -1;
};
Answer AnswerOf(const std::string& output, const std::string& name) {
    Answer a;
    size_t at = output.find(name + " ");
    if (at == std::string::npos) return a;
    std::sscanf(output.c_str() + at + name.size() + 1, "%lx %lld", &a.value, &a.ms);
    return a;
}

}  // namespace

// What a program of this account does with the key, one call a process (TOKEN_TEST_CALL): starts
// the PKCS#11 module and counts its tokens, connects the key through SKF and asks it for a random,
// or opens a container of it through the Crypt interface (there is none of that name). One line
// each: the call, its result (hex), the milliseconds it took.
TOKEN_PROGRAM_ROLE(use_the_key) {
    const char* call = std::getenv("TOKEN_TEST_CALL");
    const std::string which = call ? call : "";
    const auto t0 = std::chrono::steady_clock::now();
    if (which == "pkcs11") {
        CK_FUNCTION_LIST_PTR f = nullptr;
        EXPORT(C_GetFunctionList)(&f);
        const CK_RV rv = f->C_Initialize(nullptr);
        const long long ms = MsSince(t0);
        CK_ULONG tokens = 0;
        if (rv == CKR_OK) f->C_GetSlotList(CK_TRUE, nullptr, &tokens);
        std::printf("C_Initialize %lx %lld\ntokens %lx 0\n", static_cast<unsigned long>(rv), ms,
                    static_cast<unsigned long>(tokens));
        if (rv == CKR_OK) f->C_Finalize(nullptr);
    } else if (which == "skf") {
        DEVHANDLE dev = nullptr;
        ULONG rc = EXPORT(SKF_ConnectDev)(kKey, &dev);
        const long long ms = MsSince(t0);
        BYTE random[8];
        if (rc == SAR_OK) rc = EXPORT(SKF_GenRandom)(dev, random, sizeof(random));
        std::printf("SKF_ConnectDev %lx %lld\n", static_cast<unsigned long>(rc), ms);
        if (dev) EXPORT(SKF_DisConnectDev)(dev);
    } else if (which == "crypt") {
        void* ctx = nullptr;
        const int rc = EXPORT(Crypt_OpenDevice)(&ctx, (std::string(kKey) + "/Nowhere").c_str(), "", 2050, 0);
        std::printf("Crypt_OpenDevice %lx %lld\n", static_cast<unsigned long>(static_cast<unsigned>(rc)), MsSince(t0));
        if (rc == 0) EXPORT(Crypt_CloseDevice)(ctx);
    } else {
        return 2;
    }
    std::fflush(stdout);
    return 0;
}

// The file whose making tells hold_the_key to let the key go.
std::string ReleaseFile() { return programtest::StateDirectory() + "/release"; }

// A program that holds the key: connects it, locks it (SKF_LockDev) and says so ("SKF_LockDev 0"),
// keeps it until the release file is made (150 s at most), then lets it go.
TOKEN_PROGRAM_ROLE(hold_the_key) {
    DEVHANDLE dev = nullptr;
    ULONG rc = EXPORT(SKF_ConnectDev)(kKey, &dev);
    if (rc == SAR_OK) rc = EXPORT(SKF_LockDev)(dev, 10);
    std::printf("SKF_LockDev %lx\n", static_cast<unsigned long>(rc));
    std::fflush(stdout);
    const auto t0 = std::chrono::steady_clock::now();
    while (::access(ReleaseFile().c_str(), F_OK) != 0 && MsSince(t0) < 150000) ::usleep(10000);
    if (rc == SAR_OK) EXPORT(SKF_UnlockDev)(dev);
    if (dev) EXPORT(SKF_DisConnectDev)(dev);
    return 0;
}

// A second program that takes the key: says its process id ("pid N"), then connects the key and
// locks it, one line each: the call, its result (hex), the milliseconds it took.
TOKEN_PROGRAM_ROLE(take_the_key) {
    std::printf("pid %ld\n", static_cast<long>(::getpid()));
    std::fflush(stdout);
    auto t0 = std::chrono::steady_clock::now();
    DEVHANDLE dev = nullptr;
    ULONG rc = EXPORT(SKF_ConnectDev)(kKey, &dev);
    std::printf("SKF_ConnectDev %lx %lld\n", static_cast<unsigned long>(rc), MsSince(t0));
    std::fflush(stdout);
    if (rc != SAR_OK) return 0;
    t0 = std::chrono::steady_clock::now();
    rc = EXPORT(SKF_LockDev)(dev, 10);
    std::printf("SKF_LockDev %lx %lld\n", static_cast<unsigned long>(rc), MsSince(t0));
    if (rc == SAR_OK) EXPORT(SKF_UnlockDev)(dev);
    EXPORT(SKF_DisConnectDev)(dev);
    return 0;
}

namespace {

// Whether the process `pid` has logged that it waits for a lock (its first wait says so at once).
bool LoggedAWait(long pid) {
    for (const programtest::LogLine& l : programtest::LogLines())
        if (l.pid == pid && l.message.rfind("flock LOCK_EX error: ", 0) == 0) return true;
    return false;
}

// The three calls, each in a process of its own, all at once; their lines together. A process
// that has not answered within `timeoutMs` is killed (and its line is missing).
programtest::ProcessResult UseTheKey(int timeoutMs) {
    std::vector<std::unique_ptr<programtest::Process>> calls;
    for (const char* call : {"pkcs11", "skf", "crypt"})
        calls.push_back(programtest::StartRole("use_the_key", {programtest::SetEnv("TOKEN_TEST_CALL", call)}));
    programtest::ProcessResult all;
    all.status = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto& p : calls) {
        const programtest::ProcessResult r = p->Wait(static_cast<int>(std::max<long long>(timeoutMs - MsSince(t0), 1)));
        if (r.status != 0) all.status = r.status;
        all.output += r.output;
    }
    return all;
}

}  // namespace

// Another account made the lock files first (in a sticky folder that everyone may write to, as
// /tmp), and fs.protected_regular is in force: this account's program opens them as they are and
// uses the key.
TEST(OtherAccountLocks, LockFilesAnotherAccountMadeAreOpenedAsTheyAre) {
    Account account{};
    std::string why;
    if (!OtherAccount(account, why)) GTEST_SKIP() << why;
    ProtectedRegular rule;
    if (!rule.InForce())
        GTEST_SKIP() << "fs.protected_regular is " << rule.Before()
                     << " on this machine and cannot be set to 1 here (sysctl fs.protected_regular=1 as root runs "
                        "this case)";
    MakeLockFolder();
    ASSERT_EQ(0, WaitFor(OtherAccountMakes(account, false)));
    // The case is set up: an O_CREAT open of the other account's file fails for this one.
    const std::string made = LockFolder() + "/vortan_flock_" + kLockNames[0];
    struct stat st;
    ASSERT_EQ(0, ::stat(made.c_str(), &st));
    ASSERT_EQ(account.uid, st.st_uid);
    ASSERT_EQ(-1, ::open(made.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    ASSERT_EQ(EACCES, errno);

    const programtest::ProcessResult r = UseTheKey(120000);
    ASSERT_EQ(0, r.status) << r.output;
    EXPECT_EQ(CKR_OK, AnswerOf(r.output, "C_Initialize").value) << r.output;
    EXPECT_EQ(1u, AnswerOf(r.output, "tokens").value) << r.output;
    EXPECT_EQ(0u, AnswerOf(r.output, "SKF_ConnectDev").value) << r.output;
    EXPECT_EQ(static_cast<unsigned long>(CRYPT_ERR_CONTAINER_NOT_FOUND), AnswerOf(r.output, "Crypt_OpenDevice").value)
        << r.output;
    // The files stay the other account's, with their mode.
    ASSERT_EQ(0, ::stat(made.c_str(), &st));
    EXPECT_EQ(account.uid, st.st_uid);
    EXPECT_EQ(0666u, st.st_mode & 0777);
}

// Another account holds the shared lock and the key's lock and keeps them: every call of this
// account that waits for one answers the busy code of its interface after 61 seconds (PKCS#11
// CKR_FUNCTION_FAILED, SKF and Crypt 4), and once the other account lets go the same calls work.
TEST(OtherAccountLocks, AnotherAccountHoldingTheLocksHoldsNoCallBeyondTheBound) {
    Account account{};
    std::string why;
    if (!OtherAccount(account, why)) GTEST_SKIP() << why;
    MakeLockFolder();
    Talk talk;
    ASSERT_EQ(0, ::pipe2(talk.said, O_CLOEXEC));
    ASSERT_EQ(0, ::pipe2(talk.release, O_CLOEXEC));
    const pid_t other = OtherAccountMakes(account, true, talk);
    ::close(talk.said[1]);
    ::close(talk.release[0]);
    char held[5] = {};
    ASSERT_EQ(5, ::read(talk.said[0], held, sizeof(held)));
    ::close(talk.said[0]);

    // Processes of their own, which a library waiting for ever would keep past their time.
    const programtest::ProcessResult waited = UseTheKey(150000);
    ::close(talk.release[1]);
    EXPECT_EQ(0, WaitFor(other));
    ASSERT_EQ(0, waited.status) << "the calls did not answer within 150 s\n" << waited.output;
    for (const char* call : {"C_Initialize", "SKF_ConnectDev", "Crypt_OpenDevice"}) {
        const Answer a = AnswerOf(waited.output, call);
        EXPECT_EQ(call == std::string("C_Initialize") ? CKR_FUNCTION_FAILED : 4u, a.value) << call << waited.output;
        // 61 attempts, one second apart: the bound, not an open that failed at once.
        EXPECT_GE(a.ms, 60000) << call;
        EXPECT_LT(a.ms, 120000) << call;
    }

    const programtest::ProcessResult after = UseTheKey(120000);
    ASSERT_EQ(0, after.status) << after.output;
    EXPECT_EQ(CKR_OK, AnswerOf(after.output, "C_Initialize").value) << after.output;
    EXPECT_EQ(1u, AnswerOf(after.output, "tokens").value) << after.output;
    EXPECT_EQ(0u, AnswerOf(after.output, "SKF_ConnectDev").value) << after.output;
}

// One program holds the key; the other account, which made the lock files, replaces the key's lock
// file and its queue file meanwhile, so that a program that opens them now locks other files than
// the holder holds. A second program must still wait for the key until the first lets it go (it
// waits on the key's own node, which no account can replace), and then gets it.
TEST(OtherAccountLocks, ReplacedLockFilesLetNoSecondProgramInWhileTheKeyIsHeld) {
    Account account{};
    std::string why;
    if (!OtherAccount(account, why)) GTEST_SKIP() << why;
    MakeLockFolder();
    ASSERT_EQ(0, WaitFor(OtherAccountMakes(account, false)));

    std::unique_ptr<programtest::Process> holder = programtest::StartRole("hold_the_key");
    std::string line;
    ASSERT_TRUE(holder->ReadLine(line, 60000));
    ASSERT_EQ("SKF_LockDev 0", line);
    const std::string keyFile = LockFolder() + "/vortan_flock_" + kLockNames[2];
    struct stat held, now;
    ASSERT_EQ(0, ::stat(keyFile.c_str(), &held));
    ASSERT_EQ(0, WaitFor(OtherAccountReplacesTheKeysFiles(account)));
    ASSERT_EQ(0, ::stat(keyFile.c_str(), &now));
    ASSERT_NE(held.st_ino, now.st_ino) << "the name still names the file the holder holds";

    std::unique_ptr<programtest::Process> taker = programtest::StartRole("take_the_key");
    ASSERT_TRUE(taker->ReadLine(line));
    long pid = 0;
    ASSERT_EQ(1, std::sscanf(line.c_str(), "pid %ld", &pid)) << line;
    // The second program either answers, or is seen waiting for the key.
    bool waits = false;
    std::string answer;
    const auto t0 = std::chrono::steady_clock::now();
    while (!waits && MsSince(t0) < 60000) {
        if (taker->ReadLine(answer, 50)) break;
        waits = LoggedAWait(pid);
    }
    EXPECT_TRUE(waits) << "while the key was held, the second program answered: " << answer;

    const int made = ::open(ReleaseFile().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(made, 0);
    ::close(made);
    const programtest::ProcessResult took = taker->Wait(120000);
    const programtest::ProcessResult let = holder->Wait(60000);
    ASSERT_EQ(0, took.status) << took.output;
    EXPECT_EQ(0, let.status) << let.output;
    // Once the holder let go, the second program has the key.
    EXPECT_EQ(0u, AnswerOf(took.output, "SKF_ConnectDev").value) << took.output;
    EXPECT_EQ(0u, AnswerOf(took.output, "SKF_LockDev").value) << took.output;
}
