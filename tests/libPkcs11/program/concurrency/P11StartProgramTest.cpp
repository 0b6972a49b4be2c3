// The PKCS#11 module's start and its hot-plug beside other processes that hold a key: a key whose
// lock another process holds keeps neither C_Initialize nor the module's calls nor the other keys
// waiting; it keeps its slot, answering busy, and works there once it is let go. The ready keys of every family are
// plugged at start.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "emu/program/ProgramTest.h"
#include "pkcs11.h"
#include "skf.h"

namespace {

#define SKF(fn) (programtest::TokenLib::Get().Function<decltype(&fn)>(#fn))

// The named locks of keys are machine-wide files named after the keys: every test here plugs keys
// under names of its own, so that tests running at once do not hold each other's keys.
struct Key {
    const char* name;
    const char* plug;     // token-emu's family of the key
    const char* keyword;  // what the node name of the family carries at its end
};
const Key kKeys[] = {
    {"Mass0", "mass0+ready", "_zqw_shuikong"},
    {"Mass1", "mass1+ready", "_zqw_sk_ukey"},
    {"Mass2", "mass2+ready", ""},
};
void PrintTo(const Key& key, std::ostream* os) { *os << key.name; }

// The three keys plugged for the test of P11Start named `tag`, their node names its own.
std::vector<std::string> PlugKeys(const std::string& tag) {
    std::vector<std::string> nodes;
    for (const Key& k : kKeys) {
        nodes.push_back("sg_start_" + tag + "_" + std::to_string(nodes.size()) + k.keyword);
        programtest::Plug(std::string(k.plug) + ":" + nodes.back());
    }
    return nodes;
}
// A key plugged while the module runs, factory-fresh (plugging a ready key takes its lock).
constexpr char kLatePlug[] = "mass1:sg_late_zqw_sk_ukey";
constexpr char kLateNode[] = "sg_late_zqw_sk_ukey";
// The key's named lock as every process that carries the library takes it.
constexpr char kLateLockFile[] = "/tmp/vortan_flock_Vortan_$dev$sg_late_zqw_sk_ukey";

CK_FUNCTION_LIST_PTR P11() {
    auto getList = programtest::TokenLib::Get().Function<CK_C_GetFunctionList>("C_GetFunctionList");
    CK_FUNCTION_LIST_PTR list = nullptr;
    if (getList(&list) != CKR_OK || !list) programtest::Fail("C_GetFunctionList failed");
    return list;
}

CK_ULONG Tokens(CK_FUNCTION_LIST_PTR f) {
    CK_ULONG n = 0;
    return f->C_GetSlotList(CK_TRUE, nullptr, &n) == CKR_OK ? n : 99;
}

// Until the module lists `n` tokens (at most 20 s); the number it lists last.
CK_ULONG WaitForTokens(CK_FUNCTION_LIST_PTR f, CK_ULONG n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    CK_ULONG now = Tokens(f);
    while (now != n && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        now = Tokens(f);
    }
    return now;
}

}  // namespace

// The key HOLD_KEY connected and locked with SKF_LockDev; prints "held", then keeps it until it
// is killed (at most 30 s).
TOKEN_PROGRAM_ROLE(start_hold_key) {
    DEVHANDLE dev = nullptr;
    if (SKF(SKF_ConnectDev)(std::getenv("HOLD_KEY"), &dev) != SAR_OK) return 2;
    if (SKF(SKF_LockDev)(dev, 0) != SAR_OK) return 3;
    std::printf("held\n");
    std::fflush(stdout);
    ::sleep(30);
    return 0;
}

// The named lock of the late key taken as the library takes it (an exclusive flock on its file);
// prints "held", then keeps it until it is killed (at most 30 s).
TOKEN_PROGRAM_ROLE(start_hold_lock_file) {
    const int fd = ::open(kLateLockFile, O_RDWR | O_CREAT, 0666);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 2;
    std::printf("held\n");
    std::fflush(stdout);
    ::sleep(30);
    return 0;
}

class P11Start : public ::testing::TestWithParam<Key> {};

// Another process holds one key: C_Initialize returns with the other keys in their slots, which
// serve sessions, and the held key keeps a slot of its own, whose calls answer busy
// (CKR_FUNCTION_FAILED) until the holder lets go; then the key works in that slot.
TEST_P(P11Start, AKeyAnotherProcessHoldsHoldsNeitherInitializeNorTheOtherKeysBack) {
    const std::vector<std::string> nodes = PlugKeys(GetParam().name);
    size_t which = 0;
    while (std::strcmp(kKeys[which].name, GetParam().name) != 0) ++which;
    const std::string held = "/dev/" + nodes[which];
    auto holder = programtest::StartRole("start_hold_key", {programtest::SetEnv("HOLD_KEY", held)});
    std::string line;
    ASSERT_TRUE(holder->ReadLine(line, 30000));
    ASSERT_EQ("held", line);
    CK_FUNCTION_LIST_PTR f = P11();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(CKR_OK, f->C_Initialize(nullptr));
    EXPECT_LT(std::chrono::steady_clock::now() - start, programtest::Stretched(10000)) << "the held key is waited for";
    EXPECT_EQ(3u, Tokens(f)) << "the held key keeps its slot";
    CK_SLOT_ID slots[6];
    CK_ULONG count = 6;
    ASSERT_EQ(CKR_OK, f->C_GetSlotList(CK_TRUE, slots, &count));
    CK_ULONG busy = 0;
    CK_SLOT_ID heldSlot = 0;
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_SESSION_HANDLE h = 0;
        const CK_RV opened = f->C_OpenSession(slots[i], CKF_SERIAL_SESSION, nullptr, nullptr, &h);
        CK_TOKEN_INFO info{};
        const CK_RV read = f->C_GetTokenInfo(slots[i], &info);
        if (opened == CKR_FUNCTION_FAILED) {
            ++busy;
            heldSlot = slots[i];
            EXPECT_EQ(CKR_FUNCTION_FAILED, read) << "the held key's token information";
        } else {
            EXPECT_EQ(CKR_OK, opened);
            EXPECT_EQ(CKR_OK, read);
        }
        if (h) f->C_CloseSession(h);
    }
    EXPECT_EQ(1u, busy) << "one slot answers busy";
    holder.reset();  // killed: its lock goes with it
    // The key works in its slot once the event thread has connected it.
    CK_SESSION_HANDLE h = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    CK_RV opened = CKR_FUNCTION_FAILED;
    while (heldSlot && (opened = f->C_OpenSession(heldSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &h)) != CKR_OK &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(CKR_OK, opened);
    CK_TOKEN_INFO info{};
    EXPECT_EQ(CKR_OK, f->C_GetTokenInfo(heldSlot, &info));
    if (h) f->C_CloseSession(h);
    EXPECT_EQ(3u, Tokens(f));
    f->C_Finalize(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Families, P11Start, ::testing::ValuesIn(kKeys),
                         [](const ::testing::TestParamInfo<Key>& info) { return std::string(info.param.name); });

// A key plugged while another process holds its lock: the module's calls go on meanwhile (the
// event thread does not wait for the key holding the module), and the key gets its slot once it is
// let go.
TEST(P11HotPlug, AKeyPluggedWhileAnotherProcessHoldsItGetsItsSlotOnceLetGo) {
    CK_FUNCTION_LIST_PTR f = P11();
    ASSERT_EQ(CKR_OK, f->C_Initialize(nullptr));
    ASSERT_EQ(0u, Tokens(f));
    ASSERT_TRUE(programtest::WaitForListeners(1));
    auto holder = programtest::StartRole("start_hold_lock_file");
    std::string line;
    ASSERT_TRUE(holder->ReadLine(line, 30000));
    ASSERT_EQ("held", line);
    programtest::Plug(kLatePlug);
    // The insertion reaches the event thread, which tries the key and leaves it for later.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(0u, Tokens(f));
    holder.reset();
    EXPECT_EQ(1u, WaitForTokens(f, 1));
    f->C_Finalize(nullptr);
    programtest::Unplug(kLateNode);
}
