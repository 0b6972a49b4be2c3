/*
 * Runs an RSA public key's operations in software. The modulus length k comes from
 * CKA_MODULUS_BITS, the public blob from the key's Export, and the arithmetic from the software
 * RSA. Encrypt and ExportPublicKey follow the size protocol: a null output asks for the size, and
 * a short one gets the size with the buffer-too-small code. Verify rebuilds the expected type-1
 * block and compares it with the block the signature yields.
 */
#include "tokenh_lib/key/BehavorRSAPubSoft.h"

#include <cstring>
#include <vector>

#include "algrithm/Pkcs1Format.h"
#include "algrithm/RSASoft.h"
#include "tokenh_lib/key/ObjectKeyPubRSA.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/AttributeTypes.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace {

// The modulus length in bytes from CKA_MODULUS_BITS; 0 when unknown.
ULONG ModulusBytes(const CObjectKeyPubRSABase* key) {
    const CAttributeList* list = key ? key->GetAttrList() : nullptr;
    // Without a list, bits takes the all-ones value the next line rejects, so the result is 0.
    const CK_ULONG bits = list ? list->GetUlongAttr(CKA_MODULUS_BITS) : 0xFFFFFFFF;
    if (bits == 0xFFFFFFFF || bits > 8 * MAX_RSA_MODULUS_LEN) return 0;
    return bits / 8;
}

// data^e mod n, appended; 0 or the export's or the arithmetic's code.
ULONG PublicOperation(const CObjectKeyPubRSABase* key, const BYTE* data, ULONG length, std::vector<BYTE>& out) {
    Struct_RSAPUBLICKEYBLOB blob;
    // A nonzero Export code is returned as it is, and the arithmetic does not run.
    if (ULONG rc = key->Export(&blob)) return rc;
    return CRSASoft::RSA_Encrypt(&blob, data, static_cast<int>(length), out);
}

}  // namespace

ULONG BehavorRSAPubSoft::Encrypt(const BYTE* data, ULONG length, BYTE* out, ULONG* outLength) {
    if (!outLength) return SAR_INVALIDPARAMERR;
    const ULONG k = ModulusBytes(m_key);
    if (!k) return SAR_UNKNOWNERR;
    if (!data || !out) {
        *outLength = k;
        return SAR_OK;
    }
    if (*outLength < k) {
        *outLength = k;
        return SAR_BUFFER_TOO_SMALL;
    }
    std::vector<BYTE> result;
    if (ULONG rc = PublicOperation(m_key, data, length, result)) return rc;
    // The caller's buffer holds at least k bytes, and only a result of exactly k bytes is copied
    // into it.
    if (result.size() != k) return SAR_FAIL;
    std::memcpy(out, result.data(), k);
    *outLength = k;
    return SAR_OK;
}

ULONG BehavorRSAPubSoft::Verify(const BYTE* data, ULONG length, const BYTE* signature, ULONG signatureLength) {
    if (!data || !signature || length == 0 || signatureLength == 0) return SAR_INVALIDPARAMERR;
    const ULONG k = ModulusBytes(m_key);
    if (!k) return SAR_UNKNOWNERR;
    // A signature of the wrong length is rejected before any arithmetic is done.
    if (signatureLength != k) return SAR_FAIL;
    std::vector<BYTE> recovered;
    if (ULONG rc = PublicOperation(m_key, signature, signatureLength, recovered)) return rc;
    // The block the data make, with at least eight padding bytes.
    if (length + 11 > k || recovered.size() != k) return SAR_FAIL;
    std::vector<BYTE> expected(k);
    if (pkcs1::Pad(1, data, length, expected.data(), k) != pkcs1::PadResult::kOk) return SAR_FAIL;
    // The comparison takes the same time wherever the first differing byte lies.
    return ConstantTimeEqual(expected.data(), recovered.data(), k) ? SAR_OK : SAR_FAIL;
}

ULONG BehavorRSAPubSoft::ExportPublicKey(BYTE* out, ULONG* outLength) {
    if (!outLength) return SAR_INVALIDPARAMERR;
    // The size is fixed, whatever the key length.
    constexpr ULONG kSize = sizeof(Struct_RSAPUBLICKEYBLOB);
    if (!out) {
        *outLength = kSize;
        return SAR_OK;
    }
    if (*outLength < kSize) {
        *outLength = kSize;
        return SAR_BUFFER_TOO_SMALL;
    }
    Struct_RSAPUBLICKEYBLOB blob;
    if (ULONG rc = m_key->Export(&blob)) return rc;
    std::memcpy(out, &blob, kSize);
    *outLength = kSize;
    return SAR_OK;
}
