#pragma once
#include <cstdint>

#include "tokenh_lib/device/SkfRecordsFwd.h"

// The SM2 key agreement of the SKF interface with a container's ECC key on a host-side agreement
// object: the initiator's first step (a temporary key pair made on the device and an agreement
// object), the second step of either side (the session key), and the responder's both steps in
// one call. Static methods only. Results are GM/T 0016 codes.
class CMgrContainerKeyAgreement {
public:
    CMgrContainerKeyAgreement() = delete;

    // Role 1 for the initiator, 0 for the responder. Under the container lock: the key objects
    // and the public key of the key specification, a temporary SM2 pair from the device, and a
    // new agreement object with one reference (the caller's) whose handle goes to *agreement; the
    // temporary public key goes to *tempPublicKey. 0x0A000006 for a null output, blob or ID, an ID
    // length of 0, or a handle that is not a container; 0x0A00001B without the keys; 0x0A00000E
    // when no agreement object is made.
    static uint32_t GenerateAgreementDataWithECC(uint8_t role, void* con, uint32_t keySpec, uint32_t algId,
                                                 Struct_ECCPUBLICKEYBLOB* tempPublicKey, const unsigned char* id,
                                                 uint32_t idLength, void** agreement);
    // The session key from the peer's public key, temporary public key and ID; its handle (one
    // reference, the caller's) goes to *key. 0x0A000006 for a null blob, ID or output, an ID
    // length of 0, or a handle that is not an agreement object.
    static uint32_t GenerateKeyWithECC(void* agreement, const Struct_ECCPUBLICKEYBLOB* peerPublicKey,
                                       const Struct_ECCPUBLICKEYBLOB* peerTempPublicKey, const unsigned char* peerId,
                                       uint32_t peerIdLength, void** key);
    // The responder in one call: both steps above; the agreement object is closed whatever the
    // second step gave, and that step's code is the result.
    static uint32_t GenerateAgreementDataAndKeyWithECC(void* con, uint32_t keySpec, uint32_t algId,
                                                       const Struct_ECCPUBLICKEYBLOB* sponsorPublicKey,
                                                       const Struct_ECCPUBLICKEYBLOB* sponsorTempPublicKey,
                                                       Struct_ECCPUBLICKEYBLOB* tempPublicKey, const unsigned char* id,
                                                       uint32_t idLength, const unsigned char* sponsorId,
                                                       uint32_t sponsorIdLength, void** key);
};
