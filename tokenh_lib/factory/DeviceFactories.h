#pragma once
#include <cstdint>

#include "tokenh_lib/factory/FactoryHashBase.h"
#include "tokenh_lib/factory/FactoryKeySymmBase.h"

class CUKeyBase;
class ObjectKeySessionMass2;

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

// Session keys held by a Mass2 card; keeps the result of the last refused Create. Both creations
// give null, with the last error 0x0A000003 and nothing sent, for a cipher class (identifier AND
// 0xFF00) other than SM1 (0x100) or SM4 (0x400).
class FactoryKeySymmMass2 : public FactoryKeySymmBase {
public:
    explicit FactoryKeySymmMass2(CUKeyBase* device) : m_device(device), m_lastError(0) {}
    // Imports the first 16 key bytes into the card as a key of the device (no container). When
    // the card refuses, null with the card's code as the last error.
    ObjectKeySessionBase* Create(const unsigned char* key, unsigned int algorithmId) override;
    // A key the card already holds: the maker sets its container ids (ObjectKeySessionMass2::
    // SetContainer) and key id, then adds the first reference. Makers that have the card create a
    // key check OffersAlgorithm first, so that no card key is left without a host object.
    ObjectKeySessionMass2* Create(unsigned int algorithmId);
    static bool OffersAlgorithm(unsigned int algorithmId);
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
