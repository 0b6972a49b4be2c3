// Eight threads open sessions, log in, use them and close them while the key is unplugged and
// plugged again and again: every call answers with a code the situation allows, nothing crashes
// or deadlocks, and nothing is left behind once the module is finalised.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../P11KeyFixture.h"
#include "libPkcs11/Pkcs11_ThreadControl.h"

using namespace p11test;
using std::chrono::milliseconds;

namespace {

size_t LiveObjects() {
    CKeyCriticalSectionGuard guard(CBaseObject::m_cs);
    return CBaseObject::m_listObj.size();
}

class P11Stress : public P11Keys {};

}  // namespace

TEST_F(P11Stress, SessionsAcrossPlugAndUnplug) {
    const size_t before = LiveObjects();
    EmuKey& key = AddKey("stress");
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    ASSERT_TRUE(seam->WaitForListeners(1));

    // The codes the module's own calls may answer while the key comes and goes under them.
    // A search reads the key: it may also find it removed.
    const std::set<CK_RV> gone = {CKR_SESSION_HANDLE_INVALID, CKR_TOKEN_NOT_PRESENT, CKR_OBJECT_HANDLE_INVALID,
                                  CKR_DEVICE_REMOVED};
    std::atomic<bool> stop{false};
    std::mutex unexpectedLock;
    std::map<std::string, CK_RV> unexpected;
    std::atomic<int> rounds{0};
    auto check = [&](const char* what, CK_RV rv, std::set<CK_RV> allowed) {
        allowed.insert(CKR_OK);
        allowed.insert(gone.begin(), gone.end());
        if (allowed.count(rv)) return rv == CKR_OK;
        std::lock_guard<std::mutex> g(unexpectedLock);
        unexpected.emplace(what, rv);
        return false;
    };

    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([&, t] {
            while (!stop) {
                CK_SESSION_HANDLE h = 0;
                const CK_FLAGS flags = CKF_SERIAL_SESSION | (t % 2 ? CKF_RW_SESSION : 0);
                if (!check("open", C_OpenSession(0x100, flags, nullptr, nullptr, &h), {})) {
                    std::this_thread::sleep_for(milliseconds(2));
                    continue;
                }
                // Calls that talk to the key may meet it gone half-way: they answer the device
                // layer's code for that, whatever it is.
                (void)Login(h);
                CK_SESSION_INFO info;
                (void)C_GetSessionInfo(h, &info);
                CK_OBJECT_CLASS cls = CKO_DATA;
                CK_ATTRIBUTE tmpl{CKA_CLASS, &cls, sizeof(cls)};
                CK_OBJECT_HANDLE obj = 0;
                check("create", C_CreateObject(h, &tmpl, 1, &obj), {});
                if (check("find", C_FindObjectsInit(h, &tmpl, 1), {})) {
                    CK_OBJECT_HANDLE found[8];
                    CK_ULONG n = 0;
                    check("find more", C_FindObjects(h, found, 8, &n), {});
                    check("find end", C_FindObjectsFinal(h), {});
                }
                CK_BYTE random[16];
                (void)C_GenerateRandom(h, random, sizeof(random));
                check("destroy", C_DestroyObject(h, obj), {});
                check("close", C_CloseSession(h), {});
                ++rounds;
            }
        });
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int plugs = 0;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(milliseconds(120));
        Unplug(key);
        std::this_thread::sleep_for(milliseconds(60));
        seam->AddNode(key.path, emu::InquiryMass1("1.02"), key.handler.Handler());
        Plug(key);
        ++plugs;
    }
    stop = true;
    for (auto& w : workers) w.join();
    EXPECT_TRUE(unexpected.empty()) << unexpected.begin()->first << " answered " << std::hex
                                    << unexpected.begin()->second;
    EXPECT_GT(rounds.load(), 0);
    EXPECT_GT(plugs, 5);

    ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(g_p11_ThreadControl.Thread().DeviceCount(), 0u);
    EXPECT_EQ(LiveObjects(), before);
    EXPECT_EQ(seam->OpenDescriptors(), 0);
}
