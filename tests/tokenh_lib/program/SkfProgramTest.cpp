// The SKF interface as its users meet it: a program that loads libtoken-lib.so, knows the
// interface through include/skf.h, and runs under the emulated keys of every family (Mass3: a
// .PFX file that the openssl command makes). The library's log is read back and compared line by
// line.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SkfProgramSupport.h"
#include "skf_road.h"

using namespace skfprogram;

namespace {

// The device paths of the emulated keys as SKF_ConnectDev takes them; the tests also look for
// these exact strings in the name list SKF_EnumDev returns.
const char kMass1[] = "/dev/sg3_zqw_sk_ukey";
const char kMass0[] = "/dev/sg4_zqw_shuikong";
const char kMass2[] = "/dev/sg5";
// The application PrepareKey creates on each prepared key and every test opens.
const char kApp[] = "ROAD";

// Decimal text, as the EnumDev line prints *pulSize.
std::string Dec(ULONG v) { return std::to_string(v); }

// The names of a name list.
std::vector<std::string> Names(const char* list, size_t size) {
    std::vector<std::string> out;
    // Each step moves past the name just added and its terminator, and stops at the first empty
    // name (the closing double NUL) or at `size`. Example: "a\0bc\0\0" with size 7 gives "a" at 0
    // and "bc" at 2, then stops at 5, where the byte is 0.
    for (size_t at = 0; at < size && list[at]; at += out.back().size() + 1) out.emplace_back(list + at);
    return out;
}

}  // namespace

// Run by RunRole in a process of its own, so the preparation's lines carry another pid and
// SkfLines(true) in the calling test leaves them out; it prints the failure text and exits with 1
// when there is one.
TOKEN_PROGRAM_ROLE(prepare_mass1) {
    const std::string failed = PrepareKey(Family::Mass1, kMass1, kApp);
    std::printf("%s\n", failed.c_str());
    return failed.empty() ? 0 : 1;
}

// SKF_EnumDev, SKF_ConnectDev, SKF_OpenApplication and SKF_VerifyPIN on a Mass1 key, from a C
// caller: the right PIN, a wrong one twice with the tries counted down, the right one again. The
// log holds exactly the entry and exit lines of each call, and no PIN.
TEST(SkfRoadOfOneRequest, Mass1) {
    // Preparing in a child keeps its ConnectDev, DevAuth, InitDev and CreateApplication lines out
    // of this process's log, so the expected list below can begin with SKF_EnumDev.
    programtest::ProcessResult prepared = programtest::RunRole("prepare_mass1");
    ASSERT_EQ(0, prepared.status) << prepared.output;

    // The road is zeroed, then given its inputs; SkfRoadWalk, given the library's handle, fills
    // the result fields checked below, and when it fails the message is road.missing.
    SkfRoad road = {};
    road.device = kMass1;
    road.appName = kApp;
    road.pin = kUserPin;
    road.wrongPin = kWrongPin;
    ASSERT_EQ(0, SkfRoadWalk(programtest::TokenLib::Get().handle(), &road)) << road.missing;
    EXPECT_EQ(SAR_OK, road.rcSizeQuery);
    ASSERT_EQ(SAR_OK, road.rcEnum);
    EXPECT_TRUE(road.listed) << "the list holds " << ::testing::PrintToString(Names(road.names, road.size));
    ASSERT_EQ(SAR_OK, road.rcConnect);
    ASSERT_EQ(SAR_OK, road.rcOpen);
    EXPECT_EQ(SAR_OK, road.rcVerify);
    EXPECT_EQ(SAR_PIN_INCORRECT, road.rcWrong1);
    // PrepareKey gave the user PIN 6 tries by default, so the first wrong PIN leaves 5 and the
    // second 4; the right PIN afterwards must still succeed.
    EXPECT_EQ(5u, road.triesAfterWrong1);
    EXPECT_EQ(SAR_PIN_INCORRECT, road.rcWrong2);
    EXPECT_EQ(4u, road.triesAfterWrong2);
    EXPECT_EQ(SAR_OK, road.rcVerifyAgain);
    EXPECT_EQ(SAR_OK, road.rcClose);
    EXPECT_EQ(SAR_OK, road.rcDisconnect);

    // Handles are formatted with Ptr so they match the library's lowercase hex, with "0" for null.
    const std::string dev = Ptr(road.dev), app = Ptr(road.app);
    // Every VerifyPIN entry line is the same: the PIN appears only as kMask, and pulRetryCount is
    // the address of road.tries, not its value.
    const std::string verify = "SKF_VerifyPIN, hApplication = " + app + ", ulPINType = 1, szPIN = " + kMask +
                               ", pulRetryCount = " + Ptr(&road.tries);
    // The first EnumDev is the size query with a null list, so it logs szNameList = 0 and *pulSize
    // = 0. The second passes the buffer and logs the size the first returned. The wrong PINs' exit
    // lines print SAR_PIN_INCORRECT in decimal. Disconnect is logged as "SKF_DisconnectDev".
    const std::vector<std::string> expected = {
        "SKF_EnumDev, bPresent = \x01, szNameList = 0, pulSize = " + Ptr(&road.size) + ", *pulSize = 0",
        "SKF_EnumDev exit ulRet = 0",
        "SKF_EnumDev, bPresent = \x01, szNameList = " + Ptr(road.names) + ", pulSize = " + Ptr(&road.size) +
            ", *pulSize = " + Dec(road.size),
        "SKF_EnumDev exit ulRet = 0",
        std::string("SKF_ConnectDev szName = ") + kMass1 + ", phDev = " + Ptr(&road.dev),
        "SKF_ConnectDev exit ulRet = 0, *phDev = " + dev,
        "SKF_OpenApplication, hDev = " + dev + ", szName = " + kApp,
        "SKF_OpenApplication exit, ulRet = 0, *phApplication = " + app,
        verify,
        "SKF_VerifyPIN exit, ulRet = 0",
        verify,
        "SKF_VerifyPIN exit, ulRet = 167772196",
        verify,
        "SKF_VerifyPIN exit, ulRet = 167772196",
        verify,
        "SKF_VerifyPIN exit, ulRet = 0",
        "SKF_CloseApplication, hApplication = " + app,
        "SKF_CloseApplication exit, ulRet = 0",
        "SKF_DisconnectDev hDev = " + dev,
        "SKF_DisconnectDev exit ulRet = 0",
    };
    std::vector<std::string> where;
    // Only this pid's lines are kept, and `where` gets each line's source file: its location up to
    // the first colon.
    EXPECT_EQ(expected, SkfLines(true, &where));
    // Each family's lines name its source file.
    const std::vector<std::string> files = {"SKF_DevMgr.cpp", "SKF_DevMgr.cpp", "SKF_DevMgr.cpp", "SKF_DevMgr.cpp",
                                            "SKF_DevMgr.cpp", "SKF_DevMgr.cpp", "SKF_AppMgr.cpp", "SKF_AppMgr.cpp"};
    // Only the first eight lines are checked: six EnumDev and ConnectDev lines from
    // SKF_DevMgr.cpp, then the two OpenApplication lines from SKF_AppMgr.cpp.
    ASSERT_GE(where.size(), files.size());
    EXPECT_EQ(files, std::vector<std::string>(where.begin(), where.begin() + static_cast<long>(files.size())));

    // No process of the run wrote a PIN, the preparation's administrator PIN included.
    for (const std::string& line : SkfLines(false))
        for (const char* pin : {kUserPin, kWrongPin, kAdminPin}) EXPECT_EQ(std::string::npos, line.find(pin)) << line;
}

// Enumerate, connect, open and verify the user PIN (right, then wrong with one try less) on a key
// of every family.
TEST(SkfEveryFamily, EnumerateConnectOpenAndVerifyAPin) {
    // The Mass3 token is a PKCS#12 file whose password is kUserPin, so the same user PIN verifies
    // on it as on the prepared keys; the file and its directory go when pfx leaves scope.
    PfxFile pfx(kUserPin);
    ASSERT_FALSE(pfx.path.empty()) << "the openssl command made no .PFX file";
    struct Row {
        const char* family;
        std::string device;
        std::function<std::string()> prepare;
        const char* app;
        bool listed;            // SKF_EnumDev lists it (the file token is not on the bus)
        ULONG triesAfterWrong;  // the retry count a wrong PIN reports (0: none)
        ULONG loggedIn;         // SKF_GetSecureState after the user PIN: 2, or "not reported"
    } rows[] = {
        {"Mass0", kMass0, [] { return PrepareKey(Family::Mass0, kMass0, kApp); }, kApp, true, 5, 2},
        {"Mass1", kMass1, [] { return PrepareKey(Family::Mass1, kMass1, kApp); }, kApp, true, 5, 2},
        {"Mass2", kMass2, [] { return PrepareKey(Family::Mass2, kMass2, kApp); }, kApp, true, 5, SAR_NOTSUPPORTYETERR},
        {"Mass3", pfx.path, [] { return std::string(); }, "Default", false, 0, SAR_NOTSUPPORTYETERR},
    };
    // One enumeration, made before any row is prepared. The file token's path is expected to be
    // absent from it, and each emulated key present.
    char names[1024];
    ULONG size = sizeof(names);
    ASSERT_EQ(SAR_OK, SKF(SKF_EnumDev)(1, names, &size));
    const std::vector<std::string> listed = Names(names, size);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.family);
        // Each family is prepared inside the loop, so a failure stops at that row under its trace;
        // Mass3's prepare returns an empty text, because its file already exists.
        const std::string failed = r.prepare();
        ASSERT_EQ("", failed);
        EXPECT_EQ(r.listed, std::find(listed.begin(), listed.end(), r.device) != listed.end());
        DEVHANDLE dev = nullptr;
        ASSERT_EQ(SAR_OK, SKF(SKF_ConnectDev)(r.device.c_str(), &dev));
        HAPPLICATION app = nullptr;
        ASSERT_EQ(SAR_OK, SKF(SKF_OpenApplication)(dev, r.app, &app));
        // Set to 99 before each call so that a count the call leaves unwritten shows up as a
        // mismatch. A triesAfterWrong of 0 skips the check, as for Mass3.
        ULONG tries = 99;
        EXPECT_EQ(SAR_OK, SKF(SKF_VerifyPIN)(app, 1, kUserPin, &tries));
        // The export is looked up by its decorated C++ name, and its return value itself is
        // compared: 2 on Mass0 and Mass1, the not-supported code on Mass2 and Mass3.
        EXPECT_EQ(r.loggedIn, GetSecureState()(app));
        tries = 99;
        EXPECT_EQ(SAR_PIN_INCORRECT, SKF(SKF_VerifyPIN)(app, 1, kWrongPin, &tries));
        if (r.triesAfterWrong) EXPECT_EQ(r.triesAfterWrong, tries);
        EXPECT_EQ(SAR_OK, SKF(SKF_CloseApplication)(app));
        EXPECT_EQ(SAR_OK, SKF(SKF_DisConnectDev)(dev));
    }
}

// The device exports' lines, on a Mass1 key.
TEST(SkfLogLines, DeviceExports) {
    // The Mass1 key is initialised on a first connection whose lines, counted into `before`, are
    // left out of the comparison.
    DEVHANDLE dev = nullptr;
    ASSERT_EQ(SAR_OK, SKF(SKF_ConnectDev)(kMass1, &dev));
    ASSERT_EQ(SAR_OK, SKF(SKF_InitDev_SN_Label)(dev, "SER16", "program"));
    ASSERT_EQ(SAR_OK, SKF(SKF_DisConnectDev)(dev));
    const size_t before = SkfLines().size();
    dev = nullptr;
    ASSERT_EQ(SAR_OK, SKF(SKF_ConnectDev)(kMass1, &dev));
    // Starts at 9 so that the logged "pulDevState = 0" shows the call wrote it.
    ULONG state = 9;
    DEVINFO info;
    BYTE random[8];
    const BYTE key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    BYTE in[16] = {}, out[16];
    char serial[SKF_SERIAL_NUMBER_MAX + 1];
    EXPECT_EQ(SAR_OK, SKF(SKF_GetDevState)(kMass1, &state));
    EXPECT_EQ(SAR_OK, SKF(SKF_SetLabel)(dev, "Desk key"));
    EXPECT_EQ(SAR_OK, SKF(SKF_GetDevInfo)(dev, &info));
    EXPECT_STREQ("Desk key", info.Label);
    // Other test programs may use the same emulated key at this moment (the lock is machine-wide):
    // wait up to 30 s for it rather than the 1 s of a count of 0.
    EXPECT_EQ(SAR_OK, SKF(SKF_LockDev)(dev, 30));
    EXPECT_EQ(SAR_OK, SKF(SKF_GenRandom)(dev, random, sizeof(random)));
    EXPECT_EQ(SAR_OK, SKF(SKF_UnlockDev)(dev));
    EXPECT_EQ(SAR_OK, SKF(SKF_SM4_Encrypt_ECB)(dev, key, in, out));
    // The rejected call still logs entry and exit, and this exit line prints its code in hex
    // (a000021), unlike VerifyPIN's decimal.
    EXPECT_EQ(SAR_KEYINFOTYPEERR, SKF(SKF_SymmECB)(dev, 0x800, 1, key, 16, 16, in, out));
    EXPECT_EQ(SAR_OK, GetDevSerailNumber()(dev, serial));  // writes no line
    // 0x7FFFFFF0 is a handle the library never issued: DisConnectDev and CloseHandle must both
    // refuse it and still log it, as "0x7ffffff0". CloseHandle's exit line carries no code.
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF(SKF_DisConnectDev)(reinterpret_cast<DEVHANDLE>(0x7FFFFFF0)));
    EXPECT_EQ(SAR_OK, SKF(SKF_CancelWaitForDevEvent)());
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF(SKF_CloseHandle)(reinterpret_cast<HANDLE>(0x7FFFFFF0)));
    EXPECT_EQ(SAR_OK, SKF(SKF_DisConnectDev)(dev));

    // dev still holds the value of the closed handle, which the earlier lines printed.
    const std::string h = Ptr(dev);
    const std::vector<std::string> expected = {
        std::string("SKF_ConnectDev szName = ") + kMass1 + ", phDev = " + Ptr(&dev),
        "SKF_ConnectDev exit ulRet = 0, *phDev = " + h,
        std::string("SKF_GetDevState szDevName = ") + kMass1 + ", pulDevState = " + Ptr(&state),
        "SKF_GetDevState exit ulRet = 0, pulDevState = 0",
        "SKF_SetLabel hDev = " + h + ", szLabel Desk key",
        "SKF_SetLabel exit ulRet = 0",
        "SKF_GetDevInfo hDev = " + h + ", pDevInfo = " + Ptr(&info),
        "SKF_GetDevInfo exit ulRet = 0",
        "SKF_LockDev hDev = " + h + ", ulTimeOut = 30",
        "SKF_LockDev exit ulRet = 0",
        "SKF_GenRandom hDev = " + h,
        "SKF_GenRandom exit ulRet = 0",
        "SKF_UnlockDev hDev = " + h,
        "SKF_UnlockDev exit ulRet = 0",
        "SKF_SM4_Encrypt_ECB hDev = " + h,
        "SKF_SM4_Encrypt_ECB exit ulRet = 0",
        "SKF_SymmECB hDev = " + h,
        "SKF_SymmECB exit ulRet = a000021",
        "SKF_DisconnectDev hDev = 0x7ffffff0",
        "SKF_DisconnectDev exit ulRet = a000005",
        "SKF_CancelWaitForDevEvent ",
        "SKF_CancelWaitForDevEvent exit ulRet = 0",
        "SKF_CloseHandle, hHandle = 0x7ffffff0",
        "SKF_CloseHandle, exit",
        "SKF_DisconnectDev hDev = " + h,
        "SKF_DisconnectDev exit ulRet = 0",
    };
    const std::vector<std::string> lines = SkfLines();
    ASSERT_GE(lines.size(), before);
    // Only the lines after `before` are compared, so this test's own setup lines do not count.
    EXPECT_EQ(expected, std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()));
}

// The application, PIN and file exports' lines, on a Mass1 key; no PIN in any of them.
TEST(SkfLogLines, ApplicationAndFileExports) {
    DEVHANDLE dev = nullptr;
    // PrepareKey runs in this process before `before` is taken, so its lines are excluded by
    // count, not by pid.
    ASSERT_EQ("", PrepareKey(Family::Mass1, kMass1, kApp));
    ASSERT_EQ(SAR_OK, SKF(SKF_ConnectDev)(kMass1, &dev));
    const size_t before = SkfLines().size();
    HAPPLICATION app = nullptr;
    // size serves both size queries: EnumApplication and EnumFiles, each with a null list.
    ULONG size = 0, tries = 0, maxTries = 0, left = 0;
    BOOL isDefault = 0;
    FILEATTRIBUTE info;
    BYTE data[3] = {1, 2, 3}, back[3];
    ULONG backLength = sizeof(back);
    EXPECT_EQ(SAR_OK, SKF(SKF_EnumApplication)(dev, nullptr, &size));
    EXPECT_EQ(SAR_OK, SKF(SKF_OpenApplication)(dev, kApp, &app));
    // The administrator PIN (type 0) is verified first. ChangePIN then sets the user PIN to
    // N3wUserPin, and UnblockPIN with the administrator PIN sets it back to kUserPin.
    EXPECT_EQ(SAR_OK, SKF(SKF_VerifyPIN)(app, 0, kAdminPin, &tries));
    EXPECT_EQ(SAR_OK, SKF(SKF_GetPINInfo)(app, 1, &maxTries, &left, &isDefault));
    EXPECT_EQ(SAR_OK, SKF(SKF_ChangePIN)(app, 1, kUserPin, "N3wUserPin", &tries));
    EXPECT_EQ(SAR_OK, SKF(SKF_UnblockPIN)(app, kAdminPin, kUserPin, &tries));
    // A 16-byte file; three bytes are written at offset 0 and read back into `back`.
    EXPECT_EQ(SAR_OK, SKF(SKF_CreateFile)(app, "f1", 16, 0xFF, 0xFF));
    EXPECT_EQ(SAR_OK, SKF(SKF_WriteFile)(app, "f1", 0, data, sizeof(data)));
    EXPECT_EQ(SAR_OK, SKF(SKF_ReadFile)(app, "f1", 0, sizeof(back), back, &backLength));
    EXPECT_EQ(SAR_OK, SKF(SKF_GetFileInfo)(app, "f1", &info));
    EXPECT_EQ(SAR_OK, SKF(SKF_EnumFiles)(app, nullptr, &size));
    EXPECT_EQ(SAR_OK, SKF(SKF_DeleteFile)(app, "f1"));
    // With only the administrator PIN verified the state is 1, which the exit line logs as its
    // ulRet.
    EXPECT_EQ(1u, GetSecureState()(app));
    EXPECT_EQ(SAR_OK, SKF(SKF_ClearSecureState)(app));
    EXPECT_EQ(SAR_OK, SKF(SKF_CloseApplication)(app));
    // The key's owner deletes applications.
    EXPECT_EQ(SAR_OK, DevAuthMass1(dev));
    EXPECT_EQ(SAR_OK, SKF(SKF_DeleteApplication)(dev, kApp));
    EXPECT_EQ(SAR_OK, SKF(SKF_DisConnectDev)(dev));

    const std::string d = Ptr(dev), a = Ptr(app);
    // ChangePIN and UnblockPIN log their PIN arguments as addresses, never as text. The file
    // exports' exit lines print "ulRet =0" with no space after the sign.
    const std::vector<std::string> expected = {
        "SKF_EnumApplication, hDev = " + d,
        "SKF_EnumApplication exit, ulRet = 0",
        "SKF_OpenApplication, hDev = " + d + ", szName = " + kApp,
        "SKF_OpenApplication exit, ulRet = 0, *phApplication = " + a,
        "SKF_VerifyPIN, hApplication = " + a + ", ulPINType = 0, szPIN = " + kMask + ", pulRetryCount = " + Ptr(&tries),
        "SKF_VerifyPIN exit, ulRet = 0",
        "SKF_GetPINInfo, hApplication = " + a + ", ulPINType = 1, pulMaxRetryCount = " + Ptr(&maxTries) +
            ", pulRemainRetryCount = " + Ptr(&left) + ", pbDefaultPin = " + Ptr(&isDefault),
        "SKF_GetPINInfo exit, ulRet = 0",
        "SKF_ChangePIN, hApplication = " + a + ", ulPINType = 1, szOldPIN = " + Ptr(kUserPin) +
            ", szNewPIN = " + Ptr("N3wUserPin") + ", pulRetryCount = " + Ptr(&tries),
        "SKF_ChangePIN exit, ulRet = 0",
        "SKF_UnblockPIN, hApplication = " + a + ", szAdminPIN = " + Ptr(kAdminPin) +
            ", szNewUserPIN = " + Ptr(kUserPin) + ", pulRetryCount = " + Ptr(&tries),
        "SKF_UnblockPIN exit, ulRet = 0",
        "SKF_CreateFile, hApplication = " + a,
        "SKF_CreateFile exit, ulRet =0",
        "SKF_WriteFile, hApplication = " + a,
        "SKF_WriteFile exit, ulRet =0",
        "SKF_ReadFile, hApplication = " + a,
        "SKF_ReadFile exit, ulRet =0",
        "SKF_GetFileInfo, hApplication = " + a,
        "SKF_GetFileInfo exit, ulRet =0",
        "SKF_EnumFiles, hApplication = " + a,
        "SKF_EnumFiles exit, ulRet =0",
        "SKF_DeleteFile, hApplication = " + a,
        "SKF_DeleteFile exit, ulRet =0",
        "SKF_GetSecureState, hApplication = " + a,
        "SKF_GetSecureState exit, ulRet = 1",
        "SKF_ClearSecureState, hApplication = " + a,
        "SKF_ClearSecureState exit, ulRet = 0",
        "SKF_CloseApplication, hApplication = " + a,
        "SKF_CloseApplication exit, ulRet = 0",
        "SKF_GenRandom hDev = " + d,
        "SKF_GenRandom exit ulRet = 0",
        "SKF_DevAuth hDev = " + d,
        "SKF_DevAuth exit ulRet = 0",
        "SKF_DeleteApplication, hDev = " + d + ", szName = " + kApp,
        "SKF_DeleteApplication exit, ulRet = 0",
        "SKF_DisconnectDev hDev = " + d,
        "SKF_DisconnectDev exit ulRet = 0",
    };
    std::vector<std::string> where;
    const std::vector<std::string> lines = SkfLines(true, &where);
    ASSERT_GE(lines.size(), before);
    EXPECT_EQ(expected, std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()));
    // Index `before` is EnumApplication's entry line. Six calls of two lines each come before
    // CreateFile, so before + 12 is its entry: the first file export.
    EXPECT_EQ("SKF_AppMgr.cpp", where[before]);
    EXPECT_EQ("SKF_FileMgr.cpp", where[before + 12]);
    // Every line of this process is searched, PrepareKey's included, for any PIN used in the test.
    for (const std::string& line : lines)
        for (const char* pin : {kUserPin, kAdminPin, "N3wUserPin"})
            EXPECT_EQ(std::string::npos, line.find(pin)) << line;
}
