#pragma once
#include <cstdint>

#include "algrithm/skf_blobs.h"

// The SM2 key agreement of a Mass0 or Mass1 container, as the key-agreement manager builds it:
// the container's own ECC key pair of the key specification takes part, a temporary pair is made
// on the device, and an agreement object (CObjectAgreementMass0) keeps the own side until the
// peer's keys arrive.

// `role` 1 for the initiator, 0 for the responder. Under the container's lock: the container's
// ECC public and private keys of the key specification (0x0A00001B when either is missing or not
// an ECC key), a 256-bit temporary pair from the device, the agreement object, added one reference
// for the caller and opened. The temporary public key goes to *tempPublicKey, the agreement's
// handle to *agreement. 0x0A000006 for a null output, a null ID or an ID length of 0, or a handle
// that is not a container; 0x0A00000E when no agreement object is made.
uint32_t ContainerAgreementData(uint8_t role, uintptr_t container, uint32_t keySpec, uint32_t algId,
                                Struct_ECCPUBLICKEYBLOB* tempPublicKey, const unsigned char* id, uint32_t idLength,
                                uintptr_t* agreement);

// The session key of the agreement with that handle from the peer's public key, temporary public
// key and ID; its handle goes to *keyHandle. 0x0A000006 for a null blob, ID or output, an ID
// length of 0, or a handle that is not a Mass0 agreement; else the agreement's result.
uint32_t AgreementGenerateKey(uintptr_t agreement, const Struct_ECCPUBLICKEYBLOB* peerPublicKey,
                              const Struct_ECCPUBLICKEYBLOB* peerTempPublicKey, const unsigned char* peerId,
                              uint32_t peerIdLength, uintptr_t* keyHandle);

// Installs the two above as the agreement that the object model's default upper-layer calls run
// (SetContainerAgreementCalls of object/UpperLayerCalls.h). Every container's construction does.
void InstallContainerAgreement();
