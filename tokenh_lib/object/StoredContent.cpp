/*
 * Builds the record content an object stores and gives objects fresh identities.
 * BuildStoredContent copies the object's attribute list into one buffer in two passes. The first
 * pass uses IdentityFilter and takes only CKA_UNIQUE_ID. The second uses SecretsOutFilter and
 * takes what the object's own filter allows, minus the secret parts and the identity. So the
 * identity leads and appears only once. GiveNewIdentity writes the CKA_UNIQUE_ID that the first
 * pass picks up.
 */
#include "tokenh_lib/object/StoredContent.h"

#include "tokenh_lib/object/AttributeContent.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/AttributeTypes.h"
#include "tokenh_lib/object/PkcsBase.h"
#include "util/ErrorCodes.h"
#include "util/SecureRandom.h"

namespace {

// The object's own filter, with the secret types left out as well.
class SecretsOutFilter : public CAttributeCopyToContent {
public:
    SecretsOutFilter(const CAttributeCopyToContent* inner, bool privateKey)
        : m_inner(inner), m_privateKey(privateKey) {}
    // The private exponent and CRT parts are refused for every object, and CKA_VALUE only for a
    // private key. The identity is refused because the first pass already wrote it. Any other type
    // goes to the object's own filter, or passes when there is none.
    bool isCopyToContentAttr(CK_ATTRIBUTE_TYPE type) const override {
        switch (type) {
        case CKA_PRIVATE_EXPONENT:
        case CKA_PRIME_1:
        case CKA_PRIME_2:
        case CKA_EXPONENT_1:
        case CKA_EXPONENT_2:
        case CKA_COEFFICIENT: return false;
        case CKA_VALUE:
            if (m_privateKey) return false;
            break;
        case CKA_UNIQUE_ID: return false;  // written first, apart
        default: break;
        }
        return !m_inner || m_inner->isCopyToContentAttr(type);
    }

private:
    const CAttributeCopyToContent* m_inner;
    bool m_privateKey;
};

// The identity alone.
class IdentityFilter : public CAttributeCopyToContent {
public:
    bool isCopyToContentAttr(CK_ATTRIBUTE_TYPE type) const override { return type == CKA_UNIQUE_ID; }
};

constexpr size_t kIdentityBytes = 16;
}  // namespace

bool IsPrivateKeyObject(const CPkcsBase* object) {
    const CAttributeList* list = object ? object->GetAttrList() : nullptr;
    if (!list) return false;
    const CK_ULONG cls = list->GetUlongAttr(CKA_CLASS);
    // A null object or one without a list is not a private key.
    return cls == CKO_PRIVATE_KEY || cls == kVendorClassEccPrivate;
}

bool IsPrivateRecord(const CPkcsBase* object) {
    const CAttributeList* list = object ? object->GetAttrList() : nullptr;
    return list && (list->IsPrivateObj() || IsPrivateKeyObject(object));
}

uint32_t BuildStoredContent(CPkcsBase* object, std::vector<unsigned char>& out) {
    CAttributeList* list = object ? object->GetAttrList() : nullptr;
    if (!list) return CKR_FUNCTION_FAILED;
    const bool privateKey = IsPrivateKeyObject(object);
    // The mark goes into the object's own list before any copy, so it stays there even when a copy
    // below fails.
    if (privateKey) list->InsertBOOL(CKA_PRIVATE, 1);
    // The identity first: a holder that compares only the first bytes of a long record with the
    // key still compares the identity.
    std::vector<unsigned char> content;
    IdentityFilter identity;
    if (CK_RV rv = list->CopyObjectToContent(&identity, content)) return static_cast<uint32_t>(rv);
    SecretsOutFilter filter(object->GetContentFilter(), privateKey);
    if (CK_RV rv = list->CopyObjectToContent(&filter, content)) return static_cast<uint32_t>(rv);
    // Both passes write to a local buffer that is appended only after both succeed, so a failure
    // leaves `out` untouched.
    out.insert(out.end(), content.begin(), content.end());
    return 0;
}

uint32_t GiveNewIdentity(CAttributeList& list) {
    unsigned char random[kIdentityBytes];
    if (!SecureRandomFill(random, sizeof(random))) return SAR_GENRANDERR;
    static const char kDigits[] = "0123456789abcdef";
    char text[2 * kIdentityBytes];
    // Each random byte becomes two lowercase hex digits, high nibble first: 0x3A gives '3' then
    // 'a'. The text has no terminator; its 32-byte length is passed explicitly.
    for (size_t i = 0; i < kIdentityBytes; ++i) {
        text[2 * i] = kDigits[random[i] >> 4];
        text[2 * i + 1] = kDigits[random[i] & 15];
    }
    list.InsertBYTE(CKA_UNIQUE_ID, text, static_cast<long>(sizeof(text)));
    return 0;
}
