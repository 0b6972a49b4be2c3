#include "tokenh_lib/object/StoredContent.h"

#include "tokenh_lib/object/AttributeContent.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/AttributeTypes.h"
#include "tokenh_lib/object/PkcsBase.h"

namespace {

// The object's own filter, with the secret types left out as well.
class SecretsOutFilter : public CAttributeCopyToContent {
public:
    SecretsOutFilter(const CAttributeCopyToContent* inner, bool privateKey)
        : m_inner(inner), m_privateKey(privateKey) {}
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
        default: break;
        }
        return !m_inner || m_inner->isCopyToContentAttr(type);
    }

private:
    const CAttributeCopyToContent* m_inner;
    bool m_privateKey;
};

}  // namespace

bool IsPrivateKeyObject(const CPkcsBase* object) {
    const CAttributeList* list = object ? object->GetAttrList() : nullptr;
    if (!list) return false;
    const CK_ULONG cls = list->GetUlongAttr(CKA_CLASS);
    return cls == CKO_PRIVATE_KEY || cls == kMass0ClassEccPrivate;
}

bool IsPrivateRecord(const CPkcsBase* object) {
    const CAttributeList* list = object ? object->GetAttrList() : nullptr;
    return list && (list->IsPrivateObj() || IsPrivateKeyObject(object));
}

uint32_t BuildStoredContent(CPkcsBase* object, std::vector<unsigned char>& out) {
    CAttributeList* list = object ? object->GetAttrList() : nullptr;
    if (!list) return CKR_FUNCTION_FAILED;
    const bool privateKey = IsPrivateKeyObject(object);
    if (privateKey) list->InsertBOOL(CKA_PRIVATE, 1);
    SecretsOutFilter filter(object->GetContentFilter(), privateKey);
    return static_cast<uint32_t>(list->CopyObjectToContent(&filter, out));
}
