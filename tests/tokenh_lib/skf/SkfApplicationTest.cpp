// The application, PIN and file exports and their manager over an application whose strategies
// a test scripts: argument checks, log lines, handles, the PIN copies and the lock around each
// operation.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeApplication.h"
#include "SkfTestSupport.h"
#include "log_capture.h"
#include "tokenh_lib/skf/MgrApplication.h"
#include "tokenh_lib/skf/SkfLogLine.h"
#include "tokenh_lib/skf/SkfManager.h"
#include "util/ErrorCodes.h"
#include "util/TextException.h"

using skftest::FakeApplication;
using skftest::FakeRecord;

namespace {

// Formats a pointer the way the export log lines print one: null becomes "0", anything else "0x"
// followed by lower-case hex digits. Expected lines are built from it, so a change in the log's
// pointer format must be mirrored here.
std::string Ptr(const void* p) {
    if (!p) return "0";
    char buf[32];
    std::snprintf(buf, sizeof(buf), "0x%jx", static_cast<uintmax_t>(reinterpret_cast<uintptr_t>(p)));
    return buf;
}

// The lines of the SKF exports (the locks write lines of their own).
std::vector<std::string> SkfLines(testlog::LogCapture& log) {
    // Keeps only lines that begin with "SKF_", dropping the lock's own lines so comparisons see
    // the export lines alone.
    std::vector<std::string> out;
    for (const std::string& l : log.Lines())
        if (l.compare(0, 4, "SKF_") == 0) out.push_back(l);
    return out;
}

// Any line containing " exit" counts, so an export's exit line is found whatever follows it; the
// lock's lines must not contain that text or they would be counted too.
std::vector<std::string> Exits(testlog::LogCapture& log) {
    std::vector<std::string> out;
    for (const std::string& l : log.Lines())
        if (l.find(" exit") != std::string::npos) out.push_back(l);
    return out;
}

// Each test gets a fresh fake application whose strategy calls are written into record; destroyed
// is set through the pointer once the object ends.
class SkfApplication : public ::testing::Test {
protected:
    void SetUp() override { app = new FakeApplication(record, &destroyed); }
    void TearDown() override {
        // A test that closes the application until it ends has already freed it, so releasing
        // again here would touch a dead object.
        if (!destroyed) app->Release();
    }

    // Shared with the fake: the strategy calls as strings plus the lock flags the lock test reads.
    FakeRecord record;
    bool destroyed = false;
    FakeApplication* app = nullptr;
};

// PINs outside 6 to 16 characters, and missing ones, end the call before any work and without an
// exit line; those inside reach the application.
TEST_F(SkfApplication, PinChecksComeFirstAndWriteNoExitLine) {
    // Lengths 5 and 17 lie just outside the accepted 6 to 16, and 6 and 16 are its two ends, so
    // each boundary is tried from both sides.
    const std::string p5(5, '5'), p6(6, '6'), p16(16, 'x'), p17(17, 'y');
    HAPPLICATION h = app->Handle();
    ULONG tries = 0;
    struct Case {
        const char* what;
        std::function<ULONG()> call;
        ULONG code;
        const char* reached;  // the strategy call, or null when nothing may reach the key
    } cases[] = {
        {"verify null", [&] { return SKF_VerifyPIN(h, 1, nullptr, &tries); }, SKF_PIN_MISSING, nullptr},
        {"verify 5", [&] { return SKF_VerifyPIN(h, 1, p5.c_str(), &tries); }, SKF_PIN_LENGTH_INVALID, nullptr},
        {"verify 17", [&] { return SKF_VerifyPIN(h, 1, p17.c_str(), &tries); }, SKF_PIN_LENGTH_INVALID, nullptr},
        {"verify empty", [&] { return SKF_VerifyPIN(h, 1, "", &tries); }, SKF_PIN_LENGTH_INVALID, nullptr},
        {"verify 6", [&] { return SKF_VerifyPIN(h, 1, p6.c_str(), &tries); }, SAR_OK, "VerifyPIN 1 666666"},
        {"verify 16", [&] { return SKF_VerifyPIN(h, 0, p16.c_str(), &tries); }, SAR_OK, "VerifyPIN 0 xxxxxxxxxxxxxxxx"},
        {"change new 5", [&] { return SKF_ChangePIN(h, 1, p6.c_str(), p5.c_str(), &tries); }, SAR_PIN_LEN_RANGE,
         nullptr},
        {"change old null", [&] { return SKF_ChangePIN(h, 1, nullptr, p6.c_str(), &tries); }, SAR_PIN_LEN_RANGE,
         nullptr},
        {"change old 17", [&] { return SKF_ChangePIN(h, 1, p17.c_str(), p6.c_str(), &tries); }, SAR_PIN_LEN_RANGE,
         nullptr},
        {"change", [&] { return SKF_ChangePIN(h, 0, p6.c_str(), p16.c_str(), &tries); }, SAR_OK,
         "ChangePIN 0 666666 xxxxxxxxxxxxxxxx"},
        {"unblock new null", [&] { return SKF_UnblockPIN(h, p6.c_str(), nullptr, &tries); }, SAR_PIN_LEN_RANGE,
         nullptr},
        {"unblock admin 5", [&] { return SKF_UnblockPIN(h, p5.c_str(), p6.c_str(), &tries); }, SAR_PIN_LEN_RANGE,
         nullptr},
        {"unblock new 17", [&] { return SKF_UnblockPIN(h, p6.c_str(), p17.c_str(), &tries); }, SAR_PIN_LEN_RANGE,
         nullptr},
        {"unblock", [&] { return SKF_UnblockPIN(h, p16.c_str(), p6.c_str(), &tries); }, SAR_OK,
         "UnblockPIN xxxxxxxxxxxxxxxx 666666"},
    };
    // The call list is cleared and a new capture opened per case, so each case sees only its own
    // strategy calls and log lines.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record.calls.clear();
        testlog::LogCapture log;
        EXPECT_EQ(c.code, c.call());
        // VerifyPIN answers SKF_PIN_MISSING or SKF_PIN_LENGTH_INVALID, while ChangePIN and
        // UnblockPIN give SAR_PIN_LEN_RANGE for a null PIN and a bad length alike.
        if (c.reached) {
            EXPECT_EQ(std::vector<std::string>{c.reached}, record.calls);
            EXPECT_EQ(1u, Exits(log).size());
        } else {
            EXPECT_TRUE(record.calls.empty());
            EXPECT_TRUE(Exits(log).empty());
            // A rejected PIN still leaves exactly one line, the entry line; no exit line follows
            // it.
            EXPECT_EQ(1u, log.Lines().size()) << "the entry line is written";
        }
    }
}

// Each case's lines are compared whole and in order. VerifyPIN masks its PIN as six stars whatever
// its length (here eight characters), while ChangePIN and UnblockPIN print only the PIN pointers.
// With a null PIN the entry line stops after "szPIN = " and no exit line follows. The file exports
// write "ulRet =" with no space and log only the handle.
TEST_F(SkfApplication, EntryAndExitLines) {
    HAPPLICATION h = app->Handle();
    ULONG tries = 0, maxTries = 0, left = 0;
    BOOL isDefault = 0;
    const std::string H = Ptr(h);
    struct Case {
        std::function<ULONG()> call;
        std::vector<std::string> lines;
    } cases[] = {
        {[&] { return SKF_VerifyPIN(h, 1, "secret99", &tries); },
         {"SKF_VerifyPIN, hApplication = " + H + ", ulPINType = 1, szPIN = ******" + ", pulRetryCount = " + Ptr(&tries),
          "SKF_VerifyPIN exit, ulRet = 0"}},
        {[&] { return SKF_VerifyPIN(h, 1, nullptr, &tries); },
         {"SKF_VerifyPIN, hApplication = " + H + ", ulPINType = 1, szPIN = "}},
        {[&] { return SKF_ChangePIN(h, 0, "secret99", "secret88", &tries); },
         {"SKF_ChangePIN, hApplication = " + H + ", ulPINType = 0, szOldPIN = " + Ptr("secret99") +
              ", szNewPIN = " + Ptr("secret88") + ", pulRetryCount = " + Ptr(&tries),
          "SKF_ChangePIN exit, ulRet = 0"}},
        {[&] { return SKF_UnblockPIN(h, "secret99", "secret88", &tries); },
         {"SKF_UnblockPIN, hApplication = " + H + ", szAdminPIN = " + Ptr("secret99") +
              ", szNewUserPIN = " + Ptr("secret88") + ", pulRetryCount = " + Ptr(&tries),
          "SKF_UnblockPIN exit, ulRet = 0"}},
        {[&] { return SKF_GetPINInfo(h, 1, &maxTries, &left, &isDefault); },
         {"SKF_GetPINInfo, hApplication = " + H + ", ulPINType = 1, pulMaxRetryCount = " + Ptr(&maxTries) +
              ", pulRemainRetryCount = " + Ptr(&left) + ", pbDefaultPin = " + Ptr(&isDefault),
          "SKF_GetPINInfo exit, ulRet = 0"}},
        {[&] { return SKF_ClearSecureState(h); },
         {"SKF_ClearSecureState, hApplication = " + H, "SKF_ClearSecureState exit, ulRet = 0"}},
        {[&] { return SKF_GetSecureState(h); },
         {"SKF_GetSecureState, hApplication = " + H, "SKF_GetSecureState exit, ulRet = 2"}},
        // A code on this family's exit lines is decimal.
        {[&] { return SKF_ClearSecureState(nullptr); },
         {"SKF_ClearSecureState, hApplication = 0", "SKF_ClearSecureState exit, ulRet = 167772165"}},
        {[&] { return SKF_EnumFiles(h, nullptr, &tries); },
         {"SKF_EnumFiles, hApplication = " + H, "SKF_EnumFiles exit, ulRet =0"}},
        {[&] { return SKF_DeleteFile(h, "f"); },
         {"SKF_DeleteFile, hApplication = " + H, "SKF_DeleteFile exit, ulRet =0"}},
        {[&] { return SKF_CreateFile(nullptr, "f", 1, 2, 3); },
         {"SKF_CreateFile, hApplication = 0", "SKF_CreateFile exit, ulRet =167772165"}},
    };
    // A new capture per case keeps the lines of one call apart from the last. Return codes are
    // ignored here because only the log is under test.
    for (const Case& c : cases) {
        testlog::LogCapture log;
        c.call();
        EXPECT_EQ(c.lines, log.Lines());
    }
    // Close last: it ends the application.
    testlog::LogCapture log;
    // Closing the only reference ends the fake, so destroyed is set and TearDown skips its
    // Release.
    EXPECT_EQ(SAR_OK, SKF_CloseApplication(h));
    EXPECT_EQ(
        (std::vector<std::string>{"SKF_CloseApplication, hApplication = " + H, "SKF_CloseApplication exit, ulRet = 0"}),
        log.Lines());
}

// The list includes a 5- and a 17-character PIN, so rejected calls are checked along with accepted
// ones. The nested loops try every ordered pair, the same PIN twice included.
TEST_F(SkfApplication, NoPinReachesTheLog) {
    HAPPLICATION h = app->Handle();
    ULONG tries = 0;
    const char* pins[] = {"P1n4Secret", "Q7w8e9r0t", "12345", "abcdefghijklmnopq"};
    testlog::LogCapture log;
    for (const char* a : pins) {
        SKF_VerifyPIN(h, 1, a, &tries);
        for (const char* b : pins) {
            SKF_ChangePIN(h, 1, a, b, &tries);
            SKF_UnblockPIN(h, a, b, &tries);
        }
    }
    // Without this, an empty log would pass the search below without checking anything.
    ASSERT_FALSE(log.Lines().empty());
    for (const std::string& line : log.Lines())
        for (const char* p : pins) EXPECT_EQ(std::string::npos, line.find(p)) << line;
}

// A live object of another class, a value that names no object, and null are each tried. No case
// may reach the strategies.
TEST_F(SkfApplication, HandlesMustBeOpenApplications) {
    // The critical-section object registers itself through AddRef, so its handle names a live
    // object that is not an application.
    CCriticalSectionObject other;
    other.AddRef();
    HAPPLICATION notAnApp = reinterpret_cast<HAPPLICATION>(other.GetSafeHandle());
    // A value expected to name no registered object.
    HAPPLICATION unknown = reinterpret_cast<HAPPLICATION>(0x7FFFFFF0);
    ULONG tries = 0;
    for (HAPPLICATION h : {notAnApp, unknown, static_cast<HAPPLICATION>(nullptr)}) {
        // An object of another kind is a wrong parameter; a handle that names none is invalid.
        const ULONG miss = h == notAnApp ? SAR_INVALIDPARAMERR : SAR_INVALIDHANDLEERR;
        EXPECT_EQ(miss, SKF_VerifyPIN(h, 1, "123456", &tries));
        EXPECT_EQ(miss, SKF_ClearSecureState(h));
        EXPECT_EQ(miss, SKF_GetSecureState(h));
        EXPECT_EQ(miss, SKF_DeleteFile(h, "f"));
        // Close does not separate the two kinds of bad handle: it answers SAR_INVALIDHANDLEERR for
        // all three.
        EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_CloseApplication(h));
    }
    EXPECT_TRUE(record.calls.empty());

    // Two references (two opens): the first close leaves the object, the second ends it, a third
    // finds nothing.
    app->AddRef();
    // AddRef together with CountCallerReference stands for a second open, so two closes are needed
    // before the object ends.
    app->CountCallerReference();
    HAPPLICATION h = app->Handle();
    EXPECT_EQ(SAR_OK, SKF_CloseApplication(h));
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(SAR_OK, SKF_CloseApplication(h));
    EXPECT_TRUE(destroyed);
    // Once the object is gone, its old handle is refused like any unknown one.
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_CloseApplication(h));
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_VerifyPIN(h, 1, "123456", &tries));
}

// Goes through CMgrApplication directly, where each PIN comes with a length, and checks what the
// fake receives.
TEST_F(SkfApplication, PinsReachTheApplicationAsBoundedCopies) {
    ULONG tries = 0;
    // At most 128 characters are handed on.
    const std::string longPin(200, 'z');
    // 200 'z' characters are passed, and the fake sees "VerifyPIN 1" followed by 128 of them.
    ASSERT_EQ(SAR_OK, CMgrApplication::VerifyPIN(app->Handle(), 1, longPin.c_str(), 200, &tries));
    // A PIN given with its length (as the PKCS#11 log-in gives one) is read no further than that.
    const char unterminated[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    // Only 6 of the 8 unterminated bytes are read, giving "abcdef"; reading to a terminator would
    // run past the array.
    ASSERT_EQ(SAR_OK, CMgrApplication::VerifyPIN(app->Handle(), 1, unterminated, 6, &tries));
    // 7 bytes give "abcdefg", and a stated length of 129 is still cut to 128 characters.
    ASSERT_EQ(SAR_OK, CMgrApplication::ChangePIN(app->Handle(), 1, unterminated, 7, longPin.c_str(), 129, &tries));
    EXPECT_EQ((std::vector<std::string>{"VerifyPIN 1 " + std::string(128, 'z'), "VerifyPIN 1 abcdef",
                                        "ChangePIN 1 abcdefg " + std::string(128, 'z')}),
              record.calls);
}

TEST_F(SkfApplication, RetryCountsAndPinInformationComeBack) {
    ULONG tries = 0, maxTries = 0, left = 0;
    BOOL isDefault = 0;
    // Scripts the PIN strategy's result; the fake supplies the counts checked below (3 retries
    // left; 10, 4 and default set for the PIN information).
    app->pin->result = SAR_PIN_INCORRECT;
    EXPECT_EQ(SAR_PIN_INCORRECT, SKF_VerifyPIN(app->Handle(), 1, "123456", &tries));
    EXPECT_EQ(3u, tries);
    app->pin->result = SAR_OK;
    ASSERT_EQ(SAR_OK, SKF_GetPINInfo(app->Handle(), 0, &maxTries, &left, &isDefault));
    EXPECT_EQ(10u, maxTries);
    EXPECT_EQ(4u, left);
    EXPECT_EQ(1, isDefault);
    // Outputs the application must write.
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_VerifyPIN(app->Handle(), 1, "123456", nullptr));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_GetPINInfo(app->Handle(), 0, nullptr, &left, &isDefault));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_GetPINInfo(app->Handle(), 0, &maxTries, &left, nullptr));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_ChangePIN(app->Handle(), 0, "123456", "654321", nullptr));
    EXPECT_EQ((std::vector<std::string>{"VerifyPIN 1 123456", "GetPINInfo 0"}), record.calls);
}

// The fake sets lockHeldInCall when a strategy runs while the application lock is held, and tracks
// lockDepth through taking and releasing.
TEST_F(SkfApplication, EachOperationRunsUnderTheApplicationLock) {
    ULONG tries = 0;
    ULONG size = 5;
    ASSERT_EQ(SAR_OK, SKF_VerifyPIN(app->Handle(), 1, "123456", &tries));
    ASSERT_EQ(SAR_OK, SKF_EnumFiles(app->Handle(), nullptr, &size));
    // GetSecureState returns the state itself as its code, here 2, not SAR_OK.
    ASSERT_EQ(2u, SKF_GetSecureState(app->Handle()));
    EXPECT_TRUE(record.lockHeldInCall);
    // Zero after the calls means every acquisition was released.
    EXPECT_EQ(0, record.lockDepth);

    // What an operation throws becomes a code, and the lock is released all the same.
    app->pin->onVerify = [] { throw CTextException("not implement"); };
    // A CTextException with this message comes back as SAR_NOTSUPPORTYETERR, and any other
    // std::exception as SAR_FAIL; in both cases the lock depth returns to zero.
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, SKF_VerifyPIN(app->Handle(), 1, "123456", &tries));
    EXPECT_EQ(0, record.lockDepth);
    app->pin->onVerify = [] { throw std::runtime_error("card gone"); };
    EXPECT_EQ(SAR_FAIL, SKF_VerifyPIN(app->Handle(), 1, "123456", &tries));
    EXPECT_EQ(0, record.lockDepth);

    // A lock that cannot be taken: its code, and the operation does not run.
    app->pin->onVerify = nullptr;
    record.calls.clear();
    // Once the lock cannot be taken, its error code is returned as it is, even from
    // GetSecureState, whose success value is a state, and record stays empty.
    app->lockResult = ERR_NAMED_LOCK_TIMEOUT;
    EXPECT_EQ(ERR_NAMED_LOCK_TIMEOUT, SKF_VerifyPIN(app->Handle(), 1, "123456", &tries));
    EXPECT_EQ(ERR_NAMED_LOCK_TIMEOUT, SKF_GetSecureState(app->Handle()));
    EXPECT_TRUE(record.calls.empty());
}

// A container that is created but cannot be opened is not left behind: it is deleted again, under
// the same lock, and the open's failure reported. A creation that fails is neither opened nor
// deleted.
TEST_F(SkfApplication, CreatedContainerThatCannotOpenIsDeletedAgain) {
    // Creation and deletion succeed but opening fails, which drives the clean-up path.
    app->behaviour->createResult = SAR_OK;
    app->behaviour->deleteResult = SAR_OK;
    app->behaviour->openResult = SAR_FILEERR;
    HCONTAINER h = nullptr;
    EXPECT_EQ(SAR_FILEERR, SKF_CreateContainer(app->Handle(), "BOX", &h));
    // A failed creation leaves the output handle null.
    EXPECT_EQ(nullptr, h);
    EXPECT_EQ((std::vector<std::string>{"ContainerCreate BOX", "ContainerOpen BOX", "ContainerDelete BOX"}),
              record.calls);
    EXPECT_TRUE(record.lockHeldInCall);
    EXPECT_EQ(0, record.lockDepth);
    record.calls.clear();
    // If the creation itself fails, the fake records only the create call, with no open or delete
    // after it.
    app->behaviour->createResult = SAR_FILE_ALREADY_EXIST;
    EXPECT_EQ(SAR_FILE_ALREADY_EXIST, SKF_CreateContainer(app->Handle(), "BOX", &h));
    EXPECT_EQ(std::vector<std::string>{"ContainerCreate BOX"}, record.calls);
}

// Unlike the PIN checks, which write an entry line before refusing, these refusals leave the log
// completely empty. Null output buffers are allowed where a size query uses them (EnumFiles' name
// list, ReadFile's data); a null size pointer, name or input data is refused.
TEST_F(SkfApplication, FileExportsCheckTheirPointersBeforeLogging) {
    HAPPLICATION h = app->Handle();
    ULONG size = 0;
    FILEATTRIBUTE info;
    BYTE data[4] = {'a', 'b', 'c', 'd'};
    testlog::LogCapture log;
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_EnumFiles(h, nullptr, nullptr));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_CreateFile(h, nullptr, 10, 0x10, 0x10));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_DeleteFile(h, nullptr));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_GetFileInfo(h, nullptr, &info));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_GetFileInfo(h, "f", nullptr));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_ReadFile(h, nullptr, 0, 4, data, &size));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_ReadFile(h, "f", 0, 4, data, nullptr));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_WriteFile(h, nullptr, 0, data, 4));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_WriteFile(h, "f", 0, nullptr, 4));
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_TRUE(record.calls.empty());
}

// The fake records each file call with its arguments in decimal, so 0x10 and 0x01 show as "16 1".
TEST_F(SkfApplication, FileExportsHandTheirArgumentsOn) {
    HAPPLICATION h = app->Handle();
    ULONG size = 9;
    FILEATTRIBUTE info = {};
    BYTE data[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(SAR_OK, SKF_EnumFiles(h, nullptr, &size));
    EXPECT_EQ(SAR_OK, SKF_CreateFile(h, "f1", 300, 0x10, 0x01));
    EXPECT_EQ(SAR_OK, SKF_GetFileInfo(h, "f1", &info));
    // 99 is the size the fake file strategy reports.
    EXPECT_EQ(99u, info.FileSize);
    // A length of 3 hands on only "abc", not all four bytes of data.
    EXPECT_EQ(SAR_OK, SKF_WriteFile(h, "f1", 7, data, 3));
    // A null data buffer is accepted as a size query; the record shows the size value 9 as it
    // stood at the call.
    EXPECT_EQ(SAR_OK, SKF_ReadFile(h, "f1", 7, 3, nullptr, &size));
    EXPECT_EQ(SAR_OK, SKF_DeleteFile(h, "f1"));
    // A strategy's failure code is passed back unchanged.
    app->files->result = SAR_FILE_NOT_EXIST;
    EXPECT_EQ(SAR_FILE_NOT_EXIST, SKF_DeleteFile(h, "f2"));
    EXPECT_EQ(
        (std::vector<std::string>{"FileEnum 9 null", "FileCreate f1 300 16 1", "FileGetInfo f1", "FileWrite f1 7 abc",
                                  "FileRead f1 7 3 9 null", "FileDelete f1", "FileDelete f2"}),
        record.calls);
}

}  // namespace

namespace {

// A scripted device whose application factory builds fake applications.
class SkfOpenApplication : public ::testing::Test {
protected:
    // Shortens the named-lock retry interval for the test; TearDown restores 1000000.
    void SetUp() override {
        Pkcs_UserMutex0::SetRetryIntervalForTest(5000);
        // The process id makes the device path unique, so concurrent test runs do not share one
        // key.
        key = skftest::ScriptedKey::Connected("/dev/sgSkfApps_" + std::to_string(getpid()));
        factory = new skftest::FakeAppFactory(record, key);
        // The key's application loads now go through the fake factory, which counts builds in
        // built.
        key->SetFactoryUKey(factory);
    }
    void TearDown() override {
        // Disconnecting must succeed, so a test that leaves the device unusable fails here.
        EXPECT_EQ(SAR_OK, SKF_DisConnectDev(key->Handle()));
        Pkcs_UserMutex0::SetRetryIntervalForTest(1000000);
    }
    // Whether an application object with the handle is alive.
    static bool Alive(HAPPLICATION h) {
        // Looks the handle up in the object registry; an empty reference means no application
        // object is registered under it.
        return static_cast<bool>(CObjectRef<CApplicationBase>::FromHandle(skf::HandleValue(h)));
    }

    FakeRecord record;
    skftest::ScriptedKey* key = nullptr;
    skftest::FakeAppFactory* factory = nullptr;
};

// Both opens return the same handle from a single build. The object lives on until the second
// close, and a third close finds nothing.
TEST_F(SkfOpenApplication, OpeningTwiceGivesOneObjectThatLivesUntilBothClose) {
    HAPPLICATION first = nullptr, second = nullptr;
    ASSERT_EQ(SAR_OK, SKF_OpenApplication(key->Handle(), "Default", &first));
    // The open object is found by name in any letter case, and not loaded again.
    ASSERT_EQ(SAR_OK, SKF_OpenApplication(key->Handle(), "DEFAULT", &second));
    EXPECT_EQ(first, second);
    EXPECT_EQ(1, factory->built);
    // The first opening in the process also ends a log-in that no live process holds (one a
    // crashed program left on the key).
    EXPECT_EQ((std::vector<std::string>{"LoadAppInfo Default", "ClearSecureState"}), record.calls);

    EXPECT_EQ(SAR_OK, SKF_CloseApplication(first));
    EXPECT_TRUE(Alive(first));
    EXPECT_EQ(SAR_OK, SKF_CloseApplication(second));
    EXPECT_FALSE(Alive(first));
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_CloseApplication(second));
}

// Eight threads start together. Only one build may happen, and each thread gets the shared handle.
TEST_F(SkfOpenApplication, ThreadsOpeningOneApplicationAtOnceShareOneObject) {
    constexpr int kThreads = 8;
    std::vector<HAPPLICATION> got(kThreads, nullptr);
    // Starting each code at 1 (not SAR_OK) makes a thread that never stored its result fail the
    // check below.
    std::vector<ULONG> rcs(kThreads, 1);
    skftest::RunAtOnce(kThreads, [&](int i) { rcs[i] = SKF_OpenApplication(key->Handle(), "Default", &got[i]); });
    EXPECT_EQ(1, factory->built);
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(SAR_OK, rcs[i]);
        EXPECT_EQ(got[0], got[i]);
    }
    // Every thread's open counted as a reference, so eight closes are needed to end the object.
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(SAR_OK, SKF_CloseApplication(got[i]));
    EXPECT_FALSE(Alive(got[0])) << "every reference was a caller's";
}

TEST_F(SkfOpenApplication, FailedOpensLeaveNoObject) {
    // A non-null starting value shows that a failed open leaves the caller's output untouched.
    HAPPLICATION h = reinterpret_cast<HAPPLICATION>(0x77);
    CCriticalSectionObject notADevice;
    notADevice.AddRef();
    EXPECT_EQ(SAR_INVALIDPARAMERR,
              SKF_OpenApplication(reinterpret_cast<DEVHANDLE>(notADevice.GetSafeHandle()), "Default", &h));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_OpenApplication(key->Handle(), nullptr, &h));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_OpenApplication(key->Handle(), "Default", nullptr));
    // Argument checks come before the factory, so none of the three refused opens builds anything.
    EXPECT_EQ(0, factory->built);
    factory->loadResult = SAR_APPLICATION_NOT_EXISTS;
    EXPECT_EQ(SAR_APPLICATION_NOT_EXISTS, SKF_OpenApplication(key->Handle(), "Missing", &h));
    EXPECT_EQ(reinterpret_cast<HAPPLICATION>(0x77), h);
    // A load that fails leaves no object registered under the name.
    EXPECT_EQ(nullptr, CApplicationBase::FindAppByAppName(key->GetSafeHandle(), "Missing"));
}

TEST_F(SkfOpenApplication, CreatedApplicationComesBackOpen) {
    HAPPLICATION h = nullptr;
    testlog::LogCapture log;
    ASSERT_EQ(SAR_OK, SKF_CreateApplication(key->Handle(), "NEW", "admin123", 10, "user1234", 6, 0xFF, &h));
    EXPECT_TRUE(Alive(h));
    // The key's application strategy records the creation, and the factory then opens the new
    // application.
    EXPECT_EQ(std::vector<std::string>{"create NEW"}, key->behaviour->appCalls);
    // Only the hDev and name appear; the PINs passed to creation are not logged.
    EXPECT_EQ((std::vector<std::string>{"SKF_CreateApplication, hDev = " + Ptr(key->Handle()) + ", szName = NEW",
                                        "SKF_CreateApplication exit, ulRet = 0"}),
              SkfLines(log));
    EXPECT_EQ(SAR_OK, SKF_CloseApplication(h));
}

// An application that is created but cannot be opened is not left behind half made: it is
// deleted again and the failure reported.
TEST_F(SkfOpenApplication, CreatedApplicationThatCannotOpenIsDeletedAgain) {
    factory->loadResult = SAR_FILEERR;
    HAPPLICATION h = nullptr;
    testlog::LogCapture log;
    EXPECT_EQ(SAR_FILEERR, SKF_CreateApplication(key->Handle(), "NEW", "admin123", 10, "user1234", 6, 0xFF, &h));
    EXPECT_EQ(nullptr, h);
    // After the load fails, the key gets a delete for the same name right after the create.
    EXPECT_EQ((std::vector<std::string>{"create NEW", "delete NEW"}), key->behaviour->appCalls);
    EXPECT_EQ(nullptr, CApplicationBase::FindAppByAppName(key->GetSafeHandle(), "NEW"));
    EXPECT_TRUE(Exits(log).empty()) << "a failed creation writes no exit line";
}

TEST_F(SkfOpenApplication, CreationChecksComeFirst) {
    HAPPLICATION h = nullptr;
    const std::string p5(5, '5'), p17(17, '7');
    struct Case {
        const char* admin;
        const char* user;
        HAPPLICATION* out;
        ULONG code;
    } cases[] = {
        {p5.c_str(), nullptr, &h, SKF_PIN_MISSING},  // a missing PIN is told before a short one
        {nullptr, "user1234", &h, SKF_PIN_MISSING},
        {p5.c_str(), "user1234", &h, SKF_PIN_LENGTH_INVALID},
        {"admin123", p17.c_str(), &h, SKF_PIN_LENGTH_INVALID},
        {"admin123", "user1234", nullptr, SAR_INVALIDPARAMERR},
    };
    for (const Case& c : cases) {
        testlog::LogCapture log;
        // Every refusal here comes before any work, and none writes an exit line.
        EXPECT_EQ(c.code, SKF_CreateApplication(key->Handle(), "NEW", c.admin, 10, c.user, 6, 0xFF, c.out));
        EXPECT_TRUE(Exits(log).empty());
    }
    // A creation the key refuses is not followed by an open or a deletion.
    key->behaviour->createResult = SAR_APPLICATION_EXISTS;
    EXPECT_EQ(SAR_APPLICATION_EXISTS,
              SKF_CreateApplication(key->Handle(), "NEW", "admin123", 10, "user1234", 6, 0xFF, &h));
    // A refused creation is followed neither by a delete nor by a build in the factory.
    EXPECT_EQ(std::vector<std::string>{"create NEW"}, key->behaviour->appCalls);
    EXPECT_EQ(0, factory->built);
}

}  // namespace
