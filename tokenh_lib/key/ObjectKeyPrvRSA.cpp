/*
 * Maps an RSA private key between its attribute list, the GM/T 0016 blob structures and PKCS#1
 * DER, and forwards the private operations to the owned behaviours. Export and Import move numbers
 * right-aligned into fixed-width blob fields through the keyfields helpers, reaching the five CRT
 * fields by index through CrtField in kCrtParts order; neither direction touches the private
 * exponent. SignData pads with PKCS#1 type 1 and then calls Decrypt, so signing needs the
 * decryption behaviour. The blob form of DeEnvelope first calls the vector form to get DER,
 * decodes it into a new blob, and wipes the decoded parts, the DER buffer and the scratch blob.
 */
#include "tokenh_lib/key/ObjectKeyPrvRSA.h"

#include <cstdlib>
#include <cstring>

#include "algrithm/Pkcs1Format.h"
#include "cryptapilib/p11_der.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/key/KeyAttributeFields.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/AttributeTypes.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace {

// The AlgID that Export and the blob DeEnvelope write into every blob they fill.
constexpr ULONG kAlgRsa = 0x00010000;
// CrtField indexes the blob's CRT fields in this order, and ClearPrvateAttr empties exactly these
// five attributes.
constexpr CK_ATTRIBUTE_TYPE kCrtParts[] = {CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT};

// The CRT fields of the blob in the order of kCrtParts.
BYTE* CrtField(Struct_RSAPRIVATEKEYBLOB& b, size_t i) {
    // The array is built on each call so that its pointers refer to this blob; i must be below 5,
    // because nothing checks the index.
    BYTE* fields[] = {b.Prime1, b.Prime2, b.Prime1Exponent, b.Prime2Exponent, b.Coefficient};
    return fields[i];
}
const BYTE* CrtField(const Struct_RSAPRIVATEKEYBLOB& b, size_t i) {
    return CrtField(const_cast<Struct_RSAPRIVATEKEYBLOB&>(b), i);
}

// The number right-aligned in a field, its leading bytes beyond the field dropped.
void PutTail(BYTE* field, size_t width, const CK_ATTRIBUTE* number) {
    // Zeroing first supplies the leading zero padding, and leaves an all-zero field when the
    // number is absent. Example: a 3-byte value in a 128-byte field lands at offsets 125 to 127; a
    // 130-byte value keeps only its last 128 bytes.
    std::memset(field, 0, width);
    if (!number || !number->pValue) return;
    const BYTE* v = static_cast<const BYTE*>(number->pValue);
    size_t n = number->ulValueLen;
    if (n > width) {
        v += n - width;
        n = width;
    }
    std::memcpy(field + width - n, v, n);
}

}  // namespace

CObjectKeyPrvRSABase::CObjectKeyPrvRSABase() = default;

CObjectKeyPrvRSABase::~CObjectKeyPrvRSABase() = default;

// Without a decryption behaviour, every raw private operation reports not supported, including the
// one inside SignData.
ULONG CObjectKeyPrvRSABase::Decrypt(const BYTE* data, ULONG length, BYTE* out, ULONG* outLength) {
    return m_decrypt ? m_decrypt->Decrypt(data, length, out, outLength) : SAR_NOTSUPPORTYETERR;
}

ULONG CObjectKeyPrvRSABase::ImportPrivateKey() {
    return m_behaviour ? m_behaviour->ImportPrivateKey() : SAR_NOTSUPPORTYETERR;
}

ULONG CObjectKeyPrvRSABase::DeEnvelope(ULONG algId, const BYTE* wrappedKey, ULONG wrappedLength, const BYTE* data,
                                       ULONG dataLength, std::vector<BYTE>& out) {
    return m_behaviour ? m_behaviour->DeEnvelope(algId, wrappedKey, wrappedLength, data, dataLength, out)
                       : SAR_NOTSUPPORTYETERR;
}

// CKA_MODULUS_BITS takes precedence over the modulus length. Without it, a 256-byte CKA_MODULUS
// gives 2048.
ULONG CObjectKeyPrvRSABase::GetModulusBits() const {
    const CAttributeList* list = GetAttrList();
    if (!list) return 0xFFFFFFFF;
    if (list->FindAttribute(CKA_MODULUS_BITS)) return list->GetUlongAttr(CKA_MODULUS_BITS);
    const CAttribute* m = list->FindAttribute(CKA_MODULUS);
    return m ? 8 * m->GetAttrLen() : 0xFFFFFFFF;
}

ULONG CObjectKeyPrvRSABase::Export(Struct_RSAPRIVATEKEYBLOB* blob) const {
    const CAttributeList* list = GetAttrList();
    // The blob is checked before the list, so a null blob gives 0x0A000006 even for a key with no
    // attributes.
    if (!blob) return SAR_INVALIDPARAMERR;
    if (!list || !list->HasValue(CKA_MODULUS_BITS)) return SAR_NOTSUPPORTYETERR;
    using keyfields::AttrToField;
    using keyfields::FieldResult;
    // Built in a scratch blob so that a refusal leaves the caller's blob untouched.
    Struct_RSAPRIVATEKEYBLOB b = *blob;
    // Slots 0 and 1 hold the modulus and the public exponent, and slots 2 to 6 hold the CRT parts
    // in kCrtParts order. Each CRT field is half as wide as the modulus field.
    FieldResult results[7] = {
        AttrToField(*list, CKA_MODULUS, b.Modulus, sizeof(b.Modulus)),
        AttrToField(*list, CKA_PUBLIC_EXPONENT, b.PublicExponent, sizeof(b.PublicExponent)),
    };
    for (size_t i = 0; i < 5; ++i)
        results[2 + i] = AttrToField(*list, kCrtParts[i], CrtField(b, i), MAX_RSA_MODULUS_LEN / 2);
    ULONG rc = SAR_OK;
    // Missing outranks TooLong: any missing number gives 0x0A000003 even after a too-long one,
    // while TooLong only sets 0x0A000006 while no error has been recorded.
    for (FieldResult r : results) {
        if (r == FieldResult::Missing) rc = SAR_NOTSUPPORTYETERR;
        if (r == FieldResult::TooLong && rc == SAR_OK) rc = SAR_INVALIDPARAMERR;
    }
    // The scratch blob is copied out only on success. Because b started as a copy of the caller's
    // blob, PrivateExponent keeps whatever the caller put there.
    if (rc == SAR_OK) {
        b.AlgID = kAlgRsa;
        b.BitLen = list->GetUlongAttr(CKA_MODULUS_BITS);
        *blob = b;
    }
    // The scratch blob holds private numbers on every path, so it is wiped whether or not it was
    // copied out.
    SecureWipe(&b, sizeof(b));
    return rc;
}

ULONG CObjectKeyPrvRSABase::Import(const Struct_RSAPRIVATEKEYBLOB* blob) {
    CAttributeList* list = GetAttrList();
    if (!blob || !list) return SAR_INVALIDPARAMERR;
    const ULONG bits = blob->BitLen;
    // BitLen must be a positive multiple of 16 so that each CRT part is exactly bits/16 bytes. For
    // 2048 bits, the modulus takes the last 256 bytes of its field and each CRT part the last 128.
    if (bits == 0 || bits % 16 || bits > 8 * MAX_RSA_MODULUS_LEN) return SAR_INVALIDPARAMERR;
    list->InsertULONG(CKA_MODULUS_BITS, bits);
    keyfields::FieldToAttr(*list, CKA_MODULUS, blob->Modulus, sizeof(blob->Modulus), bits / 8);
    // The exponent keeps every byte of its field, leading zeros included.
    keyfields::FieldToAttr(*list, CKA_PUBLIC_EXPONENT, blob->PublicExponent, sizeof(blob->PublicExponent),
                           sizeof(blob->PublicExponent));
    for (size_t i = 0; i < 5; ++i)
        keyfields::FieldToAttr(*list, kCrtParts[i], CrtField(*blob, i), MAX_RSA_MODULUS_LEN / 2, bits / 16);
    return SAR_OK;
}

// Stores the same attributes as the public key's Import, but requires only a multiple of 8 and
// leaves every private attribute untouched.
ULONG CObjectKeyPrvRSABase::Import(const Struct_RSAPUBLICKEYBLOB* blob) {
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

ULONG CObjectKeyPrvRSABase::SignData(const BYTE* data, ULONG length, BYTE* out, ULONG* outLength) {
    if (!data || length == 0) return SAR_INVALIDPARAMERR;
    const ULONG bits = GetModulusBits();
    if (bits == 0xFFFFFFFF || bits == 0 || bits > 8 * MAX_RSA_MODULUS_LEN) return SAR_UNKNOWNERR;
    // k is the modulus length in bytes. For 2048 bits, k = 256, so at most 245 bytes can be
    // signed.
    const ULONG k = bits / 8;
    // PKCS#1 v1.5 needs at least eight padding bytes.
    if (length + 11 > k) return SAR_INDATALENERR;
    SecureBytes block(k);
    // The type-1 padded block goes through the raw private operation, and the result of that
    // operation is the signature.
    if (pkcs1::Pad(1, data, length, block.data(), k) != pkcs1::PadResult::kOk) return SAR_INDATALENERR;
    return Decrypt(block.data(), k, out, outLength);
}

ULONG CObjectKeyPrvRSABase::DeEnvelope(ULONG algId, const BYTE* wrappedKey, ULONG wrappedLength, const BYTE* data,
                                       ULONG dataLength, Struct_RSAPRIVATEKEYBLOB* blob) {
    // The vector DeEnvelope recovers the DER. The decoder then allocates eight attributes in this
    // order: modulus, public exponent, private exponent, p, q, dP, dQ, qInv.
    if (!blob || !data || !wrappedKey) return SAR_INVALIDPARAMERR;
    std::vector<BYTE> der;
    // With room for the ciphertext length plus 32 bytes, a plaintext no longer than that is
    // written without reallocation, so the wipe over the capacity at the end covers it.
    der.reserve(dataLength + 32);
    ULONG rc = DeEnvelope(algId, wrappedKey, wrappedLength, data, dataLength, der);
    CK_ATTRIBUTE* parts[8] = {};
    if (rc == SAR_OK)
        rc = ber_decode_RSAPrivateKey(der.data(), static_cast<CK_ULONG>(der.size()), &parts[0], &parts[1], &parts[2],
                                      &parts[3], &parts[4], &parts[5], &parts[6], &parts[7]);
    if (rc == SAR_OK) {
        // DER integers whose top bit is set carry a leading 00 byte. Stripping it turns a 257-byte
        // modulus into 256 bytes, so BitLen becomes 2048 rather than 2056.
        for (CK_ATTRIBUTE* p : parts) remove_leading_zeros(p);
        Struct_RSAPRIVATEKEYBLOB b;
        std::memset(&b, 0, sizeof(b));
        b.AlgID = kAlgRsa;
        // The size of the key that was opened, not of the key that opened it.
        const ULONG modulusBytes =
            parts[0]->ulValueLen > MAX_RSA_MODULUS_LEN ? MAX_RSA_MODULUS_LEN : parts[0]->ulValueLen;
        b.BitLen = 8 * modulusBytes;
        PutTail(b.Modulus, sizeof(b.Modulus), parts[0]);
        PutTail(b.PublicExponent, sizeof(b.PublicExponent), parts[1]);
        PutTail(b.PrivateExponent, sizeof(b.PrivateExponent), parts[2]);
        // Parts 3 to 7 fill the CRT fields in kCrtParts order.
        for (size_t i = 0; i < 5; ++i) PutTail(CrtField(b, i), MAX_RSA_MODULUS_LEN / 2, parts[3 + i]);
        *blob = b;
        SecureWipe(&b, sizeof(b));
    }
    // Runs on success and on failure alike; entries still null are skipped.
    for (CK_ATTRIBUTE* p : parts) {
        if (!p) continue;
        SecureWipe(p->pValue, p->ulValueLen);
        std::free(p);
    }
    SecureWipe(der.data(), der.capacity());
    return rc;
}

ULONG CObjectKeyPrvRSABase::ClearPrvateAttr() {
    CAttributeList* list = GetAttrList();
    if (!list) return SAR_OK;
    // Storing a null, zero-length value keeps each CRT attribute present but empty. After that,
    // Export reports the key as incomplete and GetWrapData fails.
    for (CK_ATTRIBUTE_TYPE t : kCrtParts) list->InsertBYTE(t, static_cast<const void*>(nullptr), 0);
    return SAR_OK;
}

ULONG CObjectKeyPrvRSABase::GetWrapData(BYTE** out, ULONG* outLength) const {
    const CAttributeList* list = GetAttrList();
    // All eight numbers must be present and non-empty. The first gap returns CKR_FUNCTION_FAILED
    // before any encoding, and *outLength is set only when the encoder succeeds.
    if (!out || !outLength || !list) return CKR_FUNCTION_FAILED;
    const CK_ATTRIBUTE_TYPE order[8] = {CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1,
                                        CKA_PRIME_2, CKA_EXPONENT_1,      CKA_EXPONENT_2,       CKA_COEFFICIENT};
    SecureBytes values[8];
    CK_ATTRIBUTE parts[8];
    for (size_t i = 0; i < 8; ++i) {
        if (!list->GetValue(order[i], values[i]) || values[i].empty()) return CKR_FUNCTION_FAILED;
        parts[i] = {order[i], values[i].data(), static_cast<CK_ULONG>(values[i].size())};
    }
    CK_ULONG n = 0;
    CK_RV rv = ber_encode_RSAPrivateKey(out, &n, &parts[0], &parts[1], &parts[2], &parts[3], &parts[4], &parts[5],
                                        &parts[6], &parts[7]);
    if (rv == CKR_OK) *outLength = n;
    return rv;
}

// Each decoded number is stripped of leading zeros, stored, then wiped and freed. CKA_MODULUS_BITS
// is not written here, so GetModulusBits falls back to 8 times the length of the stored modulus.
ULONG CObjectKeyPrvRSABase::UnWrapData(const BYTE* der, ULONG length) {
    CAttributeList* list = GetAttrList();
    if (!list) return CKR_FUNCTION_FAILED;
    CK_ATTRIBUTE* parts[8] = {};
    CK_RV rv = ber_decode_RSAPrivateKey(der, length, &parts[0], &parts[1], &parts[2], &parts[3], &parts[4], &parts[5],
                                        &parts[6], &parts[7]);
    if (rv != CKR_OK) return rv;
    const CK_ATTRIBUTE_TYPE order[8] = {CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1,
                                        CKA_PRIME_2, CKA_EXPONENT_1,      CKA_EXPONENT_2,       CKA_COEFFICIENT};
    for (size_t i = 0; i < 8; ++i) {
        remove_leading_zeros(parts[i]);
        list->InsertBYTE(order[i], parts[i]->pValue, static_cast<long>(parts[i]->ulValueLen));
        SecureWipe(parts[i]->pValue, parts[i]->ulValueLen);
        std::free(parts[i]);
    }
    return CKR_OK;
}
