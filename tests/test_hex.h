#pragma once
// Hexadecimal text to octets and back, for readable test tables and messages.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testhex {

// Octets from hexadecimal text; anything that is not a hex digit (blanks, ':') is skipped.
inline std::vector<uint8_t> FromHex(const std::string& text) {
    std::vector<uint8_t> out;
    int hi = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

inline std::string HexWithDigits(const uint8_t* p, size_t n, const char* digits) {
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::string ToHex(const uint8_t* p, size_t n) { return HexWithDigits(p, n, "0123456789abcdef"); }
inline std::string ToHex(const std::vector<uint8_t>& v) { return ToHex(v.data(), v.size()); }
inline std::string ToUpperHex(const uint8_t* p, size_t n) { return HexWithDigits(p, n, "0123456789ABCDEF"); }
inline std::string ToUpperHex(const std::vector<uint8_t>& v) { return ToUpperHex(v.data(), v.size()); }

}  // namespace testhex
