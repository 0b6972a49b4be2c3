#pragma once
#include <cstdint>

#include "tokenh_lib/device/SkfRecordsFwd.h"

class CApduBase;
class CUKeyBase;

// Reads a key's device information record as the family's command set fills it. Offered beside
// the device behaviours, which do the same through IBehavorUKey::GetDeviceInfo.
class IBehavorGetDeviceInfo {
public:
    virtual uint32_t GetDeviceInfo(Struct_DEVINFO* info) = 0;
    virtual ~IBehavorGetDeviceInfo() = default;
};

// The record as `commandSet` reads it; 0x0A000001 for no command set.
uint32_t DeviceInfoFromCommandSet(CApduBase* commandSet, Struct_DEVINFO* info);

// Bound to a device object (not owned), which holds the command set (ICommandSetDevice).
class BehavorGetDeviceInfoOfDevice : public IBehavorGetDeviceInfo {
public:
    explicit BehavorGetDeviceInfoOfDevice(CUKeyBase* device = nullptr) : m_device(device) {}
    uint32_t GetDeviceInfo(Struct_DEVINFO* info) override;

private:
    CUKeyBase* m_device;
};
