#pragma once
// Keys for the SKF tests: an emulated Mass1 key on an emulated node, reached by name through the
// exports, and a device object of no family whose device operations a test scripts.
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../device_fixture.h"
#include "emu/EmuInquiry.h"
#include "emu/EmuSeam.h"
#include "emu/mass1/Mass1Card.h"
#include "emu/mass1/Mass1CardNode.h"
#include "include/skf.h"
#include "linux/Pkcs_UserMutex.h"
#include "tokenh_lib/mass3/BehavorUKeyMass3.h"

namespace skftest {

// Runs `call(i)` for i below `threads` on as many threads, released together once all have
// started, and returns when all have ended.
inline void RunAtOnce(int threads, const std::function<void(int)>& call) {
    std::atomic<int> ready{0};
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i) {
        running.emplace_back([&, i] {
            ++ready;
            while (ready < threads) std::this_thread::yield();
            call(i);
        });
    }
    for (auto& t : running) t.join();
}

// Device operations that answer as a test says; everything else is not offered (0x0A000003).
class ScriptedBehaviour : public BehavorUKeyMass3 {
public:
    std::function<uint32_t(int, std::vector<unsigned char>&)> genRandom;
    uint32_t GenRandom(int length, std::vector<unsigned char>& out) override {
        return genRandom ? genRandom(length, out) : BehavorUKeyMass3::GenRandom(length, out);
    }
    // Applications created and deleted on the scripted key, in order ("create NAME", "delete NAME").
    std::vector<std::string> appCalls;
    uint32_t createResult = 0;
    uint32_t CreateApp(const char* name, const char*, unsigned int, const char*, unsigned int, unsigned int) override {
        appCalls.push_back(std::string("create ") + name);
        return createResult;
    }
    uint32_t DeleteApp(const char* name) override {
        appCalls.push_back(std::string("delete ") + name);
        return 0;
    }
};

// A connected device object of no family with a handle and one reference (the caller's).
class ScriptedKey : public testdev::TestDevice {
public:
    ScriptedKey(const std::string& name, bool* destroyed = nullptr) : TestDevice(name), m_destroyed(destroyed) {
        behaviour = new ScriptedBehaviour();
        SetBehavor(behaviour);
    }
    ~ScriptedKey() override {
        if (m_destroyed) *m_destroyed = true;
    }
    const char* GetSerailNumber() const override { return serial.c_str(); }

    // A new connected object with one reference, the caller's as SKF_ConnectDev gives it; its
    // handle as the exports take it.
    static ScriptedKey* Connected(const std::string& name, bool* destroyed = nullptr) {
        auto* key = new ScriptedKey(name, destroyed);
        key->AddRef();
        key->CountCallerReference();
        EXPECT_EQ(0u, key->Connect());
        return key;
    }
    DEVHANDLE Handle() const { return reinterpret_cast<DEVHANDLE>(GetSafeHandle()); }

    ScriptedBehaviour* behaviour;
    std::string serial = "TEST";

private:
    bool* m_destroyed;
};

// An emulated Mass1 key on an emulated node whose name selects the family.
class Mass1Key : public ::testing::Test {
protected:
    static constexpr const char* kName = "/dev/zqw_sk_ukey7";

    void SetUp() override {
        Pkcs_UserMutex0::SetRetryIntervalForTest(5000);
        seam->AddNode(kName, emu::InquiryMass1("1.02"), node.Handler());
    }
    void TearDown() override { Pkcs_UserMutex0::SetRetryIntervalForTest(1000000); }

    DEVHANDLE Connect() {
        DEVHANDLE h = nullptr;
        EXPECT_EQ(0u, SKF_ConnectDev(kName, &h));
        return h;
    }

    emu::ScopedEmuSeam seam;
    mass1emu::Mass1Card card;
    mass1emu::Mass1CardNode node{card};
};

}  // namespace skftest
