// C_InitToken as a program meets it, on an emulated key of each family that its owner prepared
// through the SKF interface: the token made again with the SO PIN, seen by the next process that
// loads the module; and a key that refuses to make it again leaves the token as it was.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <openssl/evp.h>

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

// Whether an owner's state stands on a Mass1 key, asked as any program may (SKF_Transmit): a byte
// of the application index written back as it stands, which the card takes only in that state.
ULONG Mass1OwnerStateOnKey(DEVHANDLE dev) {
    auto transmit = [&](std::vector<BYTE> apdu, std::vector<BYTE>* data) -> ULONG {
        BYTE answer[300];
        ULONG n = sizeof(answer);
        ULONG rc = SKF(SKF_Transmit)(dev, apdu.data(), static_cast<ULONG>(apdu.size()), answer, &n);
        if (rc != SAR_OK) return rc;
        if (n < 2) return SAR_FAIL;
        const ULONG sw = (static_cast<ULONG>(answer[n - 2]) << 8) | answer[n - 1];
        if (data) data->assign(answer, answer + n - 2);
        return sw == 0x9000 ? SAR_OK : sw;
    };
    std::vector<BYTE> first;
    ULONG rc = transmit({0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00}, nullptr);
    if (rc == SAR_OK) rc = transmit({0x00, 0xB0, 0x82, 0x00, 0x01}, &first);
    if (rc == SAR_OK && first.size() != 1) rc = SAR_FAIL;
    if (rc == SAR_OK) rc = transmit({0x00, 0xD6, 0x82, 0x00, 0x01, first[0]}, nullptr);
    return rc;
}

// With the SO PIN and nothing else: on a Mass1 key laid out by this library (its device key the
// settings'), the module authenticates as the key's owner in its own process, makes the token
// again, and ends that state before it answers: no owner's state is left on the key.
TEST_P(P11InitToken, TheSoPinAloneMakesAMass1TokenAgain) {
    if (GetParam().family != Family::Mass1) GTEST_SKIP() << "the library lays out no device key of this family";
    const std::string node = std::string(GetParam().plug).substr(std::strlen("massN:"));
    programtest::Unplug(node);
    programtest::Plug(GetParam().plug);
    Initialize();
    EXPECT_EQ(CKR_PIN_INCORRECT, InitToken(kNewSoPin));
    ASSERT_EQ(CKR_OK, InitToken(skfprogram::kAdminPin));
    EXPECT_EQ(0u, Label().find(kLabel));
    CK_ULONG after = 1;
    EXPECT_EQ(CKR_OK, LoginAndFind(kInitUserPin, &after));
    EXPECT_EQ(0u, after);
    EXPECT_EQ("user 0 so 0", LoginsElsewhere(kInitUserPin, skfprogram::kAdminPin));
    DEVHANDLE dev = nullptr;
    ASSERT_EQ(SAR_OK, SKF(SKF_ConnectDev)(GetParam().device, &dev));
    EXPECT_NE(SAR_OK, Mass1OwnerStateOnKey(dev));
    SKF(SKF_DisConnectDev)(dev);
}

// A Mass1 key whose owner set a device key of his own: the module cannot become its owner, the
// token is write-protected and stays as it was, and however often it is asked the module spends
// at most one try of the owner's key (the owner still authenticates with it).
TEST_P(P11InitToken, AMass1KeyWithAnotherDeviceKeyIsWriteProtected) {
    if (GetParam().family != Family::Mass1) GTEST_SKIP() << "the library lays out no device key of this family";
    const std::vector<BYTE> ownKey(16, 0x42);
    {
        DEVHANDLE dev = nullptr;
        ASSERT_EQ(SAR_OK, SKF(SKF_ConnectDev)(GetParam().device, &dev));
        ASSERT_EQ(SAR_OK, skfprogram::DevAuthMass1(dev));
        ASSERT_EQ(SAR_OK, SKF(SKF_ChangeDevAuthKey)(dev, const_cast<BYTE*>(ownKey.data()), 16));
        SKF(SKF_DisConnectDev)(dev);
    }
    const std::string node = std::string(GetParam().plug).substr(std::strlen("massN:"));
    programtest::Unplug(node);
    programtest::Plug(GetParam().plug);
    Initialize();
    const std::string label = Label();
    CK_ULONG before = 0;
    ASSERT_EQ(CKR_OK, LoginAndFind(skfprogram::kUserPin, &before));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(CKR_TOKEN_WRITE_PROTECTED, InitToken(skfprogram::kAdminPin)) << i;
    EXPECT_EQ(label, Label());
    CK_ULONG after = 0;
    EXPECT_EQ(CKR_OK, LoginAndFind(skfprogram::kUserPin, &after));
    EXPECT_EQ(before, after);
    // The owner's key: tried once at most by the module, so it still authenticates.
    DEVHANDLE dev = nullptr;
    ASSERT_EQ(SAR_OK, SKF(SKF_ConnectDev)(GetParam().device, &dev));
    BYTE random[8] = {};
    ASSERT_EQ(SAR_OK, SKF(SKF_GenRandom)(dev, random, 8));
    const skfprogram::Bytes value = skfprogram::EncryptEcb(
        EVP_des_ede_ecb(), skfprogram::Bytes(ownKey.begin(), ownKey.end()), skfprogram::Bytes(random, random + 8));
    EXPECT_EQ(SAR_OK, SKF(SKF_DevAuth)(dev, const_cast<BYTE*>(value.data()), 8));
    SKF(SKF_DisConnectDev)(dev);
}

// Without the owner's authentication (a key taken out and put back has forgotten any, and the
// owner's program ended its own), a Mass2 key, whose device key the library does not lay out,
// refuses to delete the application: the token is left as it was.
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
INSTANTIATE_TEST_SUITE_P(Mass2, P11InitTokenRefused, ::testing::Values(kKeys[2]),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

}  // namespace
