/*
 * Wraps an RSA key interface for CKM_RSA_PKCS and CKM_RSA_X_509 in one part. Encrypt builds a
 * k-byte block, either formatted by rsa_format_block or with the input right-aligned, and runs the
 * public operation on it in place. Decrypt runs the private operation, then for CKM_RSA_PKCS
 * unpads the result. The modulus length k is asked of the key on every call.
 */
#include "libPkcs11/mechanism/RsaCipherOperation.h"

#include <cstring>

#include "algrithm/Pkcs1Format.h"
#include "libPkcs11/mechanism/OutputLength.h"
#include "libPkcs11/mechanism/RsaPkcs1.h"
#include "util/SecureMemory.h"

CK_RV CP11RsaCipherOperation::Create(const CK_MECHANISM& mechanism, std::unique_ptr<IP11RsaKey> key,
                                     std::unique_ptr<CP11RsaCipherOperation>& out) {
    out.reset();
    if (mechanism.mechanism != CKM_RSA_PKCS && mechanism.mechanism != CKM_RSA_X_509) return CKR_MECHANISM_INVALID;
    if (mechanism.ulParameterLen != 0) return CKR_MECHANISM_PARAM_INVALID;
    // A null key is refused only after the mechanism and parameter checks.
    if (!key) return CKR_ARGUMENTS_BAD;
    out.reset(new CP11RsaCipherOperation(mechanism.mechanism, std::move(key)));
    return CKR_OK;
}

CK_RV CP11RsaCipherOperation::Encrypt(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) {
    if (!outLen || (!in && inLen != 0)) return CKR_ARGUMENTS_BAD;
    size_t k = 0;
    // Errors from the key are returned unchanged.
    CK_RV rv = m_key->ModulusLength(&k);
    if (rv != CKR_OK) return rv;
    const bool pkcs = m_type == CKM_RSA_PKCS;
    // For CKM_RSA_X_509 with k = 128, an input of 129 bytes gives CKR_DATA_LEN_RANGE.
    if (pkcs ? !p11rsa::FitsPkcs1Block(inLen, k) : inLen > k) return CKR_DATA_LEN_RANGE;
    // Range is checked before the length protocol, so even a length query for oversized input is
    // refused.
    if (!P11OutputFits(out, outLen, k, rv)) return rv;

    SecureBytes block(k);
    if (pkcs) {
        // Gives the formatter a non-null pointer when an empty message arrives with null input.
        static const CK_BYTE kNothing = 0;
        rv = rsa_format_block(in ? in : &kNothing, static_cast<unsigned int>(inLen), block.data(),
                              static_cast<unsigned int>(k), 2);
        if (rv != CKR_OK) return rv;
    } else if (inLen) {
        // Right-aligned: 3 bytes with k = 128 land at offsets 125 to 127.
        std::memcpy(block.data() + (k - inLen), in, inLen);
    }
    // Input and output share one buffer, so the result replaces the block in place.
    rv = m_key->PublicOperation(block.data(), block.data());
    if (rv != CKR_OK) return rv;
    std::memcpy(out, block.data(), k);
    *outLen = static_cast<CK_ULONG>(k);
    return CKR_OK;
}

CK_RV CP11RsaCipherOperation::Decrypt(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) {
    if (!outLen) return CKR_ARGUMENTS_BAD;
    size_t k = 0;
    CK_RV rv = m_key->ModulusLength(&k);
    if (rv != CKR_OK) return rv;
    // Length is checked first, so a wrong length gives CKR_DATA_LEN_RANGE even with null input.
    if (inLen != k || !in) return inLen != k ? CKR_DATA_LEN_RANGE : CKR_ARGUMENTS_BAD;

    if (m_type == CKM_RSA_X_509) {
        if (!P11OutputFits(out, outLen, k, rv)) return rv;
        SecureBytes plain(k);
        rv = m_key->PrivateOperation(in, plain.data());
        if (rv != CKR_OK) return rv;
        std::memcpy(out, plain.data(), k);
        *outLen = static_cast<CK_ULONG>(k);
        return CKR_OK;
    }

    // The message's length is known only from the block, so a length query also runs the key.
    SecureBytes block(k);
    rv = m_key->PrivateOperation(in, block.data());
    if (rv != CKR_OK) return rv;
    SecureBytes message(k);
    size_t length = 0;
    // Any malformed block fails here, and because it is a failing single-part call it ends the
    // context's operation.
    if (!pkcs1::Type2Unpad(block.data(), k, message.data(), message.size(), &length)) return CKR_ENCRYPTED_DATA_INVALID;
    if (!P11OutputFits(out, outLen, length, rv)) return rv;
    // An empty message copies nothing and reports length 0.
    if (length) std::memcpy(out, message.data(), length);
    *outLen = static_cast<CK_ULONG>(length);
    return CKR_OK;
}
