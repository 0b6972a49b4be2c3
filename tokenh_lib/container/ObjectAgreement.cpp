/*
 * Keeps the host side of an SM2 key agreement and later runs it on the device through the
 * container's ECC private key. CreateObj copies the caller's blobs and ID. Each GenerateKey call
 * goes through Exchange, which reaches the private key by its handle, takes its application's
 * lock, checks the key and runs the key exchange on copies of the stored blobs. The handle form
 * then turns the agreed bytes into a device session key through the upper layer.
 */
#include "tokenh_lib/container/ObjectAgreement.h"

#include "tokenh_lib/app/AppKeyLock.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/key/ObjectKeyECC.h"
#include "tokenh_lib/object/UpperLayerCalls.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

CObjectAgreementMass0::~CObjectAgreementMass0() { SecureWipe(&m_ownTempPrivate, sizeof(m_ownTempPrivate)); }

CObjectAgreementMass0* CObjectAgreementMass0::CreateObj(BYTE role, ULONG algId, uintptr_t privateKeyHandle,
                                                        const Struct_ECCPUBLICKEYBLOB* ownPublic,
                                                        const Struct_ECCPRIVATEKEYBLOB* ownTempPrivate,
                                                        const Struct_ECCPUBLICKEYBLOB* ownTempPublic, const BYTE* ownId,
                                                        ULONG ownIdLength) {
    // The ID pointer may be null only with a length of 0; m_ownId then stays empty.
    if (!ownPublic || !ownTempPrivate || !ownTempPublic || (!ownId && ownIdLength)) return nullptr;
    auto* o = new CObjectAgreementMass0();
    o->m_role = role;
    o->m_algId = algId;
    o->m_privateKey = privateKeyHandle;
    o->m_ownPublic = *ownPublic;
    o->m_ownTempPrivate = *ownTempPrivate;
    o->m_ownTempPublic = *ownTempPublic;
    if (ownIdLength) o->m_ownId.assign(ownId, ownId + ownIdLength);
    return o;
}

ULONG CObjectAgreementMass0::Exchange(Struct_ECCPUBLICKEYBLOB* peerPublic, Struct_ECCPUBLICKEYBLOB* peerTempPublic,
                                      const BYTE* peerId, ULONG peerIdLength, std::vector<BYTE>& key, uintptr_t* device,
                                      bool& found) {
    // A reference is held while the key is used, so that a container closed meanwhile cannot
    // destroy it under the exchange.
    CObjectRef<CObjectKeyPrvECCBase> prv = CObjectRef<CObjectKeyPrvECCBase>::FromHandle(m_privateKey);
    // found tells each caller whether the handle still named an ECC private key, so each can map
    // that case to its own code.
    found = static_cast<bool>(prv);
    if (!prv) return SAR_INVALIDPARAMERR;
    // The key's device handle is taken here for the session key of the handle form.
    if (device) *device = CBaseObject::GetSafeHandle(prv->GetUKey());
    // The key's commands under its application's lock, from the application's directory, and
    // only while the key still holds the private key as this process knows it.
    CAppKeyLock held(ApplicationOf(prv.get()));
    if (held.result() != SAR_OK) return held.result();
    // A private key whose file is gone is reported as a missing key.
    if (ULONG rc = prv->Verify()) return rc == SAR_FILE_NOT_EXIST ? SAR_KEYNOTFOUNTERR : rc;
    // The exchange may not change what this object keeps: it works on copies.
    Struct_ECCPUBLICKEYBLOB ownPublic = m_ownPublic, ownTempPublic = m_ownTempPublic;
    Struct_ECCPRIVATEKEYBLOB ownTempPrivate = m_ownTempPrivate;
    ULONG rc =
        prv->ECC_KeyExchange(m_role, &ownPublic, &ownTempPublic, &ownTempPrivate, m_ownId.data(),
                             static_cast<ULONG>(m_ownId.size()), peerPublic, peerTempPublic, peerId, peerIdLength, key);
    // The copy is wiped whether the exchange succeeded or not.
    SecureWipe(&ownTempPrivate, sizeof(ownTempPrivate));
    return rc;
}

ULONG CObjectAgreementMass0::GenerateKey(Struct_ECCPUBLICKEYBLOB* peerPublic, Struct_ECCPUBLICKEYBLOB* peerTempPublic,
                                         const BYTE* peerId, ULONG peerIdLength, std::vector<BYTE>& key) {
    bool found = false;
    ULONG rc = Exchange(peerPublic, peerTempPublic, peerId, peerIdLength, key, nullptr, found);
    // A handle that names no key gives SAR_KEYNOTFOUNTERR here, where the handle form answers
    // SAR_INVALIDPARAMERR.
    return found ? rc : SAR_KEYNOTFOUNTERR;
}

ULONG CObjectAgreementMass0::GenerateKey(Struct_ECCPUBLICKEYBLOB* peerPublic, Struct_ECCPUBLICKEYBLOB* peerTempPublic,
                                         const BYTE* peerId, ULONG peerIdLength, uintptr_t* keyHandle) {
    if (!keyHandle) return SAR_INVALIDPARAMERR;
    std::vector<BYTE> key;
    key.reserve(64);
    uintptr_t device = 0;
    bool found = false;
    ULONG rc = Exchange(peerPublic, peerTempPublic, peerId, peerIdLength, key, &device, found);
    if (rc == SAR_OK) {
        uintptr_t handle = 0;
        // The session key is made on the private key's own device with the algorithm given at
        // creation. *keyHandle is written only on success.
        rc = UpperLayer().SetSymmKey(device, key.data(), static_cast<uint32_t>(key.size()), m_algId, &handle);
        if (rc == SAR_OK) *keyHandle = handle;
    }
    // The wipe covers the whole capacity, beyond the size as well, and also runs on failure.
    SecureWipe(key.data(), key.capacity());
    return rc;
}
