/*
 * Decides which family a mechanism type belongs to, builds a block or RC4 operation from the key
 * material, and holds that operation until a call ends it. Init builds the operation and hands it
 * to Start, which is also the way in for operations built elsewhere. The context is active exactly
 * while m_operation is non-null. Each encrypt or decrypt call forwards to the operation, then
 * Ended applies the ending rule to the result and calls Cleanup when the rule says the operation
 * is over.
 */
#include "libPkcs11/mechanism/CipherContext.h"

#include "libPkcs11/mechanism/BlockCipherOperation.h"
#include "libPkcs11/mechanism/EndingRule.h"
#include "libPkcs11/mechanism/Rc4Operation.h"

P11CipherFamily P11CipherFamilyOf(CK_MECHANISM_TYPE type) {
    // RSA types get their own family so callers can tell them apart, but Init treats Asymmetric
    // like None.
    if (type == CKM_RSA_PKCS || type == CKM_RSA_X_509) return P11CipherFamily::Asymmetric;
    if (type == CKM_RC4) return P11CipherFamily::Stream;
    if (CP11BlockCipherOperation::Serves(type)) return P11CipherFamily::Block;
    return P11CipherFamily::None;
}

CK_RV CP11CipherContext::Init(const CK_MECHANISM* mechanism, const P11KeyMaterial& key) {
    if (Active()) return CKR_OPERATION_ACTIVE;
    if (!mechanism) return CKR_ARGUMENTS_BAD;
    // Starting from CKR_MECHANISM_INVALID means the Asymmetric and None cases fall through to that
    // result without building anything.
    CK_RV rv = CKR_MECHANISM_INVALID;
    std::unique_ptr<IP11CipherMechanism> operation;
    switch (P11CipherFamilyOf(mechanism->mechanism)) {
    case P11CipherFamily::Block: {
        std::unique_ptr<CP11BlockCipherOperation> block;
        rv = CP11BlockCipherOperation::Create(*mechanism, key, block);
        // The pointer is moved even when Create fails; the rv check below returns before the empty
        // or partial operation is used.
        operation = std::move(block);
        break;
    }
    case P11CipherFamily::Stream: {
        std::unique_ptr<CP11Rc4Operation> stream;
        rv = CP11Rc4Operation::Create(*mechanism, key, stream);
        operation = std::move(stream);
        break;
    }
    case P11CipherFamily::Asymmetric:
    case P11CipherFamily::None: break;
    }
    if (rv != CKR_OK) return rv;
    // Start checks Active again and refuses a null operation, so a Create that reports CKR_OK
    // without an object yields CKR_ARGUMENTS_BAD.
    return Start(mechanism->mechanism, std::move(operation));
}

CK_RV CP11CipherContext::Start(CK_MECHANISM_TYPE type, std::unique_ptr<IP11CipherMechanism> operation) {
    if (Active()) return CKR_OPERATION_ACTIVE;
    if (!operation) return CKR_ARGUMENTS_BAD;
    m_operation = std::move(operation);
    m_type = type;
    return CKR_OK;
}

void CP11CipherContext::Cleanup() {
    // Destroying the operation runs its destructor, which wipes the cipher state in the RC4 case;
    // m_type returns to 0 so Mechanism() reads 0 while inactive.
    m_operation.reset();
    m_type = 0;
}

// Whether a buffer was given is judged from the out pointer, not *outLen. For example, Encrypt
// with out null and CKR_OK is a length query and keeps running. With a buffer, only
// CKR_BUFFER_TOO_SMALL keeps it running. An update with a buffer keeps running on CKR_OK or
// CKR_BUFFER_TOO_SMALL.
CK_RV CP11CipherContext::Ended(CK_RV rv, bool cipherUpdate, const CK_BYTE* out) {
    const P11CallKind kind = cipherUpdate ? P11CallKind::CipherUpdate : P11CallKind::SingleOrFinal;
    if (P11OperationEnds(kind, out != nullptr, rv)) Cleanup();
    return rv;
}

CK_RV CP11CipherContext::Encrypt(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) {
    if (!Active()) return CKR_OPERATION_NOT_INITIALIZED;
    return Ended(m_operation->Encrypt(in, inLen, out, outLen), false, out);
}

CK_RV CP11CipherContext::EncryptUpdate(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) {
    if (!Active()) return CKR_OPERATION_NOT_INITIALIZED;
    // true selects the CipherUpdate rule, under which a successful update keeps the operation
    // running.
    return Ended(m_operation->EncryptUpdate(in, inLen, out, outLen), true, out);
}

CK_RV CP11CipherContext::EncryptFinal(CK_BYTE* out, CK_ULONG* outLen) {
    if (!Active()) return CKR_OPERATION_NOT_INITIALIZED;
    return Ended(m_operation->EncryptFinal(out, outLen), false, out);
}

CK_RV CP11CipherContext::Decrypt(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) {
    if (!Active()) return CKR_OPERATION_NOT_INITIALIZED;
    return Ended(m_operation->Decrypt(in, inLen, out, outLen), false, out);
}

CK_RV CP11CipherContext::DecryptUpdate(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) {
    if (!Active()) return CKR_OPERATION_NOT_INITIALIZED;
    return Ended(m_operation->DecryptUpdate(in, inLen, out, outLen), true, out);
}

CK_RV CP11CipherContext::DecryptFinal(CK_BYTE* out, CK_ULONG* outLen) {
    if (!Active()) return CKR_OPERATION_NOT_INITIALIZED;
    return Ended(m_operation->DecryptFinal(out, outLen), false, out);
}
