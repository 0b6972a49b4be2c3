#pragma once
#include <cstdint>

#include "algrithm/skf_blobs.h"
#include "tokenh_lib/key/ObjectCertificate.h"
#include "tokenh_lib/key/ObjectKeyECC.h"
#include "tokenh_lib/key/ObjectKeyPrvRSA.h"
#include "tokenh_lib/key/ObjectKeyPubRSA.h"
#include "tokenh_lib/mass0/PropertyMass0.h"

// The Mass0 key and certificate objects: the generic objects with a Mass0 location record
// (PropertyMass0), which the Mass0 storage steps keep in the application's object index.

class CObjectKeyPrvRSAMass0 : public CObjectKeyPrvRSAWithProperty<PropertyMass0> {
public:
    using CObjectKeyPrvRSAWithProperty::CObjectKeyPrvRSAWithProperty;
};

// The PCIe slot key: its private key is read from the key's file into a blob (by the load-value
// step) and used on the host.
class CObjectKeyPrvRSAMass0PCIE : public CObjectKeyPrvRSAMass0, public IGetRSAPRIVATEKEYBLOB {
public:
    CObjectKeyPrvRSAMass0PCIE(CApplicationBase* app, CUKeyBase* device);
    ~CObjectKeyPrvRSAMass0PCIE() override;
    Struct_RSAPRIVATEKEYBLOB GetRSAPRIVATEKEYBLOB() const override;
    void SetRSAPRIVATEKEYBLOB(const Struct_RSAPRIVATEKEYBLOB& blob);
    // Forgets the key (at log-out): the private operation fails until the key is loaded again.
    void WipeRSAPRIVATEKEYBLOB();

private:
    Struct_RSAPRIVATEKEYBLOB m_blob;
};

class CObjectKeyPubRSAMass0 : public CObjectKeyPubRSAWithProperty<PropertyMass0> {
public:
    using CObjectKeyPubRSAWithProperty::CObjectKeyPubRSAWithProperty;
    // A new key of this class for the same application and device, with a fresh location record
    // and nothing else.
    CPkcsBase* Clone() override;
};

class CObjectKeyPubECCMass0 : public CObjectKeyECCWithProperty<CObjectKeyPubECCBase, PropertyMass0> {
public:
    using CObjectKeyECCWithProperty::CObjectKeyECCWithProperty;
};
class CObjectKeyPrvECCMass0 : public CObjectKeyECCWithProperty<CObjectKeyPrvECCBase, PropertyMass0> {
public:
    using CObjectKeyECCWithProperty::CObjectKeyECCWithProperty;
};

// Stored by the persistence steps: a Mass0 certificate keeps its DER in its attribute file.
class CObjectCertificateMass0 : public CObjectCertificateWithProperty<PropertyMass0> {
public:
    using CObjectCertificateWithProperty::CObjectCertificateWithProperty;
};

// The value file of a Mass0 key (the key file on the device its behaviours work with); 0 when the
// object has no Mass0 location record.
uint16_t Mass0ValueFile(CPkcsBase* key);
