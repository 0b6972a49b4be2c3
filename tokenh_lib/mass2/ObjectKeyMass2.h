#pragma once
#include "algrithm/skf_blobs.h"
#include "tokenh_lib/key/ObjectCertificate.h"
#include "tokenh_lib/key/ObjectKeyECC.h"
#include "tokenh_lib/key/ObjectKeyPrvRSA.h"
#include "tokenh_lib/key/ObjectKeyPubRSA.h"
#include "util/ErrorCodes.h"

// The Mass2 key and certificate objects: the card keeps the keys, so the objects hold no location
// record and no key behaviour of their own.

class CObjectKeyPrvRSAMass2 : public CObjectKeyPrvRSANoProperty {
public:
    using CObjectKeyPrvRSANoProperty::CObjectKeyPrvRSANoProperty;
};

class CObjectKeyPubRSAMass2 : public CObjectKeyPubRSANoProperty {
public:
    using CObjectKeyPubRSANoProperty::CObjectKeyPubRSANoProperty;
};

class CObjectKeyPubECCMass2 : public CObjectKeyECCNoProperty<CObjectKeyPubECCBase> {
public:
    using CObjectKeyECCNoProperty::CObjectKeyECCNoProperty;
};
class CObjectKeyPrvECCMass2 : public CObjectKeyECCNoProperty<CObjectKeyPrvECCBase> {
public:
    using CObjectKeyECCNoProperty::CObjectKeyECCNoProperty;
    ULONG GenECCKeyPair(Struct_ECCPUBLICKEYBLOB*) { return SAR_NOTSUPPORTYETERR; }
};

class CObjectCertificateMass2 : public CObjectCertificateImported {
public:
    using CObjectCertificateImported::CObjectCertificateImported;
};
