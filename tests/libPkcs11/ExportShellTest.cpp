// The shell of the PKCS#11 exports (CP11Export): what it writes and returns on each way a call
// can end, and every export's log as its failing and succeeding calls leave it: a call refused
// before its work writes its entry line alone, a call that reached its work exactly one exit line
// with the code it returned (but where the export's rule says otherwise).
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "P11SessionFixture.h"
#include "libPkcs11/Pkcs11_Export.h"
#include "tests/log_capture.h"
#include "util/ErrorCodes.h"
#include "util/TextException.h"

namespace {

// Entry builds the entry line most cases share: the function name C_Fake and one argument a = 1,
// which the capture shows as "C_Fake a = 1". The cases pass Entry itself as a builder rather than
// a built line, so the shell decides whether to call it; BuildsNoLineNobodyTakes depends on that.
CP11EntryLine Entry() { return CP11EntryLine("C_Fake").Arg("a", CK_ULONG{1}); }

}  // namespace

// Each case runs one call through the shell, then compares the code it returned and every line it
// wrote, in order, against the case.
TEST(Pkcs11ExportShell, EachWayACallEndsWritesItsLinesAndReturnsItsCode) {
    // Every line the capture records here begins with this tag, so each expected line is built
    // from it.
    const std::string f = "ExportShellTest.cpp] ";
    // The entry line every case reaches first, except the one whose entry builder throws.
    const std::string entry = f + "C_Fake a = 1";
    // The module is not initialised in these cases: the shell's own refusal is tested by the one
    // that needs it.
    const unsigned plain = kP11Pass | kP11ModuleLock;
    // Read through Out in the "outputs the work wrote" case; its value shows in that exit line as
    // "*len = 24". The lambdas capture it by reference, so it has to stay in scope while the cases
    // run.
    CK_ULONG length = 24;
    // Case holds one way a call can end.
    struct Case {
        // The label SCOPED_TRACE shows when the case fails.
        const char* what;
        // The call under test, built on P11_EXPORT and run once.
        std::function<CK_RV()> call;
        // The code the call must return.
        CK_RV rv;
        // The exact lines the call must leave, in order.
        std::vector<std::string> lines;
    };
    // In the first case the work returns SAR_PIN_INCORRECT and the shell returns
    // CKR_PIN_INCORRECT, whose value shows as 0xa0 in the exit line. In the case flagged
    // kP11Module alone, the shell refuses with CKR_CRYPTOKI_NOT_INITIALIZED, because the module is
    // not initialised here.
    const Case cases[] = {
        {"a result of the work, mapped to PKCS#11",
         [&] { return P11_EXPORT("C_Fake", plain).Run(Entry, [] { return CK_RV{SAR_PIN_INCORRECT}; }); },
         CKR_PIN_INCORRECT,
         {entry, f + "exit C_Fake = 0xa0"}},
        {"a check that refuses: no exit line",
         [&] {
             // Run takes the entry builder, then a check, then the work. A check that returns
             // anything but CKR_OK has its code returned, and no exit line is written; the work's
             // CKR_OK never shows.
             return P11_EXPORT("C_Fake", plain)
                 .Run(
                     Entry, [] { return CK_RV{CKR_ARGUMENTS_BAD}; }, [] { return CK_RV{CKR_OK}; });
         },
         CKR_ARGUMENTS_BAD,
         {entry}},
        {"the module not initialised: no exit line",
         [&] { return P11_EXPORT("C_Fake", kP11Module).Run(Entry, [] { return CK_RV{CKR_OK}; }); },
         CKR_CRYPTOKI_NOT_INITIALIZED,
         {entry}},
        {"a handle of no open session: no exit line",
         [&] {
             // OnSession looks up the handle before the work. The handle 0x7777 names no open
             // session, so the call ends with CKR_SESSION_HANDLE_INVALID after the entry line
             // alone.
             return P11_EXPORT("C_Fake", plain).OnSession(0x7777, Entry, [](CPkcsSession&) { return CK_RV{CKR_OK}; });
         },
         CKR_SESSION_HANDLE_INVALID,
         {entry}},
        {"a work that runs out of memory",
         [&] { return P11_EXPORT("C_Fake", plain).Run(Entry, []() -> CK_RV { throw std::bad_alloc(); }); },
         CKR_HOST_MEMORY,
         {entry, f + "exit C_Fake = 0x2"}},
        {"an operation a class does not offer",
         [&] {
             // A CTextException thrown by the work becomes CKR_FUNCTION_NOT_SUPPORTED, and the
             // exit line shows it as 0x54.
             return P11_EXPORT("C_Fake", plain).Run(Entry, []() -> CK_RV { throw CTextException("not implement"); });
         },
         CKR_FUNCTION_NOT_SUPPORTED,
         {entry, f + "exit C_Fake = 0x54"}},
        {"an entry line that cannot be built: neither line",
         [&] {
             // If the entry builder throws, the call returns CKR_HOST_MEMORY and writes nothing,
             // not even an exit line.
             return P11_EXPORT("C_Fake", plain)
                 .Run([]() -> CP11EntryLine { throw std::bad_alloc(); }, [] { return CK_RV{CKR_OK}; });
         },
         CKR_HOST_MEMORY,
         {}},
        {"a check that throws",
         [&] {
             // Unlike a check that returns a refusal, a check that throws still gets an exit line,
             // with CKR_HOST_MEMORY shown as 0x2.
             return P11_EXPORT("C_Fake", plain)
                 .Run(
                     Entry, []() -> CK_RV { throw std::bad_alloc(); }, [] { return CK_RV{CKR_OK}; });
         },
         CKR_HOST_MEMORY,
         {entry, f + "exit C_Fake = 0x2"}},
        {"outputs the work wrote",
         [&] {
             // The work captures length by reference so that Out can read the 24 stored there.
             return P11_EXPORT("C_Fake", plain).Run(Entry, [&] {
                 // Only an Out whose flag is true reaches the exit line. "*len = 24" follows the
                 // code after a comma, and "*gone" does not show.
                 return CP11Outcome(CKR_BUFFER_TOO_SMALL).Out("*len", &length, true).Out("*gone", &length, false);
             });
         },
         CKR_BUFFER_TOO_SMALL,
         {entry, f + "exit C_Fake = 0x150, *len = 24"}},
        {"a work that writes no exit line",
         [&] {
             // The work can end the call without an exit line while still choosing the returned
             // code.
             return P11_EXPORT("C_Fake", plain).Run(Entry, [] {
                 // CKR_SLOT_ID_INVALID is returned as given, after the entry line alone.
                 return CP11Outcome::WithoutExitLine(CKR_SLOT_ID_INVALID);
             });
         },
         CKR_SLOT_ID_INVALID,
         {entry}},
        {"exit on success only, failed",
         [&] {
             // Under kOnSuccess a failing code is returned without an exit line.
             return P11_EXPORT("C_Fake", plain, P11ExitRule::kOnSuccess).Run(Entry, [] {
                 return CK_RV{CKR_PIN_INCORRECT};
             });
         },
         CKR_PIN_INCORRECT,
         {entry}},
        {"exit on success only, thrown",
         [&] {
             // A throw counts as failure under kOnSuccess: the mapped CKR_HOST_MEMORY is returned,
             // and no exit line is written.
             return P11_EXPORT("C_Fake", plain, P11ExitRule::kOnSuccess).Run(Entry, []() -> CK_RV {
                 throw std::bad_alloc();
             });
         },
         CKR_HOST_MEMORY,
         {entry}},
        {"exit on success only, succeeded",
         [&] { return P11_EXPORT("C_Fake", plain, P11ExitRule::kOnSuccess).Run(Entry, [] { return CK_RV{CKR_OK}; }); },
         CKR_OK,
         {entry, f + "exit C_Fake = 0x0"}},
        {"exit on failure only, succeeded",
         [&] { return P11_EXPORT("C_Fake", plain, P11ExitRule::kOnFailure).Run(Entry, [] { return CK_RV{CKR_OK}; }); },
         CKR_OK,
         {entry}},
        {"exit on failure only, failed",
         [&] {
             // Under kOnFailure only a failing code gets its exit line, here 0x70.
             return P11_EXPORT("C_Fake", plain, P11ExitRule::kOnFailure).Run(Entry, [] {
                 return CK_RV{CKR_MECHANISM_INVALID};
             });
         },
         CKR_MECHANISM_INVALID,
         {entry, f + "exit C_Fake = 0x70"}},
        {"never an exit line",
         [&] {
             // Under kNever the code is still returned, but the exit line is never written.
             return P11_EXPORT("C_Fake", plain, P11ExitRule::kNever).Run(Entry, [] {
                 return CK_RV{CKR_FUNCTION_NOT_PARALLEL};
             });
         },
         CKR_FUNCTION_NOT_PARALLEL,
         {entry}},
        {"two entry lines",
         [&] {
             // The entry builder can return CP11EntryLines, and each line is written in the given
             // order before the exit line.
             return P11_EXPORT("C_Fake", plain)
                 .Run(
                     [] {
                         // Masked writes its argument as asterisks, so the second line shows "p =
                         // ********".
                         return CP11EntryLines{Entry(), CP11EntryLine("C_Fake").Masked("p")};
                     },
                     [] { return CK_RV{CKR_OK}; });
         },
         CKR_OK,
         {entry, f + "C_Fake p = ********", f + "exit C_Fake = 0x0"}},
    };
    // The kP11Module case expects CKR_CRYPTOKI_NOT_INITIALIZED, so the module must start
    // uninitialised. Otherwise that case would reach its work.
    ASSERT_FALSE(g_bInitialized.load());
    // The cases run in the array's order, one after the other.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh TaggedLines for each case, opened before the call, so the comparison sees only
        // that call's lines, each with its file tag.
        testlog::TaggedLines lines;
        // The call runs here, inside the capture's scope.
        EXPECT_EQ(c.rv, c.call());
        // The vector comparison checks both the number and the order of the lines.
        EXPECT_EQ(c.lines, lines.Lines());
    }
}

// No capture is open in this test, and the test expects the shell not to call the entry builder at
// all when no log takes its lines.
TEST(Pkcs11ExportShell, BuildsNoLineNobodyTakes) {
    // Set only if the shell calls the builder.
    bool built = false;
    // The same flags as plain in the first test, so the module is not checked, and the call is
    // expected to succeed.
    const CK_RV rv = P11_EXPORT("C_Fake", kP11Pass | kP11ModuleLock)
                         .Run(
                             [&] {
                                 // Recording the call before building the line lets the test tell
                                 // an unused builder from one that was called.
                                 built = true;
                                 return Entry();
                             },
                             [] { return CK_RV{CKR_OK}; });
    // The work's CKR_OK still comes back when no line is built.
    EXPECT_EQ(CKR_OK, rv);
    // The builder never ran.
    EXPECT_FALSE(built);
}

namespace {

using p11test::Bytes;
using p11test::P11Session;

// One call of an export and what its log must show.
struct ExportCall {
    // The label SCOPED_TRACE shows for this call.
    const char* what;
    // This differs from the called export for the dual-function updates, whose first step's lines
    // are the ones counted, such as C_EncryptUpdate for C_DigestEncryptUpdate.
    const char* exitOf;  // the export whose exit lines are counted
    // The call of the export, run once inside a LogCapture.
    std::function<CK_RV()> call;
    // The code the call must return, and that each exit line counted must show.
    CK_RV rv;
    // The expected number of exit lines written by exitOf during the call.
    size_t exitLines;  // 0 or 1
};

// The exit lines of `function` among `lines`, and whether each shows `rv`.
size_t ExitLines(const std::vector<std::string>& lines, const std::string& function, CK_RV rv, bool* showsRv) {
    // rv is formatted as lowercase hex with 0x, the form the exit lines use; CKR_BUFFER_TOO_SMALL
    // becomes "0x150".
    char code[32];
    std::snprintf(code, sizeof(code), "0x%lx", static_cast<unsigned long>(rv));
    // C_Initialize's exit line has its own form, "C_Initialize exit rv = ", while every other
    // export writes "exit NAME = ". Only lines that begin with the prefix are counted, because
    // LogCapture lines carry no file tag.
    const std::string prefix = function == "C_Initialize" ? "C_Initialize exit rv = " : "exit " + function + " = ";
    // The count of matching lines, each of which is also checked for rv.
    size_t n = 0;
    *showsRv = true;
    // With no matching line, showsRv stays true, so a call expected to write none passes on the
    // count alone.
    for (const std::string& l : lines) {
        // Lines of other exports, entry lines and the lines of dual-function steps other than
        // exitOf are skipped.
        if (l.compare(0, prefix.size(), prefix) != 0) continue;
        ++n;
        // The code is the text between the prefix and the first comma; outputs follow that comma.
        // For "exit C_Fake = 0x150, *len = 24" the shown code is "0x150", and without a comma the
        // rest of the line is used.
        const std::string shown =
            l.substr(prefix.size(), l.find(',') == std::string::npos ? std::string::npos : l.find(',') - prefix.size());
        *showsRv &= shown == code;
    }
    // The number of exit lines of function. Any one of them that shows another code has already
    // made showsRv false.
    return n;
}

// The fixture holds the open session: h and Login, which the calls use, come from P11Session.
class Pkcs11ExportLog : public P11Session {
protected:
    // Each call is checked against its own fresh capture, in the vector's order, because later
    // calls depend on the state earlier ones leave.
    void Check(const std::vector<ExportCall>& calls) {
        for (const ExportCall& c : calls) {
            SCOPED_TRACE(c.what);
            // A fresh LogCapture, opened before the call, so the lines counted are this call's
            // alone.
            testlog::LogCapture log;
            EXPECT_EQ(c.rv, c.call());
            // ExitLines sets this to true before it looks at any line, so the false here is never
            // the result.
            bool showsRv = false;
            const std::vector<std::string> lines = log.Lines();
            // A refusal before the work must leave 0 exit lines, and a call that reached its work
            // must leave 1.
            EXPECT_EQ(c.exitLines, ExitLines(lines, c.exitOf, c.rv, &showsRv));
            // Every exit line found must show the code the call returned.
            EXPECT_TRUE(showsRv);
        }
    }
};

}  // namespace

// Every export, failing: after its work the exit line is written exactly once; refused before its
// work (its checks, the session lookup, the module not initialised), none. C_Login writes it only
// on success, C_GetMechanismInfo only for a mechanism it does not know, C_InitToken only once the
// token was initialised, C_GetFunctionStatus and C_CancelFunction never.
TEST_F(Pkcs11ExportLog, EveryFailingExportWritesItsExitLineOnceAfterItsWork) {
    // A handle the test uses as no open session, as in the first test.
    const CK_SESSION_HANDLE none = 0x7777;
    // A capacity of 1 entry, which the test expects C_GetMechanismList to find too small.
    CK_ULONG count = 1;
    // A length that the calls both read and write.
    CK_ULONG len = 0;
    // Room for only one mechanism, so the list does not fit.
    CK_MECHANISM_TYPE mechs[1];
    // Room for only one slot, for C_GetSlotList short.
    CK_SLOT_ID slots[1];
    // Receives the slot that C_WaitForSlotEvent would report.
    CK_SLOT_ID slot = 0;
    CK_INFO info;
    CK_MECHANISM_INFO mechInfo;
    CK_TOKEN_INFO tokenInfo;
    CK_SESSION_INFO sessionInfo;
    // Receives the handle of a session that the empty slot never opens.
    CK_SESSION_HANDLE opened = 0;
    CK_OBJECT_HANDLE object = 0;
    CK_OBJECT_HANDLE pub = 0;
    CK_OBJECT_HANDLE prv = 0;
    // Room for 4 handles from C_FindObjects, which fails before it writes any.
    CK_OBJECT_HANDLE found[4];
    // Zeroed bytes that serve as input, output, a label value and a token label alike.
    CK_BYTE buf[64] = {};
    // A mechanism type that the test expects C_GetMechanismInfo and C_DigestInit to reject as
    // CKR_MECHANISM_INVALID.
    CK_MECHANISM unknown{0x7FFFFFF0, nullptr, 0};
    // Paired with the absent key 0x7777, so every init call that takes it fails on the key handle.
    CK_MECHANISM aes{CKM_AES_ECB, nullptr, 0};
    // The mechanism for the wrap and unwrap calls, which fail on their keys or their template.
    CK_MECHANISM wrap{CKM_DES3_ECB, nullptr, 0};
    // The value behind classOnly, so it must stay in scope while the calls run.
    CK_ULONG keyClass = CKO_SECRET_KEY;
    // A template holding only the class, for C_FindObjectsInit, which fails on its session before
    // the template matters.
    CK_ATTRIBUTE classOnly = p11test::Attr(CKA_CLASS, keyClass);
    // A 4-byte label read from buf. As C_CreateObject's only attribute, the test expects it to be
    // refused as CKR_TEMPLATE_INCOMPLETE.
    CK_ATTRIBUTE label{CKA_LABEL, buf, 4};
    // Its address is a non-null pReserved, which C_Finalize and C_WaitForSlotEvent refuse.
    int reserved = 0;
    // The calls run in this order on one session and one module. C_Login again relies on the
    // fixture being logged in, the second C_Logout relies on the first, and the four last calls
    // rely on C_Finalize just before them. The slot IDs follow the labels: 0x105 an empty slot,
    // 0x106 and 7 no slot.
    const std::vector<ExportCall> calls = {
        // the frame
        {"C_Initialize twice", "C_Initialize", [&] { return C_Initialize(nullptr); }, CKR_CRYPTOKI_ALREADY_INITIALIZED,
         0},
        {"C_Finalize with pReserved", "C_Finalize", [&] { return C_Finalize(&reserved); }, CKR_ARGUMENTS_BAD, 0},
        {"C_GetInfo without pInfo", "C_GetInfo", [&] { return C_GetInfo(nullptr); }, CKR_ARGUMENTS_BAD, 0},
        {"C_GetFunctionList without its pointer", "C_GetFunctionList", [&] { return C_GetFunctionList(nullptr); },
         CKR_ARGUMENTS_BAD, 0},
        {"C_GetMechanismList short", "C_GetMechanismList", [&] { return C_GetMechanismList(0x100, mechs, &count); },
         CKR_BUFFER_TOO_SMALL, 1},
        {"C_GetMechanismList of no slot", "C_GetMechanismList",
         [&] { return C_GetMechanismList(0x106, nullptr, &count); }, CKR_SLOT_ID_INVALID, 0},
        {"C_GetMechanismInfo unknown", "C_GetMechanismInfo",
         [&] { return C_GetMechanismInfo(0x100, unknown.mechanism, &mechInfo); }, CKR_MECHANISM_INVALID, 1},
        {"C_GetMechanismInfo without pInfo", "C_GetMechanismInfo",
         [&] { return C_GetMechanismInfo(0x100, CKM_MD5, nullptr); }, CKR_ARGUMENTS_BAD, 0},
        // slots and tokens
        {"C_GetSlotList short", "C_GetSlotList",
         [&] {
             // count is shared with earlier calls that may have written to it, so it is reset to
             // the one slot slots can hold.
             count = 1;
             // The test expects a one-entry list to be too small, with the exit line written after
             // the work.
             return C_GetSlotList(CK_FALSE, slots, &count);
         },
         CKR_BUFFER_TOO_SMALL, 1},
        {"C_GetSlotInfo of no slot", "C_GetSlotInfo", [&] { return C_GetSlotInfo(0x106, nullptr); },
         CKR_SLOT_ID_INVALID, 0},
        {"C_GetTokenInfo of an empty slot", "C_GetTokenInfo", [&] { return C_GetTokenInfo(0x105, &tokenInfo); },
         CKR_TOKEN_NOT_PRESENT, 1},
        {"C_InitToken with a session open", "C_InitToken",
         [&] { return C_InitToken(0x100, p11test::Pin(p11test::kSoPin), 8, buf); }, CKR_SESSION_EXISTS, 0},
        {"C_InitToken of an empty slot", "C_InitToken",
         [&] { return C_InitToken(0x105, p11test::Pin(p11test::kSoPin), 8, buf); }, CKR_TOKEN_NOT_PRESENT, 0},
        {"C_WaitForSlotEvent with pReserved", "C_WaitForSlotEvent",
         [&] { return C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, &reserved); }, CKR_ARGUMENTS_BAD, 0},
        // sessions, log-in and PINs
        {"C_OpenSession on an empty slot", "C_OpenSession",
         [&] { return C_OpenSession(0x105, CKF_SERIAL_SESSION, nullptr, nullptr, &opened); }, CKR_TOKEN_NOT_PRESENT, 1},
        {"C_CloseSession of none", "C_CloseSession", [&] { return C_CloseSession(none); }, CKR_SESSION_HANDLE_INVALID,
         1},
        {"C_CloseAllSessions of no slot", "C_CloseAllSessions", [&] { return C_CloseAllSessions(7); },
         CKR_SLOT_ID_INVALID, 1},
        {"C_GetSessionInfo of none", "C_GetSessionInfo", [&] { return C_GetSessionInfo(none, &sessionInfo); },
         CKR_SESSION_HANDLE_INVALID, 0},
        {"C_GetOperationState", "C_GetOperationState", [&] { return C_GetOperationState(h, nullptr, &len); },
         CKR_FUNCTION_NOT_SUPPORTED, 1},
        {"C_SetOperationState", "C_SetOperationState", [&] { return C_SetOperationState(h, buf, 4, 0, 0); },
         CKR_FUNCTION_NOT_SUPPORTED, 1},
        {"C_Login again", "C_Login", [&] { return Login(h); }, CKR_USER_ALREADY_LOGGED_IN, 0},
        {"C_Login without a PIN", "C_Login", [&] { return C_Login(h, CKU_USER, nullptr, 8); }, CKR_PIN_INVALID, 0},
        {"C_Logout of none", "C_Logout", [&] { return C_Logout(none); }, CKR_SESSION_HANDLE_INVALID, 0},
        {"C_InitPIN without the SO", "C_InitPIN", [&] { return C_InitPIN(h, p11test::Pin(p11test::kUserPin), 8); },
         CKR_USER_NOT_LOGGED_IN, 1},
        {"C_SetPIN too short", "C_SetPIN",
         [&] { return C_SetPIN(h, p11test::Pin(p11test::kUserPin), 8, p11test::Pin(p11test::kUserPin), 2); },
         CKR_PIN_LEN_RANGE, 0},
        {"C_SeedRandom of none", "C_SeedRandom", [&] { return C_SeedRandom(none, buf, 4); }, CKR_SESSION_HANDLE_INVALID,
         0},
        {"C_GenerateRandom without its buffer", "C_GenerateRandom", [&] { return C_GenerateRandom(h, nullptr, 16); },
         CKR_ARGUMENTS_BAD, 1},
        {"C_GetFunctionStatus", "C_GetFunctionStatus", [&] { return C_GetFunctionStatus(h); },
         CKR_FUNCTION_NOT_PARALLEL, 0},
        {"C_CancelFunction", "C_CancelFunction", [&] { return C_CancelFunction(h); }, CKR_FUNCTION_NOT_PARALLEL, 0},
        // objects
        {"C_CreateObject incomplete", "C_CreateObject", [&] { return C_CreateObject(h, &label, 1, &object); },
         CKR_TEMPLATE_INCOMPLETE, 1},
        {"C_CreateObject with session 0", "C_CreateObject", [&] { return C_CreateObject(0, nullptr, 0, &object); },
         CKR_SESSION_HANDLE_INVALID, 0},
        {"C_CopyObject of none", "C_CopyObject", [&] { return C_CopyObject(h, 0x7777, nullptr, 0, &object); },
         CKR_OBJECT_HANDLE_INVALID, 1},
        {"C_DestroyObject of none", "C_DestroyObject", [&] { return C_DestroyObject(h, 0x7777); },
         CKR_OBJECT_HANDLE_INVALID, 1},
        {"C_GetObjectSize of none", "C_GetObjectSize", [&] { return C_GetObjectSize(h, 0x7777, &len); },
         CKR_OBJECT_HANDLE_INVALID, 1},
        {"C_GetAttributeValue of none", "C_GetAttributeValue",
         [&] { return C_GetAttributeValue(h, 0x7777, &label, 1); }, CKR_OBJECT_HANDLE_INVALID, 1},
        {"C_SetAttributeValue of none", "C_SetAttributeValue",
         [&] { return C_SetAttributeValue(h, 0x7777, &label, 1); }, CKR_OBJECT_HANDLE_INVALID, 1},
        {"C_FindObjects before its Init", "C_FindObjects", [&] { return C_FindObjects(h, found, 4, &count); },
         CKR_OPERATION_NOT_INITIALIZED, 1},
        {"C_FindObjectsFinal before its Init", "C_FindObjectsFinal", [&] { return C_FindObjectsFinal(h); },
         CKR_OPERATION_NOT_INITIALIZED, 1},
        {"C_FindObjectsInit of none", "C_FindObjectsInit", [&] { return C_FindObjectsInit(none, &classOnly, 1); },
         CKR_SESSION_HANDLE_INVALID, 0},
        // key generation
        {"C_GenerateKey without a template", "C_GenerateKey",
         [&] { return C_GenerateKey(h, &unknown, nullptr, 0, &object); }, CKR_TEMPLATE_INCOMPLETE, 1},
        {"C_GenerateKeyPair without templates", "C_GenerateKeyPair",
         [&] { return C_GenerateKeyPair(h, &unknown, nullptr, 0, nullptr, 0, &pub, &prv); }, CKR_ARGUMENTS_BAD, 1},
        {"C_DeriveKey", "C_DeriveKey", [&] { return C_DeriveKey(h, &unknown, 0, nullptr, 0, &object); },
         CKR_FUNCTION_NOT_SUPPORTED, 1},
        // encryption and decryption
        {"C_EncryptInit with no key", "C_EncryptInit", [&] { return C_EncryptInit(h, &aes, 0x7777); },
         CKR_KEY_HANDLE_INVALID, 1},
        {"C_Encrypt before its Init", "C_Encrypt", [&] { return C_Encrypt(h, buf, 16, buf, &len); },
         CKR_OPERATION_NOT_INITIALIZED, 1},
        {"C_EncryptUpdate before its Init", "C_EncryptUpdate", [&] { return C_EncryptUpdate(h, buf, 16, buf, &len); },
         CKR_OPERATION_NOT_INITIALIZED, 1},
        {"C_EncryptFinal before its Init", "C_EncryptFinal", [&] { return C_EncryptFinal(h, buf, &len); },
         CKR_OPERATION_NOT_INITIALIZED, 1},
        {"C_DecryptInit with no key", "C_DecryptInit", [&] { return C_DecryptInit(h, &aes, 0x7777); },
         CKR_KEY_HANDLE_INVALID, 1},
        {"C_Decrypt before its Init", "C_Decrypt", [&] { return C_Decrypt(h, buf, 16, buf, &len); },
         CKR_OPERATION_NOT_INITIALIZED, 1},
        {"C_DecryptUpdate before its Init", "C_DecryptUpdate", [&] { return C_DecryptUpdate(h, buf, 16, buf, &len); },
         CKR_OPERATION_NOT_INITIALIZED, 1},
        {"C_DecryptFinal before its Init", "C_DecryptFinal", [&] { return C_DecryptFinal(h, buf, &len); },
         CKR_OPERATION_NOT_INITIALIZED, 1},
        // digests
        {"C_DigestInit by an unknown mechanism", "C_DigestInit", [&] { return C_DigestInit(h, &unknown); },
         CKR_MECHANISM_INVALID, 1},
        {"C_Digest before its Init", "C_Digest", [&] { return C_Digest(h, buf, 4, buf, &len); },
         CKR_OPERATION_NOT_INITIALIZED, 1},
        {"C_DigestUpdate before its Init", "C_DigestUpdate", [&] { return C_DigestUpdate(h, buf, 4); },
         CKR_OPERATION_NOT_INITIALIZED, 1},
        {"C_DigestKey before its Init", "C_DigestKey", [&] { return C_DigestKey(h, 0x7777); },
         CKR_OPERATION_NOT_INITIALIZED, 1},
        {"C_DigestFinal before its Init", "C_DigestFinal", [&] { return C_DigestFinal(h, buf, &len); },
         CKR_OPERATION_NOT_INITIALIZED, 1},
        // signatures and verification
        {"C_SignInit with no key", "C_SignInit", [&] { return C_SignInit(h, &aes, 0x7777); }, CKR_KEY_HANDLE_INVALID,
         1},
        {"C_Sign before its Init", "C_Sign", [&] { return C_Sign(h, buf, 4, buf, &len); },
         CKR_OPERATION_NOT_INITIALIZED, 1},
        {"C_SignUpdate before its Init", "C_SignUpdate", [&] { return C_SignUpdate(h, buf, 4); },
         CKR_OPERATION_NOT_INITIALIZED, 1},
        {"C_SignFinal before its Init", "C_SignFinal", [&] { return C_SignFinal(h, buf, &len); },
         CKR_OPERATION_NOT_INITIALIZED, 1},
        {"C_SignRecoverInit with no key", "C_SignRecoverInit", [&] { return C_SignRecoverInit(h, &aes, 0x7777); },
         CKR_KEY_HANDLE_INVALID, 1},
        {"C_SignRecover before its Init", "C_SignRecover", [&] { return C_SignRecover(h, buf, 4, buf, &len); },
         CKR_OPERATION_NOT_INITIALIZED, 1},
        {"C_VerifyInit with no key", "C_VerifyInit", [&] { return C_VerifyInit(h, &aes, 0x7777); },
         CKR_KEY_HANDLE_INVALID, 1},
        {"C_Verify before its Init", "C_Verify", [&] { return C_Verify(h, buf, 4, buf, 4); },
         CKR_OPERATION_NOT_INITIALIZED, 1},
        {"C_VerifyUpdate before its Init", "C_VerifyUpdate", [&] { return C_VerifyUpdate(h, buf, 4); },
         CKR_OPERATION_NOT_INITIALIZED, 1},
        {"C_VerifyFinal before its Init", "C_VerifyFinal", [&] { return C_VerifyFinal(h, buf, 4); },
         CKR_OPERATION_NOT_INITIALIZED, 1},
        {"C_VerifyRecoverInit with no key", "C_VerifyRecoverInit", [&] { return C_VerifyRecoverInit(h, &aes, 0x7777); },
         CKR_KEY_HANDLE_INVALID, 1},
        {"C_VerifyRecover before its Init", "C_VerifyRecover", [&] { return C_VerifyRecover(h, buf, 4, buf, &len); },
         CKR_OPERATION_NOT_INITIALIZED, 1},
        // dual-function updates: the first step's lines alone
        {"C_DigestEncryptUpdate before the Inits", "C_EncryptUpdate",
         [&] { return C_DigestEncryptUpdate(h, buf, 16, buf, &len); }, CKR_OPERATION_NOT_INITIALIZED, 1},
        {"C_DecryptDigestUpdate before the Inits", "C_DecryptUpdate",
         [&] { return C_DecryptDigestUpdate(h, buf, 16, buf, &len); }, CKR_OPERATION_NOT_INITIALIZED, 1},
        {"C_SignEncryptUpdate before the Inits", "C_EncryptUpdate",
         [&] { return C_SignEncryptUpdate(h, buf, 16, buf, &len); }, CKR_OPERATION_NOT_INITIALIZED, 1},
        {"C_DecryptVerifyUpdate before the Inits", "C_DecryptUpdate",
         [&] { return C_DecryptVerifyUpdate(h, buf, 16, buf, &len); }, CKR_OPERATION_NOT_INITIALIZED, 1},
        // key wrapping
        {"C_WrapKey with no keys", "C_WrapKey", [&] { return C_WrapKey(h, &wrap, 0x7777, 0x7778, buf, &len); },
         CKR_WRAPPING_KEY_HANDLE_INVALID, 1},
        {"C_UnwrapKey without a template", "C_UnwrapKey",
         [&] { return C_UnwrapKey(h, &wrap, 0x7777, buf, 16, nullptr, 0, &object); }, CKR_TEMPLATE_INCOMPLETE, 1},
        // the end of the session and of the module
        {"C_Logout", "C_Logout", [&] { return C_Logout(h); }, CKR_OK, 1},
        {"C_Logout again", "C_Logout", [&] { return C_Logout(h); }, CKR_USER_NOT_LOGGED_IN, 1},
        {"C_Finalize", "C_Finalize", [&] { return C_Finalize(nullptr); }, CKR_OK, 1},
        {"C_GetSlotList before C_Initialize", "C_GetSlotList", [&] { return C_GetSlotList(CK_FALSE, nullptr, &count); },
         CKR_CRYPTOKI_NOT_INITIALIZED, 0},
        {"C_Sign before C_Initialize", "C_Sign", [&] { return C_Sign(h, buf, 4, buf, &len); },
         CKR_CRYPTOKI_NOT_INITIALIZED, 0},
        {"C_WaitForSlotEvent before C_Initialize", "C_WaitForSlotEvent",
         [&] { return C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr); }, CKR_CRYPTOKI_NOT_INITIALIZED, 0},
        {"C_GetInfo before C_Initialize", "C_GetInfo", [&] { return C_GetInfo(&info); }, CKR_CRYPTOKI_NOT_INITIALIZED,
         0},
    };
    // The calls run in the vector's order, because the final ones need the state the earlier ones
    // leave behind.
    Check(calls);
}

// A succeeding call of each group writes its exit line once, with what it wrote.
TEST_F(Pkcs11ExportLog, SucceedingCallsOfEachGroupWriteTheirExitLineOnce) {
    // An output that the list, find and size calls overwrite in turn.
    CK_ULONG count = 0;
    // An output that the size, encrypt and digest calls write.
    CK_ULONG len = 0;
    CK_SLOT_ID slot = 0;
    CK_INFO info;
    CK_SLOT_INFO slotInfo;
    CK_TOKEN_INFO tokenInfo;
    CK_SESSION_INFO sessionInfo;
    CK_MECHANISM_INFO mechInfo;
    // Receives the session that C_CloseSession closes later in the sequence.
    CK_SESSION_HANDLE second = 0;
    CK_OBJECT_HANDLE found[4];
    // Set by C_GenerateKey, then used by C_GetObjectSize, C_EncryptInit and C_Encrypt, and finally
    // destroyed, so those calls must stay in this order.
    CK_OBJECT_HANDLE key = 0;
    CK_BYTE buf[64] = {};
    // With the template length, it asks for a 16-byte AES key.
    CK_MECHANISM aesGen{CKM_AES_KEY_GEN, nullptr, 0};
    CK_MECHANISM aes{CKM_AES_ECB, nullptr, 0};
    CK_MECHANISM sha{CKM_SHA_1, nullptr, 0};
    CK_ULONG keyLen = 16;
    // Holds keyLen, which must outlive the calls because the attribute points at it.
    CK_ATTRIBUTE length = p11test::Attr(CKA_VALUE_LEN, keyLen);
    // Receives the function list, a success that still writes its exit line.
    CK_FUNCTION_LIST_PTR list = nullptr;
    // C_GetMechanismInfo for a known mechanism expects 0 exit lines, because it writes one only
    // for a mechanism it does not know. The sequence ends with C_Finalize and then C_Initialize,
    // so the module is initialised again after it.
    const std::vector<ExportCall> calls = {
        {"C_GetInfo", "C_GetInfo", [&] { return C_GetInfo(&info); }, CKR_OK, 1},
        {"C_GetFunctionList", "C_GetFunctionList", [&] { return C_GetFunctionList(&list); }, CKR_OK, 1},
        {"C_GetMechanismList", "C_GetMechanismList", [&] { return C_GetMechanismList(0x100, nullptr, &count); }, CKR_OK,
         1},
        {"C_GetMechanismInfo known", "C_GetMechanismInfo",
         [&] { return C_GetMechanismInfo(0x100, CKM_MD5, &mechInfo); }, CKR_OK, 0},
        {"C_GetSlotList", "C_GetSlotList", [&] { return C_GetSlotList(CK_TRUE, nullptr, &count); }, CKR_OK, 1},
        {"C_GetSlotInfo", "C_GetSlotInfo", [&] { return C_GetSlotInfo(0x100, &slotInfo); }, CKR_OK, 1},
        {"C_GetTokenInfo", "C_GetTokenInfo", [&] { return C_GetTokenInfo(0x100, &tokenInfo); }, CKR_OK, 1},
        {"C_WaitForSlotEvent", "C_WaitForSlotEvent", [&] { return C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr); },
         CKR_OK, 1},
        {"C_OpenSession", "C_OpenSession",
         [&] { return C_OpenSession(0x100, CKF_SERIAL_SESSION, nullptr, nullptr, &second); }, CKR_OK, 1},
        {"C_GetSessionInfo", "C_GetSessionInfo", [&] { return C_GetSessionInfo(h, &sessionInfo); }, CKR_OK, 1},
        {"C_SeedRandom", "C_SeedRandom", [&] { return C_SeedRandom(h, buf, 4); }, CKR_OK, 1},
        {"C_GenerateRandom", "C_GenerateRandom", [&] { return C_GenerateRandom(h, buf, 16); }, CKR_OK, 1},
        {"C_GenerateKey", "C_GenerateKey", [&] { return C_GenerateKey(h, &aesGen, &length, 1, &key); }, CKR_OK, 1},
        {"C_FindObjectsInit", "C_FindObjectsInit", [&] { return C_FindObjectsInit(h, nullptr, 0); }, CKR_OK, 1},
        {"C_FindObjects", "C_FindObjects", [&] { return C_FindObjects(h, found, 4, &count); }, CKR_OK, 1},
        {"C_FindObjectsFinal", "C_FindObjectsFinal", [&] { return C_FindObjectsFinal(h); }, CKR_OK, 1},
        {"C_GetObjectSize", "C_GetObjectSize", [&] { return C_GetObjectSize(h, key, &len); }, CKR_OK, 1},
        {"C_EncryptInit", "C_EncryptInit", [&] { return C_EncryptInit(h, &aes, key); }, CKR_OK, 1},
        {"C_Encrypt", "C_Encrypt",
         [&] {
             // C_GetObjectSize wrote len, so it is reset to the buffer's capacity before the
             // encryption writes its output there.
             len = sizeof(buf);
             // Encrypts 16 bytes, one AES block, in place in buf.
             return C_Encrypt(h, buf, 16, buf, &len);
         },
         CKR_OK, 1},
        {"C_DigestInit", "C_DigestInit", [&] { return C_DigestInit(h, &sha); }, CKR_OK, 1},
        {"C_DigestUpdate", "C_DigestUpdate", [&] { return C_DigestUpdate(h, buf, 4); }, CKR_OK, 1},
        {"C_DigestFinal", "C_DigestFinal",
         [&] {
             // C_Encrypt wrote len, so it is reset to the capacity before the digest is written
             // into buf.
             len = sizeof(buf);
             // C_DigestFinal writes the SHA-1 digest into buf, and its exit line follows the work.
             return C_DigestFinal(h, buf, &len);
         },
         CKR_OK, 1},
        {"C_DestroyObject", "C_DestroyObject", [&] { return C_DestroyObject(h, key); }, CKR_OK, 1},
        {"C_CloseSession", "C_CloseSession", [&] { return C_CloseSession(second); }, CKR_OK, 1},
        {"C_CloseAllSessions", "C_CloseAllSessions", [&] { return C_CloseAllSessions(0x100); }, CKR_OK, 1},
        {"C_Finalize", "C_Finalize", [&] { return C_Finalize(nullptr); }, CKR_OK, 1},
        {"C_Initialize", "C_Initialize", [&] { return C_Initialize(nullptr); }, CKR_OK, 1},
    };
    // The calls run in order on the fixture's session, each with its own capture.
    Check(calls);
}
