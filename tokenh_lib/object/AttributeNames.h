#pragma once
#include <cstddef>

#include "cryptapilib/ck_attribute.h"

// One entry of the attribute-name table: a type and its display name (the identifier followed by
// blanks for column alignment).
struct PAT_ATTR {
    CK_ATTRIBUTE_TYPE type;
    const char* name;
};

// The attribute types this system knows: the standard PKCS#11 types, then the vendor types.
// Attribute tracing is its only reader.
constexpr size_t kAttributeNameCount = 129;
extern const PAT_ATTR s_PAT_ATTR[kAttributeNameCount];

// The display name of the first entry of that type; null for an unknown type.
const char* GetAttributeName(CK_ATTRIBUTE_TYPE type);
