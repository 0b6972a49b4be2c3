#pragma once
#include <cstdint>

#include "tokenh_lib/container/ObjectAgreement.h"

class CUKeyBase;

// What a Mass2 agreement needs of its container: the device and the identifiers the card gave the
// application and the container. The Mass2 container implements it.
class IMass2ContainerIds {
public:
    virtual CUKeyBase* GetUKey() const = 0;
    virtual uint16_t GetMass2AppId() const = 0;
    virtual uint16_t GetMass2ContainerId() const = 0;

protected:
    ~IMass2ContainerIds() = default;
};

// On a Mass2 key the card keeps the agreement; the object keeps the card's agreement handle and
// the session-key algorithm.
class CObjectAgreementMass2 : public CObjectAgreementBase {
public:
    explicit CObjectAgreementMass2(IMass2ContainerIds* container) : m_container(container) {}

    void SetAgreementHandle(uint32_t handle) { m_handle = handle; }
    void SetAlgId(ULONG algId) { m_algId = algId; }
    uint32_t GetAgreementHandle() const { return m_handle; }
    ULONG GetAlgId() const { return m_algId; }

    // GENERATE AGREEMENT KEY WITH ECC with the stored handle; the card answers the identifier of
    // the agreed session key, over which the device's Mass2 session-key factory (through the upper
    // layer) makes the session-key object whose handle goes to *keyHandle. When no object can be
    // made, the card's key is destroyed again and the factory's code returned.
    ULONG GenerateKey(Struct_ECCPUBLICKEYBLOB* peerPublic, Struct_ECCPUBLICKEYBLOB* peerTempPublic, const BYTE* peerId,
                      ULONG peerIdLength, uintptr_t* keyHandle) override;

private:
    IMass2ContainerIds* m_container;
    uint32_t m_handle = 0;
    ULONG m_algId = 0;
};

// Builds agreement objects bound to one Mass2 container, with handle and algorithm 0 for the
// caller to fill.
class FactoryAgreementMass2 : public FactoryAgreementBase {
public:
    explicit FactoryAgreementMass2(IMass2ContainerIds* container) : m_container(container) {}
    CObjectAgreementBase* CreateObject() override { return new CObjectAgreementMass2(m_container); }

private:
    IMass2ContainerIds* m_container;
};
