#pragma once
#include <memory>

#include "include/pkcs11.h"
#include "libPkcs11/mechanism/CipherMechanism.h"
#include "libPkcs11/mechanism/RsaKey.h"

// CKM_RSA_PKCS (PKCS#1 v1.5 encryption blocks) and CKM_RSA_X_509 (raw RSA) on the key objects:
// encryption with a public key, decryption with a private key, single-part only. k is the
// key's modulus length in bytes.
class CP11RsaCipherOperation : public IP11CipherMechanism {
public:
    // CKR_MECHANISM_INVALID for another type, CKR_MECHANISM_PARAM_INVALID for a parameter.
    static CK_RV Create(const CK_MECHANISM& mechanism, std::unique_ptr<IP11RsaKey> key,
                        std::unique_ptr<CP11RsaCipherOperation>& out);

    // CKM_RSA_PKCS: at most k - 11 bytes (CKR_DATA_LEN_RANGE), padded with non-zero random bytes.
    // CKM_RSA_X_509: at most k bytes, taken as a number right-aligned in k bytes.
    CK_RV Encrypt(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) override;
    // Exactly k bytes (CKR_DATA_LEN_RANGE otherwise). CKM_RSA_PKCS gives the message of a
    // well-formed encryption block (CKR_ENCRYPTED_DATA_INVALID for any other block); a length
    // query answers the message's own length. CKM_RSA_X_509 gives all k bytes.
    CK_RV Decrypt(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) override;
    // Single-part mechanisms: CKR_MECHANISM_INVALID.
    CK_RV EncryptUpdate(const CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) override { return CKR_MECHANISM_INVALID; }
    CK_RV EncryptFinal(CK_BYTE*, CK_ULONG*) override { return CKR_MECHANISM_INVALID; }
    CK_RV DecryptUpdate(const CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) override { return CKR_MECHANISM_INVALID; }
    CK_RV DecryptFinal(CK_BYTE*, CK_ULONG*) override { return CKR_MECHANISM_INVALID; }

private:
    CP11RsaCipherOperation(CK_MECHANISM_TYPE type, std::unique_ptr<IP11RsaKey> key)
        : m_type(type), m_key(std::move(key)) {}

    CK_MECHANISM_TYPE m_type;
    std::unique_ptr<IP11RsaKey> m_key;
};
