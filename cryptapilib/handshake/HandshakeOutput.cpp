/*
 * Copies the exports' results into caller buffers under the size-query rule, for one output or for
 * two at once.
 */
#include "cryptapilib/handshake/HandshakeOutput.h"

#include <cstring>

#include "include/cryptapi.h"

int WriteHandshakeOutput(const BYTE* data, size_t size, BYTE* out, ULONG* outLen) {
    if (outLen == nullptr) return CRYPT_ERR_NULL_ARGUMENT;
    // Sizes that do not fit 32 bits are refused before the cast to ULONG.
    if (size > 0xFFFFFFFFu) return CRYPT_ERR_MALFORMED;
    const ULONG n = static_cast<ULONG>(size);
    if (out != nullptr) {
        if (*outLen < n) {
            *outLen = n;
            return CRYPT_ERR_BUFFER_TOO_SMALL;
        }
        if (n) std::memcpy(out, data, n);
    }
    *outLen = n;
    return CRYPT_OK;
}

int WriteHandshakeOutputs(const BYTE* data1, size_t size1, BYTE* out1, ULONG* outLen1, const BYTE* data2, size_t size2,
                          BYTE* out2, ULONG* outLen2) {
    // Both outputs are written before either code is judged, so a too-small first buffer still
    // gets the second size stored.
    const int rc1 = WriteHandshakeOutput(data1, size1, out1, outLen1);
    const int rc2 = WriteHandshakeOutput(data2, size2, out2, outLen2);
    if (rc1 != CRYPT_OK && rc1 != CRYPT_ERR_BUFFER_TOO_SMALL) return rc1;
    if (rc2 != CRYPT_OK && rc2 != CRYPT_ERR_BUFFER_TOO_SMALL) return rc2;
    return rc1 != CRYPT_OK ? rc1 : rc2;
}
