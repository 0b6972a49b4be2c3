// Device names with each Mass0 keyword become wired device objects that connect to the emulated
// card and read their device information, over the USB frame (clear and with the enciphered
// head) and the PCIe slot frame.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "emu/EmuInquiry.h"
#include "emu/EmuSeam.h"
#include "emu/mass0/Mass0Card.h"
#include "tokenh_lib/device/DevInfo.h"
#include "tokenh_lib/mass0/UKeyMass0.h"
#include "util/ErrorCodes.h"

namespace {

// A PCIe path configuration file naming `path`, removed with the object.
class PcieConfig {
public:
    PcieConfig(emu::CEmuOsSeam& seam, const std::string& path) {
        char name[] = "/tmp/token_mass0_pcie_XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) {
            const std::string line = path + "\n";
            m_ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
            close(fd);
            m_file = name;
            seam.SetPcieConfigPath(m_file);
        }
    }
    ~PcieConfig() {
        if (!m_file.empty()) std::remove(m_file.c_str());
    }
    bool ok() const { return m_ok; }

private:
    std::string m_file;
    bool m_ok = false;
};

// Connects `name`, initialises the card through the device's behaviour, connects a second
// object of the same name, reads its device information and hands the device to `check`.
void ConnectInitialiseAndRead(const char* name, mass0emu::Mass0Card& card, Struct_DEVINFO& info,
                              const std::function<void(CUKeyBase*)>& check) {
    {
        CUKeyBase* first = CUKeyBase::createInstance(name);
        ASSERT_NE(first, nullptr) << name;
        first->AddRef();
        ASSERT_EQ(first->Connect(), 0u) << name;
        EXPECT_EQ(first->PerformInitDev(nullptr), 0u) << name;
        first->Release();
    }
    CUKeyBase* device = CUKeyBase::createInstance(name);
    ASSERT_NE(device, nullptr);
    device->AddRef();
    ASSERT_EQ(device->Connect(), 0u) << name;
    std::memset(&info, 0, sizeof(info));
    EXPECT_EQ(device->PerformGetDeviceInfo(&info), 0u) << name;
    check(device);
    EXPECT_EQ(card.Rejected(), 0) << name;
    device->Release();
}

TEST(Mass0Wiring, UsbKeywordsConnectWithTheFrameTheirFirmwareTakes) {
    struct Row {
        const char* name;
        unsigned firmware;
        uint8_t pair;  // second byte of the frame command blocks
    } rows[] = {
        {"/dev/zqw_shuikong3", 2, 0x00},  // clear frame
        {"/dev/USB_ShuiKong4", 1, 0xF1},  // enciphered frame head
        {"/dev/usb_shuikong5", 2, 0x00},
    };
    for (const auto& r : rows) {
        emu::ScopedEmuSeam seam;
        mass0emu::Mass0Card card(r.firmware, "4401234567");
        seam->AddNode(r.name, emu::InquiryMass0(), card.Handler());
        Struct_DEVINFO info;
        ConnectInitialiseAndRead(r.name, card, info, [&](CUKeyBase* device) {
            EXPECT_NE(dynamic_cast<CUKeyMass0ZQWZQW*>(device), nullptr) << r.name;
        });
        EXPECT_EQ(std::string(info.Label), "USBKEY") << r.name;
        EXPECT_EQ(std::string(info.SerialNumber), "4401234567") << r.name;
        EXPECT_EQ(info.FirmwareVersion.major, r.firmware) << r.name;
        EXPECT_EQ(info.HWVersion.major, 1) << r.name;
        size_t framed = 0;
        for (const auto& cmd : seam->VendorCommands(r.name)) {
            if (cmd.cdb[6] == 0x02 && cmd.data != card.propertyCommand) {  // a frame
                EXPECT_EQ(cmd.cdb[1], r.pair) << r.name;
                ++framed;
            }
        }
        EXPECT_GT(framed, 10u) << r.name;
        EXPECT_FALSE(card.Received().empty());
    }
}

// The slot property: serial text from byte 8.
mass0emu::Bytes SlotProperty(const std::string& serial) {
    mass0emu::Bytes p(8, 0x00);
    p.insert(p.end(), serial.begin(), serial.end());
    p.push_back(0x00);
    return p;
}

TEST(Mass0Wiring, SlotKeywordReachesTheCardOnThePciePath) {
    struct Row {
        const char* name;
        uint16_t slot;
        bool configured;  // the path from the configuration file, else from the card's INQUIRY
    } rows[] = {{"PCIe_SLOT2", 2, true}, {"slot7", 7, false}};
    for (const auto& r : rows) {
        emu::ScopedEmuSeam seam;
        mass0emu::Mass0Card card(2, "SLOTSERIAL01");
        card.property = SlotProperty("SLOTSERIAL01");
        seam->AddNode("/dev/sdc", emu::InquiryPcieCard(), card.SlotHandler(r.slot));
        std::unique_ptr<PcieConfig> config;
        if (r.configured) {
            config.reset(new PcieConfig(*seam, "/dev/sdc"));
            ASSERT_TRUE(config->ok());
        }
        Struct_DEVINFO info;
        ConnectInitialiseAndRead(r.name, card, info, [&](CUKeyBase* device) {
            auto* slot = dynamic_cast<CUKeyMass0ZQWSlot*>(device);
            ASSERT_NE(slot, nullptr) << r.name;
            EXPECT_STREQ(slot->GetPathKeyStr(), "SLOT");
            EXPECT_EQ(slot->GetSlotID(), r.slot);
        });
        EXPECT_EQ(std::string(info.Label), "USBKEY") << r.name;
        EXPECT_EQ(std::string(info.SerialNumber), "SLOTSERIAL01") << r.name;
        EXPECT_EQ(info.FirmwareVersion.major, 2) << r.name;
        ASSERT_FALSE(card.Received().empty());
        EXPECT_EQ(card.Received().front(), (mass0emu::Bytes{0x80, 0xB2, 0x00, 0x00, 0x02, 0x02, 0x00}));
    }
}

TEST(Mass0Wiring, SlotDevicesWithoutAPathFailToConnect) {
    struct Row {
        const char* name;
        const char* pathKey;
        bool pcieCard;  // a PCIe card is there (configured): only the SPCIE variant ignores it
    } rows[] = {{"PCIe_SLOT2", "SLOT", false}, {"SPCIE0", "SPCIE", true}, {"spcie_slot1", "SPCIE", true}};
    for (const auto& r : rows) {
        emu::ScopedEmuSeam seam;
        mass0emu::Mass0Card card(2);
        seam->AddNode("/dev/sdc", r.pcieCard ? emu::InquiryPcieCard() : emu::InquiryMemoryStick(), card.SlotHandler(0));
        std::unique_ptr<PcieConfig> config;
        if (r.pcieCard) config.reset(new PcieConfig(*seam, "/dev/sdc"));
        CUKeyBase* device = CUKeyBase::createInstance(r.name);
        ASSERT_NE(device, nullptr) << r.name;
        device->AddRef();
        auto* slot = dynamic_cast<CUKeyMass0ZQWSlot*>(device);
        ASSERT_NE(slot, nullptr) << r.name;
        EXPECT_STREQ(slot->GetPathKeyStr(), r.pathKey);
        EXPECT_EQ(device->Connect(), ERR_PCIE_NO_PATH) << r.name;
        EXPECT_TRUE(seam->VendorCommands("/dev/sdc").empty()) << r.name;
        device->Release();
    }
}

}  // namespace
