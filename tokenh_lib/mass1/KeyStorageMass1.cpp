/*
 * Saves, loads and compares the numbers of Mass1 RSA and ECC public keys in the value file that
 * the key's PropertyMass1 record names, through the card's key-file commands. Each step first
 * resolves that file with ValueFile and answers SAR_INVALIDPARAMERR when there is no key or no
 * file. Saving exports the key's blob and imports it to the card, and loading does the reverse.
 * MatchesStored reads the card's blob back and compares it with the key's own.
 */
#include "tokenh_lib/mass1/KeyStorageMass1.h"

#include <cstring>

#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/key/KeyAttributeFields.h"
#include "tokenh_lib/key/ObjectKeyECC.h"
#include "tokenh_lib/key/ObjectKeyPubRSA.h"
#include "tokenh_lib/mass1/ApduMgrMass1ECC.h"
#include "tokenh_lib/mass1/ApduMgrMass1RSA.h"
#include "tokenh_lib/mass1/PropertyMass1.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/AttributeTypes.h"
#include "tokenh_lib/object/Property.h"
#include "util/ErrorCodes.h"

namespace {

// Answers 0 for a null record, a record without a device, or one not yet given a slot, so callers
// treat 0 as no file and stop before sending any command.
uint16_t ValueFile(const PropertyMass1* p) {
    return p && p->device && p->slot != PropertyMass1::kNoSlot ? p->GetObjectFileID(PropertyMass1::kValueFile) : 0;
}

}  // namespace

uint32_t BehavorObjectSaveValueMass1RSAPub::SaveValue() {
    const uint16_t fid = ValueFile(m_property);
    if (!m_key || !fid) return SAR_INVALIDPARAMERR;
    Struct_RSAPUBLICKEYBLOB blob;
    // A failed export is answered as it comes, and nothing is written to the card.
    if (ULONG rc = m_key->Export(&blob)) return rc;
    return CApduMgrMass1RSA::ImportPub(m_property->device, fid, &blob);
}

uint32_t BehavorObjectSaveValueMass1RSAPub::MatchesStored(bool& same) {
    // Set first, so that a parameter error or a failed read never reports a match.
    same = false;
    const uint16_t fid = ValueFile(m_property);
    const CAttributeList* list = m_key ? m_key->GetAttrList() : nullptr;
    if (!list || !fid) return SAR_INVALIDPARAMERR;
    Struct_RSAPUBLICKEYBLOB mine, stored;
    // Zeroed so that bytes ExportPub leaves unfilled hold defined values before memcmp.
    std::memset(&stored, 0, sizeof(stored));
    if (ULONG rc = m_key->Export(&mine)) return rc;
    // The modulus size to read comes from the key's CKA_MODULUS_BITS, so that attribute must
    // already be loaded.
    if (uint32_t rc =
            CApduMgrMass1RSA::ExportPub(m_property->device, fid, list->GetUlongAttr(CKA_MODULUS_BITS), &stored))
        return rc;
    // The key file keeps the modulus only.
    same = mine.BitLen == stored.BitLen && std::memcmp(mine.Modulus, stored.Modulus, sizeof(mine.Modulus)) == 0;
    // SAR_OK only says the comparison ran; the answer is in same.
    return SAR_OK;
}

uint32_t BehavorObjectLoadValueMass1RSAPub::LoadValue() {
    const uint16_t fid = ValueFile(m_property);
    const CAttributeList* list = m_key ? m_key->GetAttrList() : nullptr;
    if (!list || !fid) return SAR_INVALIDPARAMERR;
    Struct_RSAPUBLICKEYBLOB blob;
    std::memset(&blob, 0, sizeof(blob));
    if (uint32_t rc = CApduMgrMass1RSA::ExportPub(m_property->device, fid, list->GetUlongAttr(CKA_MODULUS_BITS), &blob))
        return rc;
    // The exponent comes from the key's own attribute and goes into the blob before Import, so the
    // imported key carries both numbers.
    keyfields::AttrToField(*list, CKA_PUBLIC_EXPONENT, blob.PublicExponent, sizeof(blob.PublicExponent));
    return m_key->Import(&blob);
}

uint32_t BehavorObjectSaveValueMass1ECCPub::SaveValue() {
    const uint16_t fid = ValueFile(m_property);
    if (!m_key || !fid) return SAR_INVALIDPARAMERR;
    Struct_ECCPUBLICKEYBLOB blob;
    if (ULONG rc = m_key->Export(&blob)) return rc;
    return CApduMgrMass1ECC::ImportPub(m_property->device, fid, &blob);
}

uint32_t BehavorObjectSaveValueMass1ECCPub::MatchesStored(bool& same) {
    same = false;
    const uint16_t fid = ValueFile(m_property);
    if (!m_key || !fid) return SAR_INVALIDPARAMERR;
    Struct_ECCPUBLICKEYBLOB mine, stored;
    std::memset(&stored, 0, sizeof(stored));
    if (ULONG rc = m_key->Export(&mine)) return rc;
    // ECC values are always read at 256 bits, unlike RSA, whose size comes from the key's
    // attributes.
    if (uint32_t rc = CApduMgrMass1ECC::ExportPub(m_property->device, fid, 256, &stored)) return rc;
    same = mine.BitLen == stored.BitLen &&
           std::memcmp(mine.XCoordinate, stored.XCoordinate, sizeof(mine.XCoordinate)) == 0 &&
           std::memcmp(mine.YCoordinate, stored.YCoordinate, sizeof(mine.YCoordinate)) == 0;
    return SAR_OK;
}

uint32_t BehavorObjectLoadValueMass1ECCPub::LoadValue() {
    const uint16_t fid = ValueFile(m_property);
    if (!m_key || !fid) return SAR_INVALIDPARAMERR;
    Struct_ECCPUBLICKEYBLOB blob;
    std::memset(&blob, 0, sizeof(blob));
    // The same fixed 256-bit read, and the whole blob goes to Import with no attribute merged in.
    if (uint32_t rc = CApduMgrMass1ECC::ExportPub(m_property->device, fid, 256, &blob)) return rc;
    return m_key->Import(&blob);
}
