#pragma once
#include <cstdint>

#include "tokenh_lib/device/SkfRecordsFwd.h"

// The few operations the object model needs from the layers above it (the SKF interface and its
// managers). They live behind this one seam so that the object model builds and runs on its own;
// the SKF layer installs its implementation with SetUpperLayerCalls. The default works with what
// the core has: the device's SM1 and SSF33 block operations and the host's SM4.
class IUpperLayerCalls {
public:
    virtual ~IUpperLayerCalls() = default;

    // One 16-byte block in ECB mode with a 16-byte key, as SKF_SymmECB: `device` is the device's
    // handle; the algorithm is 0x100 (SM1) or 0x200 (SSF33), run on the key under the device
    // lock, or 0x400 (SM4), run on the host. 0x0A000005 for a handle that is not a device,
    // 0x0A000021 for any other algorithm.
    virtual uint32_t SymmECB(uintptr_t device, uint32_t algId, bool encrypt, const unsigned char* key,
                             uint32_t keyLength, const unsigned char in[16], unsigned char out[16]) = 0;

    // A session key of the device from key bytes and an algorithm identifier, as SKF_SetSymmKey;
    // its handle (one reference, the caller's) goes to *keyHandle. The default makes it with the
    // device's session-key factory, or the host factory for a handle that names nothing:
    // 0x0A000005 for an object that is not a device, 0x0A000006 for fewer than 16 key bytes,
    // 0x0A00000E when the factory makes no key.
    virtual uint32_t SetSymmKey(uintptr_t device, const unsigned char* key, uint32_t keyLength, uint32_t algId,
                                uintptr_t* keyHandle) = 0;

    // A session-key object over a key that a Mass2 card keeps under `keyId` in container `con` of
    // application `app`, for the algorithm; its handle (one reference, the caller's) goes to
    // *keyHandle. Made by the device's Mass2 session-key factory: 0x0A000005 for a handle that is
    // not a device, 0x0A000003 for a device without one, or the factory's refusal (0x0A000003 for
    // a cipher the card does not hold).
    virtual uint32_t MakeMass2SessionKey(uintptr_t device, uint16_t app, uint16_t con, uint32_t keyId, uint32_t algId,
                                         uintptr_t* keyHandle);

    // Ends a handle the object model made for itself (a session key, an agreement), as
    // SKF_CloseHandle. The default lets the registry release the handle's reference; 0.
    virtual uint32_t CloseHandle(uintptr_t handle);

    // As CMgrDevice::ExtECCEncrypt: the device enciphers `plain` for a caller's SM2 public key,
    // under the device lock. The cipher blob has room for `plainLength` bytes of ciphertext.
    // 0x0A000006 for a null blob, 0x0A000005 for a handle that is not a device.
    virtual uint32_t ExtECCEncrypt(uintptr_t device, const Struct_ECCPUBLICKEYBLOB* publicKey,
                                   const unsigned char* plain, uint32_t plainLength, Struct_ECCCIPHERBLOB* cipher);

    // As CMgrDevice::ExtRSAPubKeyOperation: the raw public operation with a caller's key blob, on
    // the host; BitLen / 8 bytes out with the size rules of the output buffers. 0x0A000006 for a
    // blob whose BitLen its fields cannot hold, a modulus longer than BitLen, or an input that is
    // empty or longer than the modulus.
    virtual uint32_t ExtRSAPubKeyOperation(uintptr_t device, const Struct_RSAPUBLICKEYBLOB* publicKey,
                                           const unsigned char* in, uint32_t inLength, unsigned char* out,
                                           uint32_t* outLength);

    // As CMgrContainerKeyAgreement::GenerateAgreementDataWithECC: for the container of that
    // handle and its ECC key pair of the key specification, a temporary SM2 pair made on the
    // device and an agreement object (role 1 initiator, 0 responder) whose handle, with one
    // reference for the caller, goes to *agreement; the temporary public key to *tempPublicKey.
    // The default is the container layer's own agreement (ContainerAgreementCalls, below).
    virtual uint32_t GenerateAgreementDataWithECC(uint8_t role, uintptr_t container, uint32_t keySpec, uint32_t algId,
                                                  Struct_ECCPUBLICKEYBLOB* tempPublicKey, const unsigned char* id,
                                                  uint32_t idLength, uintptr_t* agreement);
    // As CMgrContainerKeyAgreement::GenerateKeyWithECC: the agreement's session key from the
    // sponsor's keys and ID. The default is the container layer's own (ContainerAgreementCalls).
    virtual uint32_t GenerateKeyWithECC(uintptr_t agreement, const Struct_ECCPUBLICKEYBLOB* sponsorPublicKey,
                                        const Struct_ECCPUBLICKEYBLOB* sponsorTempPublicKey,
                                        const unsigned char* sponsorId, uint32_t sponsorIdLength, uintptr_t* keyHandle);
};

// The calls in force: the installed ones, or the default.
IUpperLayerCalls& UpperLayer();
// Installs `calls` (not owned; it must outlive its use); null restores the default. Answers the
// calls installed before, so that a scope can put them back.
IUpperLayerCalls* SetUpperLayerCalls(IUpperLayerCalls* calls);

// The object model's own key agreement of a container, which the default calls of the two
// agreement entries run: the container layer's (ContainerAgreementData and AgreementGenerateKey of
// container/ContainerAgreement.h), which it installs here before its first container is made.
// Until then no handle names a container or an agreement, and those entries answer 0x0A000006.
struct ContainerAgreementCalls {
    uint32_t (*agreementData)(uint8_t role, uintptr_t container, uint32_t keySpec, uint32_t algId,
                              Struct_ECCPUBLICKEYBLOB* tempPublicKey, const unsigned char* id, uint32_t idLength,
                              uintptr_t* agreement);
    uint32_t (*generateKey)(uintptr_t agreement, const Struct_ECCPUBLICKEYBLOB* peerPublicKey,
                            const Struct_ECCPUBLICKEYBLOB* peerTempPublicKey, const unsigned char* peerId,
                            uint32_t peerIdLength, uintptr_t* keyHandle);
};
// Installs `calls` (not owned; static storage, both set).
void SetContainerAgreementCalls(const ContainerAgreementCalls* calls);
