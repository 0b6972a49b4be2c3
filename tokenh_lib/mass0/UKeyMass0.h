#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tokenh_lib/device/CommandSetDevice.h"
#include "tokenh_lib/device/SlotDevice.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/mass0/ApduMass0ZQW.h"

// Name of the setting that holds the 8-byte vendor property command of the Mass0 USB key
// (hexadecimal).
extern const char kMass0PropertyCommandSetting[];
std::vector<unsigned char> Mass0PropertyCommand();

// A Mass0 key: the vendor property block read at connect.
class CUKeyMass0Base : public CUKeyBase {
public:
    uint32_t ConnectDevice() override { return 0; }
    uint32_t DisConnectDevice() override { return 0; }
    std::vector<unsigned char> GetPropertyBytes() const;

protected:
    void SetPropertyBytes(std::vector<unsigned char> property);

    mutable std::mutex m_propertyMutex;
    std::vector<unsigned char> m_property;
};

// The tax-disk Mass0 key (USB and PCIe slot): it owns the command set, reads its label from
// EF 0x4D01 and takes its serial number from the property.
class CUKeyMass0ZQWBase : public CUKeyMass0Base, public ICommandSetDevice {
public:
    CUKeyMass0ZQWBase();
    ~CUKeyMass0ZQWBase() override;

    uint32_t checkdev() override { return 0; }
    // The label lies in the master file.
    bool DeviceInfoSelectsMasterFile() const override { return true; }
    // The vendor property command, unframed with the old-firmware vendor pair.
    uint32_t GetProperty() override;
    uint32_t LoadDeviceInfo(std::vector<unsigned char>& label) override;
    // "44" and the property text from byte 15 (at most 30 characters).
    const char* GetSerailNumber() const override;

    CApduBase* GetApdu() const override { return m_apdu.get(); }
    CApduMass0ZQW* GetApduMass0() const { return m_apdu.get(); }
    // The command set's rebuild (CApduMass0ZQW::InitKeyInfo).
    uint32_t InitKeyInfo(const char* keyInfo, const char* text, const unsigned char* data, unsigned int length,
                         const char* adminPin, const char* userPin) override;

protected:
    std::unique_ptr<CApduMass0ZQW> m_apdu;
    mutable std::string m_serialOut;
};

// The Mass0 USB key.
class CUKeyMass0ZQWZQW : public CUKeyMass0ZQWBase {
public:
    // 0 when the node's INQUIRY matches a key template, else 0x0A000001.
    uint32_t checkdev() override;
    // Hardware version from the INQUIRY revision "X.Y" (hexadecimal numbers); firmware major from
    // the high nibble of property byte 13.
    uint32_t MakeVersion() override;
};

// The Mass0 PCIe slot device.
class CUKeyMass0ZQWSlot : public CUKeyMass0ZQWBase, public ISlotDevice {
public:
    explicit CUKeyMass0ZQWSlot(std::string pathKey = "SLOT") : m_pathKey(std::move(pathKey)) {}
    // 80 B2 00 00 02 02 00 through the frame transport.
    uint32_t GetProperty() override;
    const char* GetSerailNumber() const override;
    uint32_t MakeVersion() override;
    const char* GetPathKeyStr() const override { return m_pathKey.c_str(); }
    // kNoSlotId when the name's number names no slot (the transport then sends nothing).
    int GetSlotID() const override;
    // "PCIe_" + the path key + the slot number: "PCIe_SLOT2", "slot2" and "PCIe_SLOT02" are one
    // key and take one lock. A name without a slot keeps its own.
    std::string LockKeyName() const override;
    // The card's node (the PCIe configuration's, or the one found), byte kFirstSlotByte + the slot;
    // none for a name without a slot or when the card has no node.
    KeyNode LockNode() const override;

private:
    std::string m_pathKey;
};
