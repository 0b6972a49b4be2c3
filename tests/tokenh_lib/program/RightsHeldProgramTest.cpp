// Who holds a right on a key, as programs meet it, each step a process of its own:
// - a program that enters a wrong PIN (SKF_VerifyPIN, SKF_ChangePIN, SKF_UnblockPIN, C_Login,
//   Crypt_Login) and stays alive keeps nothing of the user's log-in alive: once the user's program
//   has ended, a program without the PIN reads nothing of the user's, raw or through the exports;
// - the owner's device authentication ends with the owner's program, however it ends (a normal
//   exit, alone or after the user's PIN and some work; its device handle closed while it lives on;
//   a crash; a kill): a program without it then neither deletes the user's application nor
//   initialises the key;
// - without the owner's state no program changes the device key, nor makes an application (on
//   Mass1 both would write keys under the library's key-write key), and the owner's key still
//   works.
//
// The key is prepared by its owner and plugged in again before each test (nothing it held while
// powered is left). Mass0 keys are laid out with owner's PINs of their own (OwnerEnv): with the
// defaults every program is the owner.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cryptapi.h"
#include "tokenh_lib/program/RawCommands.h"
#include "tokenh_lib/program/SharedKeySupport.h"

using namespace sharedkey;

namespace {

#define CRYPT(fn) (::skfprogram::Export<decltype(&fn)>(#fn))

// The user's file, which only the user reads and writes.
constexpr char kSecretFile[] = "secret";
constexpr char kSecret[] = "TOPSECRET-DATA";
constexpr char kWrongPin[] = "wr0ngPin";

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The owner's settings: the Mass0 master file's PINs, none of them the default.
std::string OwnerSettingsFile() {
    const std::string path = (Env("TMPDIR").empty() ? std::string("/tmp") : Env("TMPDIR")) + "/rights_held.settings";
    std::ofstream(path) << "mass0.init_admin_pin=0wnerAdm1n\n"
                        << "mass0.reference4_pin=0wnerRef4x\n"
                        << "mass0.init_user_pin=0wnerUs3rx\n";
    return path;
}

programtest::Environment Roles(const KeyCase& key, programtest::Environment more = {}) {
    more.push_back(KeyEnv(key));
    return more;
}

// A program that exits with its handles open leaves what they hold to the system: the leak
// checker of the sanitizer build is not asked about it.
programtest::EnvChange LeaksOfAnExitWithHandlesOpen() {
    const char* options = std::getenv("ASAN_OPTIONS");
    return programtest::SetEnv("ASAN_OPTIONS", std::string(options ? options : "") + ":detect_leaks=0");
}

std::string Node(const KeyCase& key) { return std::string(key.plug).substr(std::string(key.plug).find(':') + 1); }

void Print(const char* what, unsigned long rc) {
    std::printf("%s=%lx\n", what, rc);
    std::fflush(stdout);
}

// "what=code" lines into a map.
std::map<std::string, unsigned long> Results(const std::string& output) {
    std::map<std::string, unsigned long> out;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = std::strtoul(line.c_str() + eq + 1, nullptr, 16);
    }
    return out;
}

// The file whose appearance in the state directory lets a waiting role go on.
std::string GoFile(const char* name) { return programtest::StateDirectory() + "/" + name; }
bool WaitForGo(const char* name) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::ifstream(GoFile(name)).good()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}
void Go(const char* name) { std::ofstream(GoFile(name)) << "go\n"; }

// The first line of a process's output, which must be `expected`.
void ExpectLine(programtest::Process& p, const std::string& expected) {
    std::string line;
    ASSERT_TRUE(p.ReadLine(line, 60000)) << "waiting for " << expected;
    ASSERT_EQ(expected, line);
}

// A device authentication with `authKey`: Mass1 a random of 8 bytes in two-key triple DES,
// Mass2 one zero-filled to a block in SM4; nothing on Mass0, whose card has none.
ULONG Authenticate(const KeyCase& key, DEVHANDLE dev, const Bytes& authKey) {
    if (key.family == Family::Mass0) return SKF(SKF_DevAuth)(dev, authKey.data(), static_cast<ULONG>(authKey.size()));
    Bytes block(key.family == Family::Mass1 ? 8 : 16, 0);
    if (ULONG rc = SKF(SKF_GenRandom)(dev, block.data(), 8)) return rc;
    const Bytes crypt =
        osslhelp::EncryptEcb(key.family == Family::Mass1 ? EVP_des_ede_ecb() : EVP_sm4_ecb(), authKey, block);
    return SKF(SKF_DevAuth)(dev, crypt.data(), static_cast<ULONG>(crypt.size()));
}
// The device key each key is laid out with (Mass1: the library's default; Mass2: the card's).
Bytes OwnersKey(const KeyCase& key) {
    if (key.family == Family::Mass1)
        return {0x7A, 0x3C, 0x09, 0xE5, 0xB1, 0xD8, 0x4F, 0x26, 0xC0, 0xE5, 0xA9, 0x7B, 0x3D, 0x18, 0x42, 0xF6};
    Bytes k(16);
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<unsigned char>(0x11 * (i % 15 + 1));
    return k;
}

// What the user reads, and whether its key signs: 0 when both work, else what failed.
ULONG UsersFileAndKey(HAPPLICATION app) {
    Bytes data(64);
    ULONG n = static_cast<ULONG>(data.size());
    ULONG rc = SKF(SKF_ReadFile)(app, kSecretFile, 0, static_cast<ULONG>(std::strlen(kSecret)), data.data(), &n);
    if (rc == SAR_OK && std::string(data.begin(), data.begin() + n) != kSecret) rc = SAR_FAIL;
    if (rc != SAR_OK) return rc;
    HCONTAINER con = nullptr;
    if ((rc = SKF(SKF_OpenContainer)(app, kContainer, &con)) != SAR_OK) return rc;
    Bytes digest(32, 0x5A);
    ECCSIGNATUREBLOB sig{};
    ECCPUBLICKEYBLOB pub{};
    ULONG n2 = sizeof(pub);
    rc = SKF(SKF_ECCSignData)(con, digest.data(), static_cast<ULONG>(digest.size()), &sig);
    if (rc == SAR_OK) rc = SKF(SKF_ExportPublicKey)(con, TRUE, reinterpret_cast<BYTE*>(&pub), &n2);
    SKF(SKF_CloseContainer)(con);
    // The signature is the key's: OpenSSL verifies it with the public key the container exports.
    if (rc == SAR_OK && !skfprogram::OsslSm2VerifyDigest(pub, digest, sig)) rc = SAR_FAIL;
    return rc;
}

// The other account ("nobody", uid 65534) that a role plays when the tests run as root; else the
// reason the test is skipped.
constexpr uid_t kOtherAccount = 65534;
std::string WhyNoOtherAccount() {
    if (::geteuid() != 0)
        return "playing a program of another account (setuid in a role) needs root; the tests run as uid " +
               std::to_string(::geteuid());
    // The other account loads the library from the build folder: every folder above it must let
    // other accounts pass (a clone made under a folder of mode 0700, as mktemp -d makes, does not).
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0) return "the test program's own path cannot be read";
    std::string dir(exe, static_cast<size_t>(n));
    while ((dir = dir.substr(0, dir.rfind('/'))).size() > 0) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
            return "the folder " + dir + " is closed to other accounts, which must load the library below it";
    }
    return std::string();
}

// The run's folders and files opened to the other account, as a machine's key nodes and /tmp
// are open to every account: the work directory (token-emu run makes it 0700), the state
// directory and what it holds, the log folder and the program's $TMPDIR.
void OpenTheRunToOtherAccounts() {
    const std::string state = programtest::StateDirectory();
    const std::string work = state.substr(0, state.rfind('/'));
    for (const std::string& dir : {work, state, work + "/log", work + "/tmp", state + "/uevent"})
        (void)::chmod(dir.c_str(), 0777);
    (void)::chmod((state + "/locks").c_str(), 01777);
    // The library's own files (locks/) are left as the library made them.
    for (const std::string& dir : {state, work}) {
        if (DIR* d = ::opendir(dir.c_str())) {
            while (dirent* e = ::readdir(d)) {
                const std::string path = dir + "/" + e->d_name;
                struct stat st {};
                if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)::chmod(path.c_str(), 0666);
            }
            ::closedir(d);
        }
    }
}

// A file of the library's beside the key's lock file: "vortan_flock_" + `prefix` + the key's lock
// name ("Vortan_" + the device name lower-cased, '/' as '$'), in the run's lock folder.
std::string LockFile(const KeyCase& key, const char* prefix) {
    std::string lock = key.device;
    for (char& c : lock) c = c == '/' ? '$' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return programtest::StateDirectory() + "/locks/vortan_flock_" + prefix + "Vortan_" + lock;
}

// A role of another account: takes the other account's uid before it loads the library (the
// role's status is then 77 when it cannot).
bool BecomeAccount(uid_t account) {
    return ::setgroups(0, nullptr) == 0 && ::setresgid(account, account, account) == 0 &&
           ::setresuid(account, account, account) == 0;
}
bool BecomeOtherAccount() { return BecomeAccount(kOtherAccount); }
// A third account, for an owner that is not root ("nogroup"'s number; no entry is needed).
constexpr uid_t kThirdAccount = 65533;

// Whether an owner's state stands on the key, asked with raw commands (SKF_Transmit, as any
// program may send them): Mass1 writes a byte of the application index back as it stands, which
// the card takes only in the owner's state; Mass2 deletes an application of a name none has,
// which the card refuses (6982) without it. 0 when the state stands, else the refusal.
ULONG OwnerStateOnKey(const KeyCase& key, DEVHANDLE dev) {
    if (key.family == Family::Mass1) {
        Bytes first;
        ULONG rc = rawkey::Transmit(dev, {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00});
        if (rc == SAR_OK) rc = rawkey::Transmit(dev, {0x00, 0xB0, 0x82, 0x00, 0x01}, &first);
        if (rc == SAR_OK && first.size() != 1) rc = SAR_FAIL;
        if (rc == SAR_OK) rc = rawkey::Transmit(dev, {0x00, 0xD6, 0x82, 0x00, 0x01, first[0]});
        return rc;
    }
    const std::string name = "owner?";
    Bytes del{0x80, 0x24, 0x00, 0x00, 0x00, 0x00, static_cast<BYTE>(name.size())};
    del.insert(del.end(), name.begin(), name.end());
    const ULONG rc = rawkey::Transmit(dev, del);
    return rc == 0x6A8B ? SAR_OK : rc;
}

// A wrong device-authentication value (after a random of the key's), sent as any program may.
ULONG WrongAuthentication(const KeyCase& key, DEVHANDLE dev) { return Authenticate(key, dev, Bytes(16, 0x5C)); }

}  // namespace

// The owner's preparation: SharedKeySupport's key, and kSecretFile for the user alone.
TOKEN_PROGRAM_ROLE(rights_prepare) {
    const KeyCase& key = RoleKey();
    std::string failed = Prepare(key);
    Opened opened(key);
    if (failed.empty() && opened.rc != SAR_OK) failed = "open " + std::to_string(opened.rc);
    if (failed.empty()) failed = sharedkey::WriteUserOnlyFile(opened.app, kSecretFile, kSecret);
    if (!failed.empty()) std::printf("%s\n", failed.c_str());
    return failed.empty() ? 0 : 1;
}

// The user's program: logs in, reads its file ("ready"), and ends normally when the test lets it.
TOKEN_PROGRAM_ROLE(rights_user) {
    Opened opened(RoleKey());
    if (opened.rc != SAR_OK || UsersFileAndKey(opened.app) != SAR_OK) return 2;
    std::printf("ready\n");
    std::fflush(stdout);
    return WaitForGo("end") ? 0 : 3;
}

// A program without the PIN that enters wrong PINs through every interface and stays alive. It
// opens what it needs first ("opened": a PKCS#11 or Crypt start selects the master file of a Mass0
// or Mass1 key, which ends any log-in, the card's rule), then, when the test lets it, presents
// the wrong PINs ("refused" after their results), and stays until released.
TOKEN_PROGRAM_ROLE(rights_wrong_pins) {
    const KeyCase& key = RoleKey();
    Opened opened(key, false);
    CK_FUNCTION_LIST_PTR f = P11();
    CK_SESSION_HANDLE h = 0;
    void* crypt = nullptr;
    const std::string path = std::string(key.device) + "/" + kContainer;
    if (opened.rc != SAR_OK || f->C_Initialize(nullptr) != CKR_OK || !p11wait::WaitForToken(f, kSlot) ||
        f->C_OpenSession(kSlot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h) != CKR_OK ||
        CRYPT(Crypt_OpenDevice)(&crypt, path.c_str(), "", 0, 0) != 0)
        return 2;
    std::printf("opened\n");
    std::fflush(stdout);
    if (!WaitForGo("refuse")) return 3;
    ULONG tries = 0;
    Print("verify", SKF(SKF_VerifyPIN)(opened.app, USER_TYPE, kWrongPin, &tries));
    Print("change", SKF(SKF_ChangePIN)(opened.app, USER_TYPE, kWrongPin, "n3wUserPin", &tries));
    Print("unblock", SKF(SKF_UnblockPIN)(opened.app, kWrongPin, "n3wUserPin", &tries));
    Print("p11_login", f->C_Login(h, CKU_USER, Utf8(kWrongPin), static_cast<CK_ULONG>(std::strlen(kWrongPin))));
    Print("crypt_login", static_cast<unsigned long>(CRYPT(Crypt_Login)(crypt, kWrongPin)));
    std::printf("refused\n");
    std::fflush(stdout);
    const bool released = WaitForGo("release");
    CRYPT(Crypt_CloseDevice)(crypt);
    f->C_Finalize(nullptr);
    return released ? 0 : 4;
}

// A program without the PIN: raw commands first ("raw=1" when they read the user's file), then the
// exports ("read=<code>", "sign=<code>").
TOKEN_PROGRAM_ROLE(rights_nopin) {
    const KeyCase& key = RoleKey();
    Print("raw", rawkey::RawReadsUserFile(key.family, key.device, kSecretFile, kSecret) ? 1 : 0);
    Opened opened(key, false);
    if (opened.rc != SAR_OK) return 1;
    Bytes data(64);
    ULONG n = static_cast<ULONG>(data.size());
    Print("read",
          SKF(SKF_ReadFile)(opened.app, kSecretFile, 0, static_cast<ULONG>(std::strlen(kSecret)), data.data(), &n));
    HCONTAINER con = nullptr;
    ULONG rc = SKF(SKF_OpenContainer)(opened.app, kContainer, &con);
    Bytes digest(32, 0x5A);
    ECCSIGNATUREBLOB sig{};
    if (rc == SAR_OK) rc = SKF(SKF_ECCSignData)(con, digest.data(), static_cast<ULONG>(digest.size()), &sig);
    if (con) SKF(SKF_CloseContainer)(con);
    Print("sign", rc);
    return 0;
}

// The owner's program: authenticates (MODE=work: then logs in as the user, reads its file and
// signs) and ends as END says: "exit" with its handles open, "disconnect" (its SKF handles closed
// while the PKCS#11 module it started keeps the key's device object, "closed", and it lives on
// until released), "crash" (SIGABRT), "kill" ("authenticated", then the test kills it), "fork"
// (a crash that leaves a child forked without exec alive, which holds none of the owner's
// log-in), "locked" (an exit while another of its threads holds the key's lock).
TOKEN_PROGRAM_ROLE(rights_owner) {
    // THIRD_ACCOUNT=1: the owner is a program of a third account, not root.
    if (Env("THIRD_ACCOUNT") == "1" && !BecomeAccount(kThirdAccount)) return 77;
    const KeyCase& key = RoleKey();
    const std::string end = Env("END");
    static DEVHANDLE dev = nullptr;
    static HAPPLICATION app = nullptr;
    CK_FUNCTION_LIST_PTR f = P11();
    if (end == "disconnect" && (f->C_Initialize(nullptr) != CKR_OK || !p11wait::WaitForToken(f, kSlot))) return 5;
    if (SKF(SKF_ConnectDev)(key.device, &dev) != SAR_OK || Authenticate(key, dev, OwnersKey(key)) != SAR_OK) return 2;
    if (Env("MODE") == "work") {
        ULONG tries = 0;
        if (SKF(SKF_OpenApplication)(dev, kApp, &app) != SAR_OK ||
            SKF(SKF_VerifyPIN)(app, USER_TYPE, skfprogram::kUserPin, &tries) != SAR_OK ||
            UsersFileAndKey(app) != SAR_OK)
            return 3;
    }
    if (end == "exit") std::exit(0);
    if (end == "crash") std::abort();
    if (end == "fork") {
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child < 0) return 6;
        if (child == 0) {
            // Lives on past its parent, off the test's pipe (which waits for every holder of its
            // end to go).
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::_exit(WaitForGo("release") ? 0 : 1);
        }
        std::abort();
    }
    if (end == "locked") {
        // Another thread holds the key when the program exits: the exit does not wait for it
        // beyond its bound and leaves the owner's state to the next process.
        static std::atomic<bool> held{false};
        std::thread([] {
            held = SKF(SKF_LockDev)(dev, 0) == SAR_OK;
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        }).detach();
        while (!held.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::exit(0);
    }
    if (end == "exit_on_go") {
        // Exits normally (its handles open) when the test lets it.
        std::printf("authenticated\n");
        std::fflush(stdout);
        std::exit(WaitForGo("release") ? 0 : 4);
    }
    if (end == "disconnect") {
        if (app) SKF(SKF_CloseApplication)(app);
        SKF(SKF_DisConnectDev)(dev);
        std::printf("closed\n");
    } else {
        std::printf("authenticated\n");
    }
    std::fflush(stdout);
    const bool released = WaitForGo("release");
    if (end == "disconnect") f->C_Finalize(nullptr);
    std::fflush(nullptr);
    ::_exit(released ? 0 : 4);
}

// A program without the owner's state: what the owner's exports answer it.
TOKEN_PROGRAM_ROLE(rights_outsider) {
    const KeyCase& key = RoleKey();
    DEVHANDLE dev = nullptr;
    if (SKF(SKF_ConnectDev)(key.device, &dev) != SAR_OK) return 1;
    Print("delete", SKF(SKF_DeleteApplication)(dev, kApp));
    Print("init", SKF(SKF_InitDev_SN_Label)(dev, "EVIL0123456", "evil"));
    SKF(SKF_DisConnectDev)(dev);
    return 0;
}

// A program that did not authenticate (OTHER_ACCOUNT=1: of another account; EARLY=1: connected
// before the test lets it act, "connected"): whether the owner's state stands on the key once it
// has connected ("state=<code>", raw commands), then what the owner's exports answer it.
TOKEN_PROGRAM_ROLE(rights_no_owner) {
    if (Env("OTHER_ACCOUNT") == "1" && !BecomeOtherAccount()) return 77;
    const KeyCase& key = RoleKey();
    DEVHANDLE dev = nullptr;
    if (SKF(SKF_ConnectDev)(key.device, &dev) != SAR_OK) return 1;
    if (Env("EARLY") == "1") {
        std::printf("connected\n");
        std::fflush(stdout);
        if (!WaitForGo("act")) return 2;
    } else {
        Print("state", OwnerStateOnKey(key, dev));
    }
    Print("delete", SKF(SKF_DeleteApplication)(dev, kApp));
    Print("init", SKF(SKF_InitDev_SN_Label)(dev, "EVIL0123456", "evil"));
    const Bytes mine(16, 0x42);
    Print("change", SKF(SKF_ChangeDevAuthKey)(dev, mine.data(), static_cast<ULONG>(mine.size())));
    HAPPLICATION made = nullptr;
    Print("create", SKF(SKF_CreateApplication)(dev, "Evil", "Adm1nPin", 6, "Us3rPin7", 6, 0xFF, &made));
    if (made) SKF(SKF_CloseApplication)(made);
    SKF(SKF_DisConnectDev)(dev);
    return 0;
}

// Another account holds the key's lock file (flock, as the file is everyone's) until the test
// lets it go: "held", then "unlock".
TOKEN_PROGRAM_ROLE(rights_lock_file_holder) {
    if (!BecomeOtherAccount()) return 77;
    const int fd = ::open(LockFile(RoleKey(), "").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 2;
    std::printf("held\n");
    std::fflush(stdout);
    const bool go = WaitForGo("unlock");
    ::close(fd);
    return go ? 0 : 3;
}

// Another account makes the key's owner mark before any program authenticates, saying that no
// owner's state stands and the device key's tries are at their maximum.
TOKEN_PROGRAM_ROLE(rights_plant_owner_mark) {
    if (!BecomeOtherAccount()) return 77;
    const int fd = ::open(LockFile(RoleKey(), "owner.").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return 2;
    const unsigned char none[9] = {2, 0, 0, 0, 0, 0, 0, 0, 1};
    const bool written = ::pwrite(fd, none, sizeof(none), 0) == static_cast<ssize_t>(sizeof(none));
    ::close(fd);
    // PLANT_BOTH=1: root's own marker of the key's owner's state as well.
    if (Env("PLANT_BOTH") == "1") {
        const int own =
            ::open(LockFile(RoleKey(), "login.0.owner.").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (own < 0) return 4;
        ::close(own);
    }
    return written ? 0 : 3;
}

// The user's program on a Mass0 key: logs in and signs ("ready"), and signs again when the test
// lets it ("again=<code>", 0 when the key signed and OpenSSL verified it).
TOKEN_PROGRAM_ROLE(rights_user_signs_twice) {
    Opened opened(RoleKey());
    if (opened.rc != SAR_OK || UsersFileAndKey(opened.app) != SAR_OK) return 2;
    std::printf("ready\n");
    std::fflush(stdout);
    if (!WaitForGo("sign")) return 3;
    Print("again", UsersFileAndKey(opened.app));
    return 0;
}

// Another program's SKF_ChangeDevAuthKey.
TOKEN_PROGRAM_ROLE(rights_change_key) {
    DEVHANDLE dev = nullptr;
    if (SKF(SKF_ConnectDev)(RoleKey().device, &dev) != SAR_OK) return 1;
    const Bytes mine(16, 0x42);
    Print("change", SKF(SKF_ChangeDevAuthKey)(dev, mine.data(), static_cast<ULONG>(mine.size())));
    SKF(SKF_DisConnectDev)(dev);
    return 0;
}

// The device key's tries left, found by wrong authentications until the key refuses for want of
// tries ("tries=<n>"): the key's device authentication is blocked afterwards.
TOKEN_PROGRAM_ROLE(rights_count_tries) {
    const KeyCase& key = RoleKey();
    DEVHANDLE dev = nullptr;
    if (SKF(SKF_ConnectDev)(key.device, &dev) != SAR_OK) return 1;
    // With n tries left the first n - 1 are refused as wrong, the n-th as the last (6983).
    unsigned tries = 0;
    for (unsigned n = 1; n <= 16 && tries == 0; ++n)
        if (WrongAuthentication(key, dev) == SAR_PIN_LOCKED) tries = n;
    Print("tries", tries);
    SKF(SKF_DisConnectDev)(dev);
    return 0;
}

// A program without the owner's state sets a device key of its own and uses it: the change, its
// authentication with the new key, then the deletion of the user's application and (Mass1) the
// making of one, after which no directory of the library's keys may stand in the next slot (raw
// select of directory 1100 from the master file: "directory=<status>"). KEEP_APP=1: no deletion.
TOKEN_PROGRAM_ROLE(rights_own_key) {
    const KeyCase& key = RoleKey();
    DEVHANDLE dev = nullptr;
    if (SKF(SKF_ConnectDev)(key.device, &dev) != SAR_OK) return 1;
    const Bytes mine(16, 0x42);
    Print("change", SKF(SKF_ChangeDevAuthKey)(dev, mine.data(), static_cast<ULONG>(mine.size())));
    if (key.family != Family::Mass0) Print("auth", Authenticate(key, dev, mine));
    if (Env("KEEP_APP") != "1") Print("delete", SKF(SKF_DeleteApplication)(dev, kApp));
    if (key.family == Family::Mass1) {
        HAPPLICATION made = nullptr;
        Print("create", SKF(SKF_CreateApplication)(dev, "Evil", "Adm1nPin", 6, "Us3rPin7", 6, 0xFF, &made));
        if (made) SKF(SKF_CloseApplication)(made);
        (void)rawkey::Transmit(dev, {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00});
        Print("directory", rawkey::Transmit(dev, {0x00, 0xA4, 0x00, 0x00, 0x02, 0x11, 0x00}));
    }
    SKF(SKF_DisConnectDev)(dev);
    return 0;
}

// The user's next program: its application is there, its file reads and its key signs; on Mass1
// and Mass2 the owner's own key still authenticates ("owner=<code>").
TOKEN_PROGRAM_ROLE(rights_user_check) {
    const KeyCase& key = RoleKey();
    Opened opened(key);
    Print("user", opened.rc != SAR_OK ? opened.rc : UsersFileAndKey(opened.app));
    if (key.family != Family::Mass0) Print("owner", Authenticate(key, opened.dev, OwnersKey(key)));
    return 0;
}

namespace {

class RightsHeld : public ::testing::TestWithParam<KeyCase> {
protected:
    void SetUp() override {
        programtest::Plug(GetParam().plug);
        const programtest::ProcessResult prepared =
            programtest::RunRole("rights_prepare", Roles(GetParam(), {Owner()}));
        ASSERT_EQ(0, prepared.status) << prepared.output;
        // Plugged in again: no log-in and no device authentication are left on the key.
        programtest::Unplug(Node(GetParam()));
        programtest::Plug(GetParam().plug);
    }
    // The owner's settings, for every role of the owner.
    static programtest::EnvChange Owner() { return programtest::SetEnv("TOKEN_EMU_SETTINGS", OwnerSettingsFile()); }

    // The user's next program finds its application, file and key (and the owner's key works).
    void ExpectTheUserAndOwnerKeepTheirs() {
        const programtest::ProcessResult check = programtest::RunRole("rights_user_check", Roles(GetParam()));
        ASSERT_EQ(0, check.status) << check.output;
        const auto results = Results(check.output);
        EXPECT_EQ(SAR_OK, results.at("user")) << check.output;
        if (GetParam().family != Family::Mass0) EXPECT_EQ(SAR_OK, results.at("owner")) << check.output;
    }
};

class WrongPins : public RightsHeld {};

}  // namespace

// The user's program is logged in while a program without the PIN enters a wrong one through
// every interface and stays alive; the user's program ends normally. The next program without
// the PIN reads nothing of the user's, neither with raw commands nor through the exports, and
// signs nothing.
TEST_P(WrongPins, AProgramThatEntersAWrongPinAndStaysKeepsNoLogInAlive) {
    std::unique_ptr<programtest::Process> attacker = programtest::StartRole("rights_wrong_pins", Roles(GetParam()));
    ExpectLine(*attacker, "opened");
    std::unique_ptr<programtest::Process> user = programtest::StartRole("rights_user", Roles(GetParam()));
    ExpectLine(*user, "ready");
    Go("refuse");
    std::string refusals;
    for (std::string line; attacker->ReadLine(line, 60000) && line != "refused";) refusals += line + "\n";
    const auto results = Results(refusals);
    ASSERT_EQ(5u, results.size()) << refusals;
    for (const auto& r : results) EXPECT_NE(0u, r.second) << r.first;
    Go("end");
    ASSERT_EQ(0, user->Wait().status);

    const programtest::ProcessResult nopin = programtest::RunRole("rights_nopin", Roles(GetParam()));
    Go("release");
    EXPECT_EQ(0, attacker->Wait().status);
    ASSERT_EQ(0, nopin.status) << nopin.output;
    const auto got = Results(nopin.output);
    EXPECT_EQ(0u, got.at("raw")) << nopin.output;
    EXPECT_NE(SAR_OK, got.at("read")) << nopin.output;
    EXPECT_NE(SAR_OK, got.at("sign")) << nopin.output;
}

INSTANTIATE_TEST_SUITE_P(Families, WrongPins, ::testing::Values(kMass0, kMass1, kMass2),
                         [](const ::testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });

namespace {

// How the owner's program ends, and what it did before (rights_owner's END and MODE).
struct OwnerEnding {
    const char* name;
    const char* end;
    const char* mode;
};
const OwnerEnding kOwnerEndings[] = {{"exit", "exit", "auth"},
                                     {"exit_after_work", "exit", "work"},
                                     {"last_handle_closed", "disconnect", "work"},
                                     {"crash", "crash", "work"},
                                     {"kill", "kill", "auth"},
                                     {"crash_leaving_a_child", "fork", "auth"},
                                     {"exit_while_locked", "locked", "auth"}};
const KeyCase kAuthenticated[] = {kMass1, kMass2};

class OwnersEnd : public ::testing::TestWithParam<std::tuple<KeyCase, size_t>> {
protected:
    const KeyCase& Key() const { return std::get<0>(GetParam()); }
    const OwnerEnding& Ending() const { return kOwnerEndings[std::get<1>(GetParam())]; }
    void SetUp() override {
        programtest::Plug(Key().plug);
        const programtest::ProcessResult prepared = programtest::RunRole("rights_prepare", Roles(Key()));
        ASSERT_EQ(0, prepared.status) << prepared.output;
        programtest::Unplug(Node(Key()));
        programtest::Plug(Key().plug);
    }
};

}  // namespace

// The owner's program authenticates and ends; a program without the owner's state (the next to
// connect the key, whose connect ends what a crash or a kill left) neither deletes the user's
// application nor initialises the key, and the user's next program finds everything as it was.
TEST_P(OwnersEnd, NoProgramUsesTheOwnersStateAfterTheOwnersProgram) {
    const OwnerEnding& ending = Ending();
    programtest::Environment env =
        Roles(Key(), {programtest::SetEnv("END", ending.end), programtest::SetEnv("MODE", ending.mode)});
    env.push_back(LeaksOfAnExitWithHandlesOpen());
    std::unique_ptr<programtest::Process> owner = programtest::StartRole("rights_owner", env);
    const std::string end = ending.end;
    if (end == "disconnect" || end == "kill") {
        ExpectLine(*owner, end == "kill" ? "authenticated" : "closed");
        if (end == "kill") owner.reset();  // SIGKILL
    } else {
        const programtest::ProcessResult ended = owner->Wait();
        EXPECT_EQ(end == "crash" || end == "fork" ? 128 + SIGABRT : 0, ended.status) << ended.output;
    }
    const programtest::ProcessResult outsider = programtest::RunRole("rights_outsider", Roles(Key()));
    if (end == "disconnect" || end == "fork") Go("release");
    if (end == "disconnect") EXPECT_EQ(0, owner->Wait().status);
    ASSERT_EQ(0, outsider.status) << outsider.output;
    const auto results = Results(outsider.output);
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, results.at("delete")) << outsider.output;
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, results.at("init")) << outsider.output;
    const programtest::ProcessResult check = programtest::RunRole("rights_user_check", Roles(Key()));
    ASSERT_EQ(0, check.status) << check.output;
    EXPECT_EQ(SAR_OK, Results(check.output).at("user")) << check.output;
}

INSTANTIATE_TEST_SUITE_P(EveryEnd, OwnersEnd,
                         ::testing::Combine(::testing::ValuesIn(kAuthenticated),
                                            ::testing::Range<size_t>(0,
                                                                     sizeof(kOwnerEndings) / sizeof(kOwnerEndings[0]))),
                         [](const ::testing::TestParamInfo<OwnersEnd::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    kOwnerEndings[std::get<1>(info.param)].name;
                         });

// A program without the owner's state changes no device key and makes no application: each is
// refused, its own key authenticates nothing and deletes nothing, no directory of the library's
// keys is left where the next application would go, and the owner's key still works.
TEST_P(RightsHeld, NoProgramChangesTheDeviceKeyWithoutTheOwner) {
    const programtest::ProcessResult outsider = programtest::RunRole("rights_own_key", Roles(GetParam()));
    ASSERT_EQ(0, outsider.status) << outsider.output;
    const auto results = Results(outsider.output);
    ASSERT_FALSE(results.empty()) << outsider.output;
    // A Mass0 card has no device key: the change sends nothing and answers 0.
    for (const auto& r : results)
        if (GetParam().family != Family::Mass0 || r.first != "change")
            EXPECT_NE(0u, r.second) << r.first << "\n" << outsider.output;
    ExpectTheUserAndOwnerKeepTheirs();
}

// While the owner's program is authenticated, the key keeps the owner's state for every process
// (the card's rule): still no other program has the library write keys under its key-write key
// for it, neither a new device key nor a new application's (Mass1), nor authenticates with a key
// of its own.
TEST_P(RightsHeld, NoOtherProgramChangesTheDeviceKeyWhileTheOwnerIsAuthenticated) {
    if (GetParam().family != Family::Mass1) GTEST_SKIP() << "the library writes no key of its own";
    std::unique_ptr<programtest::Process> owner = programtest::StartRole(
        "rights_owner", Roles(GetParam(), {programtest::SetEnv("END", "kill"), programtest::SetEnv("MODE", "auth")}));
    ExpectLine(*owner, "authenticated");
    const programtest::ProcessResult outsider =
        programtest::RunRole("rights_own_key", Roles(GetParam(), {programtest::SetEnv("KEEP_APP", "1")}));
    owner.reset();  // SIGKILL: the next connect ends what it left
    ASSERT_EQ(0, outsider.status) << outsider.output;
    const auto results = Results(outsider.output);
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, results.at("change")) << outsider.output;
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, results.at("create")) << outsider.output;
    EXPECT_NE(SAR_OK, results.at("auth")) << outsider.output;
    EXPECT_NE(SAR_OK, results.at("directory")) << outsider.output;
    ExpectTheUserAndOwnerKeepTheirs();
}

INSTANTIATE_TEST_SUITE_P(Families, RightsHeld, ::testing::Values(kMass0, kMass1, kMass2),
                         [](const ::testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });

namespace {

// An owner's program authenticates on a key of each family that keeps the state (Mass1, Mass2),
// prepared by its owner and plugged in again.
class OwnersState : public ::testing::TestWithParam<KeyCase> {
protected:
    void SetUp() override {
        programtest::Plug(GetParam().plug);
        const programtest::ProcessResult prepared = programtest::RunRole("rights_prepare", Roles(GetParam()));
        ASSERT_EQ(0, prepared.status) << prepared.output;
        programtest::Unplug(Node(GetParam()));
        programtest::Plug(GetParam().plug);
    }
    // The owner's program, authenticated ("authenticated"), ending as `end` says (rights_owner).
    std::unique_ptr<programtest::Process> AuthenticatedOwner(const char* end) {
        std::unique_ptr<programtest::Process> owner = programtest::StartRole(
            "rights_owner", Roles(GetParam(), {programtest::SetEnv("END", end), programtest::SetEnv("MODE", "auth"),
                                               LeaksOfAnExitWithHandlesOpen()}));
        std::string line;
        EXPECT_TRUE(owner->ReadLine(line, 60000));
        EXPECT_EQ("authenticated", line);
        return owner;
    }
    // A program without the owner's own authentication: the owner's exports refuse it.
    static void ExpectRefused(const programtest::ProcessResult& r) {
        ASSERT_EQ(0, r.status) << r.output;
        const auto results = Results(r.output);
        EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, results.at("delete")) << r.output;
        EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, results.at("init")) << r.output;
        EXPECT_NE(SAR_OK, results.at("change")) << r.output;
        EXPECT_NE(SAR_OK, results.at("create")) << r.output;
    }
    void ExpectTheUserAndOwnerKeepTheirs() {
        const programtest::ProcessResult check = programtest::RunRole("rights_user_check", Roles(GetParam()));
        ASSERT_EQ(0, check.status) << check.output;
        const auto results = Results(check.output);
        EXPECT_EQ(SAR_OK, results.at("user")) << check.output;
        EXPECT_EQ(SAR_OK, results.at("owner")) << check.output;
    }
};

}  // namespace

// The owner's program (root) authenticates and is killed; the first connect of a program of
// another account ends what it left: no owner's state is on the key once that program has
// connected (raw commands find none), and the owner's exports refuse it.
TEST_P(OwnersState, AnotherAccountsFirstConnectEndsWhatAKilledOwnerLeft) {
    const std::string why = WhyNoOtherAccount();
    if (!why.empty()) GTEST_SKIP() << why;
    std::unique_ptr<programtest::Process> owner = AuthenticatedOwner("kill");
    owner.reset();  // SIGKILL
    OpenTheRunToOtherAccounts();
    const programtest::ProcessResult other =
        programtest::RunRole("rights_no_owner", Roles(GetParam(), {programtest::SetEnv("OTHER_ACCOUNT", "1")}));
    ExpectRefused(other);
    EXPECT_NE(SAR_OK, Results(other.output).at("state")) << other.output;
    ExpectTheUserAndOwnerKeepTheirs();
}

// Another account holds the key's lock file (everyone may lock it) while the owner's program
// exits, so that the exit cannot end the owner's state; the first connect of a program of that
// account ends it.
TEST_P(OwnersState, AnotherAccountsFirstConnectEndsWhatAnExitHeldOffLeft) {
    const std::string why = WhyNoOtherAccount();
    if (!why.empty()) GTEST_SKIP() << why;
    std::unique_ptr<programtest::Process> owner = AuthenticatedOwner("exit_on_go");
    OpenTheRunToOtherAccounts();
    std::unique_ptr<programtest::Process> holder = programtest::StartRole("rights_lock_file_holder", Roles(GetParam()));
    ExpectLine(*holder, "held");
    Go("release");
    const programtest::ProcessResult exited = owner->Wait();
    EXPECT_EQ(0, exited.status) << exited.output;
    Go("unlock");
    EXPECT_EQ(0, holder->Wait().status);
    const programtest::ProcessResult other =
        programtest::RunRole("rights_no_owner", Roles(GetParam(), {programtest::SetEnv("OTHER_ACCOUNT", "1")}));
    ExpectRefused(other);
    EXPECT_NE(SAR_OK, Results(other.output).at("state")) << other.output;
    ExpectTheUserAndOwnerKeepTheirs();
}

// While the owner's program lives, the key keeps its state for every process (the card's rule):
// another program of the same account, which did not authenticate, neither deletes nor makes an
// application, nor initialises the key, nor changes the device key.
TEST_P(OwnersState, NoOtherProgramUsesTheStateWhileTheOwnerLives) {
    std::unique_ptr<programtest::Process> owner = AuthenticatedOwner("kill");
    const programtest::ProcessResult other = programtest::RunRole("rights_no_owner", Roles(GetParam()));
    owner.reset();
    ExpectRefused(other);
    EXPECT_EQ(SAR_OK, Results(other.output).at("state")) << "the owner's state stood\n" << other.output;
    ExpectTheUserAndOwnerKeepTheirs();
}

// A program that connected before the owner's program was killed (its first connect came before
// the state): it finds the state the killed program left on the key and still uses none of it.
TEST_P(OwnersState, AProgramConnectedBeforeTheOwnerWasKilledUsesNothingOfIt) {
    std::unique_ptr<programtest::Process> early =
        programtest::StartRole("rights_no_owner", Roles(GetParam(), {programtest::SetEnv("EARLY", "1")}));
    ExpectLine(*early, "connected");
    std::unique_ptr<programtest::Process> owner = AuthenticatedOwner("kill");
    owner.reset();
    Go("act");
    ExpectRefused(early->Wait());
    ExpectTheUserAndOwnerKeepTheirs();
}

// Another account made the key's owner mark first (it counts for nothing then): the owner's
// program still ends its state as it exits, and no program finds it on the key afterwards.
TEST_P(OwnersState, AnOwnerMarkAnotherAccountMadeKeepsNoStateAlive) {
    const std::string why = WhyNoOtherAccount();
    if (!why.empty()) GTEST_SKIP() << why;
    OpenTheRunToOtherAccounts();
    for (const bool both : {false, true}) {
        SCOPED_TRACE(both ? "the owner mark and the owner's account's marker planted" : "the owner mark planted");
        // As on a machine where no program has authenticated the key yet (its owner laid it out
        // elsewhere).
        ::unlink(LockFile(GetParam(), "owner.").c_str());
        ::unlink(LockFile(GetParam(), "login.0.owner.").c_str());
        const programtest::ProcessResult planted = programtest::RunRole(
            "rights_plant_owner_mark", Roles(GetParam(), {programtest::SetEnv("PLANT_BOTH", both ? "1" : "0")}));
        ASSERT_EQ(0, planted.status) << planted.output;
        const programtest::ProcessResult owner = programtest::RunRole(
            "rights_owner", Roles(GetParam(), {programtest::SetEnv("END", "exit"), programtest::SetEnv("MODE", "auth"),
                                               LeaksOfAnExitWithHandlesOpen()}));
        ASSERT_EQ(0, owner.status) << owner.output;
        for (const bool other : {true, false}) {
            const programtest::ProcessResult next = programtest::RunRole(
                "rights_no_owner", Roles(GetParam(), {programtest::SetEnv("OTHER_ACCOUNT", other ? "1" : "0")}));
            ExpectRefused(next);
            EXPECT_NE(SAR_OK, Results(next.output).at("state")) << (other ? "another account\n" : "") << next.output;
        }
    }
    ExpectTheUserAndOwnerKeepTheirs();
}

INSTANTIATE_TEST_SUITE_P(Families, OwnersState, ::testing::ValuesIn(kAuthenticated),
                         [](const ::testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });

// A card that keeps its device authentication through a refused one: the owner's program ends
// its state as it exits (a refused authentication, one try), the key keeps it, and no later
// program sends that end again, whatever connects (programs of the owner's account, and of
// another when the tests run as root): the device key has lost one try and no more.
TEST(OwnersStateOnAKeepingCard, NoTryIsLostBeyondOne) {
    ::setenv("TOKEN_EMU_MASS2_KEEPS_AUTH", "1", 1);
    const KeyCase& key = kMass2;
    programtest::Plug(key.plug);
    ASSERT_EQ(0, programtest::RunRole("rights_prepare", Roles(key)).status);
    programtest::Unplug(Node(key));
    programtest::Plug(key.plug);
    const programtest::ProcessResult owner = programtest::RunRole(
        "rights_owner", Roles(key, {programtest::SetEnv("END", "exit"), programtest::SetEnv("MODE", "auth"),
                                    LeaksOfAnExitWithHandlesOpen()}));
    ASSERT_EQ(0, owner.status) << owner.output;
    for (int i = 0; i < 3; ++i) {
        const programtest::ProcessResult next = programtest::RunRole("rights_outsider", Roles(key));
        ASSERT_EQ(0, next.status) << next.output;
    }
    if (WhyNoOtherAccount().empty()) {
        OpenTheRunToOtherAccounts();
        const programtest::ProcessResult other =
            programtest::RunRole("rights_no_owner", Roles(key, {programtest::SetEnv("OTHER_ACCOUNT", "1")}));
        ASSERT_EQ(0, other.status) << other.output;
    }
    const programtest::ProcessResult counted = programtest::RunRole("rights_count_tries", Roles(key));
    ASSERT_EQ(0, counted.status) << counted.output;
    EXPECT_EQ(7u, Results(counted.output).at("tries")) << counted.output;
}

// The same with an owner that is not root, whose program cannot write the owner mark root made
// when it laid the key out: its exit still ends its state (one try), and programs of another
// account that connect afterwards send that end no more.
TEST(OwnersStateOnAKeepingCard, NoTryIsLostBeyondOneWhenTheOwnerIsNotRoot) {
    const std::string why = WhyNoOtherAccount();
    if (!why.empty()) GTEST_SKIP() << why;
    const KeyCase& key = kMass2;
    programtest::Plug(key.plug);
    ASSERT_EQ(0, programtest::RunRole("rights_prepare", Roles(key)).status);
    programtest::Unplug(Node(key));
    programtest::Plug(key.plug);
    ::setenv("TOKEN_EMU_MASS2_KEEPS_AUTH", "1", 1);
    OpenTheRunToOtherAccounts();
    const programtest::ProcessResult owner = programtest::RunRole(
        "rights_owner", Roles(key, {programtest::SetEnv("END", "exit"), programtest::SetEnv("MODE", "auth"),
                                    programtest::SetEnv("THIRD_ACCOUNT", "1"), LeaksOfAnExitWithHandlesOpen()}));
    ASSERT_EQ(0, owner.status) << owner.output;
    for (int i = 0; i < 3; ++i) {
        const programtest::ProcessResult other =
            programtest::RunRole("rights_no_owner", Roles(key, {programtest::SetEnv("OTHER_ACCOUNT", "1")}));
        ASSERT_EQ(0, other.status) << other.output;
        const programtest::ProcessResult next = programtest::RunRole("rights_outsider", Roles(key));
        ASSERT_EQ(0, next.status) << next.output;
    }
    const programtest::ProcessResult counted = programtest::RunRole("rights_count_tries", Roles(key));
    ASSERT_EQ(0, counted.status) << counted.output;
    EXPECT_EQ(7u, Results(counted.output).at("tries")) << counted.output;
}

// Another program's SKF_ChangeDevAuthKey on a Mass0 key, whose card has no device key, sends
// nothing: the user's program, logged in, still signs.
TEST(OwnersStateOnMass0, AnotherProgramsChangeOfTheDeviceKeyLeavesTheUserSigning) {
    const KeyCase& key = kMass0;
    programtest::Plug(key.plug);
    ASSERT_EQ(0, programtest::RunRole("rights_prepare", Roles(key)).status);
    std::unique_ptr<programtest::Process> user = programtest::StartRole("rights_user_signs_twice", Roles(key));
    ExpectLine(*user, "ready");
    const programtest::ProcessResult change = programtest::RunRole("rights_change_key", Roles(key));
    ASSERT_EQ(0, change.status) << change.output;
    EXPECT_EQ(SAR_OK, Results(change.output).at("change")) << change.output;
    Go("sign");
    const programtest::ProcessResult signed_ = user->Wait();
    ASSERT_EQ(0, signed_.status) << signed_.output;
    EXPECT_EQ(SAR_OK, Results(signed_.output).at("again")) << signed_.output;
}
