/*
 * Splits a NUL-separated name list into strings without reading past its buffer.
 */
#include "tokendesk/NameList.h"

#include <cstring>

std::vector<std::string> ParseNameList(const char* list, size_t size) {
    std::vector<std::string> names;
    size_t pos = 0;
    while (pos < size) {
        const char* start = list + pos;
        // Bounded by the remaining bytes, so a name missing its NUL ends at the buffer's end.
        const size_t length = strnlen(start, size - pos);
        if (length == 0) break;  // the list's closing NUL
        names.emplace_back(start, length);
        pos += length + 1;
    }
    return names;
}
