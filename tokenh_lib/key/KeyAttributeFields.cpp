/*
 * Moves numbers between attribute values and fixed-width, right-aligned blob fields. Leading zero
 * bytes are dropped when a field is filled, and the tail of a field is taken when an attribute is
 * made.
 */
#include "tokenh_lib/key/KeyAttributeFields.h"

#include <cstring>

#include "tokenh_lib/object/AttributeList.h"
#include "util/SecureMemory.h"

namespace keyfields {

FieldResult AttrToField(const CAttributeList& list, CK_ATTRIBUTE_TYPE type, BYTE* field, size_t width) {
    SecureBytes value;
    if (!list.GetValue(type, value) || value.empty()) return FieldResult::Missing;
    size_t skip = 0;
    while (skip < value.size() && value[skip] == 0) ++skip;
    const size_t n = value.size() - skip;
    if (n > width) return FieldResult::TooLong;
    std::memset(field, 0, width);
    if (n) std::memcpy(field + width - n, value.data() + skip, n);
    return FieldResult::Ok;
}

void FieldToAttr(CAttributeList& list, CK_ATTRIBUTE_TYPE type, const BYTE* field, size_t width, size_t count) {
    // A count larger than the width is clamped, so the read stays inside the field.
    if (count > width) count = width;
    list.InsertBYTE(type, field + width - count, static_cast<long>(count));
}

}  // namespace keyfields
