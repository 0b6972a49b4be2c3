#pragma once
#include <cstddef>

#include "include/pkcs11.h"
#include "libPkcs11/mechanism/DigestAlgorithms.h"
#include "libPkcs11/mechanism/KeyMaterial.h"

// One digest of a session (and the one inside each hash-then-sign context): a digest of the
// table of DigestAlgorithms.h (MD2, MD5, SHA-1, SHA-256) in software, in one part or several. Inactive until Init,
// active until the call that ends it by the PKCS#11 rule (see EndingRule.h): a length query or a too-short buffer
// leaves it running, as do successful updates; a single-part C_Digest after an update is refused (and, as every other
// failure of a single-part call, ends the operation).
class CP11DigestContext {
public:
    CP11DigestContext() = default;
    ~CP11DigestContext();
    CP11DigestContext(const CP11DigestContext&) = delete;
    CP11DigestContext& operator=(const CP11DigestContext&) = delete;

    // The digest length of a digest mechanism of the table, 0 for another type.
    static CK_ULONG DigestLength(CK_MECHANISM_TYPE type);

    // CKR_OPERATION_ACTIVE while active; CKR_ARGUMENTS_BAD for a null mechanism;
    // CKR_MECHANISM_PARAM_INVALID for a parameter; CKR_MECHANISM_INVALID for a type the table
    // does not hold.
    CK_RV Init(const CK_MECHANISM* mechanism);
    // CKR_OPERATION_NOT_INITIALIZED while inactive; CKR_OPERATION_ACTIVE after an update. Null
    // data is taken only with a length of 0.
    CK_RV Digest(const CK_BYTE* data, CK_ULONG len, CK_BYTE* out, CK_ULONG* outLen);
    CK_RV Update(const CK_BYTE* data, CK_ULONG len);
    // Digests the value of a secret key; any other key gives CKR_KEY_INDIGESTIBLE.
    CK_RV DigestKey(const P11KeyMaterial& key);
    CK_RV Final(CK_BYTE* out, CK_ULONG* outLen);

    void Cleanup();
    bool Active() const { return m_active; }
    bool MultiPart() const { return m_multiPart; }
    CK_MECHANISM_TYPE Mechanism() const { return m_algorithm ? m_algorithm->digest : 0; }

private:
    CK_RV Absorb(const CK_BYTE* data, CK_ULONG len);
    // Writes the digest into `out` (room for the digest length checked by the caller).
    void Finish(CK_BYTE* out);
    CK_RV EndsOnFailure(CK_RV rv);
    CK_RV EndsUnlessRetry(CK_RV rv, const CK_BYTE* out);

    // The running state of the digest of m_algorithm (null while inactive).
    alignas(std::max_align_t) unsigned char m_state[p11digest::kStateRoom] = {};
    const P11DigestAlgorithm* m_algorithm = nullptr;
    bool m_active = false;
    bool m_multiPart = false;
};
