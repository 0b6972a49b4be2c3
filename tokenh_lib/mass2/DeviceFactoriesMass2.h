#pragma once
#include <cstdint>

#include "tokenh_lib/device/FactoryHashBase.h"
#include "tokenh_lib/device/FactoryKeySymmBase.h"

class CUKeyBase;
class ObjectKeySessionMass2;

// The Mass2 card's session-key and hash factories, which the family's wiring gives its device
// (DeviceFactories.h says what the factories share).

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
    ObjectKeySessionBase* CreateCardKey(uint16_t app, uint16_t con, uint32_t keyId, unsigned int algorithmId,
                                        uint32_t* rc) override;
    CUKeyBase* GetUKey() const { return m_device; }
    uint32_t GetLastError() const { return m_lastError; }

protected:
    void SetLastError(uint32_t rc) { m_lastError = rc; }

private:
    CUKeyBase* m_device;
    uint32_t m_lastError;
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
