#pragma once
#include <string>
#include <vector>

#include "tokenh_lib/device/UKeyBase.h"

// The file-based family: a PKCS#12 (.PFX) file used as a token. There is nothing to connect to
// and no command set; the device object gives a fixed label, serial number and versions, and the
// folder its application builds file paths from.
class CUKeyMass3 : public CUKeyBase {
public:
    uint32_t checkdev() override { return 0; }
    uint32_t GetProperty() override { return 0; }
    uint32_t ConnectDevice() override { return 0; }
    uint32_t DisConnectDevice() override { return 0; }
    // A file, not a node: its lock files alone.
    KeyNode LockNode() const override { return KeyNode(); }
    // Appends "PFX device, no label".
    uint32_t LoadDeviceInfo(std::vector<unsigned char>& label) override;
    const char* GetSerailNumber() const override;
    // Hardware 0.0, firmware 1.0.
    uint32_t MakeVersion() override;
    // The device name without its first 4 characters, followed by one backslash.
    std::string GetFolder() const;
};
