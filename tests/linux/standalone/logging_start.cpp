#include <dirent.h>
#include <ftw.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linux/AutoInitLogging.h"
#include "util/InfoLog.h"

namespace {

// A folder of the test's own under $TMPDIR (else /tmp), removed with the log files in it when the
// test ends.
class TempDir {
public:
    TempDir() {
        const char* tmp = std::getenv("TMPDIR");
        m_path = std::string(tmp && *tmp ? tmp : "/tmp") + "/vrtglog_dir_XXXXXX";
        if (!mkdtemp(&m_path[0])) m_path.clear();
    }
    ~TempDir() {
        if (!m_path.empty())
            nftw(
                m_path.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 8,
                FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

bool DirHasFileStartingWith(const std::string& dir, const std::string& prefix) {
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        if (std::string(e->d_name).rfind(prefix, 0) == 0) found = true;
    }
    closedir(d);
    return found;
}

constexpr int kDirectLine = 4242;

// Runs the set-up in a child process with stderr sent to a file; returns that file's text. The
// child writes one line as the library's classes write theirs ("probe-line") and one as the
// interfaces write theirs ("probe-direct"), then `more` of each kind: a text that long, once each
// way.
std::string RunChild(const std::string& config, const std::string& errFile, size_t more = 0) {
    std::string cfgPath = errFile + ".ini";
    std::ofstream(cfgPath) << config;
    pid_t pid = fork();
    if (pid == 0) {
        FILE* f = freopen(errFile.c_str(), "w", stderr);
        (void)f;
        {
            google::CAutoInitLoging setup(cfgPath.c_str());
            TOKEN_LOG_INFO << "probe-line";
            tokenlog::WriteInfo("libPkcs11/Pkcs11_Specific.cpp", kDirectLine, "probe-direct");
            if (more) {
                const std::string longText(more, 'x');
                TOKEN_LOG_INFO << longText;
                tokenlog::WriteInfo("libPkcs11/Pkcs11_Specific.cpp", kDirectLine, longText);
            }
        }
        std::fflush(stderr);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(errFile);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

std::string InfoFile(const std::string& dir) {
    std::ifstream in(dir + "/VRTL.INFO");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> LinesWith(const std::string& text, const std::string& what) {
    std::vector<std::string> found;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (line.find(what) != std::string::npos) found.push_back(line);
        pos = end + 1;
    }
    return found;
}

TEST(LoggingStart, Level1WritesFilesNamedAfterTheProgramIntoTheDirectory) {
    const TempDir scratch;
    const std::string& dir = scratch.Path();
    std::string err = RunChild("level=1\ndir=" + dir + "\n", dir + "/stderr.txt");
    EXPECT_TRUE(DirHasFileStartingWith(dir, "VRTL.")) << dir;
    EXPECT_EQ(err.find("probe-line"), std::string::npos);
    EXPECT_EQ(err.find("probe-direct"), std::string::npos);
    EXPECT_EQ(1u, LinesWith(InfoFile(dir), "probe-direct").size());
}

TEST(LoggingStart, Level2WritesEveryMessageToStandardErrorOnly) {
    const TempDir scratch;
    const std::string& dir = scratch.Path();
    const TempDir logScratch;
    const std::string& logDir = logScratch.Path();
    std::string err = RunChild("level=2\ndir=" + logDir + "\n", dir + "/stderr.txt");
    EXPECT_NE(err.find("probe-line"), std::string::npos);
    EXPECT_NE(err.find("probe-direct"), std::string::npos);
    EXPECT_FALSE(DirHasFileStartingWith(logDir, "VRTL."));
}

TEST(LoggingStart, Level3WritesFilesAndStandardError) {
    const TempDir scratch;
    const std::string& dir = scratch.Path();
    std::string err = RunChild("level=3\ndir=" + dir + "\n", dir + "/stderr.txt");
    EXPECT_NE(err.find("probe-line"), std::string::npos);
    EXPECT_NE(err.find("probe-direct"), std::string::npos);
    EXPECT_TRUE(DirHasFileStartingWith(dir, "VRTL."));
    EXPECT_EQ(1u, LinesWith(InfoFile(dir), "probe-direct").size());
}

// Every line takes the form the log's readers know: "Iyyyymmdd hh:mm:ss.uuuuuu thread file:line]
// text", the thread right-aligned, and a text too long for one line cut at one length.
TEST(LoggingStart, InterfaceLinesTakeTheLoggingLibrarysFormInItsFile) {
    const TempDir scratch;
    const std::string& dir = scratch.Path();
    RunChild("level=1\ndir=" + dir + "\n", dir + "/stderr.txt", 40000);
    const std::string file = InfoFile(dir);
    const std::regex form(R"(I(\d{8}) (\d\d:\d\d:\d\d\.\d{6}) +(\d+) ([^ :]+):(\d+)\] (.*))");
    const std::vector<std::string> library = LinesWith(file, "probe-line");
    const std::vector<std::string> direct = LinesWith(file, "probe-direct");
    ASSERT_EQ(1u, library.size());
    ASSERT_EQ(1u, direct.size());
    std::smatch a, b;
    ASSERT_TRUE(std::regex_match(library[0], a, form)) << library[0];
    ASSERT_TRUE(std::regex_match(direct[0], b, form)) << direct[0];
    EXPECT_EQ(a[1], b[1]);                                               // the date
    EXPECT_EQ(library[0].find(a[3].str()), direct[0].find(b[3].str()));  // the thread, right-aligned alike
    EXPECT_EQ(a[3], b[3]);
    EXPECT_EQ("Pkcs11_Specific.cpp", b[4].str());
    EXPECT_EQ(std::to_string(kDirectLine), b[5].str());
    EXPECT_EQ("probe-direct", b[6].str());

    const std::vector<std::string> longLines = LinesWith(file, std::string(1000, 'x'));
    ASSERT_EQ(2u, longLines.size());
    // Both are cut to one length, prefix included.
    EXPECT_LT(longLines[0].size(), 40000u);
    EXPECT_EQ(longLines[0].size(), longLines[1].size());
}
