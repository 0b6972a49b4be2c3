#pragma once
#include <memory>
#include <vector>

#include "include/pkcs11.h"
#include "libPkcs11/mechanism/DigestContext.h"
#include "libPkcs11/mechanism/RsaKey.h"

// One signature or verification of a session (a session holds one of each): RSA PKCS#1 v1.5
// (CKM_RSA_PKCS), raw RSA (CKM_RSA_X_509), and hash-then-sign with a digest of the table of
// DigestAlgorithms.h (CKM_MD2_RSA_PKCS, CKM_MD5_RSA_PKCS, CKM_SHA1_RSA_PKCS, CKM_SHA256_RSA_PKCS),
// which digest the data, wrap the digest in a DigestInfo and sign that as CKM_RSA_PKCS does. The first two also
// sign and verify with recovery. Signing uses the key's private operation, verification its
// public operation; k is the key's modulus length in bytes.
//
// Inactive until Init, active until the call that ends it by the PKCS#11 rule (EndingRule.h):
// a length query or a too-short buffer leaves it running, as do successful updates; C_Verify
// and C_VerifyFinal always end it.
class CP11SignContext {
public:
    CP11SignContext() = default;
    CP11SignContext(const CP11SignContext&) = delete;
    CP11SignContext& operator=(const CP11SignContext&) = delete;

    // CKR_MECHANISM_INVALID for a mechanism the signatures do not take; CKR_MECHANISM_PARAM_INVALID
    // for a parameter (they take none).
    static CK_RV CheckMechanism(const CK_MECHANISM& mechanism);

    // CKR_OPERATION_ACTIVE while active (the running operation stays); CKR_ARGUMENTS_BAD for a null
    // mechanism or key; then CheckMechanism. The key's class was checked by the caller. `recover`:
    // opened by C_SignRecoverInit or C_VerifyRecoverInit.
    CK_RV Init(const CK_MECHANISM* mechanism, bool recover, std::unique_ptr<IP11RsaKey> key);

    // CKR_RSA_PKCS: at most k - 11 bytes (CKR_DATA_LEN_RANGE); CKM_RSA_X_509: exactly k bytes.
    // CKR_OPERATION_NOT_INITIALIZED while inactive or in recover mode; CKR_OPERATION_ACTIVE after
    // an update.
    CK_RV Sign(const CK_BYTE* data, CK_ULONG len, CK_BYTE* out, CK_ULONG* outLen);
    // Hash mechanisms only (CKR_MECHANISM_INVALID for the others).
    CK_RV SignUpdate(const CK_BYTE* data, CK_ULONG len);
    CK_RV SignFinal(CK_BYTE* out, CK_ULONG* outLen);
    // Recover mode only; a PKCS#1 v1.5 signature block for both mechanisms.
    CK_RV SignRecover(const CK_BYTE* data, CK_ULONG len, CK_BYTE* out, CK_ULONG* outLen);

    // The public operation on the signature must give exactly the block the data make
    // (compared in constant time): CKR_SIGNATURE_INVALID otherwise, CKR_SIGNATURE_LEN_RANGE for a
    // signature that is not k bytes.
    CK_RV Verify(const CK_BYTE* data, CK_ULONG len, const CK_BYTE* signature, CK_ULONG signatureLen);
    CK_RV VerifyUpdate(const CK_BYTE* data, CK_ULONG len);
    CK_RV VerifyFinal(const CK_BYTE* signature, CK_ULONG signatureLen);
    // The message of a well-formed signature block (CKR_SIGNATURE_INVALID otherwise); the
    // output must have room for k bytes.
    CK_RV VerifyRecover(const CK_BYTE* signature, CK_ULONG len, CK_BYTE* out, CK_ULONG* outLen);

    void Cleanup();
    bool Active() const { return m_active; }
    CK_MECHANISM_TYPE Mechanism() const { return m_type; }

private:
    bool Hashing() const;
    // SignUpdate and VerifyUpdate: one more part into the embedded digest.
    CK_RV DigestPart(const CK_BYTE* data, CK_ULONG len);
    // The mechanism routines, without the state checks and the ending rule.
    CK_RV SignPkcs(const CK_BYTE* data, size_t len, CK_BYTE* out, CK_ULONG* outLen);
    CK_RV SignRaw(const CK_BYTE* data, size_t len, CK_BYTE* out, CK_ULONG* outLen);
    CK_RV VerifyPkcs(const CK_BYTE* data, size_t len, const CK_BYTE* signature, size_t signatureLen);
    CK_RV VerifyRaw(const CK_BYTE* data, size_t len, const CK_BYTE* signature, size_t signatureLen);
    // Finishes the embedded digest into its DigestInfo.
    CK_RV FinishDigestInfo(std::vector<CK_BYTE>* info);
    CK_RV Ends(CK_RV rv, bool ends);

    std::unique_ptr<IP11RsaKey> m_key;
    CK_MECHANISM_TYPE m_type = 0;
    CK_MECHANISM_TYPE m_digestType = 0;
    CP11DigestContext m_digest;
    bool m_active = false;
    bool m_recover = false;
    bool m_multiPart = false;
};
