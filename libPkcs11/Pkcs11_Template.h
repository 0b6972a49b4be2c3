#pragma once
#include "include/pkcs11.h"

// A caller's template may be read: a null template only with a count of 0, and no entry whose
// value pointer is null while its length says there are bytes to read.
inline bool P11TemplateReadable(const CK_ATTRIBUTE* tmpl, CK_ULONG count) {
    if (!tmpl) return count == 0;
    for (CK_ULONG i = 0; i < count; ++i) {
        if (!tmpl[i].pValue && tmpl[i].ulValueLen != 0) return false;
    }
    return true;
}

// A mechanism's parameter may be read: a null parameter only with a length of 0.
inline bool P11MechanismReadable(const CK_MECHANISM* mechanism) {
    return mechanism && (mechanism->pParameter || mechanism->ulParameterLen == 0);
}

// Whether a caller's template sets an attribute only the token assigns: CKA_UNIQUE_ID, the
// identity stored with an object, by which a holder of the object tells it from one made in its
// place (PKCS#11 makes it read-only: CKR_ATTRIBUTE_READ_ONLY).
inline bool P11TemplateSetsTokenAssigned(const CK_ATTRIBUTE* tmpl, CK_ULONG count) {
    constexpr CK_ATTRIBUTE_TYPE kUniqueId = 0x00000004UL;  // CKA_UNIQUE_ID of PKCS#11 3.0
    for (CK_ULONG i = 0; tmpl && i < count; ++i) {
        if (tmpl[i].type == kUniqueId) return true;
    }
    return false;
}
