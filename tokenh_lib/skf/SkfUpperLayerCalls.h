#pragma once
#include <cstdint>

#include "tokenh_lib/object/UpperLayerCalls.h"

namespace skf {

// What the object model calls up into the SKF interface, so that those calls go the interface's
// own way (its managers, its checks, its log lines): one ECB block through SKF_SymmECB, a session
// key through SKF_SetSymmKey, handles closed through SKF_CloseHandle, SM2 encryption and the raw
// RSA public operation with a caller's key blob through CMgrDevice, and the key agreement through
// CMgrContainerKeyAgreement. Making a session key over a Mass2 card's key is the default's.
class SkfUpperLayerCalls : public IUpperLayerCalls {
public:
    uint32_t SymmECB(uintptr_t device, uint32_t algId, bool encrypt, const unsigned char* key, uint32_t keyLength,
                     const unsigned char in[16], unsigned char out[16]) override;
    // 0x0A000006 for fewer than 16 key bytes: the export reads 16.
    uint32_t SetSymmKey(uintptr_t device, const unsigned char* key, uint32_t keyLength, uint32_t algId,
                        uintptr_t* keyHandle) override;
    uint32_t CloseHandle(uintptr_t handle) override;
    uint32_t ExtECCEncrypt(uintptr_t device, const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* plain,
                           uint32_t plainLength, Struct_ECCCIPHERBLOB* cipher) override;
    uint32_t ExtRSAPubKeyOperation(uintptr_t device, const Struct_RSAPUBLICKEYBLOB* publicKey, const unsigned char* in,
                                   uint32_t inLength, unsigned char* out, uint32_t* outLength) override;
    uint32_t GenerateAgreementDataWithECC(uint8_t role, uintptr_t container, uint32_t keySpec, uint32_t algId,
                                          Struct_ECCPUBLICKEYBLOB* tempPublicKey, const unsigned char* id,
                                          uint32_t idLength, uintptr_t* agreement) override;
    uint32_t GenerateKeyWithECC(uintptr_t agreement, const Struct_ECCPUBLICKEYBLOB* sponsorPublicKey,
                                const Struct_ECCPUBLICKEYBLOB* sponsorTempPublicKey, const unsigned char* sponsorId,
                                uint32_t sponsorIdLength, uintptr_t* keyHandle) override;
};

// Installs the SKF interface's calls in the object model's table (the library does it when it is
// loaded).
void InstallUpperLayerCalls();

}  // namespace skf
