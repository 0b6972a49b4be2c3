// The Mass0 device classes connecting to the emulated card on an emulated node.
#include <string>

#include <gtest/gtest.h>

#include "../device_fixture.h"
#include "emu/EmuInquiry.h"
#include "emu/EmuSeam.h"
#include "emu/mass0/Mass0Card.h"
#include "tokenh_lib/device/ApduTransmitBase.h"
#include "tokenh_lib/mass0/TransmitMass0ZQW.h"
#include "tokenh_lib/mass0/UKeyMass0.h"
#include "util/ErrorCodes.h"

namespace {

// A USB device object wired as the family selection would wire it.
CUKeyMass0ZQWZQW* NewUsbDevice(const char* name) {
    auto* d = new CUKeyMass0ZQWZQW();
    d->SetDevName(name);
    d->SetTransmit(new TransmitMass0ZQW(d));
    d->SetApduTransmit(new CApduTransmitBase());
    d->AddRef();
    return d;
}

TEST(Mass0UKey, UsbKeyConnectsAndReadsItsLabelAndVersions) {
    struct Row {
        unsigned firmware;
        uint8_t byte13;
        const char* revision;
        UKeyVersion version;
    } rows[] = {
        {2, 0x25, "1.00", {1, 0, 2, 0}},
        {1, 0x13, "1.00", {1, 0, 1, 0}},
        {2, 0x25, "A.1B", {0x0A, 0x1B, 2, 0}},
    };
    for (const auto& r : rows) {
        emu::ScopedEmuSeam seam;
        mass0emu::Mass0Card card(r.firmware, "4401234567");
        card.property[13] = r.byte13;
        seam->AddNode("/dev/sg4", emu::InquiryMass0(r.revision), card.Handler());
        {
            // Initialise the card through a first connection so that it has its label.
            CUKeyMass0ZQWZQW* d = NewUsbDevice("/dev/sg4");
            ASSERT_EQ(d->Connect(), 0u);
            ASSERT_EQ(d->GetApduMass0()->InitDev(nullptr), 0u);
            d->Release();
        }
        CUKeyMass0ZQWZQW* d = NewUsbDevice("/dev/sg4");
        ASSERT_EQ(d->Connect(), 0u) << r.revision;
        const UKeyVersion v = d->GetVersion();
        EXPECT_EQ(v.hwMajor, r.version.hwMajor);
        EXPECT_EQ(v.hwMinor, r.version.hwMinor);
        EXPECT_EQ(v.fwMajor, r.version.fwMajor);
        EXPECT_EQ(std::string(d->GetSerailNumber()), "4401234567");
        // The label lies in the master file: it is read when first needed, not at connect.
        std::vector<unsigned char> label;
        d->GetLabel(label);
        EXPECT_TRUE(label.empty());
        ASSERT_EQ(d->lock(kLockWaitForever), 0u);
        EXPECT_EQ(d->LoadDeviceInfoOnce(), 0u);
        d->unlock();
        d->GetLabel(label);
        ASSERT_GE(label.size(), 6u);
        EXPECT_EQ(std::string(label.begin(), label.begin() + 6), "USBKEY");
        EXPECT_EQ(card.Rejected(), 0);
        d->Release();
    }
}

TEST(Mass0UKey, UsbKeyWithAnotherInquiryFailsTheConnect) {
    emu::ScopedEmuSeam seam;
    mass0emu::Mass0Card card;
    seam->AddNode("/dev/sg4", emu::InquiryMemoryStick(), card.Handler());
    CUKeyMass0ZQWZQW* d = NewUsbDevice("/dev/sg4");
    EXPECT_EQ(d->Connect(), SAR_FAIL);
    d->Release();
}

TEST(Mass0UKey, SlotDeviceNumbersVersionsAndLockName) {
    // Every name of one slot's key makes one lock; a number no slot has keeps its own name, and
    // the transport sends nothing for it.
    struct Row {
        const char* name;
        const char* key;
        int slot;
        const char* lockKey;
    } rows[] = {{"PCIe_SLOT2", "SLOT", 2, "PCIe_SLOT2"},  {"slot2", "SLOT", 2, "PCIe_SLOT2"},
                {"PCIe_SLOT02", "SLOT", 2, "PCIe_SLOT2"}, {"spcie12", "SPCIE", 12, "PCIe_SPCIE12"},
                {"PCIe_SLOT", "SLOT", 0, "PCIe_SLOT0"},   {"PCIe_SLOT65538", "SLOT", kNoSlotId, "PCIe_SLOT65538"}};
    for (const auto& r : rows) {
        auto* d = new CUKeyMass0ZQWSlot(r.key);
        d->AddRef();
        d->SetDevName(r.name);
        EXPECT_EQ(d->GetSlotID(), r.slot) << r.name;
        EXPECT_EQ(d->LockKeyName(), r.lockKey) << r.name;
        EXPECT_STREQ(d->GetPathKeyStr(), r.key);
        EXPECT_EQ(d->MakeVersion(), 0u);
        EXPECT_EQ(d->GetVersion().fwMajor, 2);
        EXPECT_STREQ(d->GetSerailNumber(), "no initial serial number");
        d->Release();
    }
}

// The property block is the answer without its status word; an answer whose reported length runs
// past the answer buffer is a failed exchange and leaves the block as it was.
TEST(Mass0UKey, SlotPropertyIsTakenOnlyFromAnAnswerWithinItsBuffer) {
    constexpr size_t kPropertyAnswerRoom = 1024;
    testdev::Bytes filled(kPropertyAnswerRoom, 0x33);
    filled[kPropertyAnswerRoom - 2] = 0x90;
    filled[kPropertyAnswerRoom - 1] = 0x00;
    struct Row {
        const char* what;
        testdev::Bytes answer;
        unsigned int pastRoom;
        uint32_t rc;
        testdev::Bytes property;
    } rows[] = {
        {"a property block", testdev::Hex("0102039000"), 0, 0, testdev::Hex("010203")},
        {"the whole buffer", filled, 0, 0, testdev::Bytes(kPropertyAnswerRoom - 2, 0x33)},
        {"one byte past the buffer", filled, 1, SAR_FAIL, testdev::Hex("AA")},
    };
    for (const Row& r : rows) {
        // The property block held before the read: a failed read keeps it.
        auto* transport = new testdev::ScriptedTransport();
        transport->Answer(testdev::Hex("AA9000"));
        auto* d = new CUKeyMass0ZQWSlot("SLOT");
        d->AddRef();
        d->SetDevName("PCIe_SLOT1");
        d->SetTransmit(transport);
        ASSERT_EQ(d->GetProperty(), 0u) << r.what;
        if (r.pastRoom)
            transport->AnswerClaimingMore(r.answer, r.pastRoom);
        else
            transport->Answer(r.answer);
        EXPECT_EQ(d->GetProperty(), r.rc) << r.what;
        EXPECT_EQ(d->GetPropertyBytes(), r.property) << r.what;
        ASSERT_EQ(transport->sent.size(), 2u) << r.what;
        EXPECT_EQ(transport->sent[1], testdev::Hex("80B20000020200")) << r.what;
        d->Release();
    }
}

}  // namespace
