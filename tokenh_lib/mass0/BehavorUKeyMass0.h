#pragma once
#include "tokenh_lib/device/BehavorGetDeviceInfo.h"
#include "tokenh_lib/device/BehavorUKeyForward.h"

class CApduBase;
class CUKeyBase;

// The Mass0 device behaviours.

// The Mass0 behaviour is bound to the device's command set itself (not owned).
class BehavorUKeyMass0 : public BehavorUKeyCommandSet {
public:
    explicit BehavorUKeyMass0(CApduBase* commandSet = nullptr)
        : BehavorUKeyCommandSet(true), m_commandSet(commandSet) {}
    void SetApdu(CApduBase* commandSet) { m_commandSet = commandSet; }

protected:
    CApduBase* CommandSet() const override { return m_commandSet; }

private:
    CApduBase* m_commandSet;
};

// Bound to the Mass0 command set (not owned).
class BehavorGetDeviceInfoMass0 : public IBehavorGetDeviceInfo {
public:
    explicit BehavorGetDeviceInfoMass0(CApduBase* commandSet = nullptr) : m_commandSet(commandSet) {}
    uint32_t GetDeviceInfo(Struct_DEVINFO* info) override;

private:
    CApduBase* m_commandSet;
};
