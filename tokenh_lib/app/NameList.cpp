/*
 * Builds double-NUL name lists for output buffers and offers two small text helpers used when
 * matching names from fixed fields.
 */
#include "tokenh_lib/app/NameList.h"

#include <cstring>

#include "util/ErrorCodes.h"

uint32_t CopyNameList(const std::vector<std::string>& names, char* out, unsigned* size) {
    if (!size) return SAR_INVALIDPARAMERR;
    std::string list;
    for (const std::string& name : names) {
        list += name;
        list += '\0';
    }
    // The final NUL ends the list; with no names the list is this single byte, so the size needed
    // is never 0.
    list += '\0';
    // The list must fit the unsigned size the interfaces report.
    if (list.size() > 0xFFFFFFFFu) return SAR_INDATALENERR;
    const unsigned need = static_cast<unsigned>(list.size());
    // A null buffer is a size query: the size is reported and success returned.
    if (!out) {
        *size = need;
        return SAR_OK;
    }
    // Nothing is copied into a short buffer; the caller can retry with the size returned.
    if (*size < need) {
        *size = need;
        return SAR_BUFFER_TOO_SMALL;
    }
    std::memcpy(out, list.data(), need);
    *size = need;
    return SAR_OK;
}

bool EqualsIgnoreCaseAscii(const std::string& a, const char* b) {
    if (!b) return false;
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// A field with no NUL yields all `width` bytes; the caller must pass a readable `width`.
std::string FieldText(const unsigned char* field, size_t width) {
    size_t n = 0;
    while (n < width && field[n]) ++n;
    return std::string(reinterpret_cast<const char*>(field), n);
}
