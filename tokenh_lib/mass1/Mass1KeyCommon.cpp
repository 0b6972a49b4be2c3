/*
 * Shared steps of the Mass1 key commands: key-file creation that deletes and recreates a standing
 * file once, the user-right check made before key files are written, the mapping from envelope
 * algorithm to P1, and the vector wiper.
 */
#include "tokenh_lib/mass1/Mass1KeyCommon.h"

#include "tokenh_lib/mass1/ApduMgrMass1.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace Mass1Key {

ULONG CreateKeyFile(ApduContext* ctx, uint16_t fid, BYTE type, uint16_t size, BYTE access1, BYTE access2) {
    if (fid == 0) return SAR_INVALIDPARAMERR;
    ULONG rc = CApduMgrMass1::CreateFile_EF(ctx, fid, size, type, access1, access2);
    // Any answer other than "already exists", success included, is final.
    if (rc != SAR_FILE_ALREADY_EXIST) return rc;
    rc = CApduMgrMass1::FileDelete(ctx, fid);
    // A file the caller may not delete, whatever the key's refusal, or a directory: someone else
    // holds the identifier.
    if (rc != SAR_OK && rc != SAR_FILE_NOT_EXIST) return IsTransferFailure(rc) ? rc : ERR_SLOT_TAKEN;
    // A second "already exists" means the delete did not clear the identifier, and is reported as
    // ERR_SLOT_TAKEN.
    rc = CApduMgrMass1::CreateFile_EF(ctx, fid, size, type, access1, access2);
    return rc == SAR_FILE_ALREADY_EXIST ? ERR_SLOT_TAKEN : rc;
}

ULONG CreateAndSelectKeyFile(ApduContext* ctx, uint16_t fid, BYTE type, uint16_t size, BYTE access1, BYTE access2) {
    ULONG rc = CreateKeyFile(ctx, fid, type, size, access1, access2);
    if (rc != SAR_OK) return rc;
    return CApduMgrMass1::SelectFile(ctx, fid);
}

ULONG CheckUserMayWriteKeyFiles(ApduContext* ctx) {
    // The result is both right and error code: a value IsDeviceRight rejects is passed on
    // unchanged, and any right but 0x22 becomes SAR_USER_NOT_LOGGED_IN.
    const ULONG right = CApduMgrMass1::GetDeviceRight(ctx);
    if (!CApduMgrMass1::IsDeviceRight(right)) return right;
    return right == 0x22 ? SAR_OK : SAR_USER_NOT_LOGGED_IN;
}

bool EnvelopeSelector(ULONG algId, BYTE* selector) {
    switch (algId) {
    case 0x00000101: *selector = 0x0B; return true;  // SM1-ECB
    case 0x00000201: *selector = 0x11; return true;  // SSF33-ECB
    case 0x00000401: *selector = 0x0F; return true;  // SM4-ECB
    default: return false;
    }
}

// Wipes up to capacity, so bytes past the current size left from earlier contents are covered too.
WipeOnExit::~WipeOnExit() { SecureWipe(m_v.data(), m_v.capacity()); }

}  // namespace Mass1Key
