#include "libPkcs11/mechanism/DigestContext.h"

#include <cstring>

#include "libPkcs11/mechanism/EndingRule.h"
#include "libPkcs11/mechanism/OutputLength.h"
#include "util/SecureMemory.h"

CP11DigestContext::~CP11DigestContext() { SecureWipe(&m_state, sizeof(m_state)); }

CK_ULONG CP11DigestContext::DigestLength(CK_MECHANISM_TYPE type) {
    switch (type) {
        case CKM_MD2: return 16;
        case CKM_MD5: return 16;
        case CKM_SHA_1: return 20;
        case CKM_SHA256: return 32;
        default: return 0;
    }
}

CK_RV CP11DigestContext::Init(const CK_MECHANISM* mechanism) {
    if (m_active) return CKR_OPERATION_ACTIVE;
    if (!mechanism) return CKR_ARGUMENTS_BAD;
    if (mechanism->ulParameterLen != 0) return CKR_MECHANISM_PARAM_INVALID;
    const CK_ULONG length = DigestLength(mechanism->mechanism);
    if (length == 0) return CKR_MECHANISM_INVALID;
    switch (mechanism->mechanism) {
        case CKM_MD2: md2_init(&m_state.md2); break;
        case CKM_MD5: MD5Init(&m_state.md5); break;
        case CKM_SHA_1: A_SHAInit(&m_state.sha1); break;
        case CKM_SHA256: SHA256_Init(&m_state.sha256); break;
    }
    m_type = mechanism->mechanism;
    m_length = length;
    m_multiPart = false;
    m_active = true;
    return CKR_OK;
}

void CP11DigestContext::Cleanup() {
    SecureWipe(&m_state, sizeof(m_state));
    m_type = 0;
    m_length = 0;
    m_active = false;
    m_multiPart = false;
}

CK_RV CP11DigestContext::EndsOnFailure(CK_RV rv) {
    if (P11OperationEnds(P11CallKind::Update, true, rv)) Cleanup();
    return rv;
}

CK_RV CP11DigestContext::EndsUnlessRetry(CK_RV rv, const CK_BYTE* out) {
    if (P11OperationEnds(P11CallKind::SingleOrFinal, out != nullptr, rv)) Cleanup();
    return rv;
}

CK_RV CP11DigestContext::Absorb(const CK_BYTE* data, CK_ULONG len) {
    if (len == 0) return CKR_OK;
    if (!data) return CKR_ARGUMENTS_BAD;
    switch (m_type) {
        case CKM_MD2: md2_process(&m_state.md2, data, len); break;
        case CKM_MD5: MD5Update(&m_state.md5, data, len); break;
        case CKM_SHA_1: A_SHAUpdate(&m_state.sha1, data, len); break;
        case CKM_SHA256: SHA256_Update(&m_state.sha256, data, len); break;
    }
    return CKR_OK;
}

void CP11DigestContext::Finish(CK_BYTE* out) {
    switch (m_type) {
        case CKM_MD2: md2_done(&m_state.md2, out); break;
        case CKM_MD5:
            MD5Final(&m_state.md5);
            std::memcpy(out, m_state.md5.digest, 16);
            break;
        case CKM_SHA_1: {
            unsigned int words[5];
            A_SHAFinal(&m_state.sha1, words);
            std::memcpy(out, words, 20);
            break;
        }
        case CKM_SHA256: SHA256_Final(out, &m_state.sha256); break;
    }
}

CK_RV CP11DigestContext::Digest(const CK_BYTE* data, CK_ULONG len, CK_BYTE* out, CK_ULONG* outLen) {
    if (!m_active) return CKR_OPERATION_NOT_INITIALIZED;
    CK_RV rv = CKR_OK;
    if (m_multiPart) {
        // A single-part digest cannot finish what updates began.
        rv = CKR_OPERATION_ACTIVE;
    } else if (!outLen || (!data && len != 0)) {
        rv = CKR_ARGUMENTS_BAD;
    } else if (P11OutputFits(out, outLen, m_length, rv)) {
        rv = Absorb(data, len);
        if (rv == CKR_OK) {
            Finish(out);
            *outLen = m_length;
        }
    }
    return EndsUnlessRetry(rv, out);
}

CK_RV CP11DigestContext::Update(const CK_BYTE* data, CK_ULONG len) {
    if (!m_active) return CKR_OPERATION_NOT_INITIALIZED;
    m_multiPart = true;
    return EndsOnFailure(Absorb(data, len));
}

CK_RV CP11DigestContext::DigestKey(const P11KeyMaterial& key) {
    if (!m_active) return CKR_OPERATION_NOT_INITIALIZED;
    m_multiPart = true;
    if (!key.objectClass || *key.objectClass != CKO_SECRET_KEY || !key.value) {
        return EndsOnFailure(CKR_KEY_INDIGESTIBLE);
    }
    return EndsOnFailure(Absorb(key.value->data(), static_cast<CK_ULONG>(key.value->size())));
}

CK_RV CP11DigestContext::Final(CK_BYTE* out, CK_ULONG* outLen) {
    if (!m_active) return CKR_OPERATION_NOT_INITIALIZED;
    CK_RV rv = CKR_OK;
    if (!outLen) {
        rv = CKR_ARGUMENTS_BAD;
    } else if (P11OutputFits(out, outLen, m_length, rv)) {
        Finish(out);
        *outLen = m_length;
    }
    return EndsUnlessRetry(rv, out);
}
