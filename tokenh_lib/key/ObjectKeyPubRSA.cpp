/*
 * Maps an RSA public key between its attribute list and the GM/T 0016 public-key blob. It forwards
 * encryption, verification and public-key export to the owned behaviour, and each of these answers
 * 0x0A000003 when no behaviour is set. Export builds the blob in a zeroed local copy and writes to
 * the caller only when both numbers fit.
 */
#include "tokenh_lib/key/ObjectKeyPubRSA.h"

#include <cstring>

#include "tokenh_lib/key/KeyAttributeFields.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/AttributeTypes.h"
#include "util/ErrorCodes.h"

namespace {
constexpr ULONG kAlgRsa = 0x00010000;
}

CObjectKeyPubRSABase::CObjectKeyPubRSABase() = default;

CObjectKeyPubRSABase::~CObjectKeyPubRSABase() = default;

ULONG CObjectKeyPubRSABase::Export(Struct_RSAPUBLICKEYBLOB* blob) const {
    const CAttributeList* list = GetAttrList();
    if (!blob || !list) return SAR_INVALIDPARAMERR;
    Struct_RSAPUBLICKEYBLOB b;
    std::memset(&b, 0, sizeof(b));
    b.AlgID = kAlgRsa;
    // BitLen is copied as stored and is not compared with the length of the modulus written below.
    b.BitLen = list->GetUlongAttr(CKA_MODULUS_BITS);
    using keyfields::FieldResult;
    FieldResult m = keyfields::AttrToField(*list, CKA_MODULUS, b.Modulus, sizeof(b.Modulus));
    FieldResult e = keyfields::AttrToField(*list, CKA_PUBLIC_EXPONENT, b.PublicExponent, sizeof(b.PublicExponent));
    // Missing is checked for both numbers before TooLong, so a missing exponent outranks an
    // oversized modulus.
    if (m == FieldResult::Missing || e == FieldResult::Missing) return CKR_TEMPLATE_INCONSISTENT;
    if (m == FieldResult::TooLong) return SAR_MODULUSLENERR;
    if (e == FieldResult::TooLong) return SAR_NOTSUPPORTYETERR;
    *blob = b;
    return SAR_OK;
}

// Writes the exponent, then the modulus, then the bit count. For BitLen 1024, the last 128 bytes
// of the 256-byte modulus field become CKA_MODULUS.
ULONG CObjectKeyPubRSABase::Import(const Struct_RSAPUBLICKEYBLOB* blob) {
    CAttributeList* list = GetAttrList();
    if (!blob || !list) return SAR_INVALIDPARAMERR;
    const ULONG bits = blob->BitLen;
    if (bits == 0 || bits % 8 || bits > 8 * MAX_RSA_MODULUS_LEN) return SAR_INVALIDPARAMERR;
    keyfields::FieldToAttr(*list, CKA_PUBLIC_EXPONENT, blob->PublicExponent, sizeof(blob->PublicExponent),
                           sizeof(blob->PublicExponent));
    keyfields::FieldToAttr(*list, CKA_MODULUS, blob->Modulus, sizeof(blob->Modulus), bits / 8);
    list->InsertULONG(CKA_MODULUS_BITS, bits);
    return SAR_OK;
}

ULONG CObjectKeyPubRSABase::Encrypt(const BYTE* data, ULONG length, BYTE* out, ULONG* outLength) {
    return m_behaviour ? m_behaviour->Encrypt(data, length, out, outLength) : SAR_NOTSUPPORTYETERR;
}

ULONG CObjectKeyPubRSABase::Verify(const BYTE* data, ULONG length, const BYTE* signature, ULONG signatureLength) {
    return m_behaviour ? m_behaviour->Verify(data, length, signature, signatureLength) : SAR_NOTSUPPORTYETERR;
}

ULONG CObjectKeyPubRSABase::ExportPublicKey(BYTE* out, ULONG* outLength) {
    return m_behaviour ? m_behaviour->ExportPublicKey(out, outLength) : SAR_NOTSUPPORTYETERR;
}
