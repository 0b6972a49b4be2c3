#include <glog/logging.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Library code logs through glog; keep test output readable and write no log files.
    if (!google::IsGoogleLoggingInitialized()) {
        FLAGS_logtostderr = true;
        FLAGS_minloglevel = 2;
        google::InitGoogleLogging("token-tests");
    }
    return RUN_ALL_TESTS();
}
