#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "include/skf_records.h"

// The names of a GM/T 0016 name list (each name NUL-terminated, the list ended by one more
// NUL), read from at most `size` bytes; a name cut off by the end of the buffer still counts.
std::vector<std::string> ParseNameList(const char* list, size_t size);

// Runs the two-call protocol of a name-list function: `call(nullptr, &size)` for the size, then
// `call(buffer, &size)` with a zero-filled buffer of that size plus `extra` bytes. The first
// failing result is returned; 0 with the names otherwise.
template <class Call>
ULONG ReadNameList(Call&& call, std::vector<std::string>& names, size_t extra = 0) {
    names.clear();
    ULONG size = 0;
    ULONG rc = call(nullptr, &size);
    if (rc != 0) return rc;
    if (size == 0) return 0;
    std::vector<char> buffer(static_cast<size_t>(size) + extra, 0);
    ULONG capacity = static_cast<ULONG>(buffer.size());
    rc = call(buffer.data(), &capacity);
    if (rc != 0) return rc;
    names = ParseNameList(buffer.data(), capacity < buffer.size() ? capacity : buffer.size());
    return 0;
}
