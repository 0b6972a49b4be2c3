/*
 * Refuses a create or generate template before anything is made, returning the PKCS#11 code that
 * attrrefusal::Refuse gives after naming the call and attribute. CheckTokenTemplate looks at each
 * raw entry in turn and stops at the first rule broken. CheckGeneratedPair looks at both key-pair
 * templates as CAttributeLists. No state is kept between calls.
 */
#include "libPkcs11/Pkcs11_TemplateRules.h"

#include <cstring>
#include <vector>

#include "libPkcs11/Pkcs11_SkfObjects.h"

namespace {

// The types whose value must be exactly one byte; IsBoolean searches this list linearly.
constexpr CK_ATTRIBUTE_TYPE kBooleans[] = {CKA_TOKEN,
                                           CKA_PRIVATE,
                                           CKA_MODIFIABLE,
                                           CKA_TRUSTED,
                                           CKA_SENSITIVE,
                                           CKA_ENCRYPT,
                                           CKA_DECRYPT,
                                           CKA_WRAP,
                                           CKA_UNWRAP,
                                           CKA_SIGN,
                                           CKA_SIGN_RECOVER,
                                           CKA_VERIFY,
                                           CKA_VERIFY_RECOVER,
                                           CKA_DERIVE,
                                           CKA_EXTRACTABLE,
                                           CKA_LOCAL,
                                           CKA_NEVER_EXTRACTABLE,
                                           CKA_ALWAYS_SENSITIVE,
                                           CKA_ALWAYS_AUTHENTICATE,
                                           CKA_WRAP_WITH_TRUSTED};

bool IsBoolean(CK_ATTRIBUTE_TYPE type) {
    for (CK_ATTRIBUTE_TYPE b : kBooleans)
        if (b == type) return true;
    return false;
}

bool SameValue(const CK_ATTRIBUTE& a, const CK_ATTRIBUTE& b) {
    // Equal lengths and equal bytes; two empty values count as the same, and memcmp is skipped for
    // them.
    return a.ulValueLen == b.ulValueLen && (a.ulValueLen == 0 || std::memcmp(a.pValue, b.pValue, a.ulValueLen) == 0);
}

// A big-endian unsigned number of the template: its bytes without leading zeros.
std::vector<unsigned char> Number(const CAttributeList& list, CK_ATTRIBUTE_TYPE type) {
    std::vector<unsigned char> v;
    list.GetValue(type, v);
    size_t zeros = 0;
    while (zeros < v.size() && v[zeros] == 0) ++zeros;
    // Example: an exponent given as {00 01 00 01} becomes {01 00 01} and so equals f4 in
    // CheckGeneratedPair; an all-zero value becomes empty.
    v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(zeros));
    return v;
}

}  // namespace

namespace p11rules {

CK_RV CheckTokenTemplate(const char* call, const CK_ATTRIBUTE* tmpl, CK_ULONG count) {
    // A null template passes whatever the count, since the loop does not run.
    for (CK_ULONG i = 0; tmpl && i < count; ++i) {
        const CK_ATTRIBUTE& a = tmpl[i];
        if (IsBoolean(a.type) && a.ulValueLen != 1)
            return attrrefusal::Refuse(call, a.type, CKR_ATTRIBUTE_VALUE_INVALID, "a boolean is one byte");
        // The container's name, its slots, a file's fields: the library's own bookkeeping, which
        // it gives its values itself.
        if (a.type >= CKA_VENDOR_DEFINED)
            return attrrefusal::Refuse(call, a.type, CKR_TEMPLATE_INCONSISTENT,
                                       "the library gives its own attributes their values");
        // CKA_LOCAL is in kBooleans, so a wrong length is refused as an invalid value before this
        // check is reached.
        if (a.type == CKA_LOCAL)
            return attrrefusal::Refuse(call, a.type, CKR_TEMPLATE_INCONSISTENT,
                                       "whether a key was made on the key is the key's to say");
        // Each entry is compared only with earlier ones, so the refusal names the later duplicate.
        // CKA_TOKEN given as 1 and 1 passes, but 1 and 0 is refused.
        for (CK_ULONG j = 0; j < i; ++j)
            if (tmpl[j].type == a.type && !SameValue(tmpl[j], a))
                return attrrefusal::Refuse(call, a.type, CKR_TEMPLATE_INCONSISTENT, "the template gives it two values");
    }
    return CKR_OK;
}

CK_RV CheckGeneratedPair(const CAttributeList& publicTmpl, const CAttributeList& privateTmpl) {
    static const char kCall[] = "C_GenerateKeyPair";
    // Every family's card generates with the exponent 65537 and takes none from the caller.
    const std::vector<unsigned char> f4 = {0x01, 0x00, 0x01};
    for (const CAttributeList* t : {&publicTmpl, &privateTmpl}) {
        // Both templates are checked, so an exponent in the private template must also be 65537.
        // Leading zeros are ignored.
        if (t->HasAttribute(CKA_PUBLIC_EXPONENT) && Number(*t, CKA_PUBLIC_EXPONENT) != f4)
            return attrrefusal::Refuse(kCall, CKA_PUBLIC_EXPONENT, CKR_ATTRIBUTE_VALUE_INVALID,
                                       "the key generates with the public exponent 65537 only");
        // Naming any of these is refused whatever its value, an empty one included.
        for (CK_ATTRIBUTE_TYPE computed : {CKA_MODULUS, CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1,
                                           CKA_EXPONENT_2, CKA_COEFFICIENT, CKA_VALUE})
            if (t->HasAttribute(computed))
                return attrrefusal::Refuse(kCall, computed, CKR_TEMPLATE_INCONSISTENT, "the generation computes it");
    }
    // Sizes are compared only when both templates name one, so a size in just one template passes.
    if (publicTmpl.HasAttribute(CKA_MODULUS_BITS) && privateTmpl.HasAttribute(CKA_MODULUS_BITS) &&
        publicTmpl.GetUlongAttr(CKA_MODULUS_BITS) != privateTmpl.GetUlongAttr(CKA_MODULUS_BITS))
        return attrrefusal::Refuse(kCall, CKA_MODULUS_BITS, CKR_TEMPLATE_INCONSISTENT,
                                   "the two templates ask for two sizes");
    return CKR_OK;
}

}  // namespace p11rules
