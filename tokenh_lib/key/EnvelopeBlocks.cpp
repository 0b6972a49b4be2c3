/*
 * Deciphers envelope data one 16-byte block at a time on the device, appending each plaintext
 * block to out. The loop stops at the first failing block; blocks appended before it stay in out.
 */
#include "tokenh_lib/key/EnvelopeBlocks.h"

#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/object/UpperLayerCalls.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

ULONG DecipherEnvelopeBlocks(CUKeyBase* device, ULONG algId, const BYTE* key, ULONG keyLength, const BYTE* data,
                             ULONG length, std::vector<BYTE>& out) {
    if (!key || keyLength != kEnvelopeSessionKeyLength) return SAR_INDATALENERR;
    if (length % 16) return SAR_INDATALENERR;
    if (length && !data) return SAR_INVALIDPARAMERR;
    const uintptr_t handle = CBaseObject::GetSafeHandle(device);
    BYTE block[16];
    ULONG rc = SAR_OK;
    for (ULONG at = 0; at < length && rc == SAR_OK; at += 16) {
        rc = UpperLayer().SymmECB(handle, algId & ~1u, false, key, keyLength, data + at, block);
        if (rc == SAR_OK) out.insert(out.end(), block, block + 16);
    }
    // The last plaintext block is cleared from the stack on every path.
    SecureWipe(block, sizeof(block));
    return rc;
}
