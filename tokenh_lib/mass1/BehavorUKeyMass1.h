#pragma once
#include "tokenh_lib/device/BehavorGetDeviceInfo.h"
#include "tokenh_lib/device/BehavorUKeyForward.h"

class CApduBase;
class CUKeyBase;

// The Mass1 device behaviours.

// Bound to the device object, which holds the command set (ICommandSetDevice); a device without
// one gives 0x0A000001 for every operation. The Mass1 card gives random numbers in pieces.
class BehavorUKeyMass1 : public BehavorUKeyCommandSet {
public:
    explicit BehavorUKeyMass1(CUKeyBase* device = nullptr) : BehavorUKeyCommandSet(true), m_device(device) {}

protected:
    CApduBase* CommandSet() const override;

private:
    CUKeyBase* m_device;
};

// Reads the record through the device object.
class BehavorGetDeviceInfoMass1 : public BehavorGetDeviceInfoOfDevice {
public:
    using BehavorGetDeviceInfoOfDevice::BehavorGetDeviceInfoOfDevice;
};
