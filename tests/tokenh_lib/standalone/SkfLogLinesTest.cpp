// The log lines the SKF device exports leave in the log file, compared exactly. A program of its
// own: the logging set-up reads its configuration once per process.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SkfLogFile.h"
#include "emu/EmuInquiry.h"
#include "emu/EmuSeam.h"
#include "emu/mass0/Mass0Card.h"
#include "emu/mass1/Mass1Card.h"
#include "emu/mass1/Mass1CardNode.h"
#include "include/skf.h"
#include "util/ErrorCodes.h"

namespace {

using namespace skflog;

// Registers the environment at static initialisation: gtest runs its TearDown once after every
// test, which deletes the temporary log directory made by the first Log() call.
const auto* const kRemove = ::testing::AddGlobalTestEnvironment(new RemoveLogDirectory());

// Every device export tags its lines with this source file; TakeSkf keeps only lines whose file
// starts with "SKF_".
const char kDev[] = "SKF_DevMgr.cpp";
// The node path the fixture adds, which the ConnectDev entry lines echo back.
const char kName[] = "/dev/zqw_sk_ukey3";

class SkfLog : public ::testing::Test {
protected:
    void SetUp() override {
        // Drops every line already in the file (earlier tests, logging set-up), so the test's own
        // TakeSkf starts at this point; the first Log() call also creates the log.
        Log().Take();
        // The node answers through node.Handler(), which works on card, with an inquiry reporting
        // revision "1.02".
        seam->AddNode(kName, emu::InquiryMass1("1.02"), node.Handler());
    }
    emu::ScopedEmuSeam seam;
    mass1emu::Mass1Card card;
    // Members are built in declaration order, so card exists before node takes a reference to it.
    mass1emu::Mass1CardNode node{card};
};

TEST_F(SkfLog, ConnectDescribeAndDisconnect) {
    // What the caller's memory held before the call (mostly never set): the handle is an output,
    // neither read nor logged before the library writes it.
    DEVHANDLE h = reinterpret_cast<DEVHANDLE>(0x5A5A5A5A);
    ASSERT_EQ(0u, SKF_ConnectDev(kName, &h));
    DEVINFO info;
    const ULONG infoRc = SKF_GetDevInfo(h, &info);
    char infoCode[16];
    // Exit lines print ulRet as bare lowercase hex, so the code is formatted the same way rather
    // than assumed to be 0.
    std::snprintf(infoCode, sizeof(infoCode), "%x", static_cast<unsigned>(infoRc));
    ASSERT_EQ(0u, SKF_DisConnectDev(h));
    // A second disconnect of the same handle is rejected, yet its entry line still shows the
    // handle.
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_DisConnectDev(h));
    const std::string hs = P(h);
    ExpectLines(Log().TakeSkf(), {{kDev, "SKF_ConnectDev szName = /dev/zqw_sk_ukey3, phDev = " + P(&h)},
                                  {kDev, "SKF_ConnectDev exit ulRet = 0, *phDev = " + hs},
                                  {kDev, "SKF_GetDevInfo hDev = " + hs + ", pDevInfo = " + P(&info)},
                                  {kDev, std::string("SKF_GetDevInfo exit ulRet = ") + infoCode},
                                  {kDev, "SKF_DisconnectDev hDev = " + hs},
                                  {kDev, "SKF_DisconnectDev exit ulRet = 0"},
                                  {kDev, "SKF_DisconnectDev hDev = " + hs},
                                  {kDev, "SKF_DisconnectDev exit ulRet = a000005"}});
}

TEST_F(SkfLog, NullTextEndsTheEntryLine) {
    DEVHANDLE h = reinterpret_cast<DEVHANDLE>(0x01000077);
    // With a null name the entry line ends right after "szName = ", but the exit line still prints
    // the caller's untouched handle; %jx drops the leading zero, so 0x01000077 shows as 0x1000077.
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_ConnectDev(nullptr, &h));
    // P(nullptr) gives "0"; the null label ends the line after "szLabel ".
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_SetLabel(nullptr, nullptr));
    ExpectLines(Log().TakeSkf(), {{kDev, "SKF_ConnectDev szName = "},
                                  {kDev, "SKF_ConnectDev exit ulRet = a000006, *phDev = 0x1000077"},
                                  {kDev, "SKF_SetLabel hDev = 0, szLabel "},
                                  {kDev, "SKF_SetLabel exit ulRet = a000006"}});
}

TEST_F(SkfLog, EnumDevShowsTheFlagAsItsByteAndTheSizeThroughItsPointer) {
    ASSERT_EQ(0u, SKF_ConfigDev("/dev/sg9"));
    ULONG size = 0;
    // TRUE is logged as the raw byte 1, not the digit; the size is shown through its pointer as
    // "*pulSize = 0".
    EXPECT_EQ(0u, SKF_EnumDev(TRUE, nullptr, &size));
    char list[4];
    size = sizeof(list);
    // 0x31 is the character '1', so this line reads "bPresent = 1"; *pulSize is logged as 4 before
    // the four-byte list proves too small (a000020).
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, SKF_EnumDev(0x31, list, &size));
    // Both pointers are null, so the line stops at "pulSize = 0".
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_EnumDev(FALSE, nullptr, nullptr));
    ASSERT_EQ(0u, SKF_ConfigDev(""));
    ExpectLines(
        Log().TakeSkf(),
        {{kDev, "SKF_EnumDev, bPresent = \x01, szNameList = 0, pulSize = " + P(&size) + ", *pulSize = 0"},
         {kDev, "SKF_EnumDev exit ulRet = 0"},
         {kDev, "SKF_EnumDev, bPresent = 1, szNameList = " + P(list) + ", pulSize = " + P(&size) + ", *pulSize = 4"},
         {kDev, "SKF_EnumDev exit ulRet = a000020"},
         {kDev, std::string("SKF_EnumDev, bPresent = \0, szNameList = 0, pulSize = 0", 54)},
         {kDev, "SKF_EnumDev exit ulRet = a000006"}});
}

TEST_F(SkfLog, RejectedHandleOfTheLockExportsWritesNoExitLine) {
    // A rejected handle leaves only the entry line, with no exit line.
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_LockDev(nullptr, 3));
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_UnlockDev(reinterpret_cast<DEVHANDLE>(0x7ffffff0)));
    ExpectLines(Log().TakeSkf(),
                {{kDev, "SKF_LockDev hDev = 0, ulTimeOut = 3"}, {kDev, "SKF_UnlockDev hDev = 0x7ffffff0"}});
    DEVHANDLE h = nullptr;
    ASSERT_EQ(0u, SKF_ConnectDev(kName, &h));
    // Drops the ConnectDev lines so the comparison starts at the lock.
    Log().Take();
    EXPECT_EQ(0u, SKF_LockDev(h, 0));
    EXPECT_EQ(0u, SKF_UnlockDev(h));
    ASSERT_EQ(0u, SKF_DisConnectDev(h));
    const std::string hs = P(h);
    auto lines = Log().TakeSkf();
    // Keeps the first four lines and cuts off the disconnect lines; with fewer than four, the
    // empty lines it adds make the comparison fail.
    lines.resize(4);
    ExpectLines(lines, {{kDev, "SKF_LockDev hDev = " + hs + ", ulTimeOut = 0"},
                        {kDev, "SKF_LockDev exit ulRet = 0"},
                        {kDev, "SKF_UnlockDev hDev = " + hs},
                        {kDev, "SKF_UnlockDev exit ulRet = 0"}});
}

TEST_F(SkfLog, ExportsThatShowTheHandleOnly) {
    DEVHANDLE h = nullptr;
    ASSERT_EQ(0u, SKF_ConnectDev(kName, &h));
    // Drops the ConnectDev lines.
    Log().Take();
    BYTE key[16] = {}, out[16];
    BYTE random[8];
    // Eight arguments, but the entry line shows only hDev; this call is rejected with a000021.
    EXPECT_EQ(SAR_KEYINFOTYPEERR, SKF_SymmECB(h, 0x800, TRUE, key, 16, 16, key, out));
    EXPECT_EQ(0u, SKF_SM4_Encrypt_ECB(h, key, key, out));
    EXPECT_EQ(0u, SKF_GenRandom(h, random, sizeof(random)));
    const BYTE command[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    ULONG length = 0;
    // A null answer buffer with a zero length still succeeds and logs only the handle.
    EXPECT_EQ(0u, SKF_Transmit(h, command, sizeof(command), nullptr, &length));
    const std::string hs = P(h);
    ExpectLines(Log().TakeSkf(), {{kDev, "SKF_SymmECB hDev = " + hs},
                                  {kDev, "SKF_SymmECB exit ulRet = a000021"},
                                  {kDev, "SKF_SM4_Encrypt_ECB hDev = " + hs},
                                  {kDev, "SKF_SM4_Encrypt_ECB exit ulRet = 0"},
                                  {kDev, "SKF_GenRandom hDev = " + hs},
                                  {kDev, "SKF_GenRandom exit ulRet = 0"},
                                  {kDev, "SKF_Transmit hDev = " + hs},
                                  {kDev, "SKF_Transmit exit ulRet = 0"}});
    // Disconnects after the lines are taken, so its lines are left for the next SetUp's Take to
    // drop.
    ASSERT_EQ(0u, SKF_DisConnectDev(h));
}

TEST_F(SkfLog, StateEventsAndCloseHandle) {
    // A second node with a Mass2 inquiry and no handler.
    seam->AddNode("/dev/sg2", emu::InquiryMass2());
    ULONG state = 0;
    EXPECT_EQ(0u, SKF_GetDevState("/dev/sg2", &state));
    // The cancel comes first, so the wait below returns at once rather than blocking the test.
    EXPECT_EQ(0u, SKF_CancelWaitForDevEvent());
    char name[64];
    ULONG length = sizeof(name), event = 0;
    EXPECT_EQ(0u, SKF_WaitForDevEvent(name, &length, &event));  // ended by the cancel before it
    // This export's lines are tagged SKF_Encrypt.cpp, and its exit line carries no ulRet.
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_CloseHandle(reinterpret_cast<HANDLE>(0x7ffffff0)));
    ExpectLines(Log().TakeSkf(), {{kDev, "SKF_GetDevState szDevName = /dev/sg2, pulDevState = " + P(&state)},
                                  {kDev, "SKF_GetDevState exit ulRet = 0, pulDevState = 1"},
                                  {kDev, "SKF_CancelWaitForDevEvent "},
                                  {kDev, "SKF_CancelWaitForDevEvent exit ulRet = 0"},
                                  {kDev, "SKF_WaitForDevEvent "},
                                  {kDev, "SKF_WaitForDevEvent exit ulRet = 0"},
                                  {"SKF_Encrypt.cpp", "SKF_CloseHandle, hHandle = 0x7ffffff0"},
                                  {"SKF_Encrypt.cpp", "SKF_CloseHandle, exit"}});
}

// The initialisation and boot exports write nothing of their own; what they call by name shows.
TEST_F(SkfLog, InitialisationExportsLogOnlyThroughTheExportsTheyCall) {
    EXPECT_EQ(0u, SKF_ConfigDev(""));
    EXPECT_EQ(0u, SKF_GoBoot(kName));
    const auto lines = Log().TakeSkf();
    // Handles differ from run to run, so only the start of each line is compared.
    const char* kStarts[] = {"SKF_ConnectDev szName = /dev/zqw_sk_ukey3, phDev = 0x",
                             "SKF_ConnectDev exit ulRet = 0, *phDev = 0x",
                             "SKF_Transmit hDev = 0x",
                             "SKF_Transmit exit ulRet = 0",
                             "SKF_DisconnectDev hDev = 0x",
                             "SKF_DisconnectDev exit ulRet = 0"};
    // Asserted rather than expected, so indexing kStarts below cannot run past its end.
    ASSERT_EQ(std::size(kStarts), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(kDev, lines[i].file);
        // rfind(prefix, 0) returns 0 only when the text begins with the prefix.
        EXPECT_EQ(0u, lines[i].text.rfind(kStarts[i], 0)) << lines[i].text;
    }
    // The ConnectDev entry line shows phDev itself, never its target.
    EXPECT_EQ(std::string::npos, lines[0].text.find("*phDev")) << lines[0].text;
}

// The PINs handed to the key initialisation reach the key and no log line.
TEST(SkfLogPins, NoLineCarriesAPin) {
    // Not a fixture test, so it builds its own seam and nodes below.
    Log().Take();
    const char kAdmin[] = "90817263";
    const char kUser[] = "39517264";
    emu::ScopedEmuSeam seam;
    mass0emu::Mass0Card card;
    seam->AddNode("/dev/zqw_shuikong4", emu::InquiryMass0(), card.Handler());
    mass1emu::Mass1Card other;
    mass1emu::Mass1CardNode otherNode{other};
    seam->AddNode("/dev/zqw_sk_ukey5", emu::InquiryMass1("1.02"), otherNode.Handler());
    EXPECT_EQ(0u, SKF_InitKeyInfoByPath("/dev/zqw_shuikong4", "KI0123456789ABCDEF", "", nullptr, 0, kAdmin, kUser));
    DEVHANDLE h = nullptr;
    ASSERT_EQ(0u, SKF_ConnectDev("/dev/zqw_shuikong4", &h));
    EXPECT_EQ(0u, SKF_InitKeyInfo(h, "KI0123456789ABCDEF", "", nullptr, 0, kAdmin, kUser));
    EXPECT_EQ(0u, SKF_DisConnectDev(h));
    // The same call through a Mass1 node, and below through a path no node answers, is rejected;
    // both still run with the PINs.
    EXPECT_EQ(SAR_INVALIDPARAMERR,
              SKF_InitKeyInfoByPath("/dev/zqw_sk_ukey5", "KI0123456789ABCDEF", "", nullptr, 0, kAdmin, kUser));
    EXPECT_EQ(SAR_INVALIDPARAMERR,
              SKF_InitKeyInfoByPath("no family", "KI0123456789ABCDEF", "", nullptr, 0, kAdmin, kUser));
    // Reads the whole file, earlier tests included, since Take never truncates it.
    const std::string all = Log().WholeFile();
    EXPECT_NE(all.find("SKF_ConnectDev szName = no family"), std::string::npos) << "the run was logged";
    for (const char* pin : {kAdmin, kUser}) {
        EXPECT_EQ(all.find(pin), std::string::npos) << pin;
        // Nor as the hexadecimal text of its bytes, as a command dump would show it.
        std::string hex;
        // Each character becomes two uppercase hex digits, so kAdmin "90817263" becomes
        // "3930383137323633".
        for (const char* c = pin; *c; ++c) {
            char two[3];
            std::snprintf(two, sizeof(two), "%02X", static_cast<unsigned char>(*c));
            hex += two;
        }
        EXPECT_EQ(all.find(hex), std::string::npos) << hex;
    }
}

}  // namespace
