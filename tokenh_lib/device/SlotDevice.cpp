/*
 * Reads the slot number that follows a path key in a device name, ignoring ASCII case, and rejects
 * numbers that no frame can carry.
 */
#include "tokenh_lib/device/SlotDevice.h"

#include <string>

namespace {

std::string Upper(const char* text) {
    std::string out = text ? text : "";
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace

int SlotIdFromDeviceName(const char* name, const char* pathKey) {
    const std::string upperName = Upper(name), upperKey = Upper(pathKey);
    // A null or empty key gives 0 instead of matching at the start of the name.
    if (upperKey.empty()) return 0;
    size_t at = upperName.find(upperKey);
    if (at == std::string::npos) return 0;
    size_t i = at + upperKey.size();
    bool negative = false;
    if (i < upperName.size() && (upperName[i] == '+' || upperName[i] == '-')) {
        negative = upperName[i] == '-';
        ++i;
    }
    long value = 0;
    for (; i < upperName.size() && upperName[i] >= '0' && upperName[i] <= '9'; ++i) {
        value = value * 10 + (upperName[i] - '0');
        // Checking after each digit keeps value at most kLargestSlotId * 10 + 9, so it cannot
        // overflow.
        if (value > kLargestSlotId) return kNoSlotId;
    }
    // "-0" still gives slot 0; any other negative number names no slot.
    if (negative && value != 0) return kNoSlotId;
    return static_cast<int>(value);
}
