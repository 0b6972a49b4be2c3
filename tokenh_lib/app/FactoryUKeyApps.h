#pragma once
#include "tokenh_lib/device/FactoryUKey.h"

class CUKeyBase;

// The application factories of the device families: each builds one application object of its
// family with its strategies (and, for Mass0, its object factory bound to the device's command
// set), with reference count 0. The device (not owned) is set at wiring.

class FactoryUKey0ZQW : public FactoryUKeyBase {
public:
    explicit FactoryUKey0ZQW(CUKeyBase* device) : m_device(device) {}
    CApplicationBase* CreateApp() override;

protected:
    CUKeyBase* Device() const { return m_device; }

private:
    CUKeyBase* m_device;
};

// The PCIe slot device: its applications make their RSA private keys with the slot factory.
class FactoryUKey0ZQWSlot : public FactoryUKey0ZQW {
public:
    using FactoryUKey0ZQW::FactoryUKey0ZQW;
    CApplicationBase* CreateApp() override;
};

class FactoryUKey1 : public FactoryUKeyBase {
public:
    explicit FactoryUKey1(CUKeyBase* device) : m_device(device) {}
    CApplicationBase* CreateApp() override;

private:
    CUKeyBase* m_device;
};

class FactoryUKey2 : public FactoryUKeyBase {
public:
    explicit FactoryUKey2(CUKeyBase* device) : m_device(device) {}
    CApplicationBase* CreateApp() override;

private:
    CUKeyBase* m_device;
};

class FactoryUKey3 : public FactoryUKeyBase {
public:
    explicit FactoryUKey3(CUKeyBase* device) : m_device(device) {}
    CApplicationBase* CreateApp() override;

private:
    CUKeyBase* m_device;
};
