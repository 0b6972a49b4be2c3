/*
 * Builds the own side of an ECC key agreement for a container, then derives the session key once
 * the peer's keys arrive. ContainerAgreementData takes the container's lock and exports the
 * container's own public key. It has the device make a temporary 256-bit pair, then creates and
 * opens an agreement object that keeps these and returns its handle. AgreementGenerateKey takes
 * that handle with the peer's public key, temporary public key and ID. InstallContainerAgreement
 * registers both functions as the container agreement calls.
 */
#include "tokenh_lib/container/ContainerAgreement.h"

#include <cstring>

#include "tokenh_lib/container/ContainerBase.h"
#include "tokenh_lib/container/ObjectAgreement.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/key/ObjectKeyECC.h"
#include "tokenh_lib/object/UpperLayerCalls.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace {

// Generates under the device's own lock; a failure to take it is answered as is, with nothing
// generated.
uint32_t MakeTemporaryPair(CUKeyBase* device, Struct_ECCPUBLICKEYBLOB& publicKey,
                           Struct_ECCPRIVATEKEYBLOB& privateKey) {
    CObjectLockGuard lock(*device);
    if (lock.result()) return lock.result();
    return device->PerformECCGenerate(256, &publicKey, &privateKey);
}

}  // namespace

uint32_t ContainerAgreementData(uint8_t role, uintptr_t container, uint32_t keySpec, uint32_t algId,
                                Struct_ECCPUBLICKEYBLOB* tempPublicKey, const unsigned char* id, uint32_t idLength,
                                uintptr_t* agreement) {
    if (!agreement || !tempPublicKey || !id || idLength == 0) return SAR_INVALIDPARAMERR;
    CObjectRef<CObjectContainerBase> con = CObjectRef<CObjectContainerBase>::FromHandle(container);
    if (!con) return SAR_INVALIDPARAMERR;
    CObjectLockGuard lock(*con.get());
    if (lock.result()) return lock.result();
    CUKeyBase* device = con->GetUKey();
    if (!device) return SAR_INVALIDPARAMERR;
    // dynamic_cast gives null both for an empty slot and for a key that is not ECC, so either case
    // answers SAR_KEYNOTFOUNTERR.
    auto* publicKey = dynamic_cast<CObjectKeyPubECCBase*>(con->getContainerPubKey(keySpec));
    auto* privateKey = dynamic_cast<CObjectKeyPrvECCBase*>(con->getContainerPrvKey(keySpec));
    if (!publicKey || !privateKey) return SAR_KEYNOTFOUNTERR;
    Struct_ECCPUBLICKEYBLOB own;
    std::memset(&own, 0, sizeof(own));
    if (uint32_t rc = publicKey->Export(&own)) return rc;

    Struct_ECCPUBLICKEYBLOB tempPublic;
    Struct_ECCPRIVATEKEYBLOB tempPrivate;
    std::memset(&tempPublic, 0, sizeof(tempPublic));
    std::memset(&tempPrivate, 0, sizeof(tempPrivate));
    uint32_t rc = MakeTemporaryPair(device, tempPublic, tempPrivate);
    CObjectAgreementMass0* made = nullptr;
    if (rc == SAR_OK) {
        made = CObjectAgreementMass0::CreateObj(role, algId, privateKey->GetSafeHandle(), &own, &tempPrivate,
                                                &tempPublic, id, idLength);
        if (!made) rc = SAR_MEMORYERR;
    }
    // Wiped on every path once the pair was made, whether or not the agreement object was created.
    SecureWipe(&tempPrivate, sizeof(tempPrivate));
    if (rc != SAR_OK) return rc;
    // The caller's handle gets its own reference here; a failed Open gives it back through Release
    // before returning.
    made->AddRef();
    made->CountCallerReference();
    if ((rc = made->Open())) {
        made->Release();
        return rc;
    }
    *tempPublicKey = tempPublic;
    *agreement = made->GetSafeHandle();
    return SAR_OK;
}

uint32_t AgreementGenerateKey(uintptr_t agreement, const Struct_ECCPUBLICKEYBLOB* peerPublicKey,
                              const Struct_ECCPUBLICKEYBLOB* peerTempPublicKey, const unsigned char* peerId,
                              uint32_t peerIdLength, uintptr_t* keyHandle) {
    if (!peerPublicKey || !peerTempPublicKey || !peerId || peerIdLength == 0 || !keyHandle) return SAR_INVALIDPARAMERR;
    CObjectRef<CObjectAgreementMass0> made = CObjectRef<CObjectAgreementMass0>::FromHandle(agreement);
    if (!made) return SAR_INVALIDPARAMERR;
    // GenerateKey takes non-const pointers, so it gets local copies rather than the caller's const
    // blobs.
    Struct_ECCPUBLICKEYBLOB peer = *peerPublicKey, peerTemp = *peerTempPublicKey;
    return made->GenerateKey(&peer, &peerTemp, peerId, peerIdLength, keyHandle);
}

void InstallContainerAgreement() {
    // Static, so the registered table outlives this call; every install passes the same address.
    static const ContainerAgreementCalls kCalls{ContainerAgreementData, AgreementGenerateKey};
    SetContainerAgreementCalls(&kCalls);
}
