// What the PKCS#11 module answers when the key cannot do what is asked, or is gone: always a
// PKCS#11 code, never a code of the layers below (a GM/T 0016 code, a card's status word or a
// transport failure passed on as it is), and never success for a token that is not there. Each
// test plugs the key of its family and lets its owner prepare it (SharedKeySupport.h).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tokenh_lib/program/SharedKeySupport.h"

using namespace sharedkey;

namespace {

// The slots that hold a token.
CK_ULONG TokensPresent(CK_FUNCTION_LIST_PTR f) {
    CK_ULONG n = 0;
    return f->C_GetSlotList(CK_TRUE, nullptr, &n) == CKR_OK ? n : 99;
}

}  // namespace

// The key prepared with an RSA signing pair in the container kContainer.
TOKEN_PROGRAM_ROLE(codes_prepare) {
    const KeyCase& key = RoleKey();
    const std::string failed = skfprogram::PrepareKey(key.family, key.device, kApp);
    if (!failed.empty()) {
        std::printf("%s\n", failed.c_str());
        return 1;
    }
    Opened opened(key);
    HCONTAINER con = nullptr;
    RSAPUBLICKEYBLOB pub{};
    ULONG rc = opened.rc;
    if (rc == SAR_OK) rc = SKF(SKF_CreateContainer)(opened.app, kContainer, &con);
    if (rc == SAR_OK) rc = SKF(SKF_GenRSAKeyPair)(con, 1024, &pub);
    if (con) SKF(SKF_CloseContainer)(con);
    std::printf("%lx\n", static_cast<unsigned long>(rc));
    return rc == SAR_OK ? 0 : 1;
}

// The module started and a session opened, then the user's log-in and the token information:
// "early" when the key went before the session was open, else "login <rv> info <rv>" in hex. The
// key goes for this process after TOKEN_EMU_PULL_AFTER command blocks.
TOKEN_PROGRAM_ROLE(codes_pulled) {
    CK_FUNCTION_LIST_PTR f = P11();
    CK_SESSION_HANDLE h = 0;
    if (f->C_Initialize(nullptr) != CKR_OK || TokensPresent(f) != 1 ||
        f->C_OpenSession(kSlot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h) != CKR_OK) {
        std::printf("early\n");
        return 0;
    }
    const CK_RV login =
        f->C_Login(h, CKU_USER, Utf8(skfprogram::kUserPin), static_cast<CK_ULONG>(std::strlen(skfprogram::kUserPin)));
    CK_TOKEN_INFO info{};
    const CK_RV tokenInfo = f->C_GetTokenInfo(kSlot, &info);
    std::printf("login %lx info %lx\n", static_cast<unsigned long>(login), static_cast<unsigned long>(tokenInfo));
    f->C_Finalize(nullptr);
    return 0;
}

namespace {

class P11ResultCodes : public ::testing::TestWithParam<KeyCase> {
protected:
    void SetUp() override {
        programtest::Plug(GetParam().plug);
        const programtest::ProcessResult r = programtest::RunRole("codes_prepare", {KeyEnv(GetParam())});
        ASSERT_EQ(0, r.status) << r.output;
    }
    // The role codes_pulled with the key gone after `blocks` command blocks; its line.
    std::string Pulled(long blocks) {
        const programtest::ProcessResult r = programtest::RunRole(
            "codes_pulled", {KeyEnv(GetParam()), programtest::SetEnv("TOKEN_EMU_PULL_AFTER", std::to_string(blocks))});
        EXPECT_EQ(0, r.status) << r.output;
        return r.output.substr(0, r.output.find('\n'));
    }
};

// The key pulled out right after the session opened, before the module saw it go: the log-in
// answers the PKCS#11 code of a failing device (the transport's -1 was passed on), and the token
// information, which comes from memory, says the device is gone (it answered CKR_OK).
TEST_P(P11ResultCodes, APulledKeyAnswersPkcs11Codes) {
    // The fewest command blocks after which the session opens: found by doubling, then halving.
    // The line is the one the run with that many blocks wrote (not a run of its own again).
    long low = 0, high = 1;
    std::string line;
    while ((line = Pulled(high)) == "early") {
        low = high;
        high *= 2;
        ASSERT_LT(high, 100000);
    }
    while (high - low > 1) {
        const long middle = (low + high) / 2;
        const std::string got = Pulled(middle);
        if (got == "early") {
            low = middle;
        } else {
            high = middle;
            line = got;
        }
    }
    unsigned long login = 0, info = 0;
    ASSERT_EQ(2, std::sscanf(line.c_str(), "login %lx info %lx", &login, &info)) << line;
    EXPECT_EQ(static_cast<unsigned long>(CKR_DEVICE_ERROR), login) << std::hex << login;
    EXPECT_EQ(static_cast<unsigned long>(CKR_DEVICE_REMOVED), info) << std::hex << info;
}

// A key taken out, once the module has seen it go: its slot has no token to describe.
TEST_P(P11ResultCodes, AnEmptySlotHasNoTokenInformation) {
    P11Session p11;
    ASSERT_EQ(CKR_OK, p11.rv);
    CK_TOKEN_INFO info{};
    ASSERT_EQ(CKR_OK, p11.f->C_GetTokenInfo(kSlot, &info));
    const std::string plug = GetParam().plug;
    programtest::Unplug(plug.substr(plug.find(':') + 1));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (TokensPresent(p11.f) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(0u, TokensPresent(p11.f));
    EXPECT_EQ(CKR_TOKEN_NOT_PRESENT, p11.f->C_GetTokenInfo(kSlot, &info));
}

INSTANTIATE_TEST_SUITE_P(Families, P11ResultCodes, ::testing::Values(kMass0, kMass1, kMass2),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

}  // namespace
