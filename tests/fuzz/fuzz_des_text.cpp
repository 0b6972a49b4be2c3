// Des and Mac on arbitrary texts: input = capacity byte, then iv, data and key separated by '|'.
// Any outcome is fine except a crash, an overrun or a write that breaks the output rule.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "algrithm/des.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int capacity = data[0] * 9;  // 0 .. 2295 characters
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string parts[3];
    size_t field = 0;
    for (char c : rest) {
        if (c == '|' && field < 2)
            ++field;
        else
            parts[field] += c;
    }
    std::string out(static_cast<size_t>(capacity) + 1, '#');
    for (int mac = 0; mac < 2; ++mac) {
        int outLen = capacity;
        const int rc = mac ? Mac(parts[0].c_str(), parts[1].c_str(), parts[2].c_str(), &out[0], &outLen)
                           : Des(parts[1].c_str(), parts[2].c_str(), parts[0].size() % 2 == 0, &out[0], &outLen);
        if (rc == 0) {
            // Written text: exactly outLen upper-case hex digits and a NUL inside the capacity.
            if (outLen < 0 || outLen >= capacity || out[static_cast<size_t>(outLen)] != '\0') __builtin_trap();
            for (int i = 0; i < outLen; ++i)
                if (!std::strchr("0123456789ABCDEF", out[static_cast<size_t>(i)])) __builtin_trap();
        }
        if (out[static_cast<size_t>(capacity)] != '#') __builtin_trap();  // nothing past the capacity
    }
    return 0;
}
