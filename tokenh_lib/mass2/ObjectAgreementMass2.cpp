/*
 * Agrees an ECC session key on a Mass2 card and wraps the card's key identifier in a host
 * session-key object. GenerateKey takes the device and the application and container ids from the
 * container, sends the agreement command with the stored agreement handle, then asks the upper
 * layer for the key object.
 */
#include "tokenh_lib/mass2/ObjectAgreementMass2.h"

#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/mass2/ApduMgrMass2.h"
#include "tokenh_lib/object/UpperLayerCalls.h"
#include "util/ErrorCodes.h"

ULONG CObjectAgreementMass2::GenerateKey(Struct_ECCPUBLICKEYBLOB* peerPublic, Struct_ECCPUBLICKEYBLOB* peerTempPublic,
                                         const BYTE* peerId, ULONG peerIdLength, uintptr_t* keyHandle) {
    CUKeyBase* device = m_container ? m_container->GetUKey() : nullptr;
    // A missing container or device, or a null output pointer, fails before any command is sent.
    if (!device || !keyHandle) return SAR_INVALIDPARAMERR;
    const uint16_t app = m_container->GetMass2AppId(), con = m_container->GetMass2ContainerId();
    CApduMgrMass2 mgr;
    mgr.m_device = device;
    uint32_t keyId = 0;
    if (ULONG rc = mgr.GenerateAgreementKeyWithECC(app, con, m_handle, peerPublic, peerTempPublic, peerId, peerIdLength,
                                                   &keyId))
        return rc;
    uintptr_t handle = 0;
    // m_algId is used only here, for the session-key object; the agreement command does not carry
    // it.
    ULONG rc = UpperLayer().MakeMass2SessionKey(device->GetSafeHandle(), app, con, keyId, m_algId, &handle);
    if (rc != SAR_OK) {
        mgr.DestroySessionKey(app, con, keyId);  // no object will ever hold it
        return rc;
    }
    *keyHandle = handle;
    return SAR_OK;
}
