#pragma once
#include "algrithm/skf_blobs.h"
#include "tokenh_lib/key/ObjectCertificate.h"
#include "tokenh_lib/key/ObjectKeyECC.h"
#include "tokenh_lib/key/ObjectKeyPrvRSA.h"
#include "tokenh_lib/key/ObjectKeyPubRSA.h"
#include "tokenh_lib/key/RSAKeyBehaviours.h"
#include "util/ErrorCodes.h"

// The .PFX token's key and certificate objects: built from the file, without location records.

// The software token's key: its blob is the export of its attributes.
class CObjectKeyPrvRSAMass3 : public CObjectKeyPrvRSANoProperty, public IGetRSAPRIVATEKEYBLOB {
public:
    using CObjectKeyPrvRSANoProperty::CObjectKeyPrvRSANoProperty;
    Struct_RSAPRIVATEKEYBLOB GetRSAPRIVATEKEYBLOB() const override;
};

class CObjectKeyPubRSAMass3 : public CObjectKeyPubRSANoProperty {
public:
    using CObjectKeyPubRSANoProperty::CObjectKeyPubRSANoProperty;
};

class CObjectKeyPubECCMass3 : public CObjectKeyECCNoProperty<CObjectKeyPubECCBase> {
public:
    using CObjectKeyECCNoProperty::CObjectKeyECCNoProperty;
};
class CObjectKeyPrvECCMass3 : public CObjectKeyECCNoProperty<CObjectKeyPrvECCBase> {
public:
    using CObjectKeyECCNoProperty::CObjectKeyECCNoProperty;
    ULONG GenECCKeyPair(Struct_ECCPUBLICKEYBLOB*) { return SAR_NOTSUPPORTYETERR; }
};

class CObjectCertificateMass3 : public CObjectCertificateImported {
public:
    using CObjectCertificateImported::CObjectCertificateImported;
};
