/*
 * Runs one software digest from the digest table, keeping the hash state in a buffer inside the
 * object that is sized for the largest state. Init picks the table row and initialises the state.
 * Update and DigestKey feed data and mark the operation multi-part, while Digest in one part or
 * Final writes the result through the length protocol. Update-style calls end the operation on any
 * failure; single or final calls end it unless the call was a length query or hit a too-short
 * buffer.
 */
#include "libPkcs11/mechanism/DigestContext.h"

#include "libPkcs11/mechanism/EndingRule.h"
#include "libPkcs11/mechanism/OutputLength.h"
#include "util/SecureMemory.h"

// Wiping in the destructor keeps intermediate hash state from outliving the object.
CP11DigestContext::~CP11DigestContext() { SecureWipe(m_state, sizeof(m_state)); }

CK_ULONG CP11DigestContext::DigestLength(CK_MECHANISM_TYPE type) {
    const P11DigestAlgorithm* algorithm = p11digest::Find(type);
    return algorithm ? algorithm->length : 0;
}

CK_RV CP11DigestContext::Init(const CK_MECHANISM* mechanism) {
    if (m_active) return CKR_OPERATION_ACTIVE;
    if (!mechanism) return CKR_ARGUMENTS_BAD;
    // Any parameter at all is refused, since no digest in the table takes one.
    if (mechanism->ulParameterLen != 0) return CKR_MECHANISM_PARAM_INVALID;
    const P11DigestAlgorithm* algorithm = p11digest::Find(mechanism->mechanism);
    if (!algorithm) return CKR_MECHANISM_INVALID;
    algorithm->init(m_state);
    m_algorithm = algorithm;
    m_multiPart = false;
    m_active = true;
    return CKR_OK;
}

void CP11DigestContext::Cleanup() {
    SecureWipe(m_state, sizeof(m_state));
    m_algorithm = nullptr;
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
    // A zero length is accepted even with null data and never reaches the algorithm's update.
    if (len == 0) return CKR_OK;
    if (!data) return CKR_ARGUMENTS_BAD;
    m_algorithm->update(m_state, data, len);
    return CKR_OK;
}

void CP11DigestContext::Finish(CK_BYTE* out) { m_algorithm->final(m_state, out); }

CK_RV CP11DigestContext::Digest(const CK_BYTE* data, CK_ULONG len, CK_BYTE* out, CK_ULONG* outLen) {
    if (!m_active) return CKR_OPERATION_NOT_INITIALIZED;
    CK_RV rv = CKR_OK;
    if (m_multiPart) {
        // A single-part digest cannot finish what updates began.
        rv = CKR_OPERATION_ACTIVE;
    } else if (!outLen || (!data && len != 0)) {
        rv = CKR_ARGUMENTS_BAD;
    } else if (P11OutputFits(out, outLen, m_algorithm->length, rv)) {
        // Data is absorbed only once room is confirmed, so a retry after a length query or a
        // too-short buffer does not feed the same data twice.
        rv = Absorb(data, len);
        if (rv == CKR_OK) {
            Finish(out);
            *outLen = m_algorithm->length;
        }
    }
    return EndsUnlessRetry(rv, out);
}

CK_RV CP11DigestContext::Update(const CK_BYTE* data, CK_ULONG len) {
    if (!m_active) return CKR_OPERATION_NOT_INITIALIZED;
    // The flag is set before absorbing, so a later single-part Digest is refused even if this
    // update had no data.
    m_multiPart = true;
    return EndsOnFailure(Absorb(data, len));
}

CK_RV CP11DigestContext::DigestKey(const P11KeyMaterial& key) {
    if (!m_active) return CKR_OPERATION_NOT_INITIALIZED;
    m_multiPart = true;
    // A missing class, a non-secret class or a missing value all give CKR_KEY_INDIGESTIBLE and end
    // the operation.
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
    } else if (P11OutputFits(out, outLen, m_algorithm->length, rv)) {
        Finish(out);
        *outLen = m_algorithm->length;
    }
    return EndsUnlessRetry(rv, out);
}
