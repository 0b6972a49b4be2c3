/*
 * Carries out one RSA sign or verify operation for a session. Init checks the mechanism, takes the
 * key and, for the hash-then-sign mechanisms, starts the embedded digest. Each public call then
 * checks state and arguments, dispatches by m_type to SignPkcs, SignRaw, VerifyPkcs or VerifyRaw,
 * and returns through Ends, which calls Cleanup when the ending rule says the operation is over.
 * Hash mechanisms reach SignPkcs or VerifyPkcs with a DigestInfo, made from a fresh digest context
 * in one call or from the embedded one after updates. m_multiPart, set by the first update, blocks
 * the single-part calls for the rest of the operation.
 */
#include "libPkcs11/mechanism/SignContext.h"

#include <cstring>

#include "algrithm/Pkcs1Format.h"
#include "libPkcs11/mechanism/EndingRule.h"
#include "libPkcs11/mechanism/OutputLength.h"
#include "libPkcs11/mechanism/RsaPkcs1.h"
#include "util/SecureMemory.h"

namespace {

// The digest of each hash-then-sign mechanism; 0 for the others.
CK_MECHANISM_TYPE DigestOf(CK_MECHANISM_TYPE type) {
    // FindWithRsa maps a hash-then-sign mechanism to its digest row; a missing row gives 0, which
    // CheckMechanism and Hashing read as no hash mechanism.
    const P11DigestAlgorithm* algorithm = p11digest::FindWithRsa(type);
    return algorithm ? algorithm->digest : 0;
}

// The DigestInfo of `data` digested with a fresh context.
CK_RV DigestInfoOf(CK_MECHANISM_TYPE digest, const CK_BYTE* data, size_t len, std::vector<CK_BYTE>* info) {
    CP11DigestContext ctx;
    CK_MECHANISM mechanism{digest, nullptr, 0};
    // The buffer holds the longest digest of the table; hashLen starts at its size and Final sets
    // it to the real digest length, which p11rsa::DigestInfo then checks against the row.
    CK_BYTE hash[p11digest::kMaxLength];
    CK_ULONG hashLen = sizeof(hash);
    // Each step runs only while the previous one succeeded, so the first failing code is the one
    // returned.
    CK_RV rv = ctx.Init(&mechanism);
    if (rv == CKR_OK) rv = ctx.Update(data, static_cast<CK_ULONG>(len));
    if (rv == CKR_OK) rv = ctx.Final(hash, &hashLen);
    if (rv == CKR_OK) rv = p11rsa::DigestInfo(digest, hash, hashLen, info);
    return rv;
}

}  // namespace

CK_RV CP11SignContext::CheckMechanism(const CK_MECHANISM& mechanism) {
    const CK_MECHANISM_TYPE type = mechanism.mechanism;
    // Only CKM_RSA_PKCS, CKM_RSA_X_509 and mechanisms with a digest row pass; the parameter is
    // checked after, so an unknown mechanism with a parameter reports CKR_MECHANISM_INVALID.
    if (type != CKM_RSA_PKCS && type != CKM_RSA_X_509 && DigestOf(type) == 0) return CKR_MECHANISM_INVALID;
    if (mechanism.ulParameterLen != 0) return CKR_MECHANISM_PARAM_INVALID;
    return CKR_OK;
}

bool CP11SignContext::Hashing() const { return m_digestType != 0; }

CK_RV CP11SignContext::Init(const CK_MECHANISM* mechanism, bool recover, std::unique_ptr<IP11RsaKey> key) {
    // Checked before anything changes, so a second Init leaves the running operation as it is.
    if (m_active) return CKR_OPERATION_ACTIVE;
    if (!mechanism || !key) return CKR_ARGUMENTS_BAD;
    CK_RV rv = CheckMechanism(*mechanism);
    if (rv != CKR_OK) return rv;
    // The embedded digest is cleared before m_digestType is set, so nothing from an earlier
    // operation carries over; for a non-hash mechanism it stays cleared.
    m_digest.Cleanup();
    m_digestType = DigestOf(mechanism->mechanism);
    if (Hashing()) {
        CK_MECHANISM digest{m_digestType, nullptr, 0};
        // When the digest cannot start, the call returns before m_active is set, so the context
        // stays inactive.
        rv = m_digest.Init(&digest);
        if (rv != CKR_OK) return rv;
    }
    m_type = mechanism->mechanism;
    m_key = std::move(key);
    m_recover = recover;
    m_multiPart = false;
    m_active = true;
    return CKR_OK;
}

void CP11SignContext::Cleanup() {
    m_key.reset();
    m_digest.Cleanup();
    m_type = 0;
    m_digestType = 0;
    m_active = false;
    m_recover = false;
    m_multiPart = false;
}

// Every public call returns through here; `ends` comes from P11OperationEnds, or is true for the
// verifications that always end.
CK_RV CP11SignContext::Ends(CK_RV rv, bool ends) {
    if (ends) Cleanup();
    return rv;
}

CK_RV CP11SignContext::FinishDigestInfo(std::vector<CK_BYTE>* info) {
    CK_BYTE hash[p11digest::kMaxLength];
    CK_ULONG hashLen = sizeof(hash);
    // Final consumes the running digest, so callers run this only as the last step of an
    // operation.
    CK_RV rv = m_digest.Final(hash, &hashLen);
    if (rv != CKR_OK) return rv;
    return p11rsa::DigestInfo(m_digestType, hash, hashLen, info);
}

// --- the mechanism routines ---

CK_RV CP11SignContext::SignPkcs(const CK_BYTE* data, size_t len, CK_BYTE* out, CK_ULONG* outLen) {
    size_t k = 0;
    // The key is asked for k on each call, so a key destroyed since Init reports its error here,
    // before any length check.
    CK_RV rv = m_key->ModulusLength(&k);
    if (rv != CKR_OK) return rv;
    // For k = 128 at most 117 bytes pass (k - 11): the block needs room for its fixed bytes and at
    // least eight padding bytes.
    if (!p11rsa::FitsPkcs1Block(len, k)) return CKR_DATA_LEN_RANGE;
    // When it answers false, rv already holds the code to return for a length query or a too-short
    // buffer, and nothing is formatted or signed.
    if (!P11OutputFits(out, outLen, k, rv)) return rv;
    SecureBytes block(k);
    static const CK_BYTE kNothing = 0;
    // kNothing gives the formatter a readable pointer when the data are empty; the last argument
    // selects block type 1.
    rv = rsa_format_block(len ? data : &kNothing, static_cast<unsigned int>(len), block.data(),
                          static_cast<unsigned int>(k), 1);
    // The private operation runs in place on the block, which the key interface allows; out is
    // written only after it succeeds, so a failure leaves the caller's buffer unchanged.
    if (rv == CKR_OK) rv = m_key->PrivateOperation(block.data(), block.data());
    if (rv != CKR_OK) return rv;
    std::memcpy(out, block.data(), k);
    *outLen = static_cast<CK_ULONG>(k);
    return CKR_OK;
}

CK_RV CP11SignContext::SignRaw(const CK_BYTE* data, size_t len, CK_BYTE* out, CK_ULONG* outLen) {
    size_t k = 0;
    CK_RV rv = m_key->ModulusLength(&k);
    if (rv != CKR_OK) return rv;
    // The raw mechanism takes exactly one k-byte block, neither shorter nor longer.
    if (len != k) return CKR_DATA_LEN_RANGE;
    if (!P11OutputFits(out, outLen, k, rv)) return rv;
    SecureBytes block(k);
    rv = m_key->PrivateOperation(data, block.data());
    if (rv != CKR_OK) return rv;
    std::memcpy(out, block.data(), k);
    *outLen = static_cast<CK_ULONG>(k);
    return CKR_OK;
}

CK_RV CP11SignContext::VerifyPkcs(const CK_BYTE* data, size_t len, const CK_BYTE* signature, size_t signatureLen) {
    size_t k = 0;
    CK_RV rv = m_key->ModulusLength(&k);
    if (rv != CKR_OK) return rv;
    if (!p11rsa::FitsPkcs1Block(len, k)) return CKR_DATA_LEN_RANGE;
    // Checked before the public operation, which reads exactly k bytes of the signature.
    if (signatureLen != k) return CKR_SIGNATURE_LEN_RANGE;
    std::vector<CK_BYTE> opened(k);
    rv = m_key->PublicOperation(signature, opened.data());
    if (rv != CKR_OK) return rv;
    // The whole block the data make, compared with the whole block the signature opens to.
    std::vector<CK_BYTE> expected(k);
    static const CK_BYTE kNothing = 0;
    rv = rsa_format_block(len ? data : &kNothing, static_cast<unsigned int>(len), expected.data(),
                          static_cast<unsigned int>(k), 1);
    if (rv != CKR_OK) return rv;
    return ConstantTimeEqual(opened.data(), expected.data(), k) ? CKR_OK : CKR_SIGNATURE_INVALID;
}

CK_RV CP11SignContext::VerifyRaw(const CK_BYTE* data, size_t len, const CK_BYTE* signature, size_t signatureLen) {
    size_t k = 0;
    CK_RV rv = m_key->ModulusLength(&k);
    if (rv != CKR_OK) return rv;
    if (len != k) return CKR_DATA_LEN_RANGE;
    if (signatureLen != k) return CKR_SIGNATURE_LEN_RANGE;
    std::vector<CK_BYTE> opened(k);
    rv = m_key->PublicOperation(signature, opened.data());
    if (rv != CKR_OK) return rv;
    // No padding is involved here: the opened block must equal the data byte for byte.
    return ConstantTimeEqual(opened.data(), data, k) ? CKR_OK : CKR_SIGNATURE_INVALID;
}

// --- signing ---

CK_RV CP11SignContext::Sign(const CK_BYTE* data, CK_ULONG len, CK_BYTE* out, CK_ULONG* outLen) {
    CK_RV rv;
    if (!data || !outLen) {
        rv = CKR_ARGUMENTS_BAD;
    } else if (!m_active || m_recover) {
        rv = CKR_OPERATION_NOT_INITIALIZED;
    } else if (m_multiPart) {
        rv = CKR_OPERATION_ACTIVE;
    } else if (m_type == CKM_RSA_PKCS) {
        rv = SignPkcs(data, len, out, outLen);
    } else if (m_type == CKM_RSA_X_509) {
        rv = SignRaw(data, len, out, outLen);
    } else {
        // The data are digested only once the signature has somewhere to go.
        size_t k = 0;
        rv = m_key->ModulusLength(&k);
        if (rv == CKR_OK && P11OutputFits(out, outLen, k, rv)) {
            std::vector<CK_BYTE> info;
            rv = DigestInfoOf(m_digestType, data, len, &info);
            if (rv == CKR_OK) rv = SignPkcs(info.data(), info.size(), out, outLen);
        }
    }
    // out != nullptr separates a length query from a real call, so a query leaves the operation
    // running for the repeated Sign.
    return Ends(rv, P11OperationEnds(P11CallKind::SingleOrFinal, out != nullptr, rv));
}

CK_RV CP11SignContext::DigestPart(const CK_BYTE* data, CK_ULONG len) {
    CK_RV rv;
    if (!data) {
        rv = CKR_ARGUMENTS_BAD;
    } else if (!m_active || m_recover) {
        rv = CKR_OPERATION_NOT_INITIALIZED;
    } else {
        // Set before the mechanism is checked, so even a rejected update makes later single-part
        // calls answer CKR_OPERATION_ACTIVE.
        m_multiPart = true;
        rv = Hashing() ? m_digest.Update(data, len) : CKR_MECHANISM_INVALID;
    }
    return Ends(rv, P11OperationEnds(P11CallKind::Update, true, rv));
}

CK_RV CP11SignContext::SignUpdate(const CK_BYTE* data, CK_ULONG len) { return DigestPart(data, len); }

CK_RV CP11SignContext::SignFinal(CK_BYTE* out, CK_ULONG* outLen) {
    CK_RV rv;
    size_t k = 0;
    if (!m_active || m_recover) {
        rv = CKR_OPERATION_NOT_INITIALIZED;
    } else if (!Hashing()) {
        rv = CKR_MECHANISM_INVALID;
    } else if (!outLen) {
        rv = CKR_FUNCTION_FAILED;
    } else if ((rv = m_key->ModulusLength(&k)) == CKR_OK && P11OutputFits(out, outLen, k, rv)) {
        std::vector<CK_BYTE> info;
        // The digest is finished only after the output check passed, so a length query or a
        // too-short buffer leaves it unfinished for the repeated call.
        rv = FinishDigestInfo(&info);
        if (rv == CKR_OK) rv = SignPkcs(info.data(), info.size(), out, outLen);
    }
    return Ends(rv, P11OperationEnds(P11CallKind::SingleOrFinal, out != nullptr, rv));
}

CK_RV CP11SignContext::SignRecover(const CK_BYTE* data, CK_ULONG len, CK_BYTE* out, CK_ULONG* outLen) {
    CK_RV rv;
    if (!data || !outLen) {
        rv = CKR_ARGUMENTS_BAD;
    } else if (!m_active || !m_recover) {
        rv = CKR_OPERATION_NOT_INITIALIZED;
    } else if (m_multiPart) {
        rv = CKR_OPERATION_ACTIVE;
    } else if (m_type == CKM_RSA_PKCS || m_type == CKM_RSA_X_509) {
        // Both mechanisms build a PKCS#1 v1.5 type 1 block here, so the data must leave room for
        // its 11 bytes of overhead.
        rv = SignPkcs(data, len, out, outLen);
    } else {
        rv = CKR_MECHANISM_INVALID;
    }
    return Ends(rv, P11OperationEnds(P11CallKind::SingleOrFinal, out != nullptr, rv));
}

// --- verification ---

CK_RV CP11SignContext::Verify(const CK_BYTE* data, CK_ULONG len, const CK_BYTE* signature, CK_ULONG signatureLen) {
    CK_RV rv;
    if (!m_active || m_recover) {
        rv = CKR_OPERATION_NOT_INITIALIZED;
    } else if (!data) {
        rv = CKR_ARGUMENTS_BAD;
    } else if (m_multiPart) {
        rv = CKR_OPERATION_ACTIVE;
    } else if (!signature) {
        // With no signature a hash mechanism answers CKR_FUNCTION_FAILED and the others
        // CKR_ARGUMENTS_BAD; the operation ends either way.
        rv = Hashing() ? CKR_FUNCTION_FAILED : CKR_ARGUMENTS_BAD;
    } else if (m_type == CKM_RSA_PKCS) {
        rv = VerifyPkcs(data, len, signature, signatureLen);
    } else if (m_type == CKM_RSA_X_509) {
        rv = VerifyRaw(data, len, signature, signatureLen);
    } else {
        std::vector<CK_BYTE> info;
        rv = DigestInfoOf(m_digestType, data, len, &info);
        if (rv == CKR_OK) rv = VerifyPkcs(info.data(), info.size(), signature, signatureLen);
    }
    // Verification ends on every outcome, including a bad length or a failed key, so a retry needs
    // a new Init.
    return Ends(rv, true);
}

CK_RV CP11SignContext::VerifyUpdate(const CK_BYTE* data, CK_ULONG len) { return DigestPart(data, len); }

CK_RV CP11SignContext::VerifyFinal(const CK_BYTE* signature, CK_ULONG signatureLen) {
    CK_RV rv;
    if (!m_active || m_recover) {
        rv = CKR_OPERATION_NOT_INITIALIZED;
    } else if (!Hashing()) {
        rv = CKR_MECHANISM_INVALID;
    } else if (!signature) {
        rv = CKR_FUNCTION_FAILED;
    } else {
        std::vector<CK_BYTE> info;
        rv = FinishDigestInfo(&info);
        if (rv == CKR_OK) rv = VerifyPkcs(info.data(), info.size(), signature, signatureLen);
    }
    return Ends(rv, true);
}

CK_RV CP11SignContext::VerifyRecover(const CK_BYTE* signature, CK_ULONG len, CK_BYTE* out, CK_ULONG* outLen) {
    CK_RV rv;
    size_t k = 0;
    if (!m_active || !m_recover) {
        rv = CKR_OPERATION_NOT_INITIALIZED;
    } else if (!signature || !outLen) {
        rv = CKR_FUNCTION_FAILED;
    } else if (m_multiPart) {
        rv = CKR_OPERATION_ACTIVE;
    } else if (m_type != CKM_RSA_PKCS && m_type != CKM_RSA_X_509) {
        rv = CKR_MECHANISM_INVALID;
    } else if ((rv = m_key->ModulusLength(&k)) != CKR_OK) {
        // the key's code
    } else if (len != k) {
        rv = CKR_SIGNATURE_LEN_RANGE;
    } else if (P11OutputFits(out, outLen, k, rv)) {
        std::vector<CK_BYTE> block(k);
        rv = m_key->PublicOperation(signature, block.data());
        size_t at = 0;
        // Type1Message checks the opened block's layout and sets `at` to the first message byte;
        // for k = 128 and a 20-byte message, `at` is 108 and 20 bytes are copied.
        if (rv == CKR_OK && !pkcs1::Type1Message(block.data(), k, &at)) rv = CKR_SIGNATURE_INVALID;
        if (rv == CKR_OK) {
            // An empty message, with `at` equal to k, copies nothing and reports length 0.
            if (k > at) std::memcpy(out, block.data() + at, k - at);
            *outLen = static_cast<CK_ULONG>(k - at);
        }
    }
    return Ends(rv, P11OperationEnds(P11CallKind::SingleOrFinal, out != nullptr, rv));
}
