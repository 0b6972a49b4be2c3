// The library's log files in their folder: the library's files together stay within the folder's
// bound (the oldest removed first, nobody else's files touched), no name runs ahead of the clock,
// and no line is lost when files fill quickly.
#include "util/LogFileSet.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

time_t g_now = 0;
time_t FakeClock() { return g_now; }

class LogFileSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/log_files_XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(&pattern[0]));
        m_dir = pattern;
        g_now = ::time(nullptr);
        tokenlog::CLogFileSet::SetClockForTest(&FakeClock);
    }
    void TearDown() override {
        tokenlog::CLogFileSet::SetClockForTest(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    // The library's files, oldest name first, with their sizes.
    std::map<std::string, uint64_t> Files() const {
        std::map<std::string, uint64_t> files;
        for (const auto& e : std::filesystem::directory_iterator(m_dir)) {
            const std::string name = e.path().filename().string();
            if (name.rfind("VRTL.", 0) == 0 && name.find(".log.INFO.") != std::string::npos && !e.is_symlink())
                files[name] = e.file_size();
        }
        return files;
    }

    // The second a file's name gives ("...log.INFO.yyyymmdd-hhmmss.pid").
    static time_t NamedSecond(const std::string& name) {
        const size_t at = name.find(".log.INFO.") + 10;
        struct tm t = {};
        t.tm_isdst = -1;
        if (std::sscanf(name.c_str() + at, "%4d%2d%2d-%2d%2d%2d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                        &t.tm_min, &t.tm_sec) != 6)
            return -1;
        t.tm_year -= 1900;
        t.tm_mon -= 1;
        return std::mktime(&t);
    }

    static std::string Line(int n) {
        std::string line = "line " + std::to_string(n) + " ";
        line.resize(99, 'x');
        return line + "\n";
    }

    std::string m_dir;
};

TEST_F(LogFileSetTest, TheFolderStaysWithinItsBoundOldestFilesFirstAndOnlyTheLibrarys) {
    // What else lives in the folder stays, whatever its size.
    std::ofstream(m_dir + "/notes.txt") << std::string(50000, 'n');
    std::ofstream(m_dir + "/OTHER.host.user.log.INFO.20200101-000000.1") << std::string(50000, 'o');
    tokenlog::LogFileLimits limits;
    limits.fileBytes = 1000;
    limits.folderBytes = 5000;
    tokenlog::CLogFileSet files(m_dir, "VRTL", limits);
    std::vector<std::string> seen;  // every file made, in order
    for (int n = 0; n < 600; ++n) {
        if (n % 7 == 0) ++g_now;  // a little less than a file's lines a second
        ASSERT_TRUE(files.Write(Line(n).data(), 100, g_now));
        const std::map<std::string, uint64_t> now = Files();
        uint64_t total = 0;
        for (const auto& f : now) {
            total += f.second;
            if (std::find(seen.begin(), seen.end(), f.first) == seen.end()) seen.push_back(f.first);
        }
        // The others hold at most folderBytes - fileBytes when a file is made; the open one at
        // most a file and the line that filled it.
        ASSERT_LE(total, limits.folderBytes + 100) << n;
    }
    ASSERT_GT(seen.size(), 20u);
    // What is left are the newest files, as many as the bound holds.
    const std::map<std::string, uint64_t> left = Files();
    ASSERT_GE(left.size(), 4u);
    std::vector<std::string> newest(seen.end() - static_cast<long>(left.size()), seen.end());
    std::vector<std::string> kept;
    for (const auto& f : left) kept.push_back(f.first);
    std::sort(newest.begin(), newest.end());
    EXPECT_EQ(newest, kept);
    EXPECT_TRUE(std::filesystem::exists(m_dir + "/notes.txt"));
    EXPECT_TRUE(std::filesystem::exists(m_dir + "/OTHER.host.user.log.INFO.20200101-000000.1"));
    // The link names the newest file.
    EXPECT_EQ(seen.back(), std::filesystem::read_symlink(m_dir + "/VRTL.INFO").string());
}

TEST_F(LogFileSetTest, FilesFilledWithinOneSecondAreNumberedNeverNamedAheadOfTheClock) {
    tokenlog::LogFileLimits limits;
    limits.fileBytes = 1000;
    limits.folderBytes = 1 << 30;
    tokenlog::CLogFileSet files(m_dir, "VRTL", limits);
    const time_t start = g_now;
    int written = 0;
    // Twenty files' worth of lines within each of three seconds.
    for (int second = 0; second < 3; ++second, ++g_now)
        for (int n = 0; n < 200; ++n, ++written) ASSERT_TRUE(files.Write(Line(written).data(), 100, g_now));

    const std::map<std::string, uint64_t> made = Files();
    ASSERT_GE(made.size(), 3u * 20);
    std::map<time_t, int> perSecond;
    for (const auto& f : made) {
        const time_t second = NamedSecond(f.first);
        ASSERT_GE(second, start) << f.first;
        ASSERT_LE(second, start + 2) << f.first << " named after a second the clock had not reached";
        ++perSecond[second];
        EXPECT_LE(f.second, limits.fileBytes + 100) << f.first;
    }
    EXPECT_EQ(3u, perSecond.size());
    // In name order, the lines are in the order they were written, each once.
    std::string all;
    for (const auto& f : made) {
        std::ifstream in(m_dir + "/" + f.first);
        all += std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    size_t at = 0;
    for (int n = 0; n < written; ++n) {
        const std::string line = Line(n);
        const size_t found = all.find(line, at);
        ASSERT_NE(std::string::npos, found) << "line " << n << " missing or out of order";
        at = found + line.size();
        EXPECT_EQ(std::string::npos, all.find(line, at)) << n;
    }
}

// A file is made with the first line, not before: a set of files (a load of the library at level
// 0, say) that takes no line leaves nothing in the folder.
TEST_F(LogFileSetTest, NoFileIsMadeBeforeTheFirstLine) {
    for (int load = 0; load < 3; ++load) {
        tokenlog::CLogFileSet files(m_dir, "VRTL", tokenlog::LogFileLimits());
    }
    EXPECT_TRUE(std::filesystem::is_empty(m_dir));
    tokenlog::CLogFileSet files(m_dir, "VRTL", tokenlog::LogFileLimits());
    ASSERT_TRUE(files.Write(Line(1).data(), Line(1).size(), g_now));
    EXPECT_EQ(1u, Files().size());
}

}  // namespace
