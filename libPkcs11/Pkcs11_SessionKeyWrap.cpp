// Key wrapping and unwrapping of a session: a key's value (or an RSA private key's encoding)
// enciphered under a wrapping key with one of the encryption mechanisms, and a secret-key session
// object made from such bytes. Both run on the session's private cipher context, so the
// session's own encryption and decryption are left as they are.
#include <cstring>

#include "cryptapilib/p11_der.h"
#include "libPkcs11/Pkcs11_Data.h"
#include "libPkcs11/Pkcs11_Session.h"
#include "libPkcs11/Pkcs11_SkfCalls.h"
#include "libPkcs11/Pkcs11_SkfObjects.h"
#include "libPkcs11/Pkcs11_Template.h"
#include "util/SecureMemory.h"

namespace {

enum class WrapGroup {
    None,      // not a wrapping mechanism
    Unpadded,  // secret keys only; the DES, AES and SSF33 ones zero-pad the value to whole blocks
    Padded,    // CBC with PKCS padding: any key the key types allow
};

struct WrapMechanism {
    CK_MECHANISM_TYPE type;
    WrapGroup group;
    size_t block;  // the zero padding of an unpadded block mechanism; 0: none
};

const WrapMechanism kWrapMechanisms[] = {
    {CKM_RSA_PKCS, WrapGroup::Unpadded, 0},          {CKM_RSA_X_509, WrapGroup::Unpadded, 0},
    {CKM_DES_ECB, WrapGroup::Unpadded, 8},           {CKM_DES_CBC, WrapGroup::Unpadded, 8},
    {CKM_DES3_ECB, WrapGroup::Unpadded, 8},          {CKM_DES3_CBC, WrapGroup::Unpadded, 8},
    {CKM_AES_ECB, WrapGroup::Unpadded, 16},          {CKM_AES_CBC, WrapGroup::Unpadded, 16},
    {CKM_VENDOR_SSF33_ECB, WrapGroup::Unpadded, 16}, {CKM_VENDOR_SSF33_CBC, WrapGroup::Unpadded, 16},
    {CKM_DES_CBC_PAD, WrapGroup::Padded, 0},         {CKM_DES3_CBC_PAD, WrapGroup::Padded, 0},
    {CKM_AES_CBC_PAD, WrapGroup::Padded, 0},         {CKM_VENDOR_SSF33_CBC_PAD, WrapGroup::Padded, 0},
};

const WrapMechanism* FindWrapMechanism(CK_MECHANISM_TYPE type) {
    for (const WrapMechanism& m : kWrapMechanisms) {
        if (m.type == type) return &m;
    }
    return nullptr;
}

WrapGroup GroupOf(CK_MECHANISM_TYPE type) {
    const WrapMechanism* m = FindWrapMechanism(type);
    return m ? m->group : WrapGroup::None;
}

// The bytes a key is wrapped as: an RSA private key's PKCS#1 encoding, a secret key's value.
CK_RV WrapMaterial(CPkcsBase& object, const CAttributeList& list, SecureBytes* material) {
    switch (list.GetUlongAttr(CKA_KEY_TYPE)) {
    case CKK_RSA: {
        // Only a private key has anything to wrap.
        bool isKey = false;
        const uint32_t rc = p11skf::RSAPrivateKeyDer(object, material, &isKey);
        if (!isKey) return CKR_KEY_NOT_WRAPPABLE;
        return rc;
    }
    case CKK_GENERIC_SECRET:
    case CKK_DES:
    case CKK_DES3:
    case CKK_AES:
    case CKK_VENDOR_SSF33: return list.GetValue(CKA_VALUE, *material) ? CKR_OK : CKR_KEY_TYPE_INCONSISTENT;
    default: return CKR_KEY_NOT_WRAPPABLE;
    }
}

// The length of the value of an unwrapped secret key of the template's key type.
CK_RV UnwrappedKeyLength(const CAttributeList& tmpl, size_t* length) {
    const CAttribute* valueLen = tmpl.FindAttribute(CKA_VALUE_LEN);
    if (valueLen && valueLen->GetAttrLen() != sizeof(CK_ULONG)) return CKR_TEMPLATE_INCONSISTENT;
    switch (tmpl.GetUlongAttr(CKA_KEY_TYPE)) {
    case CKK_GENERIC_SECRET:
    case CKK_RC2:
    case CKK_RC4:
    case CKK_CAST:
    case CKK_CAST3:
    case CKK_CAST128:
    case CKK_RC5:
        if (!valueLen) return CKR_KEY_TYPE_INCONSISTENT;
        *length = tmpl.GetUlongAttr(CKA_VALUE_LEN);
        return CKR_OK;
    case CKK_DES:
    case CKK_CDMF: *length = 8; return CKR_OK;
    case CKK_DES3: *length = 24; return CKR_OK;
    case CKK_AES: {
        // AES-192 and AES-256 keys name their length; without one the key is AES-128.
        const CK_ULONG n = valueLen ? tmpl.GetUlongAttr(CKA_VALUE_LEN) : 16;
        if (n != 16 && n != 24 && n != 32) return CKR_TEMPLATE_INCONSISTENT;
        *length = n;
        return CKR_OK;
    }
    case CKK_VENDOR_SSF33: *length = 16; return CKR_OK;
    default: return CKR_WRAPPED_KEY_INVALID;
    }
}

// The decrypted bytes of an unwrapped private key must be an RSA PrivateKeyInfo.
CK_RV CheckRsaPrivateKeyInfo(const SecureBytes& plain) {
    const BYTE* alg = nullptr;
    ULONG algLen = 0;
    CK_RV rv =
        p11der::DecodePrivateKeyInfo(plain.data(), static_cast<ULONG>(plain.size()), &alg, &algLen, nullptr, nullptr);
    if (rv != CKR_OK) return rv;
    if (algLen < ber_rsaEncryptionLen || std::memcmp(alg, ber_rsaEncryption, ber_rsaEncryptionLen) != 0)
        return CKR_TEMPLATE_INCOMPLETE;
    return CKR_OK;
}

}  // namespace

CK_RV CPkcsSession::keyWrap(const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE wrappingKey, CK_OBJECT_HANDLE key,
                            CK_BYTE* out, CK_ULONG* outLen) {
    if (!outLen || !P11MechanismReadable(mechanism)) return CKR_ARGUMENTS_BAD;
    // A key leaves the token, even enciphered, only for its user.
    if (!UserLoggedIn()) return CKR_USER_NOT_LOGGED_IN;
    CObjectRef<CPkcsBase> wrapper;
    if (CK_RV rv = FindObject(wrappingKey, &wrapper)) return KeyNotFound(rv, CKR_WRAPPING_KEY_HANDLE_INVALID);
    const CAttributeList* wrapperList = wrapper->GetAttrList();
    if (!wrapperList || !wrapperList->GetBoolAttr(CKA_WRAP)) return CKR_KEY_FUNCTION_NOT_PERMITTED;

    CObjectRef<CPkcsBase> object;
    if (CK_RV rv = FindObject(key, &object)) return KeyNotFound(rv, CKR_KEY_HANDLE_INVALID);
    const CAttributeList* list = object->GetAttrList();
    if (!list) return CKR_KEY_TYPE_INCONSISTENT;
    // Only a key marked extractable is ever wrapped.
    if (!list->GetBoolAttr(CKA_EXTRACTABLE)) return CKR_KEY_NOT_WRAPPABLE;
    if (!list->HasAttribute(CKA_CLASS)) return CKR_KEY_TYPE_INCONSISTENT;
    const WrapMechanism* wrap = FindWrapMechanism(mechanism->mechanism);
    if (!wrap) return CKR_KEY_NOT_WRAPPABLE;
    if (wrap->group == WrapGroup::Unpadded && list->GetUlongAttr(CKA_CLASS) != CKO_SECRET_KEY)
        return CKR_KEY_NOT_WRAPPABLE;
    if (!list->HasAttribute(CKA_KEY_TYPE)) return CKR_KEY_TYPE_INCONSISTENT;

    SecureBytes material;
    CK_RV rv = WrapMaterial(*object.get(), *list, &material);
    if (rv != CKR_OK) return rv;
    if (wrap->block) {
        const size_t rest = material.size() % wrap->block;
        if (rest) material.resize(material.size() + wrap->block - rest);
    }

    m_wrap.Cleanup();
    rv = StartCipher(m_wrap, mechanism, wrappingKey);
    if (rv == CKR_OK) {
        static const CK_BYTE kNothing = 0;
        rv = m_wrap.Encrypt(material.empty() ? &kNothing : material.data(), static_cast<CK_ULONG>(material.size()), out,
                            outLen);
    }
    m_wrap.Cleanup();
    return rv;
}

CK_RV CPkcsSession::keyUnWrap(const CK_MECHANISM* mechanism, CK_OBJECT_HANDLE unwrappingKey, const CK_BYTE* wrapped,
                              CK_ULONG wrappedLen, const CK_ATTRIBUTE* tmpl, CK_ULONG count, CK_OBJECT_HANDLE* key) {
    if (!key || !wrapped || !P11MechanismReadable(mechanism)) return CKR_ARGUMENTS_BAD;
    if (!tmpl || count == 0) return CKR_TEMPLATE_INCOMPLETE;
    if (!P11TemplateReadable(tmpl, count)) return CKR_ARGUMENTS_BAD;
    CAttributeList requested;
    requested.Insert(tmpl, count);
    const CAttribute* classAttr = requested.FindAttribute(CKA_CLASS);
    if (!classAttr || classAttr->GetAttrLen() != sizeof(CK_ULONG)) return CKR_TEMPLATE_INCONSISTENT;
    const CK_OBJECT_CLASS objectClass = requested.GetUlongAttr(CKA_CLASS);
    const bool token = requested.GetBoolAttr(CKA_TOKEN) != 0;
    if (GroupOf(mechanism->mechanism) == WrapGroup::Unpadded && objectClass != CKO_SECRET_KEY)
        return CKR_TEMPLATE_INCONSISTENT;
    CObjectRef<CPkcsBase> unwrapper;
    if (CK_RV rv = FindObject(unwrappingKey, &unwrapper)) return KeyNotFound(rv, CKR_WRAPPING_KEY_HANDLE_INVALID);

    // No mechanism gives more plaintext than ciphertext.
    SecureBytes plain(wrappedLen ? wrappedLen : 1);
    CK_ULONG plainLen = static_cast<CK_ULONG>(plain.size());
    m_wrap.Cleanup();
    CK_RV rv = StartCipher(m_wrap, mechanism, unwrappingKey);
    if (rv == CKR_OK) rv = m_wrap.Decrypt(wrapped, wrappedLen, plain.data(), &plainLen);
    m_wrap.Cleanup();
    if (rv != CKR_OK) return rv;
    plain.resize(plainLen);

    if (objectClass == CKO_PRIVATE_KEY) {
        // Private keys are not made by unwrapping.
        rv = CheckRsaPrivateKeyInfo(plain);
        if (rv != CKR_OK) return rv;
        return token ? CKR_TEMPLATE_INCONSISTENT : CKR_MECHANISM_INVALID;
    }
    if (objectClass != CKO_SECRET_KEY) return CKR_WRAPPED_KEY_INVALID;
    if (!requested.HasAttribute(CKA_KEY_TYPE)) return CKR_TEMPLATE_INCONSISTENT;
    // The new key belongs to the session of the unwrapping key: a token object has none.
    auto* factory = dynamic_cast<FactoryPkcsSessionKeyPkcsData*>(unwrapper->GetSessionKeyFactory());
    if (!factory) return CKR_WRAPPING_KEY_HANDLE_INVALID;
    size_t length = 0;
    rv = UnwrappedKeyLength(requested, &length);
    if (rv != CKR_OK) return rv;
    if (plain.size() < length) return CKR_WRAPPED_KEY_INVALID;
    if (token) return CKR_TEMPLATE_INCONSISTENT;

    CPkcsData* created = factory->CreateSessionKey();
    if (!created) return CKR_WRAPPING_KEY_HANDLE_INVALID;
    CAttributeList* attrs = created->GetAttrList();
    attrs->SetAttribute(requested);
    // Extractable only when the template asks for it.
    attrs->InsertBOOL(CKA_EXTRACTABLE, requested.GetBoolAttr(CKA_EXTRACTABLE) ? 1 : 0);
    // A raw RSA block carries the value right-aligned; every other mechanism at the start.
    const size_t at = mechanism->mechanism == CKM_RSA_X_509 ? plain.size() - length : 0;
    attrs->InsertBYTE(CKA_VALUE, plain.data() + at, static_cast<long>(length));
    *key = static_cast<CK_OBJECT_HANDLE>(created->GetSafeHandle());
    return CKR_OK;
}
