// The mechanism operations of a session: encryption and decryption, digests, signatures and
// verification, each on its own context of the session.
#include "libPkcs11/Pkcs11_RsaKeyObject.h"
#include "libPkcs11/Pkcs11_Session.h"
#include "libPkcs11/Pkcs11_SkfObjects.h"
#include "libPkcs11/Pkcs11_Template.h"
#include "libPkcs11/mechanism/RsaCipherOperation.h"

namespace {

bool IsRsaKey(const CAttributeList& list) {
    // A key without CKA_KEY_TYPE counts as not RSA.
    return list.HasAttribute(CKA_KEY_TYPE) && list.GetUlongAttr(CKA_KEY_TYPE) == CKK_RSA;
}

bool HasModulusSize(const CAttributeList& list) {
    // The RSA key object reads its modulus length from one of these two attributes and refuses a
    // key that has neither.
    return list.HasAttribute(CKA_MODULUS_BITS) || list.HasAttribute(CKA_MODULUS);
}

// The key object behind a handle for an RSA operation: CKR_KEY_HANDLE_INVALID for a handle the
// session cannot use or an object that is not a key, CKR_KEY_TYPE_INCONSISTENT for an object
// without attributes.
CK_RV FindKey(CPkcsSession& session, CK_OBJECT_HANDLE handle, CObjectRef<CPkcsBase>* object,
              const CAttributeList** list) {
    // An unusable handle becomes CKR_KEY_HANDLE_INVALID, while a failed login-state read keeps its
    // own code.
    if (CK_RV rv = session.FindObject(handle, object)) return CPkcsSession::KeyNotFound(rv, CKR_KEY_HANDLE_INVALID);
    *list = (*object)->GetAttrList();
    if (!*list) return CKR_KEY_TYPE_INCONSISTENT;
    if (!(*list)->HasAttribute(CKA_CLASS)) return CKR_KEY_HANDLE_INVALID;
    // The same key classes IsKeyClass accepts in Pkcs11_Session.cpp; the two lists must stay in
    // step.
    switch ((*list)->GetUlongAttr(CKA_CLASS)) {
    case CKO_PUBLIC_KEY:
    case CKO_PRIVATE_KEY:
    case CKO_SECRET_KEY:
    case kVendorClassEccPublic:
    case kVendorClassEccPrivate: return CKR_OK;
    default: return CKR_KEY_HANDLE_INVALID;
    }
}

}  // namespace

// --- encryption and decryption ---

CK_RV CPkcsSession::StartCipher(CP11CipherContext& ctx, const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
    // A second Init while an operation runs is refused and leaves the running operation as it was.
    if (ctx.Active()) return CKR_OPERATION_ACTIVE;
    // The mechanism pointer must be readable before anything reads its fields.
    if (!P11MechanismReadable(mechanism)) return CKR_ARGUMENTS_BAD;
    switch (P11CipherFamilyOf(mechanism->mechanism)) {
    case P11CipherFamily::Asymmetric: {
        // These RSA mechanisms take no parameter, so any non-zero length is refused before the key
        // is looked up.
        if (mechanism->ulParameterLen != 0) return CKR_MECHANISM_PARAM_INVALID;
        CObjectRef<CPkcsBase> object;
        const CAttributeList* list = nullptr;
        if (CK_RV rv = FindKey(*this, key, &object, &list)) return rv;
        // ECC and secret keys are refused here with CKR_KEY_TYPE_INCONSISTENT.
        if (!IsRsaKey(*list)) return CKR_KEY_TYPE_INCONSISTENT;
        // Whether the key is a public or a private one is seen when the data come.
        std::unique_ptr<CP11RsaCipherOperation> operation;
        // CP11RsaKeyObject keeps only the handle and looks the object up again for each operation,
        // so the reference taken by FindKey is released when this returns.
        CK_RV rv = CP11RsaCipherOperation::Create(*mechanism, std::make_unique<CP11RsaKeyObject>(key), operation);
        if (rv != CKR_OK) return rv;
        return ctx.Start(mechanism->mechanism, std::move(operation));
    }
    case P11CipherFamily::Block:
    case P11CipherFamily::Stream: {
        P11KeyMaterial material;
        // Block and stream ciphers go through ReadKeyMaterial, whose checks give
        // CKR_KEY_HANDLE_INVALID for a handle that is unusable or not a key.
        CK_RV rv = ReadKeyMaterial(key, &material);
        if (rv != CKR_OK) return rv;
        return ctx.Init(mechanism, material);
    }
    case P11CipherFamily::None: break;
    }
    // Reached for CP11CipherFamily::None and for any family the switch does not name.
    return CKR_MECHANISM_INVALID;
}

CK_RV CPkcsSession::encryptInit(const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
    // Encryption and decryption use separate contexts, so one of each can be active in a session
    // at the same time.
    return StartCipher(m_encrypt, mechanism, key);
}

CK_RV CPkcsSession::encrypt(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) {
    // The context itself refuses a call made without a successful Init and ends the operation
    // where PKCS#11 says to.
    return m_encrypt.Encrypt(in, inLen, out, outLen);
}

CK_RV CPkcsSession::encryptUpdate(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) {
    return m_encrypt.EncryptUpdate(in, inLen, out, outLen);
}

CK_RV CPkcsSession::encryptFinal(CK_BYTE* out, CK_ULONG* outLen) { return m_encrypt.EncryptFinal(out, outLen); }

CK_RV CPkcsSession::decryptInit(const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
    return StartCipher(m_decrypt, mechanism, key);
}

CK_RV CPkcsSession::decrypt(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) {
    return m_decrypt.Decrypt(in, inLen, out, outLen);
}

CK_RV CPkcsSession::decryptUpdate(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) {
    return m_decrypt.DecryptUpdate(in, inLen, out, outLen);
}

CK_RV CPkcsSession::decryptFinal(CK_BYTE* out, CK_ULONG* outLen) { return m_decrypt.DecryptFinal(out, outLen); }

// --- digests ---

CK_RV CPkcsSession::digestInit(const CK_MECHANISM* mechanism) { return m_digest.Init(mechanism); }

CK_RV CPkcsSession::digest(const CK_BYTE* data, CK_ULONG len, CK_BYTE* out, CK_ULONG* outLen) {
    return m_digest.Digest(data, len, out, outLen);
}

CK_RV CPkcsSession::digestUpdate(const CK_BYTE* data, CK_ULONG len) { return m_digest.Update(data, len); }

CK_RV CPkcsSession::digestKey(CK_OBJECT_HANDLE key) {
    // Checked before the key is looked up; this early return leaves the digest state untouched.
    if (!m_digest.Active()) return CKR_OPERATION_NOT_INITIALIZED;
    P11KeyMaterial material;
    CK_RV rv = ReadKeyMaterial(key, &material);
    // An object the session can use that is no key (a data object, a certificate) has no value
    // to digest.
    CObjectRef<CPkcsBase> object;
    // FindObject is asked again to tell "usable object that is no key" from "no usable object".
    // For example, a certificate handle gives CKR_KEY_HANDLE_INVALID from ReadKeyMaterial,
    // FindObject then succeeds, and the result becomes CKR_KEY_INDIGESTIBLE.
    if (rv == CKR_KEY_HANDLE_INVALID && FindObject(key, &object) == CKR_OK) rv = CKR_KEY_INDIGESTIBLE;
    if (rv != CKR_OK) {
        // A failing C_DigestKey ends the digest, as any failing update does.
        m_digest.Cleanup();
        return rv;
    }
    // Only a key whose material was read reaches the context, which may still refuse it.
    return m_digest.DigestKey(material);
}

CK_RV CPkcsSession::digestFinal(CK_BYTE* out, CK_ULONG* outLen) { return m_digest.Final(out, outLen); }

// --- signatures and verification ---

CK_RV CPkcsSession::StartSignature(CP11SignContext& ctx, bool verify, const CK_MECHANISM* mechanism,
                                   CK_OBJECT_HANDLE key, bool recover) {
    if (ctx.Active()) return CKR_OPERATION_ACTIVE;
    if (!P11MechanismReadable(mechanism)) return CKR_ARGUMENTS_BAD;
    CObjectRef<CPkcsBase> object;
    const CAttributeList* list = nullptr;
    if (CK_RV rv = FindKey(*this, key, &object, &list)) return rv;
    // A key with no CKA_KEY_TYPE answers CKR_KEY_TYPE_INCONSISTENT for verification but
    // CKR_TEMPLATE_INCONSISTENT for signing.
    if (!list->HasAttribute(CKA_KEY_TYPE)) return verify ? CKR_KEY_TYPE_INCONSISTENT : CKR_TEMPLATE_INCONSISTENT;
    // The mechanism is checked after the key lookup, so a bad handle is reported ahead of a bad
    // mechanism.
    CK_RV rv = CP11SignContext::CheckMechanism(*mechanism);
    if (rv != CKR_OK) return rv;
    const CK_OBJECT_CLASS cls = list->GetUlongAttr(CKA_CLASS);
    if (!IsRsaKey(*list)) return CKR_KEY_TYPE_INCONSISTENT;
    // A class mismatch answers differently by direction. Verifying with a key that is not public
    // gives CKR_FUNCTION_FAILED, while signing with a key that is not private (for example an RSA
    // public key) gives CKR_KEY_TYPE_INCONSISTENT.
    if (cls != (verify ? CKO_PUBLIC_KEY : CKO_PRIVATE_KEY))
        return verify ? CKR_FUNCTION_FAILED : CKR_KEY_TYPE_INCONSISTENT;
    // Without CKA_MODULUS_BITS or CKA_MODULUS, the key object could not tell the modulus length
    // later, so the key is refused now.
    if (!HasModulusSize(*list)) return CKR_KEY_TYPE_INCONSISTENT;
    // The context is given a key object that holds only the handle and is looked up again for each
    // operation.
    return ctx.Init(mechanism, recover, std::make_unique<CP11RsaKeyObject>(key));
}

CK_RV CPkcsSession::signInit(const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key, bool recover) {
    // `recover` selects C_SignRecoverInit rather than C_SignInit; both share the single signing
    // context.
    return StartSignature(m_sign, false, mechanism, key, recover);
}

CK_RV CPkcsSession::sign(const CK_BYTE* data, CK_ULONG len, CK_BYTE* out, CK_ULONG* outLen) {
    // The signing calls pass straight to m_sign, which tracks whether an operation is active and
    // when it ends.
    return m_sign.Sign(data, len, out, outLen);
}

CK_RV CPkcsSession::signUpdate(const CK_BYTE* data, CK_ULONG len) { return m_sign.SignUpdate(data, len); }

CK_RV CPkcsSession::signFinal(CK_BYTE* out, CK_ULONG* outLen) { return m_sign.SignFinal(out, outLen); }

CK_RV CPkcsSession::signRecover(const CK_BYTE* data, CK_ULONG len, CK_BYTE* out, CK_ULONG* outLen) {
    return m_sign.SignRecover(data, len, out, outLen);
}

CK_RV CPkcsSession::verifyInit(const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key, bool recover) {
    return StartSignature(m_verify, true, mechanism, key, recover);
}

CK_RV CPkcsSession::verify(const CK_BYTE* data, CK_ULONG len, const CK_BYTE* signature, CK_ULONG signatureLen) {
    // The verification calls pass straight to m_verify in the same way.
    return m_verify.Verify(data, len, signature, signatureLen);
}

CK_RV CPkcsSession::verifyUpdate(const CK_BYTE* data, CK_ULONG len) { return m_verify.VerifyUpdate(data, len); }

CK_RV CPkcsSession::verifyFinal(const CK_BYTE* signature, CK_ULONG signatureLen) {
    return m_verify.VerifyFinal(signature, signatureLen);
}

CK_RV CPkcsSession::verifyRecover(const CK_BYTE* signature, CK_ULONG len, CK_BYTE* out, CK_ULONG* outLen) {
    return m_verify.VerifyRecover(signature, len, out, outLen);
}
