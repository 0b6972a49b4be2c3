// The library's log files start anew at 10 MB. A program that logs faster than that fills files
// within a second of each other: every line still reaches a file, no file is named after a second
// still to come, and the host's standard error hears nothing of it.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emu/program/ProgramTest.h"
#include "skf.h"

namespace {

// Entry lines of about 20 KB: 10 MB in a few hundred calls, a few milliseconds.
constexpr int kCalls = 1600;
constexpr size_t kPadding = 20000;
constexpr long kMaxFileBytes = 10L << 20;

std::string Name(int i) {
    char head[16];
    std::snprintf(head, sizeof(head), "roll%06d", i);
    return head + std::string(kPadding, 'x');
}

}  // namespace

TOKEN_PROGRAM_ROLE(fill_the_log) {
    auto connect = programtest::TokenLib::Get().Function<decltype(&SKF_ConnectDev)>("SKF_ConnectDev");
    std::printf("pid %ld\n", static_cast<long>(::getpid()));
    for (int i = 0; i < kCalls; ++i) {
        DEVHANDLE dev = nullptr;
        // No family serves the name: nothing is connected, and both lines are logged.
        if (connect(Name(i).c_str(), &dev) == 0) return 2;
    }
    std::printf("done\n");
    return 0;
}

TEST(LogRollProgram, FilesFilledWithinASecondKeepEveryLine) {
    const programtest::ProcessResult r = programtest::RunRole("fill_the_log", {}, 110000);
    long pid = 0;
    ASSERT_EQ(1, std::sscanf(r.output.c_str(), "pid %ld", &pid)) << r.output;
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("pid " + std::to_string(pid) + "\ndone\n", r.output) << "nothing more on standard error";

    std::map<int, int> seen;
    const std::string entry = "SKF_ConnectDev szName = roll";
    for (const programtest::LogLine& l : programtest::LogLines()) {
        if (l.pid != pid || l.message.compare(0, entry.size(), entry) != 0) continue;
        ++seen[std::atoi(l.message.c_str() + entry.size())];
    }
    int missing = 0, twice = 0;
    for (int i = 0; i < kCalls; ++i) {
        if (seen[i] == 0) ++missing;
        if (seen[i] > 1) ++twice;
    }
    EXPECT_EQ(0, missing) << "entry lines lost of " << kCalls;
    EXPECT_EQ(0, twice);

    // The files of the process ("...log.INFO.<yyyymmdd-hhmmss>.<pid>", the further files of one
    // second numbered after it): each at most 10 MB and one line; more than two of them, none
    // named after a second still to come.
    const std::string dir = programtest::LogDirectory();
    const std::string ofPid = "." + std::to_string(pid);
    int files = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            const size_t at = name.find(".log.INFO.");
            if (at == std::string::npos || name.compare(at + 25, ofPid.size(), ofPid) != 0) continue;
            const std::string rest = name.substr(at + 25 + ofPid.size());
            EXPECT_TRUE(rest.empty() || (rest.size() == 4 && rest[0] == '.')) << name;
            struct tm named = {};
            named.tm_isdst = -1;
            ASSERT_NE(nullptr, ::strptime(name.c_str() + at + 10, "%Y%m%d-%H%M%S", &named)) << name;
            EXPECT_LE(std::mktime(&named), std::time(nullptr)) << name;
            struct stat st;
            ASSERT_EQ(0, ::stat((dir + "/" + name).c_str(), &st));
            EXPECT_LE(st.st_size, kMaxFileBytes + 32768) << name;
            ++files;
        }
        ::closedir(d);
    }
    EXPECT_GE(files, 3);
}
