// The Mass1 key objects' operations: generating a key pair in the key's value file (through the
// card's command set), copying a public key, finding a key's value file.
#include "tokenh_lib/mass1/ObjectKeyMass1.h"

#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/key/KeyLocation.h"
#include "tokenh_lib/mass1/ApduMgrMass1ECC.h"
#include "tokenh_lib/mass1/ApduMgrMass1RSA.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/AttributeTypes.h"
#include "util/ErrorCodes.h"

ULONG CObjectKeyPrvECCMass1::GetEccBits() const {
    const CAttributeList* list = GetAttrList();
    return list ? list->GetUlongAttr(CKA_ECC_BITS) : 0xFFFFFFFF;
}

ULONG CObjectKeyPrvECCMass1::GenECCKeyPair(Struct_ECCPUBLICKEYBLOB* publicKey) {
    // Mass1ValueFile gives 0 for a key without a slot, so an unplaced key is refused before any
    // command.
    const uint16_t fid = Mass1ValueFile(this);
    if (!publicKey || !fid || !GetUKey()) return SAR_INVALIDPARAMERR;
    return CApduMgrMass1ECC::GenerateKeyPair(GetUKey(), fid, GetEccBits(), publicKey);
}

ULONG CObjectKeyPrvRSAMass1::GenRSAKeyPair(Struct_RSAPUBLICKEYBLOB* publicKey) {
    const CAttributeList* list = GetAttrList();
    // A missing list or modulus size is checked before the file, as a template error.
    if (!list || !list->HasValue(CKA_MODULUS_BITS)) return CKR_TEMPLATE_INCONSISTENT;
    const PropertyMass1* p = GetPropertyRecord();
    // Takes the value file straight from the key's own location record rather than through
    // Mass1ValueFile.
    const uint16_t fid = p ? p->GetObjectFileID(PropertyMass1::kValueFile) : 0;
    if (!publicKey || !fid || !GetUKey()) return SAR_INVALIDPARAMERR;
    return CApduMgrMass1RSA::GenerateKeyPair(GetUKey(), fid, list->GetUlongAttr(CKA_MODULUS_BITS), publicKey);
}

CPkcsBase* CObjectKeyPubRSAMass1::Clone() {
    // Only the index type is carried over (4 when there is no record), into a fresh PropertyMass1:
    // the copy starts with no slot, stored flag or known record.
    auto* copy = new CObjectKeyPubRSAMass1(GetApp(), GetUKey());
    const PropertyMass1* mine = GetPropertyRecord();
    copy->SetProperty(new PropertyMass1(GetUKey(), GetApp(), copy, mine ? mine->indexType : 4));
    return copy;
}

uint16_t Mass1ValueFile(CPkcsBase* key) {
    // The dynamic_cast gives null for any location record that is not a PropertyMass1.
    const PropertyMass1* p = dynamic_cast<const PropertyMass1*>(KeyPropertyOf(key));
    return p && p->slot != PropertyMass1::kNoSlot ? p->GetObjectFileID(PropertyMass1::kValueFile) : 0;
}
