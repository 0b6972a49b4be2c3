#pragma once
#include <cstdint>

#include "algrithm/skf_blobs.h"
#include "tokenh_lib/key/ObjectCertificate.h"
#include "tokenh_lib/key/ObjectKeyECC.h"
#include "tokenh_lib/key/ObjectKeyPrvRSA.h"
#include "tokenh_lib/key/ObjectKeyPubRSA.h"
#include "tokenh_lib/mass1/PropertyMass1.h"

// The Mass1 key and certificate objects: the generic objects with a Mass1 location record
// (PropertyMass1, a slot of the object index); the card generates their key pairs.

class CObjectKeyPrvRSAMass1 : public CObjectKeyPrvRSAWithProperty<PropertyMass1> {
public:
    using CObjectKeyPrvRSAWithProperty::CObjectKeyPrvRSAWithProperty;
    // The card generates the pair into the key's value file and gives the public key. 0xD1 when
    // CKA_MODULUS_BITS is missing.
    ULONG GenRSAKeyPair(Struct_RSAPUBLICKEYBLOB* publicKey);
};

class CObjectKeyPubRSAMass1 : public CObjectKeyPubRSAWithProperty<PropertyMass1> {
public:
    using CObjectKeyPubRSAWithProperty::CObjectKeyPubRSAWithProperty;
    CPkcsBase* Clone() override;
};

class CObjectKeyPubECCMass1 : public CObjectKeyECCWithProperty<CObjectKeyPubECCBase, PropertyMass1> {
public:
    using CObjectKeyECCWithProperty::CObjectKeyECCWithProperty;
};
class CObjectKeyPrvECCMass1 : public CObjectKeyECCWithProperty<CObjectKeyPrvECCBase, PropertyMass1> {
public:
    using CObjectKeyECCWithProperty::CObjectKeyECCWithProperty;
    // CKA_ECC_BITS; 0xFFFFFFFF when absent.
    ULONG GetEccBits() const;
    // The card generates the pair into the key's value file with GetEccBits and gives the public
    // key.
    ULONG GenECCKeyPair(Struct_ECCPUBLICKEYBLOB* publicKey);
};

// Stored by the persistence steps: a Mass1 certificate keeps its DER in its value file.
class CObjectCertificateMass1 : public CObjectCertificateWithProperty<PropertyMass1> {
public:
    using CObjectCertificateWithProperty::CObjectCertificateWithProperty;
};

// The value file of a Mass1 key (the key file on the device its behaviours work with); 0 when the
// object has no Mass1 location record or no slot yet.
uint16_t Mass1ValueFile(CPkcsBase* key);
