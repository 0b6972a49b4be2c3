#pragma once
#include <cstddef>

#include "include/pkcs11.h"

// The PKCS#11 length protocol for an output of `need` bytes. True when the caller's buffer takes
// it. Otherwise *outLen holds the need and `rv` the result to return: CKR_OK for a length query
// (no buffer), CKR_BUFFER_TOO_SMALL for a buffer that is too short.
inline bool P11OutputFits(const CK_BYTE* out, CK_ULONG* outLen, size_t need, CK_RV& rv) {
    if (!out) {
        *outLen = static_cast<CK_ULONG>(need);
        rv = CKR_OK;
        return false;
    }
    if (*outLen < need) {
        *outLen = static_cast<CK_ULONG>(need);
        rv = CKR_BUFFER_TOO_SMALL;
        return false;
    }
    return true;
}
