// The default upper-layer calls: one-block ECB on the host for SM4 and on the device for SM1.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "emu/EmuInquiry.h"
#include "emu/EmuSeam.h"
#include "emu/mass1/Mass1CardKeys.h"
#include "emu/mass1/Mass1CardNode.h"
#include "test_hex.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/object/UpperLayerCalls.h"
#include "tokenh_lib/session/ObjectKeySession.h"
#include "util/ErrorCodes.h"

namespace {

using Bytes = std::vector<unsigned char>;

class UpperLayerDefault : public ::testing::Test {
protected:
    void SetUp() override {
        // The default calls, whatever another test or the SKF layer installed before.
        before = SetUpperLayerCalls(nullptr);
        mass1emu::RegisterKeyHandlers(card);
        seam->AddNode("/dev/zqw_sk_ukey4", emu::InquiryMass1("1.02"), node.Handler());
        device = CUKeyBase::createInstance("/dev/zqw_sk_ukey4");
        ASSERT_NE(nullptr, device);
        device->AddRef();
        ASSERT_EQ(0u, device->Connect());
    }
    void TearDown() override {
        if (device) device->Release();
        SetUpperLayerCalls(before);
    }
    IUpperLayerCalls* before = nullptr;
    emu::ScopedEmuSeam seam;
    mass1emu::Mass1Card card;
    mass1emu::Mass1CardNode node{card};
    CUKeyBase* device = nullptr;
    const Bytes key = testhex::FromHex("0123456789ABCDEFFEDCBA9876543210");
};

TEST_F(UpperLayerDefault, Sm4RunsOnTheHostAndSm1OnTheDevice) {
    // The GB/T 32907 example: the key enciphers itself as plaintext.
    const Bytes want = testhex::FromHex("681EDF34D206965E86B3E94F536E4246");
    unsigned char out[16], back[16];
    card.received.clear();
    ASSERT_EQ(0u, UpperLayer().SymmECB(device->GetSafeHandle(), 0x400, true, key.data(), 16, key.data(), out));
    EXPECT_EQ(want, Bytes(out, out + 16));
    ASSERT_EQ(0u, UpperLayer().SymmECB(device->GetSafeHandle(), 0x400, false, key.data(), 16, out, back));
    EXPECT_EQ(key, Bytes(back, back + 16));
    EXPECT_TRUE(card.received.empty());

    ASSERT_EQ(0u, UpperLayer().SymmECB(device->GetSafeHandle(), 0x100, true, key.data(), 16, key.data(), out));
    EXPECT_FALSE(card.received.empty());
    ASSERT_EQ(0u, UpperLayer().SymmECB(device->GetSafeHandle(), 0x100, false, key.data(), 16, out, back));
    EXPECT_EQ(key, Bytes(back, back + 16));
}

TEST_F(UpperLayerDefault, UnknownHandlesAndAlgorithmsAreRefused) {
    unsigned char out[16];
    // A handle far above those the tests before it, in the same process, were given.
    const uintptr_t never = 0x7EADBEEF;
    EXPECT_EQ(SAR_INVALIDHANDLEERR, UpperLayer().SymmECB(never, 0x400, true, key.data(), 16, key.data(), out));
    EXPECT_EQ(SAR_KEYINFOTYPEERR,
              UpperLayer().SymmECB(device->GetSafeHandle(), 0x800, true, key.data(), 16, key.data(), out));
}

TEST_F(UpperLayerDefault, SessionKeysComeFromTheDeviceOrTheHostFactory) {
    uintptr_t onDevice = 0, onHost = 0, other = 0;
    card.received.clear();
    ASSERT_EQ(0u, UpperLayer().SetSymmKey(device->GetSafeHandle(), key.data(), 16, 0x101, &onDevice));
    ASSERT_NE(nullptr, dynamic_cast<ObjectKeySessionBase*>(CBaseObject::FindInstanceByHandle(onDevice)));
    // A handle that names nothing gets a host key; the host has no SSF33.
    ASSERT_EQ(0u, UpperLayer().SetSymmKey(0, key.data(), 16, 0x402, &onHost));
    ASSERT_NE(nullptr, dynamic_cast<ObjectKeySessionBase*>(CBaseObject::FindInstanceByHandle(onHost)));
    EXPECT_EQ(SAR_MEMORYERR, UpperLayer().SetSymmKey(0, key.data(), 16, 0x201, &other));
    EXPECT_EQ(SAR_INVALIDHANDLEERR, UpperLayer().SetSymmKey(onHost, key.data(), 16, 0x401, &other));
    EXPECT_EQ(SAR_INVALIDPARAMERR, UpperLayer().SetSymmKey(0, key.data(), 8, 0x401, &other));
    EXPECT_EQ(0u, other);
    EXPECT_TRUE(card.received.empty());
    // A card key needs a Mass2 device.
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, UpperLayer().MakeMass2SessionKey(device->GetSafeHandle(), 1, 2, 3, 0x401, &other));
    CBaseObject::CloseHandle(onDevice);
    CBaseObject::CloseHandle(onHost);
    EXPECT_EQ(nullptr, CBaseObject::FindInstanceByHandle(onDevice));
    EXPECT_EQ(nullptr, CBaseObject::FindInstanceByHandle(onHost));
}

}  // namespace
