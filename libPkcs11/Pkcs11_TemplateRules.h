#pragma once
// What a template for a token object must be for the key to keep it as given: checked before
// anything is made, so that a call either keeps every attribute its caller asked for (a new
// process reads the same) or is refused, its log line naming the attribute.
#include "include/pkcs11.h"

class CAttributeList;

namespace p11rules {

// Every entry of a create or generate template: booleans of one byte, no attribute named twice
// with two values, none of the attributes the key or the library sets (CKA_LOCAL, the vendor
// types).
CK_RV CheckTokenTemplate(const char* call, const CK_ATTRIBUTE* tmpl, CK_ULONG count);

// A key pair's two templates against what every family's generation makes: the public exponent
// 65537, one modulus size, and no value the generation computes.
CK_RV CheckGeneratedPair(const CAttributeList& publicTmpl, const CAttributeList& privateTmpl);

}  // namespace p11rules
