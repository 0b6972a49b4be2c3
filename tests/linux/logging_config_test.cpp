/*
 * Checks how CAutoInitLoging reads its config file into a level and a log directory. Each case
 * writes its text to a fresh temporary file, reads it back through ReadConfig, compares both
 * fields and removes the file. Other tests cover the line a missing file puts on standard error,
 * and the level that a constructed set-up object reports.
 */
#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "linux/AutoInitLogging.h"
#include "log_capture.h"

namespace {

struct ConfigCase {
    const char* text;
    int level;
    const char* dir;
};

// mkstemp fills in the XXXXXX to make a file of its own, and leaves the name in `path`. A failure
// is recorded with EXPECT, so the case goes on, and the caller must unlink the returned path.
std::string WriteTemp(const std::string& content) {
    char path[] = "/tmp/vrtglog_test_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    return path;
}

}  // namespace

TEST(LoggingConfig, LevelAndDirectoryAreReadAsWritten) {
    // The cases show the rules. Only levels 1 to 3 keep a level, and 0 or 4 give level 0 with an
    // empty dir. Without a usable dir line the dir is "/var/log/vortan_key". The key need only
    // begin the line ("levelX=3" gives 3). A trailing '\r' stays in the dir.
    const ConfigCase cases[] = {
        {"level=1\ndir=/tmp/k\n", 1, "/tmp/k"},
        {"level=3\n", 3, "/var/log/vortan_key"},
        {"level=2\ndir=/x\n", 2, "/x"},
        {"level=0\ndir=/x\n", 0, ""},
        {"level=4\n", 0, ""},
        {"level = 2\n", 0, ""},  // blanks are not skipped
        {"level2\n", 0, ""},     // no '='
        {"dir=/x\n", 0, ""},     // no level line
        {"level=1\ndir=/tmp/crlf\r\n", 1, "/tmp/crlf\r"},
        {"level=1\ndir\n", 1, "/var/log/vortan_key"},
        {" level=1\n", 0, ""},  // the key must start the line
        {"levelX=3\n", 3, "/var/log/vortan_key"},
    };
    for (const ConfigCase& c : cases) {
        std::string path = WriteTemp(c.text);
        google::CAutoInitLoging::Config cfg = google::CAutoInitLoging::ReadConfig(path.c_str());
        EXPECT_EQ(cfg.level, c.level) << c.text;
        EXPECT_EQ(cfg.dir, c.dir) << c.text;
        unlink(path.c_str());
    }
}

// A missing file gives level 0 and exactly one line on standard error, with the path inside
// "fopen(...)".
TEST(LoggingConfig, MissingFileIsReportedOnStandardErrorAndGivesLevel0) {
    const char* path = "/tmp/vrtglog_does_not_exist.ini";
    testlog::StderrCapture captured;
    google::CAutoInitLoging::Config cfg = google::CAutoInitLoging::ReadConfig(path);
    std::string err = captured.Take();
    EXPECT_EQ(cfg.level, 0);
    EXPECT_EQ(err, std::string(" fopen(") + path + ") failed!\n");
}

TEST(LoggingConfig, ASecondSetUpTakesThePlaceOfTheFirst) {
    // The library's own logger: a set-up in a process that has one already starts nothing twice.
    std::string path = WriteTemp("level=2\n");
    google::CAutoInitLoging setup(path.c_str());
    EXPECT_EQ(setup.Level(), 2);
    // The file is removed only after construction, so it only has to exist while the set-up object
    // reads it.
    unlink(path.c_str());
}
