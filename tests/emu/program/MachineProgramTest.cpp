// The emulated machine around a program: its /dev next to the real one, the configuration files
// the environment redirects, the library's log, and the token-emu command.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cryptapi.h"
#include "emu/program/Mass1Apdu.h"
#include "pkcs11.h"
#include "skf.h"

using namespace mass1program;

namespace {

std::set<std::string> DevEntries() {
    std::set<std::string> names;
    if (DIR* d = ::opendir("/dev")) {
        while (dirent* e = ::readdir(d)) names.insert(e->d_name);
        ::closedir(d);
    }
    return names;
}

std::string MakeTempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/token-emu-test.XXXXXX";
    if (!::mkdtemp(&path[0])) programtest::Fail("mkdtemp failed");
    return path;
}

void RemoveTree(const std::string& dir) {
    ::nftw(
        dir.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); }, 8, FTW_DEPTH | FTW_PHYS);
}

std::string ReadWithFopen(const char* path) {
    FILE* f = std::fopen(path, "r");
    if (!f) return "(no file)";
    char buffer[256] = {};
    size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, f);
    std::fclose(f);
    return std::string(buffer, n);
}

std::string ReadWithStream(const char* path) {
    std::ifstream in(path);
    if (!in) return "(no file)";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadWithOpen(const char* path) {
    int fd = ::open(path, O_RDONLY);
    if (fd < 0) return "(no file)";
    char buffer[256];
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    ::close(fd);
    return n < 0 ? "(read failed)" : std::string(buffer, static_cast<size_t>(n));
}

}  // namespace

// Prints the /dev entries and then what sg_enum finds.
TOKEN_PROGRAM_ROLE(list_dev) {
    for (const std::string& n : DevEntries()) std::printf("entry %s\n", n.c_str());
    for (const std::string& n : EnumeratedNodes()) std::printf("key %s\n", n.c_str());
    return 0;
}

TEST(EmulatedMachine, AProgramWithoutThePreloadLibrarySeesTheRealDev) {
    programtest::ProcessResult plain = programtest::RunRole("list_dev", {programtest::UnsetEnv("LD_PRELOAD")});
    ASSERT_EQ(0, plain.status) << plain.output;
    std::istringstream out(plain.output);
    std::set<std::string> realEntries;
    std::vector<std::string> realKeys;
    std::string line;
    // (The library's complaints on standard error, if any, are no entries.)
    while (std::getline(out, line)) {
        if (line.compare(0, 6, "entry ") == 0) realEntries.insert(line.substr(6));
        if (line.compare(0, 4, "key ") == 0) realKeys.push_back(line.substr(4));
    }

    // Under the preload library: the same entries, and the emulated key's node besides.
    std::set<std::string> emulated = DevEntries();
    std::set<std::string> expected = realEntries;
    expected.insert("sg3");
    EXPECT_EQ(expected, emulated);

    EXPECT_EQ(0u, realEntries.count("sg3")) << "this machine has a real /dev/sg3";
    for (const std::string& key : realKeys) EXPECT_EQ(1u, realEntries.count(key.substr(5))) << key;
    std::vector<std::string> keys = EnumeratedNodes();
    EXPECT_NE(std::find(keys.begin(), keys.end(), "/dev/sg3"), keys.end());
}

// Loads the library and logs one line, with whatever log configuration the process finds.
TOKEN_PROGRAM_ROLE(log_one_line) {
    programtest::TokenLib::Get().Function<decltype(&SKF_CloseHandle)>("SKF_CloseHandle")(nullptr);
    return 0;
}

// A process of the run that reads no log configuration (here: one started without the preload
// library, which finds no /etc/vrtglog.ini) logs into $TMPDIR: token-emu run makes that a folder
// of the run's own, so its log goes where the run's other files go, not into /tmp.
TEST(EmulatedMachine, AProcessThatReadsNoLogConfigurationLogsIntoTheRunsFolder) {
    if (::access("/etc/vrtglog.ini", F_OK) == 0) GTEST_SKIP() << "this machine has a log configuration of its own";
    const std::string state = programtest::StateDirectory();
    const std::string tmp = state.substr(0, state.rfind('/')) + "/tmp";
    ASSERT_STREQ(tmp.c_str(), std::getenv("TMPDIR"));
    const programtest::ProcessResult r = programtest::RunRole("log_one_line", {programtest::PreloadWithoutEmulator()});
    ASSERT_EQ(0, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find(" fopen(/etc/vrtglog.ini) failed!")) << r.output;
    std::string logged;
    if (DIR* d = ::opendir(tmp.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (std::string(e->d_name).compare(0, 5, "VRTL.") == 0 && std::strstr(e->d_name, ".log.INFO."))
                logged += ReadWithStream((tmp + "/" + e->d_name).c_str());
        }
        ::closedir(d);
    }
    EXPECT_NE(std::string::npos, logged.find("SKF_CloseHandle, hHandle = 0")) << "no log in " << tmp;
}

TEST(EmulatedMachine, TheLibrarysConfigurationFilesAreReadFromWhereTheEnvironmentSays) {
    struct Case {
        const char* path;
        const char* variable;
    };
    const Case cases[] = {
        {"/etc/vrtglog.ini", "TOKEN_EMU_LOGCONF"},
        {"/etc/vortan/settings", "TOKEN_EMU_SETTINGS"},
        {"/etc/vortan/pcie", "TOKEN_EMU_PCIE"},
    };
    const std::string dir = MakeTempDir();
    for (const Case& c : cases) {
        const char* before = std::getenv(c.variable);
        const std::string saved = before ? before : "";
        const std::string file = dir + "/" + c.variable;
        const std::string content = std::string("stands in for ") + c.path + "\n";
        std::ofstream(file) << content;

        ::setenv(c.variable, file.c_str(), 1);
        EXPECT_EQ(content, ReadWithFopen(c.path)) << c.path;
        EXPECT_EQ(content, ReadWithStream(c.path)) << c.path;
        EXPECT_EQ(content, ReadWithOpen(c.path)) << c.path;
        const std::string samePath = std::string("/etc/.") + (c.path + 4);  // "/etc/./..."
        EXPECT_NE(content, ReadWithFopen(samePath.c_str())) << "only the exact path is redirected";

        // Unset: the machine's own file (access() is not redirected).
        ::unsetenv(c.variable);
        EXPECT_EQ(::access(c.path, R_OK) == 0, ReadWithFopen(c.path) != "(no file)") << c.path;
        EXPECT_NE(content, ReadWithFopen(c.path));
        ::setenv(c.variable, saved.c_str(), 1);
    }
    RemoveTree(dir);
}

TEST(EmulatedMachine, TheLibraryLogsIntoTheDirectoryOfTheRedirectedLogConfiguration) {
    auto getCertStatus = programtest::TokenLib::Get().Function<decltype(&Crypt_GetCertStatus)>("Crypt_GetCertStatus");
    uint32_t status = 0;
    EXPECT_EQ(CRYPT_ERR_UNSUPPORTED, getCertStatus(nullptr, nullptr, 0, 0, &status));

    std::vector<std::string> mine;
    for (const programtest::LogLine& l : programtest::LogLines()) {
        if (l.pid != ::getpid() && l.pid != static_cast<long>(::syscall(SYS_gettid))) continue;
        EXPECT_EQ('I', l.severity);
        EXPECT_EQ(0u, l.where.find("cryptapi.cpp:")) << l.where;
        mine.push_back(l.message);
    }
    const std::vector<std::string> expected = {"Crypt_GetCertStatus ", "Crypt_GetCertStatus exit, nRet = 23"};
    EXPECT_EQ(expected, mine) << "log directory " << programtest::LogDirectory();
}

TEST(TokenEmuCommand, TokenEmuPlugsTheCardsItNamesOnTheNodesItAsksFor) {
    struct Case {
        const char* cards;
        const char* listed;
    };
    const Case cases[] = {
        {"", ""},
        {"mass1", "sg2 mass1\n"},
        {"mass1:sg7,mass1", "sg7 mass1\nsg2 mass1\n"},
        {"mass1,mass1:sg2", "sg3 mass1\nsg2 mass1\n"},  // a node named later is not taken
        {" mass1:/dev/sg4 , ,", "sg4 mass1\n"},
        {"mass9,mass1:../x,mass1:sg3,mass1:sg3", "sg3 mass1\n"},  // the faulty entries are left out
        {"mass1+ready:sg3_zqw_sk_ukey,mass2", "sg2 mass2\n"},     // only token-emu readies a key
    };
    for (const Case& c : cases) {
        const std::string dir = MakeTempDir() + "/state";
        programtest::Environment env{programtest::SetEnv("TOKEN_EMU_DIR", dir),
                                     programtest::SetEnv("TOKEN_EMU", c.cards)};
        programtest::RunTokenEmu({"list"}, env);
        programtest::ProcessResult again = programtest::RunTokenEmu({"list"}, env);
        EXPECT_EQ(0, again.status) << c.cards;
        EXPECT_EQ(c.listed, again.output) << c.cards;
        RemoveTree(dir.substr(0, dir.size() - 6));
    }
}

TEST(TokenEmuCommand, RefusesWhatCannotBeDone) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"plug", "mass1:sg3"}, "node sg3 is already plugged"},
        {{"plug", "mass9"}, "unknown card family 'mass9'"},
        {{"plug", "mass1:sg/../x"}, "bad node name 'sg/../x'"},
        {{"unplug", "sg9"}, "node sg9 is not plugged"},
        {{"unplug", "../sg3"}, "bad node name '../sg3'"},
        {{"plugin", "mass1"}, "unknown command 'plugin'"},
        {{"run", "--bogus", "--", "true"}, "unknown option '--bogus'"},
        {{"run", "--log-level=7", "--", "true"}, "--log-level takes 0, 1, 2 or 3, not '7'"},
        {{"run", "--cards"}, "--cards needs a value"},
        {{"run", "true"}, "no -- before the program 'true'"},
    };
    for (const Case& c : cases) {
        programtest::ProcessResult r = programtest::RunTokenEmu(c.args);
        EXPECT_NE(0, r.status) << c.message;
        EXPECT_NE(std::string::npos, r.output.find(c.message)) << r.output;
    }
    // The refused commands changed nothing.
    EXPECT_EQ("sg3 mass1\n", programtest::TokenEmu({"list"}));
}

// A role run by `token-emu run` below: it changes directory, then starts a process of its own,
// which must find the emulated key plugged in (its /dev entry a character device).
TOKEN_PROGRAM_ROLE(sees_the_key) {
    struct stat st;
    return ::stat("/dev/sg5", &st) == 0 && S_ISCHR(st.st_mode) ? 0 : 1;
}
TOKEN_PROGRAM_ROLE(moves_then_starts_a_process) {
    if (::chdir("/") != 0) return 2;
    return programtest::RunRole("sees_the_key").status;
}

// `token-emu run` as a newcomer writes it: without --preload it plugs its keys with the preload
// library next to it, and a relative --preload path still reaches every process of the program,
// wherever it goes.
TEST(TokenEmuCommand, PlugsTheKeysWithoutPreloadAndWithARelativeOneWhereverTheProgramGoes) {
    const std::string tool = programtest::TokenEmuToolPath();
    const std::string folder = tool.substr(0, tool.rfind('/'));
    const std::string run = "'" + tool + "' run --cards=mass1:sg5 ";
    const std::string program = " -- '" + programtest::SelfPath() + "'";
    const std::string commands[] = {
        run + program,
        "cd '" + folder + "' && " + run + "--preload=./libtoken-emu.so" + program,
        "cd '" + folder + "/..' && " + run + "--preload=emu/libtoken-emu.so" + program,
    };
    for (const std::string& command : commands) {
        const programtest::ProcessResult r = programtest::Run(
            {"/bin/sh", "-c", command}, {programtest::PreloadWithoutEmulator(),
                                         programtest::SetEnv("TOKEN_PROGRAM_ROLE", "moves_then_starts_a_process")});
        EXPECT_EQ(0, r.status) << command << "\n" << r.output;
    }
}

// The usage is asked for (--help, on standard output, exit status 0) or follows a command line
// token-emu cannot follow (on standard error, exit status 2, after what is wrong); it names the
// card families.
TEST(TokenEmuCommand, TheUsageNamesTheFamiliesAndGoesWhereItWasAskedFor) {
    struct Case {
        const char* args;
        const char* discarded;  // the stream thrown away
        int status;
        bool usageKept;
    };
    const Case cases[] = {
        {"--help", "2", 0, true},  {"--help", "1", 0, false},  {"run --help", "2", 0, true},
        {"--bogus", "1", 2, true}, {"--bogus", "2", 2, false}, {"run --cards", "1", 2, true},
    };
    for (const Case& c : cases) {
        const std::string command =
            "'" + std::string(programtest::TokenEmuToolPath()) + "' " + c.args + " " + c.discarded + ">/dev/null";
        const programtest::ProcessResult r =
            programtest::Run({"/bin/sh", "-c", command}, {programtest::PreloadWithoutEmulator()});
        EXPECT_EQ(c.status, r.status) << command;
        EXPECT_EQ(c.usageKept, r.output.find("usage: token-emu plug") != std::string::npos) << command << r.output;
        if (c.usageKept) {
            EXPECT_NE(std::string::npos, r.output.find("FAMILY: mass0, mass0pcie, mass1, mass2.")) << r.output;
            // Every option of run, what the levels mean and where the run folder is.
            for (const char* text : {"  --cards LIST ", "  --preload LIBS ", "  --log-level N ", "0 one file in tmp/",
                                     "1 files in log/", "2 standard error only", "3 files in log/ and standard error",
                                     "  --settings FILE ", "  --pcie FILE ", "  --keep ", "$TMPDIR/token-emu-run."})
                EXPECT_NE(std::string::npos, r.output.find(text)) << text;
        }
    }
}

// A role run in a machine of its own by the test below: it holds its key's lock (SKF_LockDev)
// until the file TOKEN_TEST_RELEASE names appears, or a minute has passed.
TOKEN_PROGRAM_ROLE(hold_the_key_of_another_run) {
    auto skf = [](const char* name) { return programtest::TokenLib::Get().Symbol(name); };
    auto connect = reinterpret_cast<decltype(&SKF_ConnectDev)>(skf("SKF_ConnectDev"));
    auto lockDev = reinterpret_cast<decltype(&SKF_LockDev)>(skf("SKF_LockDev"));
    DEVHANDLE dev = nullptr;
    if (!connect || !lockDev || connect("/dev/sg7", &dev) != 0 || lockDev(dev, 0) != 0) return 2;
    std::printf("held\n");
    std::fflush(stdout);
    const char* release = std::getenv("TOKEN_TEST_RELEASE");
    for (int tick = 0; tick < 60000 / 5; ++tick) {
        if (release && ::access(release, F_OK) == 0) return 0;
        ::usleep(5000);
    }
    return 3;
}

// Two emulated machines side by side (two runs of token-emu, each with its state directory) whose
// keys have the same node name: each has lock files of its own. While a process of the other run
// holds its key's lock, the PKCS#11 module of this run finds this run's key and uses it.
TEST(EmulatedMachine, TwoRunsWithKeysOfTheSameNameHaveLockFilesOfTheirOwn) {
    programtest::Plug("mass2+ready:sg7");
    const std::string release = programtest::StateDirectory() + "/release-the-other-key";
    programtest::Process other(
        {programtest::TokenEmuToolPath(), "run", "--cards=mass2+ready:sg7", "--", programtest::SelfPath()},
        {programtest::PreloadWithoutEmulator(),
         programtest::SetEnv(programtest::kRoleVariable, "hold_the_key_of_another_run"),
         programtest::SetEnv("TOKEN_TEST_RELEASE", release)});
    std::string line;
    ASSERT_TRUE(other.ReadLine(line, 60000) && line == "held") << line;
    struct Release {
        std::string path;
        ~Release() {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0) ::close(fd);
        }
    } releaseAtEnd{release};

    auto getList = programtest::TokenLib::Get().Function<CK_C_GetFunctionList>("C_GetFunctionList");
    CK_FUNCTION_LIST_PTR f = nullptr;
    ASSERT_EQ(CKR_OK, getList(&f));
    ASSERT_EQ(CKR_OK, f->C_Initialize(nullptr));
    CK_SLOT_ID slots[8];
    CK_ULONG count = 8;
    EXPECT_EQ(CKR_OK, f->C_GetSlotList(CK_TRUE, slots, &count));
    ASSERT_EQ(1u, count) << "this run's key is not a token while the other run's key of its name is held";
    CK_SESSION_HANDLE session = 0;
    ASSERT_EQ(CKR_OK, f->C_OpenSession(slots[0], CKF_SERIAL_SESSION, nullptr, nullptr, &session));
    CK_BYTE random[16];
    EXPECT_EQ(CKR_OK, f->C_GenerateRandom(session, random, sizeof(random)));
    EXPECT_EQ(CKR_OK, f->C_CloseSession(session));
    EXPECT_EQ(CKR_OK, f->C_Finalize(nullptr));
}
