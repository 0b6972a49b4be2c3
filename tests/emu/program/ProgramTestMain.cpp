// main() of every whole-program test: the GoogleTest cases, or, in a second process started with
// RunRole / StartRole, the role it names.
#include <gtest/gtest.h>

#include "emu/program/ProgramTest.h"
#include "token_test_paths.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TOKEN_PROGRAM_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define TOKEN_PROGRAM_TSAN 1
#endif

#ifdef TOKEN_PROGRAM_TSAN
// The preload library of the emulated keys is built without the sanitizer (so that every program
// can take it): ThreadSanitizer ignores what its calls into the runtime's interceptors do, which
// it could not order with the library's own uninstrumented synchronisation.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libtoken-emu.so\n"; }
#endif

const char* programtest::BuiltLibraryPath() { return TOKEN_LIB_PATH; }
const char* programtest::TokenEmuToolPath() { return TOKEN_EMU_TOOL; }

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
