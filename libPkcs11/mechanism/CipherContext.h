#pragma once
#include <memory>

#include "include/pkcs11.h"
#include "libPkcs11/mechanism/CipherMechanism.h"
#include "libPkcs11/mechanism/KeyMaterial.h"

// Families of the encryption mechanisms.
enum class P11CipherFamily {
    None,        // not an encryption mechanism of the module
    Asymmetric,  // CKM_RSA_PKCS, CKM_RSA_X_509: single-part, on the key objects
    Block,       // RC2, DES, triple DES, AES, SSF33 in ECB, CBC and CBC with padding
    Stream,      // CKM_RC4
};
P11CipherFamily P11CipherFamilyOf(CK_MECHANISM_TYPE type);

// One encryption (or decryption) of a session: inactive until Init, then active until the call
// that ends it. A session holds one for encryption and one for decryption; key wrapping uses a
// private one. Each call ends the operation when the PKCS#11 rule says so (see EndingRule.h),
// so a length query or a too-short buffer leaves it running.
class CP11CipherContext {
public:
    CP11CipherContext() = default;
    CP11CipherContext(const CP11CipherContext&) = delete;
    CP11CipherContext& operator=(const CP11CipherContext&) = delete;

    // Starts a block or stream mechanism with the key read from the key object. CKR_OPERATION_ACTIVE
    // while active (the running operation stays); CKR_ARGUMENTS_BAD for a null mechanism;
    // CKR_MECHANISM_INVALID for a type of no family here (RSA mechanisms need the key objects and
    // come through Start); otherwise the mechanism's own refusals.
    CK_RV Init(const CK_MECHANISM* mechanism, const P11KeyMaterial& key);
    // Starts an operation built elsewhere (the RSA mechanisms). CKR_OPERATION_ACTIVE while active.
    CK_RV Start(CK_MECHANISM_TYPE type, std::unique_ptr<IP11CipherMechanism> operation);

    // CKR_OPERATION_NOT_INITIALIZED while inactive; otherwise the mechanism's result.
    CK_RV Encrypt(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen);
    CK_RV EncryptUpdate(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen);
    CK_RV EncryptFinal(CK_BYTE* out, CK_ULONG* outLen);
    CK_RV Decrypt(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen);
    CK_RV DecryptUpdate(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen);
    CK_RV DecryptFinal(CK_BYTE* out, CK_ULONG* outLen);

    void Cleanup();
    bool Active() const { return m_operation != nullptr; }
    CK_MECHANISM_TYPE Mechanism() const { return m_type; }

private:
    CK_RV Ended(CK_RV rv, bool cipherUpdate, const CK_BYTE* out);

    std::unique_ptr<IP11CipherMechanism> m_operation;
    CK_MECHANISM_TYPE m_type = 0;
};
