#pragma once
#include <cstddef>
#include <cstring>
#include <vector>

#include "util/base_types.h"

// Bounded copies into and out of the fixed-width, right-aligned number fields of the key blobs.
namespace blob_field {

// Clears the field and writes `len` bytes so that the last lands on the field's last byte.
inline bool PutRight(BYTE* field, size_t width, const BYTE* value, size_t len) {
    if ((!value && len) || len > width) return false;
    std::memset(field, 0, width);
    if (len) std::memcpy(field + width - len, value, len);
    return true;
}

// Copies the field's last `count` bytes to `out`; the count, or -1 when it does not fit.
inline INT32 TakeRight(const BYTE* field, size_t width, size_t count, BYTE* out, size_t outLen) {
    if (count > width || outLen < count || (!out && count)) return -1;
    if (count) std::memcpy(out, field + width - count, count);
    return static_cast<INT32>(count);
}

// Appends the field's last `count` bytes; the vector's size, or -1 when it does not fit.
inline INT32 AppendRight(const BYTE* field, size_t width, size_t count, std::vector<BYTE>& out) {
    if (count > width) return -1;
    out.insert(out.end(), field + width - count, field + width);
    return static_cast<INT32>(out.size());
}

}  // namespace blob_field
