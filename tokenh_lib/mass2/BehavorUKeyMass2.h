#pragma once
#include "tokenh_lib/device/BehavorGetDeviceInfo.h"
#include "tokenh_lib/device/BehavorUKeyForward.h"

class CApduBase;
class CUKeyBase;

// The Mass2 device behaviours.

// Bound to the device object, which holds the command set (ICommandSetDevice); a device without
// one gives 0x0A000001 for every operation. The Mass2 card takes the whole length of random
// numbers in one request.
class BehavorUKeyMass2 : public BehavorUKeyCommandSet {
public:
    explicit BehavorUKeyMass2(CUKeyBase* device = nullptr) : BehavorUKeyCommandSet(false), m_device(device) {}

protected:
    CApduBase* CommandSet() const override;

private:
    CUKeyBase* m_device;
};

// Reads the record through the device object.
class BehavorGetDeviceInfoMass2 : public BehavorGetDeviceInfoOfDevice {
public:
    using BehavorGetDeviceInfoOfDevice::BehavorGetDeviceInfoOfDevice;
};
