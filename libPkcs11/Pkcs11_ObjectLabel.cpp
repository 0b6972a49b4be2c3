/*
 * Reads a key or certificate label for its container name and key specification. The name is the
 * text before '&', or without '&' a 16-character prefix. The label's last character maps to a key
 * spec, and only created objects may use '0', for the CA certificate.
 */
#include "libPkcs11/Pkcs11_ObjectLabel.h"

#include <cstring>
#include <vector>

#include "libPkcs11/Pkcs11_SkfObjects.h"

namespace p11label {

namespace {

constexpr size_t kJoinedNameLength = 16;

bool SpecOfDigit(char c, bool caAllowed, uint32_t* keySpec) {
    switch (c) {
    case '0':
        if (!caAllowed) return false;
        *keySpec = 0xFFFFFFFF;
        return true;
    case '1': *keySpec = 0; return true;
    case '2': *keySpec = 1; return true;
    default: return false;
    }
}

}  // namespace

bool Text(const CAttributeList& list, std::string* text) {
    std::vector<unsigned char> value;
    if (!list.GetValue(CKA_LABEL, value)) return false;
    const char* p = reinterpret_cast<const char*>(value.data());
    // strnlen stops at the first NUL or at the value's end, and an empty value gives an empty text
    // without reading its data pointer.
    text->assign(p, value.empty() ? 0 : strnlen(p, value.size()));
    return true;
}

bool ContainerName(const std::string& label, std::string* name) {
    const size_t amp = label.find('&');
    if (amp != std::string::npos) {
        *name = label.substr(0, amp);
    } else {
        // For example, a 17-character label without '&' gives its first 16 characters as the name,
        // while a 16-character label without '&' is refused.
        if (label.size() <= kJoinedNameLength) return false;
        *name = label.substr(0, kJoinedNameLength);
    }
    return !name->empty();
}

bool CreatedKeySpec(const std::string& label, uint32_t* keySpec) {
    return !label.empty() && SpecOfDigit(label.back(), true, keySpec);
}

bool GeneratedKeySpec(const std::string& label, uint32_t* keySpec) {
    // Trailing blanks, tabs and line ends are skipped, so "box&k2 \n" still gives 1.
    // CreatedKeySpec reads the raw last character instead.
    const size_t last = label.find_last_not_of(" \t\n\r");
    return last != std::string::npos && SpecOfDigit(label[last], false, keySpec);
}

}  // namespace p11label
