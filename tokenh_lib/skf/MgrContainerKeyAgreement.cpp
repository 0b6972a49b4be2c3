/*
 * Runs SM2 key agreement on a container's ECC key through a host-side agreement object. The first
 * step, under the container lock, gathers the key handles and the container's own public key, has
 * the device make a temporary 256-bit pair, and builds the agreement object around them. The
 * second step takes no container lock: it passes the peer's blobs and ID to that object to derive
 * the session key. The combined call chains both steps as role 0, so its caller sees only the key.
 */
#include "tokenh_lib/skf/MgrContainerKeyAgreement.h"

#include <cstring>

#include "algrithm/skf_blobs.h"
#include "include/skf.h"
#include "tokenh_lib/container/ContainerBase.h"
#include "tokenh_lib/container/ObjectAgreement.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/skf/BlobChecks.h"
#include "tokenh_lib/skf/MgrContainer.h"
#include "tokenh_lib/skf/MgrDevice.h"
#include "tokenh_lib/skf/SkfManager.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

uint32_t CMgrContainerKeyAgreement::GenerateAgreementDataWithECC(uint8_t role, void* con, uint32_t keySpec,
                                                                 uint32_t algId, Struct_ECCPUBLICKEYBLOB* tempPublicKey,
                                                                 const unsigned char* id, uint32_t idLength,
                                                                 void** agreement) {
    if (!agreement || !tempPublicKey || !id || idLength == 0) return SAR_INVALIDPARAMERR;
    return skf::WithLocked<CObjectContainerBase>(con, [&](CObjectContainerBase& c) -> uint32_t {
        void* device = skf::HandleOf(c.GetUKey());
        void* publicHandle = nullptr;
        void* privateHandle = nullptr;
        uint32_t rc = CMgrContainer::GetKeyHandle(con, keySpec, &publicHandle, &privateHandle);
        if (rc != SAR_OK) return rc;
        Struct_ECCPUBLICKEYBLOB ownPublic{};
        uint32_t length = sizeof(ownPublic);
        rc = CMgrContainer::ExportPublicKey(con, keySpec, reinterpret_cast<unsigned char*>(&ownPublic), &length);
        if (rc != SAR_OK) return rc;
        Struct_ECCPUBLICKEYBLOB tempPublic{};
        Struct_ECCPRIVATEKEYBLOB tempPrivate{};
        // The temporary pair comes from the device that owns the container, with its curve size
        // fixed at 256 bits.
        rc = CMgrDevice::ECCGenerate(device, 256, &tempPublic, &tempPrivate);
        if (rc != SAR_OK) {
            // The private blob may already hold bytes when generation fails, so it is wiped before
            // returning.
            SecureWipe(&tempPrivate, sizeof(tempPrivate));
            return rc;
        }
        CObjectAgreementMass0* made = CObjectAgreementMass0::CreateObj(
            role, algId, skf::HandleValue(privateHandle), &ownPublic, &tempPrivate, &tempPublic, id, idLength);
        // The wipe comes before the null check so that the temporary private key is cleared from
        // the stack on both paths.
        SecureWipe(&tempPrivate, sizeof(tempPrivate));
        if (!made) return SAR_MEMORYERR;
        // AddRef together with CountCallerReference gives the single caller reference; the Release
        // below drops it if Open fails.
        made->AddRef();
        made->CountCallerReference();
        rc = made->Open();
        if (rc != SAR_OK) {
            made->Release();
            return rc;
        }
        // The temporary public key and the handle are written only after Open succeeds, so a
        // failed call leaves both outputs untouched.
        std::memcpy(tempPublicKey, &tempPublic, sizeof(tempPublic));
        *agreement = skf::HandleOf(made);
        return SAR_OK;
    });
}

uint32_t CMgrContainerKeyAgreement::GenerateKeyWithECC(void* agreement, const Struct_ECCPUBLICKEYBLOB* peerPublicKey,
                                                       const Struct_ECCPUBLICKEYBLOB* peerTempPublicKey,
                                                       const unsigned char* peerId, uint32_t peerIdLength, void** key) {
    if (!peerPublicKey || !peerTempPublicKey || !peerId || peerIdLength == 0 || !key) return SAR_INVALIDPARAMERR;
    // Both peer blobs are checked against their records before anything is copied out of them.
    if (!skf::EccPublicBlobFits(*peerPublicKey) || !skf::EccPublicBlobFits(*peerTempPublicKey))
        return SAR_INVALIDPARAMERR;
    return skf::WithObject<CObjectAgreementMass0>(agreement, [&](CObjectAgreementMass0& a) -> uint32_t {
        // GenerateKey takes non-const pointers, so it gets local copies rather than the caller's
        // const blobs.
        Struct_ECCPUBLICKEYBLOB peer = *peerPublicKey;
        Struct_ECCPUBLICKEYBLOB peerTemp = *peerTempPublicKey;
        uintptr_t handle = 0;
        const uint32_t rc = a.GenerateKey(&peer, &peerTemp, peerId, peerIdLength, &handle);
        if (rc == SAR_OK) *key = reinterpret_cast<void*>(handle);
        return rc;
    });
}

uint32_t CMgrContainerKeyAgreement::GenerateAgreementDataAndKeyWithECC(
    void* con, uint32_t keySpec, uint32_t algId, const Struct_ECCPUBLICKEYBLOB* sponsorPublicKey,
    const Struct_ECCPUBLICKEYBLOB* sponsorTempPublicKey, Struct_ECCPUBLICKEYBLOB* tempPublicKey,
    const unsigned char* id, uint32_t idLength, const unsigned char* sponsorId, uint32_t sponsorIdLength, void** key) {
    void* agreement = nullptr;
    uint32_t rc = GenerateAgreementDataWithECC(0, con, keySpec, algId, tempPublicKey, id, idLength, &agreement);
    if (rc != SAR_OK) return rc;
    rc = GenerateKeyWithECC(agreement, sponsorPublicKey, sponsorTempPublicKey, sponsorId, sponsorIdLength, key);
    // The agreement object is closed through the exported close call, which drops the caller
    // reference made in step one.
    SKF_CloseHandle(agreement);
    return rc;
}
