// The library's informational lines: nothing is built for a line no destination takes, and a line
// that is written reaches every destination with its text and the source file that wrote it.
#include "util/InfoLog.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "log_capture.h"

namespace {

TEST(InfoLog, NothingIsBuiltForALineNoDestinationTakes) {
    int built = 0;
    auto text = [&built] {
        ++built;
        return std::string("built");
    };
    TOKEN_LOG_INFO << text();  // the test program logs nowhere
    EXPECT_EQ(0, built);

    testlog::LogCapture log;
    TOKEN_LOG_INFO << text() << ", then more " << 42 << " 0x" << tokenlog::Hex(0x0A000006u);
    EXPECT_EQ(1, built);
    ASSERT_EQ(1u, log.Lines().size());
    EXPECT_EQ("built, then more 42 0xa000006", log.Lines()[0]);
}

TEST(InfoLog, ALineGoesToStandardErrorInTheFormOfTheLogsReaders) {
    tokenlog::Destinations toStderr;
    toStderr.toStderr = true;
    testlog::StderrCapture captured;
    tokenlog::Start(toStderr);
    tokenlog::WriteInfo("libPkcs11/Pkcs11_Specific.cpp", 4242, "C_GetSessionInfo hSession = 1, pInfo = 0");
    tokenlog::Stop();
    tokenlog::WriteInfo(__FILE__, __LINE__, "after the stop");
    const std::string err = captured.Take();
    const std::regex form(
        R"(I\d{8} \d\d:\d\d:\d\d\.\d{6} +\d+ Pkcs11_Specific\.cpp:4242\] C_GetSessionInfo hSession = 1, pInfo = 0\n)");
    EXPECT_TRUE(std::regex_match(err, form)) << err;
}

}  // namespace
