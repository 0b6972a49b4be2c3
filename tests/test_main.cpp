#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The library logs nowhere until a test sets logging up (or captures its lines): the test
    // output stays readable and no log files are written.
    return RUN_ALL_TESTS();
}
