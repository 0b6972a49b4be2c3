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

// Bound to the Mass0 command set (not owned).
class BehavorGetDeviceInfoMass0 : public IBehavorGetDeviceInfo {
public:
    explicit BehavorGetDeviceInfoMass0(CApduBase* commandSet = nullptr) : m_commandSet(commandSet) {}
    uint32_t GetDeviceInfo(Struct_DEVINFO* info) override;

private:
    CApduBase* m_commandSet;
};

// Bound to a device object (not owned), which holds the command set (ICommandSetDevice).
class BehavorGetDeviceInfoOfDevice : public IBehavorGetDeviceInfo {
public:
    explicit BehavorGetDeviceInfoOfDevice(CUKeyBase* device = nullptr) : m_device(device) {}
    uint32_t GetDeviceInfo(Struct_DEVINFO* info) override;

private:
    CUKeyBase* m_device;
};

// Mass1 and Mass2 keys read the record the same way, through their device object.
class BehavorGetDeviceInfoMass1 : public BehavorGetDeviceInfoOfDevice {
public:
    using BehavorGetDeviceInfoOfDevice::BehavorGetDeviceInfoOfDevice;
};

class BehavorGetDeviceInfoMass2 : public BehavorGetDeviceInfoOfDevice {
public:
    using BehavorGetDeviceInfoOfDevice::BehavorGetDeviceInfoOfDevice;
};
