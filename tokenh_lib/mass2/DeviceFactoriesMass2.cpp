#include "tokenh_lib/mass2/DeviceFactoriesMass2.h"

#include <memory>

#include "linux/BaseObject.h"
#include "tokenh_lib/hash/ObjectHash.h"
#include "tokenh_lib/mass2/ApduMgrMass2.h"
#include "tokenh_lib/mass2/BehavorHashMass2.h"
#include "tokenh_lib/mass2/ObjectKeySessionMass2.h"
#include "tokenh_lib/mass2/UKeyMass2.h"
#include "util/ErrorCodes.h"

bool FactoryKeySymmMass2::OffersAlgorithm(unsigned int algorithmId) {
    const unsigned int cipherClass = algorithmId & 0xFF00;
    return cipherClass == 0x100 || cipherClass == 0x400;  // SM1, SM4
}

ObjectKeySessionMass2* FactoryKeySymmMass2::Create(unsigned int algorithmId) {
    // The card holds SM1 and SM4 session keys only; any other cipher is refused before anything
    // is made, and the refusal is kept for the container operations to report.
    if (!OffersAlgorithm(algorithmId)) {
        SetLastError(SAR_NOTSUPPORTYETERR);
        return nullptr;
    }
    CUKeyMass2* device = dynamic_cast<CUKeyMass2*>(m_device);
    if (!device) {
        SetLastError(SAR_INVALIDHANDLEERR);
        return nullptr;
    }
    return ObjectKeySessionMass2::Create(algorithmId, device);
}

ObjectKeySessionBase* FactoryKeySymmMass2::Create(const unsigned char* key, unsigned int algorithmId) {
    if (!OffersAlgorithm(algorithmId)) {
        SetLastError(SAR_NOTSUPPORTYETERR);
        return nullptr;
    }
    CUKeyMass2* device = dynamic_cast<CUKeyMass2*>(m_device);
    if (!device || !key) {
        SetLastError(device ? SAR_INVALIDPARAMERR : SAR_INVALIDHANDLEERR);
        return nullptr;
    }
    // The host object first: once the card holds the key, nothing is left to fail.
    std::unique_ptr<ObjectKeySessionMass2_> session(ObjectKeySessionMass2_::Create(algorithmId, device));
    if (!session) return nullptr;
    uint32_t keyId = 0;
    uint32_t rc;
    {
        CObjectLockGuard lock(*device);
        rc = lock.result();
        if (rc == SAR_OK) {
            CApduMgrMass2 mgr;
            mgr.m_device = device;
            rc = mgr.ImportSessionKey(algorithmId, key, 16, &keyId);
        }
    }
    if (rc != SAR_OK) {
        SetLastError(rc);
        return nullptr;  // the host object is deleted unreleased: no destroy command goes out
    }
    session->SetKeyId(keyId);
    return session.release();
}

ObjectKeySessionBase* FactoryKeySymmMass2::CreateCardKey(uint16_t app, uint16_t con, uint32_t keyId,
                                                         unsigned int algorithmId, uint32_t* rc) {
    ObjectKeySessionMass2* session = Create(algorithmId);
    if (!session) {
        if (rc) *rc = GetLastError();
        return nullptr;
    }
    session->SetContainer(app, con);
    session->SetKeyId(keyId);
    return session;
}

ObjectHashBase* FactoryHashMass2::Create() {
    if (!dynamic_cast<CUKeyMass2*>(m_device)) return nullptr;
    std::unique_ptr<ObjectHashMass2> hash(new ObjectHashMass2(m_device));
    hash->SetBehavor(std::unique_ptr<IBehavorHash>(new BehavorHashMass2(hash.get())));
    return hash.release();
}
