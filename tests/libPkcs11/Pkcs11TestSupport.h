#pragma once
// Helpers shared by the PKCS#11 module's tests.
#include <string>
#include <vector>

#include "include/pkcs11.h"

namespace p11test {

inline CK_MECHANISM Mechanism(CK_MECHANISM_TYPE type, const void* param = nullptr, CK_ULONG len = 0) {
    return CK_MECHANISM{type, const_cast<void*>(param), len};
}

inline std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

}  // namespace p11test
