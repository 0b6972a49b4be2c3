// The interfaces' informational lines: nothing is built for a line the minimum level keeps out,
// and a line that is written reaches the logging library's destinations with its text and the
// name of the source file that wrote it.
#include "linux/InfoLog.h"

#include <gtest/gtest.h>

#include <string>

#include "log_capture.h"

namespace {

TEST(InfoLog, NothingIsBuiltForALineTheMinimumLevelKeepsOut) {
    int built = 0;
    auto text = [&built] {
        ++built;
        return std::string("built");
    };
    const int saved = FLAGS_minloglevel;
    FLAGS_minloglevel = google::GLOG_WARNING;
    TOKEN_LOG_INFO << text();
    FLAGS_minloglevel = saved;
    EXPECT_EQ(0, built);

    testlog::LogCapture log;
    TOKEN_LOG_INFO << text() << ", then more";
    EXPECT_EQ(1, built);
    ASSERT_EQ(1u, log.Lines().size());
    EXPECT_EQ("built, then more", log.Lines()[0]);
}

TEST(InfoLog, ALineWrittenDirectlyReachesTheLoggingLibraryWithItsText) {
    testlog::LogCapture log;
    const std::string text = "C_GetSessionInfo hSession = 1, pInfo = 0";
    tokenlog::WriteInfo(__FILE__, __LINE__, text);
    ASSERT_EQ(1u, log.Lines().size());
    EXPECT_EQ(text, log.Lines()[0]);
}

}  // namespace
