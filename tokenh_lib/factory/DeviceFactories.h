#pragma once
#include <cstdint>

#include "tokenh_lib/device/FactoryHashBase.h"
#include "tokenh_lib/device/FactoryKeySymmBase.h"

class CUKeyBase;

// The session-key and hash factories the family selection wires to a device. Each holds its
// device (not owned: the device owns the factory). Every object they make holds a counted
// reference to the device.

// Session keys of the Mass0, Mass1 and Mass3 families: SM1 and SSF33 blocks are enciphered on
// the device, SM4 in software. 16 key bytes are read; null for another cipher class.
class FactoryKeySymmMass0 : public FactoryKeySymmBase {
public:
    explicit FactoryKeySymmMass0(CUKeyBase* device) : m_device(device) {}
    ObjectKeySessionBase* Create(const unsigned char* key, unsigned int algorithmId) override;
    CUKeyBase* GetUKey() const { return m_device; }

private:
    CUKeyBase* m_device;
};

// Hash objects of the Mass0, Mass1 and Mass3 families.
class FactoryHashMass0 : public FactoryHashBase {
public:
    explicit FactoryHashMass0(CUKeyBase* device) : m_device(device) {}
    ObjectHashBase* Create() override;
    CUKeyBase* GetUKey() const { return m_device; }

private:
    CUKeyBase* m_device;
};
