/*
 * Gives the SM2 key objects their blob conversions and forwards their operations. A public key
 * keeps its point in CKA_VALUE as two halves of equal length and its size in CKA_ECC_BITS. Export
 * splits that value into the blob's right-aligned coordinate fields, and Import builds the
 * attributes from a blob. Each cryptographic operation of either key goes to the behaviour the key
 * holds; a key without one answers SAR_NOTSUPPORTYETERR.
 */
#include "tokenh_lib/key/ObjectKeyECC.h"

#include <cstring>

#include "algrithm/UtilEcc.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/AttributeTypes.h"
#include "util/ErrorCodes.h"

CObjectKeyPubECCBase::CObjectKeyPubECCBase() = default;

CObjectKeyPubECCBase::~CObjectKeyPubECCBase() = default;

ULONG CObjectKeyPubECCBase::Export(Struct_ECCPUBLICKEYBLOB* blob) const {
    const CAttributeList* list = GetAttrList();
    if (!blob) return SAR_INVALIDPARAMERR;
    // The clear leaves zero bytes in front of shorter coordinates, and a failing export leaves a
    // zeroed blob apart from BitLen.
    std::memset(blob, 0, sizeof(*blob));
    // BitLen is set before the value is checked, so even a failed export carries the list's bit
    // count.
    blob->BitLen = list ? list->GetUlongAttr(CKA_ECC_BITS) : 0xFFFFFFFF;
    std::vector<BYTE> point;
    if (!list || !list->GetValue(CKA_VALUE, point) || point.empty()) return CKR_TEMPLATE_INCONSISTENT;
    // For a 64-byte value, half is 32. The first 32 bytes go to X and the last 32 to Y, each
    // right-aligned in its field.
    const size_t half = point.size() / 2;
    // A value of odd length cannot be split into two equal coordinates. A half wider than the
    // field would not fit in it.
    if (point.size() % 2 || half > sizeof(blob->XCoordinate)) return SAR_INVALIDPARAMERR;
    std::memcpy(blob->XCoordinate + sizeof(blob->XCoordinate) - half, point.data(), half);
    std::memcpy(blob->YCoordinate + sizeof(blob->YCoordinate) - half, point.data() + half, half);
    return SAR_OK;
}

ULONG CObjectKeyPubECCBase::Import(const Struct_ECCPUBLICKEYBLOB* blob) {
    CAttributeList* list = GetAttrList();
    if (!blob || !list) return SAR_INVALIDPARAMERR;
    const ULONG bits = blob->BitLen;
    // A bit count of 256 passes. Zero, counts that are not a multiple of 8, and counts above the
    // maximum are rejected before anything is written.
    if (bits == 0 || bits % 8 || bits > ECC_MAX_XCOORDINATE_BITS_LEN) return SAR_INVALIDPARAMERR;
    std::vector<BYTE> point;
    // A negative result from either conversion rejects the blob before the list is touched.
    if (CUtilEcc::ConvertPubToX(blob, point) < 0 || CUtilEcc::ConvertPubToY(blob, point) < 0)
        return SAR_INVALIDPARAMERR;
    // The attributes are written only after every check has passed, so a rejected blob leaves the
    // key unchanged. The same count goes into both bit attributes.
    list->InsertULONG(CKA_ECC_BITS, bits);
    list->InsertULONG(CKA_MODULUS_BITS, bits);
    list->InsertBYTE(CKA_VALUE, point.data(), static_cast<long>(point.size()));
    return SAR_OK;
}

ULONG CObjectKeyPubECCBase::ExportPublicKey(BYTE* out, ULONG* outLength) const {
    if (!outLength) return SAR_INVALIDPARAMERR;
    constexpr ULONG kSize = sizeof(Struct_ECCPUBLICKEYBLOB);
    // The blob size is fixed, so a size query needs no export.
    if (!out) {
        *outLength = kSize;
        return SAR_OK;
    }
    if (*outLength < kSize) {
        *outLength = kSize;
        return SAR_BUFFER_TOO_SMALL;
    }
    Struct_ECCPUBLICKEYBLOB blob;
    // On a failed export its code is returned, and neither out nor *outLength is changed.
    if (ULONG rc = Export(&blob)) return rc;
    std::memcpy(out, &blob, kSize);
    *outLength = kSize;
    return SAR_OK;
}

ULONG CObjectKeyPubECCBase::Encrypt(const BYTE* data, ULONG length, Struct_ECCCIPHERBLOB* cipher) {
    // Each operation below forwards its arguments unchanged and returns the behaviour's code.
    return m_behaviour ? m_behaviour->Encrypt(data, length, cipher) : SAR_NOTSUPPORTYETERR;
}

ULONG CObjectKeyPubECCBase::Verify(const BYTE* data, ULONG length, Struct_ECCSIGNATUREBLOB* signature) {
    return m_behaviour ? m_behaviour->Verify(data, length, signature) : SAR_NOTSUPPORTYETERR;
}

CObjectKeyPrvECCBase::CObjectKeyPrvECCBase() = default;

CObjectKeyPrvECCBase::~CObjectKeyPrvECCBase() = default;

ULONG CObjectKeyPrvECCBase::Decrypt(Struct_ECCCIPHERBLOB* cipher, BYTE* out, ULONG* outLength) {
    return m_behaviour ? m_behaviour->Decrypt(cipher, out, outLength) : SAR_NOTSUPPORTYETERR;
}

ULONG CObjectKeyPrvECCBase::Sign(const BYTE* data, ULONG length, Struct_ECCSIGNATUREBLOB* signature) {
    return m_behaviour ? m_behaviour->Sign(data, length, signature) : SAR_NOTSUPPORTYETERR;
}

ULONG CObjectKeyPrvECCBase::Import(const Struct_ECCPRIVATEKEYBLOB* privateKey) {
    return m_behaviour ? m_behaviour->Import(privateKey) : SAR_NOTSUPPORTYETERR;
}

ULONG CObjectKeyPrvECCBase::DeEnvelope(const SKF_ENVELOPEDKEYBLOB* envelope, Struct_ECCPRIVATEKEYBLOB* privateKey) {
    return m_behaviour ? m_behaviour->DeEnvelope(envelope, privateKey) : SAR_NOTSUPPORTYETERR;
}

ULONG CObjectKeyPrvECCBase::ECC_KeyExchange(BYTE role, Struct_ECCPUBLICKEYBLOB* ownPublic,
                                            Struct_ECCPUBLICKEYBLOB* ownTempPublic,
                                            Struct_ECCPRIVATEKEYBLOB* ownTempPrivate, const BYTE* ownId,
                                            ULONG ownIdLength, Struct_ECCPUBLICKEYBLOB* peerPublic,
                                            Struct_ECCPUBLICKEYBLOB* peerTempPublic, const BYTE* peerId,
                                            ULONG peerIdLength, std::vector<BYTE>& out) {
    // Without a behaviour, nothing is appended to out.
    if (!m_behaviour) return SAR_NOTSUPPORTYETERR;
    return m_behaviour->ECC_KeyExchange(role, ownPublic, ownTempPublic, ownTempPrivate, ownId, ownIdLength, peerPublic,
                                        peerTempPublic, peerId, peerIdLength, out);
}
