// C_InitToken as a program meets it, on an emulated key of each family that its owner prepared
// through the SKF interface: the token made again with the SO PIN, seen by the next process that
// loads the module; and a key that refuses to make it again leaves the token as it was.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "P11TokenWait.h"
#include "emu/program/ProgramTest.h"
#include "pkcs11.h"
#include "tokenh_lib/program/KeyCases.h"
#include "tokenh_lib/program/SkfProgramSupport.h"

namespace {

using skfprogram::Family;

using keycases::KeyCase;

const KeyCase kKeys[] = {keycases::kMass0, keycases::kMass1, keycases::kMass2};

constexpr CK_SLOT_ID kSlot = 0x100;
// The user PIN the module gives the application it makes again (no settings in these runs).
constexpr char kInitUserPin[] = "39517264";
constexpr char kNewSoPin[] = "N3wSoPin";  // not the SO PIN
constexpr char kContainer[] = "Kept";

CK_UTF8CHAR_PTR Utf8(const char* text) { return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(text)); }
CK_ULONG Len(const char* text) { return static_cast<CK_ULONG>(std::strlen(text)); }

CK_FUNCTION_LIST_PTR FunctionList() {
    auto getList = programtest::TokenLib::Get().Function<CK_C_GetFunctionList>("C_GetFunctionList");
    CK_FUNCTION_LIST_PTR list = nullptr;
    if (getList(&list) != CKR_OK || !list) programtest::Fail("C_GetFunctionList failed");
    return list;
}

const KeyCase& KeyNamed(const char* name) {
    for (const KeyCase& k : kKeys)
        if (std::strcmp(k.name, name) == 0) return k;
    programtest::Fail(std::string("no key case ") + name);
}

// The key's owner (who authenticates the key): "Default" with the SKF helpers' PINs, holding a
// container.
TOKEN_PROGRAM_ROLE(init_token_prepare) {
    const KeyCase& key = KeyNamed(std::getenv("P11_KEY"));
    std::string failed = skfprogram::PrepareKey(key.family, key.device, "Default");
    if (failed.empty()) {
        DEVHANDLE dev = nullptr;
        HAPPLICATION app = nullptr;
        HCONTAINER con = nullptr;
        ULONG tries = 0;
        ULONG rc = SKF(SKF_ConnectDev)(key.device, &dev);
        if (rc == SAR_OK) rc = SKF(SKF_OpenApplication)(dev, "Default", &app);
        if (rc == SAR_OK) rc = SKF(SKF_VerifyPIN)(app, USER_TYPE, skfprogram::kUserPin, &tries);
        if (rc == SAR_OK) rc = SKF(SKF_CreateContainer)(app, kContainer, &con);
        if (con) SKF(SKF_CloseContainer)(con);
        if (app) SKF(SKF_CloseApplication)(app);
        if (dev) SKF(SKF_DisConnectDev)(dev);
        if (rc != SAR_OK) failed = "the container: " + std::to_string(rc);
    }
    if (!failed.empty()) std::printf("%s\n", failed.c_str());
    return failed.empty() ? 0 : 1;
}

// A process of its own that loads the module and logs in with the PINs given: "user <rv> so <rv>".
TOKEN_PROGRAM_ROLE(init_token_login) {
    CK_FUNCTION_LIST_PTR f = FunctionList();
    if (f->C_Initialize(nullptr) != CKR_OK) return 1;
    (void)p11wait::WaitForToken(f, kSlot);
    CK_RV user = CKR_GENERAL_ERROR, so = CKR_GENERAL_ERROR;
    CK_SESSION_HANDLE h = 0;
    if (f->C_OpenSession(kSlot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h) == CKR_OK) {
        const char* userPin = std::getenv("P11_USER_PIN");
        const char* soPin = std::getenv("P11_SO_PIN");
        user = f->C_Login(h, CKU_USER, Utf8(userPin), Len(userPin));
        if (user == CKR_OK) f->C_Logout(h);
        so = f->C_Login(h, CKU_SO, Utf8(soPin), Len(soPin));
        if (so == CKR_OK) f->C_Logout(h);
    }
    std::printf("user %lx so %lx\n", static_cast<unsigned long>(user), static_cast<unsigned long>(so));
    f->C_Finalize(nullptr);
    return 0;
}

class P11InitToken : public ::testing::TestWithParam<KeyCase> {
protected:
    void SetUp() override {
        programtest::Plug(GetParam().plug);
        const programtest::ProcessResult prepared =
            programtest::RunRole("init_token_prepare", {programtest::SetEnv("P11_KEY", GetParam().name)});
        ASSERT_EQ(0, prepared.status) << prepared.output;
        f = FunctionList();
    }
    void TearDown() override {
        if (f && initialized) EXPECT_EQ(CKR_OK, f->C_Finalize(nullptr));
    }
    void Initialize() {
        ASSERT_EQ(CKR_OK, f->C_Initialize(nullptr));
        initialized = true;
        ASSERT_TRUE(p11wait::WaitForToken(f, kSlot));
    }
    CK_RV InitToken(const char* soPin) {
        char label[32];
        std::memset(label, ' ', sizeof(label));
        std::memcpy(label, kLabel, std::strlen(kLabel));
        return f->C_InitToken(kSlot, Utf8(soPin), Len(soPin), reinterpret_cast<CK_UTF8CHAR_PTR>(label));
    }
    std::string Label() {
        CK_TOKEN_INFO info;
        EXPECT_EQ(CKR_OK, f->C_GetTokenInfo(kSlot, &info));
        return std::string(reinterpret_cast<char*>(info.label), sizeof(info.label));
    }
    // In a session of this process: the user's log-in with `pin` (logged out again; none without
    // a PIN) and the number of objects found meanwhile.
    CK_RV LoginAndFind(const char* pin, CK_ULONG* found) {
        CK_SESSION_HANDLE h = 0;
        EXPECT_EQ(CKR_OK, f->C_OpenSession(kSlot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h));
        const CK_RV rv = pin ? f->C_Login(h, CKU_USER, Utf8(pin), Len(pin)) : CKR_USER_NOT_LOGGED_IN;
        CK_OBJECT_HANDLE objects[16];
        *found = 0;
        EXPECT_EQ(CKR_OK, f->C_FindObjectsInit(h, nullptr, 0));
        EXPECT_EQ(CKR_OK, f->C_FindObjects(h, objects, 16, found));
        EXPECT_EQ(CKR_OK, f->C_FindObjectsFinal(h));
        if (rv == CKR_OK) EXPECT_EQ(CKR_OK, f->C_Logout(h));
        EXPECT_EQ(CKR_OK, f->C_CloseSession(h));
        return rv;
    }
    // The last output line of another process that logs in with these PINs.
    std::string LoginsElsewhere(const char* userPin, const char* soPin) {
        const programtest::ProcessResult r = programtest::RunRole(
            "init_token_login",
            {programtest::SetEnv("P11_USER_PIN", userPin), programtest::SetEnv("P11_SO_PIN", soPin)});
        EXPECT_EQ(0, r.status) << r.output;
        std::string last = r.output;
        while (!last.empty() && last.back() == '\n') last.pop_back();
        return last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
    }

    static constexpr const char* kLabel = "made again";
    CK_FUNCTION_LIST_PTR f = nullptr;
    bool initialized = false;
};

// The key's owner authenticates the key in this program (its device authentication lasts as long
// as its device handle): the module deletes "Default" and makes it again with the SO PIN and the
// default user PIN, empty, under the new label.
TEST_P(P11InitToken, MakesTheTokenAgainForThisAndTheNextProcess) {
    Initialize();
    CK_ULONG before = 0;
    // (A log-out would end the owner's authentication of a Mass1 key as well.)
    LoginAndFind(nullptr, &before);
    EXPECT_NE(0u, before);  // the owner's container
    DEVHANDLE owner = nullptr;
    ASSERT_EQ(SAR_OK, SKF(SKF_ConnectDev)(GetParam().device, &owner));
    if (GetParam().family == Family::Mass1) ASSERT_EQ(SAR_OK, skfprogram::DevAuthMass1(owner));
    if (GetParam().family == Family::Mass2) ASSERT_EQ(SAR_OK, skfprogram::DevAuthMass2(owner));
    ASSERT_EQ(CKR_OK, InitToken(skfprogram::kAdminPin));
    EXPECT_EQ(0u, Label().find(kLabel));
    CK_ULONG after = 1;
    EXPECT_EQ(CKR_PIN_INCORRECT, LoginAndFind(skfprogram::kUserPin, &after));
    EXPECT_EQ(CKR_OK, LoginAndFind(kInitUserPin, &after));
    EXPECT_EQ(0u, after);
    EXPECT_EQ("user 0 so 0", LoginsElsewhere(kInitUserPin, skfprogram::kAdminPin));
    SKF(SKF_DisConnectDev)(owner);
}

// Without the owner's authentication (a key taken out and put back has forgotten any, and the
// owner's program ended its own), the families whose keys then refuse to delete the application
// leave the token as it was.
class P11InitTokenRefused : public P11InitToken {};

TEST_P(P11InitTokenRefused, LeavesTheTokenAsItWas) {
    const std::string node = std::string(GetParam().plug).substr(std::strlen("massN:"));
    programtest::Unplug(node);
    programtest::Plug(GetParam().plug);
    Initialize();
    const std::string label = Label();
    CK_ULONG before = 0;
    ASSERT_EQ(CKR_OK, LoginAndFind(skfprogram::kUserPin, &before));
    ASSERT_NE(0u, before);
    EXPECT_EQ(CKR_PIN_INCORRECT, InitToken(kNewSoPin));
    EXPECT_EQ(CKR_TOKEN_WRITE_PROTECTED, InitToken(skfprogram::kAdminPin));
    EXPECT_EQ(label, Label());
    CK_ULONG after = 0;
    EXPECT_EQ(CKR_OK, LoginAndFind(skfprogram::kUserPin, &after));
    EXPECT_EQ(before, after);
    EXPECT_EQ("user 0 so 0", LoginsElsewhere(skfprogram::kUserPin, skfprogram::kAdminPin));
}

INSTANTIATE_TEST_SUITE_P(EveryFamily, P11InitToken, ::testing::ValuesIn(kKeys),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Mass1AndMass2, P11InitTokenRefused, ::testing::Values(kKeys[1], kKeys[2]),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

}  // namespace
