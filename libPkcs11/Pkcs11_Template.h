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
