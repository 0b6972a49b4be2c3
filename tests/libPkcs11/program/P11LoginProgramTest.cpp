// C_Login on a key whose application did not open when the module found the key: the module finds
// the key's applications once, when the key is plugged in (or at C_Initialize); an application
// that did not open then (the key busy or pulled for a moment while it was plugged in again, or
// the application made afterwards) must not make the key look uninitialised for as long as it
// stays plugged in.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "P11ProgramKey.h"
#include "P11TokenWait.h"
#include "pkcs11.h"
#include "tokenh_lib/program/SkfProgramSupport.h"

namespace {

constexpr CK_SLOT_ID kSlot = 0x100;

CK_RV Login(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE s) {
    return f->C_Login(s, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(skfprogram::kUserPin)),
                      static_cast<CK_ULONG>(std::strlen(skfprogram::kUserPin)));
}

}  // namespace

// The key's owner makes "Default" on the factory-fresh key (user PIN skfprogram::kUserPin).
TOKEN_PROGRAM_ROLE(make_default) {
    const std::string failed = skfprogram::PrepareKey(skfprogram::Family::Mass1, p11program::kNode, p11program::kApp);
    std::printf("%s\n", failed.empty() ? "made" : failed.c_str());
    return failed.empty() ? 0 : 1;
}

TEST(P11LoginProgram, AnApplicationThatExistsIsLoggedIntoWhenTheModuleFoundNoneAtFirst) {
    auto getList = programtest::TokenLib::Get().Function<CK_C_GetFunctionList>("C_GetFunctionList");
    CK_FUNCTION_LIST_PTR f = nullptr;
    ASSERT_EQ(CKR_OK, getList(&f));
    // The module finds the key while it has no application.
    ASSERT_EQ(CKR_OK, f->C_Initialize(nullptr));
    ASSERT_TRUE(p11wait::WaitForToken(f, kSlot));
    CK_SESSION_HANDLE s = 0;
    ASSERT_EQ(CKR_OK, f->C_OpenSession(kSlot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s));
    EXPECT_EQ(static_cast<CK_RV>(CKR_USER_PIN_NOT_INITIALIZED), Login(f, s)) << "the key has no application yet";

    const programtest::ProcessResult made = programtest::RunRole("make_default");
    ASSERT_EQ(0, made.status) << made.output;

    // The key has it now, and has not been plugged in again.
    EXPECT_EQ(CKR_OK, Login(f, s));
    CK_SESSION_INFO info;
    ASSERT_EQ(CKR_OK, f->C_GetSessionInfo(s, &info));
    EXPECT_EQ(static_cast<CK_STATE>(CKS_RW_USER_FUNCTIONS), info.state);
    EXPECT_EQ(CKR_OK, f->C_Logout(s));
    EXPECT_EQ(CKR_OK, f->C_CloseSession(s));
    EXPECT_EQ(CKR_OK, f->C_Finalize(nullptr));
}
