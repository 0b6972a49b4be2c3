/*
 * Carries out RSA private-key work for a Mass1 key whose private key lives in the key object's
 * value file. Importing exports the key object's own blob and writes it to the card. Opening an
 * envelope sends the data to the card in fixed-size pieces under the key's modulus size.
 * Decrypting follows the usual two-call size protocol and takes its output size from
 * CKA_MODULUS_BITS.
 */
#include "tokenh_lib/mass1/BehavorRSAPrvMass1.h"

#include <cstring>

#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/key/ObjectKeyPrvRSA.h"
#include "tokenh_lib/mass1/ApduMgrMass1RSA.h"
#include "tokenh_lib/mass1/ObjectKeyMass1.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/AttributeTypes.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

ULONG BehavorRSAPrvMass1::ImportPrivateKey() {
    Struct_RSAPRIVATEKEYBLOB blob;
    // The blob is zeroed before Export fills it, and it is wiped on every return path, including a
    // failed export.
    std::memset(&blob, 0, sizeof(blob));
    ULONG rc = m_key->Export(&blob);
    const uint16_t fid = Mass1ValueFile(m_key);
    // The device and value file are checked only after a successful export, so an export error is
    // returned as it is.
    if (rc == SAR_OK && (!fid || !m_key->GetUKey())) rc = SAR_INVALIDPARAMERR;
    if (rc == SAR_OK) rc = CApduMgrMass1RSA::ImportPrv(m_key->GetUKey(), fid, &blob);
    SecureWipe(&blob, sizeof(blob));
    return rc;
}

ULONG BehavorRSAPrvMass1::DeEnvelope(ULONG algId, const BYTE* wrappedKey, ULONG wrappedLength, const BYTE* data,
                                     ULONG dataLength, std::vector<BYTE>& out) {
    // A dataLength of 0 passes this check and the loops, so it returns SAR_OK without calling the
    // card.
    if (dataLength % 16) return SAR_INDATALENERR;
    const uint16_t fid = Mass1ValueFile(m_key);
    CUKeyBase* device = m_key->GetUKey();
    if (!fid || !device || (dataLength && !data)) return SAR_INVALIDPARAMERR;
    const CAttributeList* list = m_key->GetAttrList();
    // Without an attribute list, 0xFFFFFFFF is passed as the bit count.
    const ULONG bits = list ? list->GetUlongAttr(CKA_MODULUS_BITS) : 0xFFFFFFFF;
    ULONG at = 0;
    // Each piece advances at by its size, so pieces are sent in order and never overlap. The first
    // error stops the rest.
    auto piece = [&](ULONG size) -> ULONG {
        ULONG rc = CApduMgrMass1RSA::RSA_DigitalReEnvelope(device, algId, bits, fid, wrappedKey, wrappedLength,
                                                           data + at, size, out);
        at += size;
        return rc;
    };
    while (dataLength - at >= 128) {
        if (ULONG rc = piece(128)) return rc;
    }
    // Since the remainder is under 128 and a multiple of 16, one each of 64, 32 and 16 covers it
    // exactly. For example, 240 bytes go as 128, 64, 32 and 16, and 400 bytes go as 128 three
    // times, then 16.
    for (ULONG size : {64u, 32u, 16u}) {
        if (dataLength - at >= size) {
            if (ULONG rc = piece(size)) return rc;
        }
    }
    return SAR_OK;
}

ULONG BehavorRSAPrvDecryptMass1::Decrypt(const BYTE* data, ULONG length, BYTE* out, ULONG* outLength) {
    if (!outLength) return SAR_INVALIDPARAMERR;
    const CAttributeList* list = m_key->GetAttrList();
    // The modulus size is required because it fixes the output size. For example, 2048 bits gives
    // k = 256.
    if (!list || !list->FindAttribute(CKA_MODULUS_BITS)) return SAR_UNKNOWNERR;
    const ULONG bits = list->GetUlongAttr(CKA_MODULUS_BITS);
    const ULONG k = bits / 8;
    if (!out) {
        *outLength = k;
        return SAR_OK;
    }
    if (*outLength < k) {
        *outLength = k;
        return SAR_BUFFER_TOO_SMALL;
    }
    const uint16_t fid = Mass1ValueFile(m_key);
    // The data, file and device are checked only after the size protocol, so a size query needs
    // none of them.
    if (!fid || !data || !m_key->GetUKey()) return SAR_INVALIDPARAMERR;
    ULONG n = *outLength;
    ULONG rc = CApduMgrMass1RSA::RSA_Decrypt(m_key->GetUKey(), bits, fid, data, length, out, &n);
    // On success the reported length is k, not n as the card returned it.
    if (rc == SAR_OK) *outLength = k;
    return rc;
}
