#pragma once
#include <tomcrypt.h>

#include "algrithm/md5.h"
#include "algrithm/sha1.h"
#include "algrithm/sha2.h"
#include "include/pkcs11.h"
#include "libPkcs11/mechanism/KeyMaterial.h"

// One digest of a session (and the one inside each hash-then-sign context): MD2, MD5, SHA-1 or
// SHA-256 in software, in one part or several. Inactive until Init, active until the call that
// ends it by the PKCS#11 rule (see EndingRule.h): a length query or a too-short buffer leaves it
// running, as do successful updates; a single-part C_Digest after an update is refused (and, as
// every other failure of a single-part call, ends the operation).
class CP11DigestContext {
public:
    CP11DigestContext() = default;
    ~CP11DigestContext();
    CP11DigestContext(const CP11DigestContext&) = delete;
    CP11DigestContext& operator=(const CP11DigestContext&) = delete;

    // The digest length of a digest mechanism (16, 16, 20, 32), 0 for another type.
    static CK_ULONG DigestLength(CK_MECHANISM_TYPE type);

    // CKR_OPERATION_ACTIVE while active; CKR_ARGUMENTS_BAD for a null mechanism;
    // CKR_MECHANISM_PARAM_INVALID for a parameter; CKR_MECHANISM_INVALID for a type other than
    // CKM_MD2, CKM_MD5, CKM_SHA_1 and CKM_SHA256.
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
    CK_MECHANISM_TYPE Mechanism() const { return m_type; }

private:
    CK_RV Absorb(const CK_BYTE* data, CK_ULONG len);
    // Writes the digest into `out` (room for the digest length checked by the caller).
    void Finish(CK_BYTE* out);
    CK_RV EndsOnFailure(CK_RV rv);
    CK_RV EndsUnlessRetry(CK_RV rv, const CK_BYTE* out);

    union State {
        hash_state md2;
        MD5_CTX md5;
        tagSHA_CTX sha1;
        SHA256_CTX sha256;
    };

    State m_state{};
    CK_MECHANISM_TYPE m_type = 0;
    CK_ULONG m_length = 0;
    bool m_active = false;
    bool m_multiPart = false;
};
