// Key generation of a session: RSA key pairs inside the container their label names, and secret
// keys as session objects with a value from the key's random-number generator.
#include <string>

#include "libPkcs11/Pkcs11_ObjectLabel.h"
#include "libPkcs11/Pkcs11_Session.h"
#include "libPkcs11/Pkcs11_SkfCalls.h"
#include "libPkcs11/Pkcs11_SkfObjects.h"
#include "libPkcs11/Pkcs11_Template.h"
#include "libPkcs11/Pkcs11_TemplateRules.h"
#include "util/ErrorCodes.h"
#include "util/InfoLog.h"
#include "util/SecureMemory.h"

namespace {

// A refused key-pair label is logged with the rule, since the result code alone does not say why.
CK_RV RefuseKeyPairLabel(const std::string& label) {
    // The empty label given when neither template has one still produces this line, with "" as the
    // label.
    TOKEN_LOG_INFO << "C_GenerateKeyPair refuses CKA_LABEL \"" << label
                   << "\": the label of a key pair is \"<container>&<name>\" ending in 2 (signing pair) or 1 "
                      "(exchange pair)";
    return CKR_TEMPLATE_INCONSISTENT;
}

// The mechanism and the key type it makes share this value; RuleOf ties them together.
constexpr CK_MECHANISM_TYPE kVendorKeyGen = 0x80000001;
constexpr CK_KEY_TYPE kVendorKeyType = 0x80000001;

struct SecretKeyRule {
    CK_KEY_TYPE keyType;
    // For example, DES is fixed at 8 bytes, while AES takes 0 here and gets 16, 24 or 32 from
    // ChosenLength.
    CK_ULONG length;  // 0: the template's CKA_VALUE_LEN decides
};

// The key type and value length a secret-key generation mechanism makes; false for a mechanism
// that makes none.
bool RuleOf(CK_MECHANISM_TYPE mechanism, SecretKeyRule* rule) {
    // Only the eight mechanisms listed make a secret key; generateKey answers
    // CKR_MECHANISM_INVALID for any other.
    switch (mechanism) {
    case CKM_RC2_KEY_GEN: *rule = {CKK_RC2, 0}; return true;
    case CKM_RC4_KEY_GEN: *rule = {CKK_RC4, 0}; return true;
    case CKM_DES_KEY_GEN: *rule = {CKK_DES, 8}; return true;
    case CKM_DES2_KEY_GEN: *rule = {CKK_DES2, 16}; return true;
    case CKM_DES3_KEY_GEN: *rule = {CKK_DES3, 24}; return true;
    case CKM_SSL3_PRE_MASTER_KEY_GEN: *rule = {CKK_GENERIC_SECRET, 48}; return true;
    case CKM_AES_KEY_GEN: *rule = {CKK_AES, 0}; return true;
    case kVendorKeyGen: *rule = {kVendorKeyType, 16}; return true;
    default: return false;
    }
}

// The value length of the mechanisms whose template chooses it.
CK_RV ChosenLength(CK_MECHANISM_TYPE mechanism, const CAttributeList& list, CK_ULONG* length) {
    const bool present = list.HasAttribute(CKA_VALUE_LEN);
    const CK_ULONG asked = list.GetUlongAttr(CKA_VALUE_LEN);
    switch (mechanism) {
    case CKM_RC2_KEY_GEN:
    case CKM_RC4_KEY_GEN: {
        // CKA_VALUE_LEN counts bytes: RC2 accepts 1 to 128 and RC4 1 to 256, so an RC4 template
        // asking 300 is refused as inconsistent.
        const CK_ULONG max = mechanism == CKM_RC2_KEY_GEN ? 128 : 256;
        if (!present) return CKR_TEMPLATE_INCOMPLETE;
        if (asked < 1 || asked > max) return CKR_TEMPLATE_INCONSISTENT;
        *length = asked;
        return CKR_OK;
    }
    case CKM_AES_KEY_GEN:
        // AES keys of 16, 24 or 32 bytes; 16 when the template does not say.
        if (!present) {
            *length = 16;
            return CKR_OK;
        }
        if (asked != 16 && asked != 24 && asked != 32) return CKR_TEMPLATE_INCONSISTENT;
        *length = asked;
        return CKR_OK;
    // Reached only for a mechanism whose rule has a fixed length, since those never call this
    // function.
    default: return CKR_MECHANISM_INVALID;
    }
}

}  // namespace

CK_RV CPkcsSession::generateKey(const CK_MECHANISM* mechanism, const CK_ATTRIBUTE* tmpl, CK_ULONG count,
                                CK_OBJECT_HANDLE* key) {
    // The arguments are checked first, then the template is checked for being readable and copied,
    // so every later check works on the copy in list.
    if (!P11MechanismReadable(mechanism) || !key) return CKR_ARGUMENTS_BAD;
    if (!tmpl) return CKR_TEMPLATE_INCOMPLETE;
    if (!P11TemplateReadable(tmpl, count)) return CKR_ARGUMENTS_BAD;
    CAttributeList list;
    list.Insert(tmpl, count);
    // The secret-key class is taken as the default, so a template without CKA_CLASS passes and one
    // naming another class is refused.
    if (!list.HasAttribute(CKA_CLASS)) list.InsertULONG(CKA_CLASS, CKO_SECRET_KEY);
    if (list.GetUlongAttr(CKA_CLASS) != CKO_SECRET_KEY) return CKR_TEMPLATE_INCONSISTENT;
    // Secret keys live in memory only: a token key cannot be made.
    if (list.IsTokenObj()) return CKR_TEMPLATE_INCONSISTENT;
    // A private key needs a logged-in user, even though it lives only in this session.
    if (list.IsPrivateObj() && !UserLoggedIn()) return CKR_USER_NOT_LOGGED_IN;

    const CK_MECHANISM_TYPE type = mechanism->mechanism;
    SecretKeyRule rule{};
    if (!RuleOf(type, &rule)) return CKR_MECHANISM_INVALID;
    if (list.HasAttribute(CKA_KEY_TYPE)) {
        const CK_ULONG asked = list.GetUlongAttr(CKA_KEY_TYPE);
        // A key type of 0 is let through here; any other value must be the type the mechanism
        // makes, so an AES mechanism with CKK_DES is refused.
        if (asked != 0 && asked != rule.keyType) return CKR_TEMPLATE_INCONSISTENT;
    }
    // This mechanism's parameter is a CK_VERSION, which is two bytes.
    if (type == CKM_SSL3_PRE_MASTER_KEY_GEN && mechanism->ulParameterLen != 2) return CKR_MECHANISM_PARAM_INVALID;
    CK_ULONG length = rule.length;
    // For example, CKM_AES_KEY_GEN with no CKA_VALUE_LEN gets 16; with CKA_VALUE_LEN 20 the call
    // fails before any random bytes are drawn.
    if (length == 0) {
        if (CK_RV rv = ChosenLength(type, list, &length)) return rv;
    }

    // The key bytes sit in SecureBytes while they are being copied into the object's attributes.
    SecureBytes value(length);
    if (CK_RV rv = randomGenerate(value.data(), length)) return rv;
    // The object is made only after every check and the random draw have succeeded, so a refused
    // call creates no object.
    CPkcsData* created = m_factory.CreateData();
    CAttributeList* attrs = created->GetAttrList();
    attrs->SetAttribute(list);
    attrs->InsertULONG(CKA_KEY_TYPE, rule.keyType);
    attrs->InsertBYTE(CKA_VALUE, value.data(), static_cast<long>(value.size()));
    *key = static_cast<CK_OBJECT_HANDLE>(created->GetSafeHandle());
    return CKR_OK;
}

// Only RSA pairs are made, as token objects inside a device container that the shared label names.
CK_RV CPkcsSession::generateKeyPair(const CK_MECHANISM* mechanism, const CK_ATTRIBUTE* publicTemplate,
                                    CK_ULONG publicCount, const CK_ATTRIBUTE* privateTemplate, CK_ULONG privateCount,
                                    CK_OBJECT_HANDLE* publicKey, CK_OBJECT_HANDLE* privateKey) {
    // Unlike generateKey, an empty or missing template here is CKR_ARGUMENTS_BAD, not
    // CKR_TEMPLATE_INCOMPLETE.
    if (!P11MechanismReadable(mechanism) || !publicTemplate || !privateTemplate || publicCount == 0 ||
        privateCount == 0 || !publicKey || !privateKey || !P11TemplateReadable(publicTemplate, publicCount) ||
        !P11TemplateReadable(privateTemplate, privateCount))
        return CKR_ARGUMENTS_BAD;
    // Attributes that only the token assigns are refused before any other rule is checked.
    if (P11TemplateSetsTokenAssigned(publicTemplate, publicCount) ||
        P11TemplateSetsTokenAssigned(privateTemplate, privateCount))
        return CKR_ATTRIBUTE_READ_ONLY;
    if (CK_RV rv = p11rules::CheckTokenTemplate("C_GenerateKeyPair", publicTemplate, publicCount)) return rv;
    if (CK_RV rv = p11rules::CheckTokenTemplate("C_GenerateKeyPair", privateTemplate, privateCount)) return rv;
    CAttributeList pub, prv;
    pub.Insert(publicTemplate, publicCount);
    prv.Insert(privateTemplate, privateCount);
    if (!pub.HasAttribute(CKA_TOKEN)) pub.InsertBOOL(CKA_TOKEN, 1);
    if (!prv.HasAttribute(CKA_TOKEN)) prv.InsertBOOL(CKA_TOKEN, 1);
    if (!ReadWrite() && (pub.IsTokenObj() || prv.IsTokenObj())) return CKR_SESSION_READ_ONLY;
    // The pair is made in the key's storage, as token objects: a key of the pair asked for as a
    // session object would leave its key file on the key, which nothing deletes once the object
    // is gone.
    if (!pub.IsTokenObj() || !prv.IsTokenObj()) return CKR_TEMPLATE_INCONSISTENT;
    if (!pub.HasAttribute(CKA_CLASS)) pub.InsertULONG(CKA_CLASS, CKO_PUBLIC_KEY);
    if (!prv.HasAttribute(CKA_CLASS)) prv.InsertULONG(CKA_CLASS, CKO_PRIVATE_KEY);
    if (pub.GetUlongAttr(CKA_CLASS) != CKO_PUBLIC_KEY || prv.GetUlongAttr(CKA_CLASS) != CKO_PRIVATE_KEY)
        return CKR_TEMPLATE_INCONSISTENT;
    if (mechanism->mechanism != CKM_RSA_PKCS_KEY_PAIR_GEN) return CKR_MECHANISM_INVALID;
    if (!pub.HasAttribute(CKA_KEY_TYPE)) pub.InsertULONG(CKA_KEY_TYPE, CKK_RSA);
    if (!prv.HasAttribute(CKA_KEY_TYPE)) prv.InsertULONG(CKA_KEY_TYPE, CKK_RSA);
    if (pub.GetUlongAttr(CKA_KEY_TYPE) != CKK_RSA || prv.GetUlongAttr(CKA_KEY_TYPE) != CKK_RSA)
        return CKR_TEMPLATE_INCONSISTENT;

    // One label serves both keys: whichever template has one lends it to the other, and it is
    // refused when neither has one.
    const CAttribute* pubLabel = pub.FindAttribute(CKA_LABEL);
    const CAttribute* prvLabel = prv.FindAttribute(CKA_LABEL);
    if (!pubLabel && !prvLabel) return RefuseKeyPairLabel("");
    if (!pubLabel) pub.Insert(*prvLabel);
    // This lookup cannot fail, because reaching it means pubLabel was present.
    if (!prvLabel) prv.Insert(*pub.FindAttribute(CKA_LABEL));
    std::string label, name;
    // The container name and the key spec come from the public template's label only.
    p11label::Text(pub, &label);
    uint32_t keySpec = 0;
    // For example, "box&sign2" gives container "box" and key spec 1 (signing pair). "box&sign0" is
    // refused, because generated pairs cannot use '0'.
    if (!p11label::ContainerName(label, &name) || !p11label::GeneratedKeySpec(label, &keySpec))
        return RefuseKeyPairLabel(label);
    if (CK_RV rv = p11rules::CheckGeneratedPair(pub, prv)) return rv;

    void* container = nullptr;
    bool made = false;
    // made reports whether this call created the container, which decides the cleanup on failure.
    if (CK_RV rv = ContainerForLabel(name.c_str(), &container, &made)) return rv;
    void* prvHandle = nullptr;
    void* pubHandle = nullptr;
    if (uint32_t rc = p11skf::GenKeyPair(container, keySpec, prv, pub, &prvHandle, &pubHandle)) {
        // A container made for this call is removed again, while one that already existed is left
        // as it was.
        if (made) DropMadeContainer(container, name.c_str());
        return rc;
    }
    *publicKey = static_cast<CK_OBJECT_HANDLE>(p11skf::HandleValue(pubHandle));
    *privateKey = static_cast<CK_OBJECT_HANDLE>(p11skf::HandleValue(prvHandle));
    return CKR_OK;
}
