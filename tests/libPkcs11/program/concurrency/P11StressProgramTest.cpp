// Eight threads of a program open sessions on the PKCS#11 module, log in, use them and close
// them while token-emu takes the emulated key out and puts it back again and again: every call
// answers a code the situation allows, nothing crashes or hangs, and C_Finalize ends it all
// promptly. (Also run under ThreadSanitizer.)
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../P11ProgramKey.h"
#include "emu/program/ProgramTest.h"
#include "pkcs11.h"

namespace {

constexpr CK_SLOT_ID kSlot = 0x100;
// Rounds start for this long; a round started goes on to its end.
constexpr auto kRunFor = std::chrono::seconds(2);

}  // namespace

TEST(P11StressProgram, SessionsWhileTheKeyComesAndGoes) {
    const programtest::ProcessResult prepared = programtest::RunRole("p11_prepare");
    ASSERT_EQ(0, prepared.status) << prepared.output;
    auto getList = programtest::TokenLib::Get().Function<CK_C_GetFunctionList>("C_GetFunctionList");
    CK_FUNCTION_LIST_PTR f = nullptr;
    ASSERT_EQ(CKR_OK, getList(&f));
    ASSERT_EQ(CKR_OK, f->C_Initialize(nullptr));
    ASSERT_TRUE(programtest::WaitForListeners(1));

    // The codes of a key that went away under a call (a search reads the key); calls that talk to
    // the key may also meet the device layer's code for it, and their result is not checked.
    const std::set<CK_RV> gone = {CKR_SESSION_HANDLE_INVALID, CKR_TOKEN_NOT_PRESENT, CKR_OBJECT_HANDLE_INVALID,
                                  CKR_DEVICE_REMOVED};
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::mutex lock;
    std::map<std::string, CK_RV> unexpected;
    auto check = [&](const char* what, CK_RV rv) {
        if (rv == CKR_OK) return true;
        if (!gone.count(rv)) {
            std::lock_guard<std::mutex> g(lock);
            unexpected.emplace(what, rv);
        }
        return false;
    };

    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([&, t] {
            while (!stop) {
                CK_SESSION_HANDLE s = 0;
                const CK_FLAGS flags = CKF_SERIAL_SESSION | (t % 2 ? CKF_RW_SESSION : 0);
                if (!check("open", f->C_OpenSession(kSlot, flags, nullptr, nullptr, &s))) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                (void)f->C_Login(s, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(p11program::kUser)),
                                 static_cast<CK_ULONG>(std::strlen(p11program::kUser)));
                CK_SESSION_INFO info;
                (void)f->C_GetSessionInfo(s, &info);
                CK_OBJECT_CLASS cls = CKO_DATA;
                CK_ATTRIBUTE tmpl{CKA_CLASS, &cls, sizeof(cls)};
                CK_OBJECT_HANDLE obj = 0;
                check("create", f->C_CreateObject(s, &tmpl, 1, &obj));
                if (check("find", f->C_FindObjectsInit(s, &tmpl, 1))) {
                    CK_OBJECT_HANDLE found[8];
                    CK_ULONG n = 0;
                    check("find more", f->C_FindObjects(s, found, 8, &n));
                    check("find end", f->C_FindObjectsFinal(s));
                }
                CK_BYTE random[16];
                (void)f->C_GenerateRandom(s, random, sizeof(random));
                check("destroy", f->C_DestroyObject(s, obj));
                check("close", f->C_CloseSession(s));
                ++rounds;
            }
        });
    }

    int plugs = 0;
    const auto end = std::chrono::steady_clock::now() + kRunFor;
    // At least three times, however slowly token-emu runs on a loaded machine.
    while (plugs < 3 || std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        programtest::Unplug(p11program::kNodeName);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        programtest::Plug(p11program::kPlug);
        ++plugs;
    }
    // The key stays now: on a slow machine (sanitizers, load) no session may have opened while it
    // came and went, but the workers must still get through a round once it is back.
    for (int i = 0; i < 1500 && rounds.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    for (auto& w : workers) w.join();
    EXPECT_TRUE(unexpected.empty()) << unexpected.begin()->first << " answered 0x" << std::hex
                                    << unexpected.begin()->second;
    EXPECT_GT(rounds.load(), 0);

    // The key is back: the module finds its token again, and lets go of everything at once.
    CK_SLOT_INFO slot;
    bool present = false;
    for (int i = 0; i < 1500 && !present; ++i) {
        present = f->C_GetSlotInfo(kSlot, &slot) == CKR_OK && (slot.flags & CKF_TOKEN_PRESENT);
        if (!present) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    CK_SLOT_ID withToken[8] = {};
    CK_ULONG slots = 8;
    const CK_RV listed = f->C_GetSlotList(CK_TRUE, withToken, &slots);
    EXPECT_TRUE(present) << "slots with a token: " << (listed == CKR_OK ? slots : 0) << ", the first 0x" << std::hex
                         << withToken[0];
    // C_Finalize waits for no call in progress, only for the named lock, which every process of
    // the machine shares: a few seconds at most.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CKR_OK, f->C_Finalize(nullptr));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}
