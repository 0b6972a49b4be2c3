#pragma once
#include <cstdint>
#include <vector>

#include "algrithm/skf_blobs.h"
#include "linux/BaseObject.h"
#include "util/base_types.h"

// What lies between the two calls of an SM2 key agreement: the first makes a temporary key pair
// and this object, the second turns the peer's keys and ID into a session key. Not a token
// object; it lives in the registry until its handle is closed.
class CObjectAgreementBase : public CBaseObject {
public:
    // A new session key from the peer's public key, temporary public key and ID; its handle goes
    // to *keyHandle. May be called more than once (each call makes a new session key).
    virtual ULONG GenerateKey(Struct_ECCPUBLICKEYBLOB* peerPublic, Struct_ECCPUBLICKEYBLOB* peerTempPublic,
                              const BYTE* peerId, ULONG peerIdLength, uintptr_t* keyHandle) = 0;
};

// On a Mass0 key the whole own side is kept on the host, and the container's private key computes
// the agreed key on the device.
class CObjectAgreementMass0 : public CObjectAgreementBase {
public:
    ~CObjectAgreementMass0() override;

    // A new object holding copies of everything given; the caller adds the reference and calls
    // Open. Role 1 for the initiator, 0 for the responder. Null for a missing key blob.
    static CObjectAgreementMass0* CreateObj(BYTE role, ULONG algId, uintptr_t privateKeyHandle,
                                            const Struct_ECCPUBLICKEYBLOB* ownPublic,
                                            const Struct_ECCPRIVATEKEYBLOB* ownTempPrivate,
                                            const Struct_ECCPUBLICKEYBLOB* ownTempPublic, const BYTE* ownId,
                                            ULONG ownIdLength);

    virtual ULONG Open() { return 0; }
    virtual ULONG Close() { return 0; }
    void FinalDestruct() override { Close(); }

    // The agreed key through the private key's key exchange, then a session key of the device
    // through the upper layer (SKF_SetSymmKey). 0x0A000006 when the private-key handle no longer
    // names an ECC private key; the exchange's or the session key's code otherwise.
    ULONG GenerateKey(Struct_ECCPUBLICKEYBLOB* peerPublic, Struct_ECCPUBLICKEYBLOB* peerTempPublic, const BYTE* peerId,
                      ULONG peerIdLength, uintptr_t* keyHandle) override;
    // The agreed key bytes only (appended). 0x0A00001B when the private-key handle no longer names
    // an ECC private key.
    ULONG GenerateKey(Struct_ECCPUBLICKEYBLOB* peerPublic, Struct_ECCPUBLICKEYBLOB* peerTempPublic, const BYTE* peerId,
                      ULONG peerIdLength, std::vector<BYTE>& key);

    ULONG GetAlgId() const { return m_algId; }

private:
    CObjectAgreementMass0() = default;
    ULONG Exchange(Struct_ECCPUBLICKEYBLOB* peerPublic, Struct_ECCPUBLICKEYBLOB* peerTempPublic, const BYTE* peerId,
                   ULONG peerIdLength, std::vector<BYTE>& key, uintptr_t* device, bool& found);

    ULONG m_algId = 0;
    uintptr_t m_privateKey = 0;
    Struct_ECCPUBLICKEYBLOB m_ownPublic{};
    Struct_ECCPRIVATEKEYBLOB m_ownTempPrivate{};
    Struct_ECCPUBLICKEYBLOB m_ownTempPublic{};
    std::vector<BYTE> m_ownId;
    BYTE m_role = 0;
};

// Builds the agreement objects of a container family.
class FactoryAgreementBase {
public:
    virtual ~FactoryAgreementBase() = default;
    virtual CObjectAgreementBase* CreateObject() = 0;
};

// Mass0 agreements are built by CObjectAgreementMass0::CreateObj: the factory builds nothing.
class FactoryAgreementMass0 : public FactoryAgreementBase {
public:
    CObjectAgreementBase* CreateObject() override { return nullptr; }
};
