#pragma once
// Emulated Mass1 keys for the module's tests: each on its own node (listed by the bus
// enumeration, its family chosen by its name), initialised by its owner with the application
// "Default" before the module sees it. Hot-plug events come through the emulated uevent socket.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "emu/EmuInquiry.h"
#include "emu/EmuSeam.h"
#include "emu/EmuUevent.h"
#include "emu/mass0/Mass0Card.h"
#include "emu/mass1/Mass1Card.h"
#include "emu/mass1/Mass1CardKeys.h"
#include "emu/mass1/Mass1CardNode.h"
#include "include/pkcs11.h"
#include "libPkcs11/Pkcs11_Module.h"
#include "linux/Pkcs_UserMutex.h"
#include "tests/tokenh_lib/mass1/Mass1TestSupport.h"
#include "tokenh_lib/device/UKeyBase.h"

namespace p11test {

constexpr char kSoPin[] = "admin123";
constexpr char kUserPin[] = "user1234";
constexpr CK_ULONG kPinTries = 5;

inline CK_UTF8CHAR_PTR Pin(const char* pin) { return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin)); }
inline CK_ULONG PinLen(const char* pin) { return static_cast<CK_ULONG>(std::strlen(pin)); }

// A template entry pointing at `value`, at a text's bytes or at a byte string.
template <class T>
CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, T& value) {
    return CK_ATTRIBUTE{type, &value, static_cast<CK_ULONG>(sizeof(value))};
}
inline CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, const std::string& text) {
    return CK_ATTRIBUTE{type, const_cast<char*>(text.data()), static_cast<CK_ULONG>(text.size())};
}
inline CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, const std::vector<unsigned char>& bytes) {
    return CK_ATTRIBUTE{type, const_cast<unsigned char*>(bytes.data()), static_cast<CK_ULONG>(bytes.size())};
}

// One emulated Mass1 key on a node of its own.
struct EmuKey {
    explicit EmuKey(const std::string& tag)
        : node("sg" + tag + "_zqw_sk_ukey" + std::to_string(getpid())), path("/dev/" + node) {
        keys = mass1emu::RegisterKeyHandlers(card);
    }
    mass1emu::Mass1Card card;
    std::shared_ptr<mass1emu::Mass1KeyState> keys;
    mass1emu::Mass1CardNode handler{card};
    std::string node;
    std::string path;
};

// An emulated Mass0 USB key on a node of its own.
struct EmuMass0Key {
    explicit EmuMass0Key(const std::string& tag)
        : node("sg" + tag + "_zqw_shuikong" + std::to_string(getpid())), path("/dev/" + node) {}
    mass0emu::Mass0Card card{2, "4412345678AB"};
    std::string node;
    std::string path;
};

// The module over emulated keys; every test ends with the module finalised.
class P11Keys : public ::testing::Test {
protected:
    void SetUp() override { Pkcs_UserMutex0::SetRetryIntervalForTest(2000); }
    void TearDown() override {
        if (g_bInitialized) C_Finalize(nullptr);
        Pkcs_UserMutex0::SetRetryIntervalForTest(1000000);
    }

    // A key on the bus, initialised with "Default" (SO PIN kSoPin, user PIN kUserPin, kPinTries
    // tries each), its owner's authentication cleared again.
    EmuKey& AddKey(const std::string& tag, bool withDefault = true) {
        m_keys.push_back(std::make_unique<EmuKey>(tag));
        EmuKey& key = *m_keys.back();
        seam->AddNode(key.path, emu::InquiryMass1("1.02"), key.handler.Handler());
        uint32_t rc = 1;
        CUKeyBase* device = CUKeyBase::getOrConnect(key.path.c_str(), &rc);
        EXPECT_EQ(rc, 0u);
        if (!device) return key;
        EXPECT_EQ(device->PerformInitDev("SER16"), 0u);
        EXPECT_EQ(DevAuthenticate(*device), 0u);
        if (withDefault)
            EXPECT_EQ(device->PerformCreateApp("Default", kSoPin, kPinTries, kUserPin, kPinTries, 0xFF), 0u);
        device->Release();
        key.card.ResetSession();
        return key;
    }

    // A Mass0 key on the bus, initialised with "Default" as AddKey does.
    EmuMass0Key& AddMass0Key(const std::string& tag) {
        m_mass0.push_back(std::make_unique<EmuMass0Key>(tag));
        EmuMass0Key& key = *m_mass0.back();
        seam->AddNode(key.path, emu::InquiryMass0(), key.card.Handler());
        uint32_t rc = 1;
        CUKeyBase* device = CUKeyBase::getOrConnect(key.path.c_str(), &rc);
        EXPECT_EQ(rc, 0u);
        if (!device) return key;
        EXPECT_EQ(device->PerformInitDev(nullptr), 0u);
        EXPECT_EQ(device->PerformCreateApp("Default", kSoPin, kPinTries, kUserPin, kPinTries, 0xFF), 0u);
        device->Release();
        return key;
    }

    // Plugs a key in while the module runs: its node appears and the kernel's uevents follow.
    void Plug(EmuKey& key) {
        for (auto& line : emu::UsbInsertion(key.node, "sdz")) seam->InjectUevent(line);
    }
    void Unplug(EmuKey& key) {
        seam->RemoveNode(key.path);
        seam->InjectUevent(emu::UsbRemoval(key.node));
    }
    // The event thread's wait is armed once C_Initialize returns; its socket is bound just after.
    void WaitForEventThread() { ASSERT_TRUE(seam->WaitForListeners(1)); }

    // Polls C_WaitForSlotEvent without blocking until an event comes (at most `ms`).
    CK_RV NextEvent(CK_SLOT_ID* slot, int ms = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        CK_RV rv;
        while ((rv = C_WaitForSlotEvent(CKF_DONT_BLOCK, slot, nullptr)) == CKR_NO_EVENT &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return rv;
    }

    CK_SESSION_HANDLE Open(CK_SLOT_ID slot = 0x100, CK_FLAGS flags = CKF_SERIAL_SESSION | CKF_RW_SESSION) {
        CK_SESSION_HANDLE h = 0;
        EXPECT_EQ(C_OpenSession(slot, flags, nullptr, nullptr, &h), CKR_OK);
        return h;
    }
    CK_RV Login(CK_SESSION_HANDLE h, CK_USER_TYPE who = CKU_USER, const char* pin = kUserPin) {
        return C_Login(h, who, Pin(pin), PinLen(pin));
    }
    // An attribute's value read through session `s`, its length asked first; empty where the read
    // is expected to fail (with `expected`).
    std::vector<unsigned char> ReadAttribute(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE obj, CK_ATTRIBUTE_TYPE type,
                                             CK_RV expected = CKR_OK) {
        CK_ATTRIBUTE a{type, nullptr, 0};
        EXPECT_EQ(C_GetAttributeValue(s, obj, &a, 1), expected);
        if (expected != CKR_OK) return {};
        std::vector<unsigned char> out(a.ulValueLen);
        a.pValue = out.data();
        EXPECT_EQ(C_GetAttributeValue(s, obj, &a, 1), CKR_OK);
        return out;
    }

    emu::ScopedEmuSeam seam;
    std::vector<std::unique_ptr<EmuKey>> m_keys;
    std::vector<std::unique_ptr<EmuMass0Key>> m_mass0;
};

}  // namespace p11test
