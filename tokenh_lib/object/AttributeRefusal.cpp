/*
 * Turns an attribute type into a printable name and logs why a call refuses it, handing the result
 * code back unchanged.
 */
#include "tokenh_lib/object/AttributeRefusal.h"

#include "tokenh_lib/object/AttributeNames.h"
#include "util/InfoLog.h"

namespace attrrefusal {

std::string NameOf(CK_ATTRIBUTE_TYPE type) {
    if (const char* name = GetAttributeName(type)) {
        std::string text(name);
        // The table's names carry blanks or tabs for column alignment.
        const size_t end = text.find_last_not_of(" \t");
        // For a name that is all blanks, end is npos, so erase(0) empties the text and the
        // hexadecimal form is used instead.
        text.erase(end == std::string::npos ? 0 : end + 1);
        if (!text.empty()) return text;
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string hex = "0x";
    // Eight digits, highest nibble first, from the low 32 bits only; e.g. type 0x102 gives
    // "0x00000102".
    for (int shift = 28; shift >= 0; shift -= 4) hex += kDigits[(type >> shift) & 0xF];
    return hex;
}

uint32_t Refuse(const char* call, CK_ATTRIBUTE_TYPE type, uint32_t rv, const char* why) {
    TOKEN_LOG_INFO << call << " refuses " << NameOf(type) << ": " << why;
    return rv;
}

}  // namespace attrrefusal
