#pragma once
#include <cstdint>

#include "tokenh_lib/factory/FactoryHashBase.h"
#include "tokenh_lib/factory/FactoryKeySymmBase.h"

class CUKeyBase;

// The session-key and hash factories the family selection wires to a device. Each holds its
// device (not owned). The objects they build belong to the token object model; until it is
// there, Create signals "not implement".

// Session keys enciphered through the device (Mass0, Mass1, Mass3).
class FactoryKeySymmMass0 : public FactoryKeySymmBase {
public:
    explicit FactoryKeySymmMass0(CUKeyBase* device) : m_device(device) {}
    ObjectKeySessionBase* Create(const unsigned char* key, unsigned int algorithmId) override;
    CUKeyBase* GetUKey() const { return m_device; }

private:
    CUKeyBase* m_device;
};

// Session keys held by a Mass2 device; keeps the result of the last Create.
class FactoryKeySymmMass2 : public FactoryKeySymmBase {
public:
    explicit FactoryKeySymmMass2(CUKeyBase* device) : m_device(device), m_lastError(0) {}
    ObjectKeySessionBase* Create(const unsigned char* key, unsigned int algorithmId) override;
    CUKeyBase* GetUKey() const { return m_device; }
    uint32_t GetLastError() const { return m_lastError; }

protected:
    void SetLastError(uint32_t rc) { m_lastError = rc; }

private:
    CUKeyBase* m_device;
    uint32_t m_lastError;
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

// Hash objects of the Mass2 family.
class FactoryHashMass2 : public FactoryHashBase {
public:
    explicit FactoryHashMass2(CUKeyBase* device) : m_device(device) {}
    ObjectHashBase* Create() override;
    CUKeyBase* GetUKey() const { return m_device; }

private:
    CUKeyBase* m_device;
};
