// main() of every whole-program test: the GoogleTest cases, or, in a second process started with
// RunRole / StartRole, the role it names.
#include <gtest/gtest.h>

#include "emu/program/ProgramTest.h"

int main(int argc, char** argv) {
    if (const char* role = std::getenv(programtest::kRoleVariable)) {
        auto it = programtest::Roles().find(role);
        if (it == programtest::Roles().end()) programtest::Fail(std::string("no role ") + role + " in this program");
        int rc = it->second();
        std::fflush(nullptr);
        return rc;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
