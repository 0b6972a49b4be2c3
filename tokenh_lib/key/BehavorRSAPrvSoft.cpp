/*
 * Runs the RSA private operation on the host. Decrypt copies the key's private blob, answers size
 * queries through SizeAnswered, right-aligns the input in a k-byte buffer, runs the software RSA,
 * and hands over a result of exactly k bytes through Deliver, wiping the blob copy on every path.
 */
#include "tokenh_lib/key/BehavorRSAPrvSoft.h"

#include <cstring>

#include "algrithm/RSASoft.h"
#include "tokenh_lib/key/ObjectKeyPrvRSA.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace rsaprv {

bool SizeAnswered(ULONG k, const BYTE* out, ULONG* outLength, ULONG& rc) {
    if (!out) {
        *outLength = k;
        rc = SAR_OK;
        return true;
    }
    if (*outLength < k) {
        *outLength = k;
        rc = SAR_BUFFER_TOO_SMALL;
        return true;
    }
    return false;
}

ULONG Deliver(const std::vector<BYTE>& result, ULONG k, BYTE* out, ULONG* outLength) {
    // Any length other than k is a failure, so the caller's k-byte buffer is filled exactly.
    if (result.size() != k) return SAR_FAIL;
    std::memcpy(out, result.data(), k);
    *outLength = k;
    return SAR_OK;
}

}  // namespace rsaprv

using rsaprv::Deliver;
using rsaprv::SizeAnswered;

ULONG BehavorRSAPrvDecryptMass0PCIE::Decrypt(const BYTE* data, ULONG length, BYTE* out, ULONG* outLength) {
    if (!outLength) return SAR_INVALIDPARAMERR;
    Struct_RSAPRIVATEKEYBLOB blob = m_key->GetRSAPRIVATEKEYBLOB();
    ULONG rc = SAR_OK;
    // For example, a 2048-bit key gives k = 256.
    const ULONG k = blob.BitLen / 8;
    if (blob.BitLen == 0 || blob.BitLen > 8 * MAX_RSA_MODULUS_LEN) {
        rc = SAR_UNKNOWNERR;
    } else if (!SizeAnswered(k, out, outLength, rc)) {
        if (!data || length > k) {
            rc = length > k ? SAR_INDATALENERR : SAR_INVALIDPARAMERR;
        } else {
            // A shorter input is the same number: it is taken right-aligned in k bytes.
            SecureBytes in(k);
            // With k = 256 and a 200-byte input, 56 zero bytes come first, followed by the input.
            std::memcpy(in.data() + (k - length), data, length);
            std::vector<BYTE> result;
            result.reserve(k);
            rc = CRSASoft::RSA_Decrypt(&blob, in.data(), static_cast<int>(k), result);
            if (rc == SAR_OK) rc = Deliver(result, k, out, outLength);
            // The wipe covers the whole reserved capacity, not only the bytes the result holds
            // now.
            SecureWipe(result.data(), result.capacity());
        }
    }
    SecureWipe(&blob, sizeof(blob));
    return rc;
}
