#pragma once
#include <cstddef>
#include <vector>

#include "cryptapilib/ck_attribute.h"
#include "util/base_types.h"

class CAttributeList;

// Moving big-endian numbers between attributes and the fixed, right-aligned fields of the key
// blobs.
namespace keyfields {

enum class FieldResult { Ok, Missing, TooLong };

// Writes the attribute's value, without its leading zero bytes, right-aligned into the cleared
// field. Missing: the attribute is absent or empty (the field is left as it was). TooLong: the
// number does not fit the field (the field is left as it was).
FieldResult AttrToField(const CAttributeList& list, CK_ATTRIBUTE_TYPE type, BYTE* field, size_t width);

// The last `count` bytes of the field as the attribute's value (replace-or-append).
void FieldToAttr(CAttributeList& list, CK_ATTRIBUTE_TYPE type, const BYTE* field, size_t width, size_t count);

}  // namespace keyfields
