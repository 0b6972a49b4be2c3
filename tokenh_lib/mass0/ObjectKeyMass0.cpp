/*
 * Keeps the PCIe slot key's private blob inside the object, zeroed at construction and wiped on
 * destruction or on request. It also makes a public RSA key's clone and finds a key's value file.
 */
#include "tokenh_lib/mass0/ObjectKeyMass0.h"

#include <cstring>

#include "tokenh_lib/key/KeyLocation.h"
#include "util/SecureMemory.h"

CObjectKeyPrvRSAMass0PCIE::CObjectKeyPrvRSAMass0PCIE(CApplicationBase* app, CUKeyBase* device)
    : CObjectKeyPrvRSAMass0(app, device) {
    // A blob read before any SetRSAPRIVATEKEYBLOB therefore holds no leftover bytes.
    std::memset(&m_blob, 0, sizeof(m_blob));
}

CObjectKeyPrvRSAMass0PCIE::~CObjectKeyPrvRSAMass0PCIE() { SecureWipe(&m_blob, sizeof(m_blob)); }

// Returns a copy, which is not wiped when the object wipes its own blob.
Struct_RSAPRIVATEKEYBLOB CObjectKeyPrvRSAMass0PCIE::GetRSAPRIVATEKEYBLOB() const { return m_blob; }

void CObjectKeyPrvRSAMass0PCIE::SetRSAPRIVATEKEYBLOB(const Struct_RSAPRIVATEKEYBLOB& blob) { m_blob = blob; }

void CObjectKeyPrvRSAMass0PCIE::WipeRSAPRIVATEKEYBLOB() { SecureWipe(&m_blob, sizeof(m_blob)); }

CPkcsBase* CObjectKeyPubRSAMass0::Clone() {
    auto* copy = new CObjectKeyPubRSAMass0(GetApp(), GetUKey());
    // The clone gets a new location record (no index, zero record); nothing of this key's record
    // or attributes is carried over.
    copy->SetProperty(new PropertyMass0(GetUKey(), GetApp(), copy));
    return copy;
}

uint16_t Mass0ValueFile(CPkcsBase* key) {
    const PropertyMass0* p = dynamic_cast<const PropertyMass0*>(KeyPropertyOf(key));
    return p ? p->ValueFileId() : 0;
}
