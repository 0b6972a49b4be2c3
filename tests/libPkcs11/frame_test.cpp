// The module frame as a caller meets it: the function list, the library information, the
// initialised state and its refusals, the mechanism functions and the lines they log.
#include <cstring>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "include/pkcs11.h"
#include "libPkcs11/Pkcs11_Log.h"
#include "libPkcs11/Pkcs11_Module.h"
#include "log_capture.h"
#include "util/InfoLog.h"

namespace {

// Every test starts and ends with the module not initialised.
class Pkcs11Frame : public ::testing::Test {
protected:
    // A test that left the module initialised would fail the next one here.
    void SetUp() override { ASSERT_FALSE(g_bInitialized.load()); }
    void TearDown() override {
        // Finalises when a test stops early, e.g. on a failed ASSERT, so the next SetUp holds.
        if (g_bInitialized) C_Finalize(nullptr);
    }
};

// Fetches the function list, reporting a failing call through EXPECT_EQ.
CK_FUNCTION_LIST_PTR List() {
    CK_FUNCTION_LIST_PTR list = nullptr;
    EXPECT_EQ(C_GetFunctionList(&list), CKR_OK);
    return list;
}

// Writes a pointer the way an ostream does, the form the log lines use for pointer arguments.
std::string Address(const void* p) {
    std::ostringstream s;
    s << p;
    return s.str();
}

// The informational lines written while `body` runs, each as "file] text".
template <class F>
std::vector<std::string> LoggedLines(F body) {
    // Logging goes to stderr only. The capture is in place before logging starts, and logging
    // stops before the text is taken, so every line written by body is in err.
    tokenlog::Destinations toStderr;
    toStderr.toStderr = true;
    testlog::StderrCapture captured;
    tokenlog::Start(toStderr);
    body();
    tokenlog::Stop();
    std::string err = captured.Take();
    std::vector<std::string> lines;
    std::istringstream in(err);
    std::string line;
    // Matches informational lines, those starting with I. It keeps only the source file's base
    // name and the text, dropping the line number so expectations do not depend on where a logging
    // call sits. Other lines are skipped.
    const std::regex form(R"(^I\S+ \S+ +\d+ ([^ :]+):\d+\] (.*)$)");
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, form)) lines.push_back(m[1].str() + "] " + m[2].str());
    }
    return lines;
}

}  // namespace

TEST_F(Pkcs11Frame, FunctionListIsVersion20AndItsBuiltEntriesAreTheFunctions) {
    // A null output pointer is refused; the list itself is fetched without C_Initialize.
    EXPECT_EQ(C_GetFunctionList(nullptr), CKR_ARGUMENTS_BAD);
    CK_FUNCTION_LIST_PTR list = List();
    ASSERT_NE(list, nullptr);
    // The list's own version is 2.0, which differs from the 2.1 that C_GetInfo writes.
    EXPECT_EQ(list->version.major, 2);
    EXPECT_EQ(list->version.minor, 0);
    // The members are packed: each is read by value before it is compared.
    EXPECT_EQ(+list->C_Initialize, &C_Initialize);
    EXPECT_EQ(+list->C_Finalize, &C_Finalize);
    EXPECT_EQ(+list->C_GetInfo, &C_GetInfo);
    EXPECT_EQ(+list->C_GetFunctionList, &C_GetFunctionList);
    EXPECT_EQ(+list->C_GetMechanismList, &C_GetMechanismList);
    EXPECT_EQ(+list->C_GetMechanismInfo, &C_GetMechanismInfo);
}

TEST_F(Pkcs11Frame, EveryEntryIsTheFunctionExportedUnderItsName) {
    CK_FUNCTION_LIST_PTR list = List();
    ASSERT_NE(list, nullptr);
    int checked = 0;
// For each function the macro names, the list's entry is read into a variable of its pointer type
// CK_name and compared with the global function of that name. checked counts the entries, so one
// added to or dropped from the macro moves the total from 68.
#define CHECK_ENTRY_(name, params)          \
    {                                       \
        const CK_##name entry = list->name; \
        EXPECT_EQ(entry, &::name) << #name; \
        ++checked;                          \
    }
    CK_PKCS11_FUNCTIONS(CHECK_ENTRY_)
#undef CHECK_ENTRY_
    EXPECT_EQ(checked, 68);
}

TEST_F(Pkcs11Frame, BeforeInitialiseEverythingButTheFunctionListAnswersNotInitialised) {
    CK_INFO info;
    CK_ULONG count = 0;
    CK_MECHANISM_INFO mechInfo;
    EXPECT_EQ(C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
    // The initialisation check comes before the argument check: a null pointer still answers not
    // initialised.
    EXPECT_EQ(C_GetInfo(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    // 0x100 is a valid slot once initialised, so only the state can cause the refusal.
    EXPECT_EQ(C_GetMechanismList(0x100, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(C_GetMechanismInfo(0x100, CKM_MD5, &mechInfo), CKR_CRYPTOKI_NOT_INITIALIZED);
}

TEST_F(Pkcs11Frame, InitialiseAndFinaliseRefuseBadArgumentsAndRepeats) {
    CK_C_INITIALIZE_ARGS args{};
    int reserved = 0;
    args.pReserved = &reserved;
    // A non-null pReserved is refused and leaves the module uninitialised.
    EXPECT_EQ(C_Initialize(&args), CKR_ARGUMENTS_BAD);
    EXPECT_FALSE(g_bInitialized.load());

    args.pReserved = nullptr;
    args.flags = CKF_OS_LOCKING_OK;  // callbacks and flags are accepted and not used
    EXPECT_EQ(C_Initialize(&args), CKR_OK);
    EXPECT_EQ(C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
    // Finalize with a non-null reserved pointer is refused, and the module stays initialised.
    EXPECT_EQ(C_Finalize(&reserved), CKR_ARGUMENTS_BAD);
    EXPECT_TRUE(g_bInitialized.load());
    EXPECT_EQ(C_Finalize(nullptr), CKR_OK);
    // A second Finalize is refused, and a new Initialize after it succeeds.
    EXPECT_EQ(C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(C_Finalize(nullptr), CKR_OK);
}

TEST_F(Pkcs11Frame, GetInfoWritesTheLibraryRecord) {
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    // Once initialised, a null pointer is an argument error, not the refusal seen before
    // initialising.
    EXPECT_EQ(C_GetInfo(nullptr), CKR_ARGUMENTS_BAD);

    // Expected bytes in CK_INFO's field order: version 2.1, a 32-byte blank-padded manufacturer at
    // 2, zero flags at 34, a 32-byte blank-padded description at 38 and library version 1.0 at 70.
    // That is 72 bytes in all, so flags is four bytes with no gap between fields.
    unsigned char expected[72];
    std::memset(expected, ' ', sizeof(expected));
    expected[0] = 2;
    expected[1] = 1;
    std::memcpy(expected + 2, "VORTAN PKCS11", 13);
    std::memset(expected + 34, 0, 4);
    std::memcpy(expected + 38, "VORTAN Cryptki library", 22);
    expected[70] = 1;
    expected[71] = 0;

    CK_INFO info;
    // Filling with 0xEE first shows that C_GetInfo writes every byte, the blanks included.
    std::memset(&info, 0xEE, sizeof(info));
    ASSERT_EQ(C_GetInfo(&info), CKR_OK);
    EXPECT_EQ(std::memcmp(&info, expected, sizeof(expected)), 0);
}

TEST_F(Pkcs11Frame, MechanismFunctionsCheckArgumentsThenTheSlotId) {
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    CK_ULONG count = 0;
    CK_MECHANISM_INFO info;
    EXPECT_EQ(C_GetMechanismList(0x100, nullptr, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(C_GetMechanismInfo(0x100, CKM_MD5, nullptr), CKR_ARGUMENTS_BAD);
    // Slot ids 0x100 to 0x105 are valid; 0xFF and 0x106 sit just outside that range, and 0 and
    // 0xFFFFFFFF at the far ends.
    for (CK_SLOT_ID bad : {CK_SLOT_ID{0}, CK_SLOT_ID{0xFF}, CK_SLOT_ID{0x106}, CK_SLOT_ID{0xFFFFFFFF}}) {
        EXPECT_EQ(C_GetMechanismList(bad, nullptr, &count), CKR_SLOT_ID_INVALID) << bad;
        EXPECT_EQ(C_GetMechanismInfo(bad, CKM_MD5, &info), CKR_SLOT_ID_INVALID) << bad;
    }
    for (CK_SLOT_ID slot = 0x100; slot <= 0x105; ++slot) {
        count = 0;
        EXPECT_EQ(C_GetMechanismList(slot, nullptr, &count), CKR_OK);
        // Each of the six slots counts 21 mechanisms.
        EXPECT_EQ(count, 21u);
    }
    EXPECT_EQ(C_GetMechanismInfo(0x105, CKM_SHA1_RSA_PKCS, &info), CKR_OK);
    // Read by value before comparing, as with the function list's packed members.
    EXPECT_EQ(+info.flags, 0x2801u);
}

TEST_F(Pkcs11Frame, FunctionsLogTheirEntryAndExitFromTheirSourceFile) {
    CK_INFO info;
    CK_ULONG count = 0;
    CK_MECHANISM_INFO mechInfo;
    CK_FUNCTION_LIST_PTR list = nullptr;
    std::vector<std::string> lines = LoggedLines([&] {
        C_GetFunctionList(&list);
        C_Initialize(nullptr);
        C_GetInfo(&info);
        C_GetMechanismList(256, nullptr, &count);
        C_GetMechanismInfo(257, CKM_MD5, &mechInfo);      // known: no exit line
        C_GetMechanismInfo(257, CKM_AES_ECB, &mechInfo);  // unknown: exit line
        C_GetMechanismList(7, nullptr, &count);           // refused early: no exit line
        C_Finalize(nullptr);
    });
    // All module lines come from one source file. Slot and mechanism type are written in decimal,
    // so slot 0x100 appears as 256.
    const std::string f = "Pkcs11_Specific.cpp] ";
    const std::vector<std::string> expected = {
        f + "C_GetFunctionList",
        f + "exit C_GetFunctionList = 0x0",
        f + "C_Initialize",
        f + "C_Initialize exit rv = 0x0",
        f + "C_GetInfo, pInfo = " + Address(&info),
        f + "exit C_GetInfo = 0x0",
        f + "C_GetMechanismList slotId = 256, pMechanismList = 0, pulCount = " + Address(&count),
        f + "exit C_GetMechanismList = 0x0",
        f + "C_GetMechanismInfo slotId = 257, type = 528, pInfo = " + Address(&mechInfo),
        f + "C_GetMechanismInfo slotId = 257, type = 4225, pInfo = " + Address(&mechInfo),
        f + "exit C_GetMechanismInfo = 0x70",
        f + "C_GetMechanismList slotId = 7, pMechanismList = 0, pulCount = " + Address(&count),
        f + "C_Finalize",
        f + "exit C_Finalize = 0x0",
    };
    // The named lock writes lines of its own; only the module's lines are compared.
    std::vector<std::string> module;
    for (const std::string& l : lines) {
        // rfind from position 0 matches only at the start, so this is a prefix test.
        if (l.rfind(f, 0) == 0) module.push_back(l);
    }
    EXPECT_EQ(module, expected);
}

// One form for every function's result, so that a reader of the log never has to know which
// function wrote its code in which base.
TEST(Pkcs11LogLines, ExitLinesWriteEveryResultInHexadecimalWithItsPrefix) {
    // Each code is written as lowercase hexadecimal after 0x, 3 as 0x3 and 0xA0 as 0xa0.
    // C_Initialize alone uses the form name exit rv.
    const std::tuple<const char*, CK_RV, const char*> cases[] = {
        {"C_Encrypt", 0x150, "exit C_Encrypt = 0x150"},
        {"C_DigestInit", 0x54, "exit C_DigestInit = 0x54"},
        {"C_GetSlotList", 0x150, "exit C_GetSlotList = 0x150"},
        {"C_GetTokenInfo", 3, "exit C_GetTokenInfo = 0x3"},
        {"C_InitToken", 0xA0, "exit C_InitToken = 0xa0"},
        {"C_GetSlotInfo", 0x190, "exit C_GetSlotInfo = 0x190"},
        {"C_Finalize", 0, "exit C_Finalize = 0x0"},
        {"C_Login", CKR_USER_NOT_LOGGED_IN, "exit C_Login = 0x101"},
        {"C_Initialize", 0, "C_Initialize exit rv = 0x0"},
        {"C_Initialize", CKR_CRYPTOKI_ALREADY_INITIALIZED, "C_Initialize exit rv = 0x191"},
    };
    for (const auto& c : cases) EXPECT_EQ(CP11ExitLine(std::get<0>(c), std::get<1>(c)).str(), std::get<2>(c));
}

TEST(Pkcs11LogLines, OutputsAreShownOnlyWhenTheirPointerIsGivenAndTheCallWroteThem) {
    CK_ULONG len = 24;
    CK_ULONG count = 1;
    // An output is appended only when its pointer is non-null and the flag says the call wrote it;
    // several outputs follow in call order.
    EXPECT_EQ(CP11ExitLine("C_Encrypt", 0).Out("*pulEncryptedDataLen", &len, true).str(),
              "exit C_Encrypt = 0x0, *pulEncryptedDataLen = 24");
    EXPECT_EQ(CP11ExitLine("C_Encrypt", 7).Out("*pulEncryptedDataLen", nullptr, true).str(), "exit C_Encrypt = 0x7");
    EXPECT_EQ(CP11ExitLine("C_Encrypt", 0x21).Out("*pulEncryptedDataLen", &len, false).str(), "exit C_Encrypt = 0x21");
    EXPECT_EQ(CP11ExitLine("C_FindObjects", 0).Out("*phObject", &len, true).Out("*pulObjectCount", &count, true).str(),
              "exit C_FindObjects = 0x0, *phObject = 24, *pulObjectCount = 1");
}

TEST(Pkcs11LogLines, EntryLinesNameEachParameterAndNeverAPinsBytes) {
    CK_UTF8CHAR pin[] = "12345678";
    // A pointer argument is written as its address, never as the bytes behind it.
    const std::string line = CP11EntryLine("C_Login")
                                 .Arg("hSession", CK_ULONG{16777220})
                                 .Arg("userType", CK_ULONG{1})
                                 .Arg("pPin", pin)
                                 .Arg("ulPinLen", CK_ULONG{8})
                                 .str();
    EXPECT_EQ(line, "C_Login hSession = 16777220, userType = 1, pPin = " + Address(pin) + ", ulPinLen = 8");
    EXPECT_EQ(line.find("12345678"), std::string::npos);
    // C_Login's second entry line: the mask in the PIN's place, the same for every PIN.
    EXPECT_EQ(CP11EntryLine("C_Login").Masked("pPin").str(), "C_Login pPin = ********");
    // RawChar writes the byte as a character, here 0x01, and a null pointer argument prints as 0.
    EXPECT_EQ(CP11EntryLine("C_GetSlotList").RawChar("tokenPresent", 1).Arg("pulCount", nullptr).str(),
              std::string("C_GetSlotList tokenPresent = \x01, pulCount = 0"));
}
