#pragma once
#include "include/pkcs11.h"

// When a call ends the operation of its context (the context is then cleaned up and a new
// Init is needed). A null output with CKR_OK is a length query that leaves the operation
// running; CKR_BUFFER_TOO_SMALL lets the caller retry with a larger buffer.
enum class P11CallKind {
    SingleOrFinal,  // C_Encrypt, C_EncryptFinal, C_Decrypt, C_DecryptFinal, C_Digest, C_DigestFinal,
                    // C_Sign, C_SignFinal, C_SignRecover, C_VerifyRecover
    CipherUpdate,   // C_EncryptUpdate, C_DecryptUpdate
    Update,         // C_DigestUpdate, C_DigestKey, C_SignUpdate, C_VerifyUpdate
    Verify,         // C_Verify, C_VerifyFinal
};

inline bool P11OperationEnds(P11CallKind kind, bool outputGiven, CK_RV rv) {
    switch (kind) {
    case P11CallKind::SingleOrFinal: return outputGiven ? rv != CKR_BUFFER_TOO_SMALL : rv != CKR_OK;
    case P11CallKind::CipherUpdate: return outputGiven ? (rv != CKR_OK && rv != CKR_BUFFER_TOO_SMALL) : rv != CKR_OK;
    case P11CallKind::Update: return rv != CKR_OK;
    case P11CallKind::Verify: return true;
    }
    return true;
}
