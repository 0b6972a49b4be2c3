#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <glog/logging.h>
#include <gtest/gtest.h>

#include "linux/AutoInitLogging.h"

namespace {

std::string MakeDir() {
    char tmpl[] = "/tmp/vrtglog_dir_XXXXXX";
    return mkdtemp(tmpl);
}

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

// Runs the set-up in a child process (logging starts once per process) with stderr sent to a
// file; returns that file's text.
std::string RunChild(const std::string& config, const std::string& errFile) {
    std::string cfgPath = errFile + ".ini";
    std::ofstream(cfgPath) << config;
    pid_t pid = fork();
    if (pid == 0) {
        FILE* f = freopen(errFile.c_str(), "w", stderr);
        (void)f;
        {
            google::CAutoInitLoging setup(cfgPath.c_str());
            LOG(INFO) << "probe-line";
            google::FlushLogFiles(google::GLOG_INFO);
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

TEST(LoggingStart, Level1WritesFilesNamedAfterTheProgramIntoTheDirectory) {
    std::string dir = MakeDir();
    std::string err = RunChild("level=1\ndir=" + dir + "\n", dir + "/stderr.txt");
    EXPECT_TRUE(DirHasFileStartingWith(dir, "VRTL.")) << dir;
    EXPECT_EQ(err.find("probe-line"), std::string::npos);
}

TEST(LoggingStart, Level2WritesEveryMessageToStandardErrorOnly) {
    std::string dir = MakeDir();
    std::string logDir = MakeDir();
    std::string err = RunChild("level=2\ndir=" + logDir + "\n", dir + "/stderr.txt");
    EXPECT_NE(err.find("probe-line"), std::string::npos);
    EXPECT_FALSE(DirHasFileStartingWith(logDir, "VRTL."));
}

TEST(LoggingStart, Level3WritesFilesAndStandardError) {
    std::string dir = MakeDir();
    std::string err = RunChild("level=3\ndir=" + dir + "\n", dir + "/stderr.txt");
    EXPECT_NE(err.find("probe-line"), std::string::npos);
    EXPECT_TRUE(DirHasFileStartingWith(dir, "VRTL."));
}
