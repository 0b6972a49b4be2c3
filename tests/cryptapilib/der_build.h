/*
 * Builds DER bytes by hand. Tlv writes a tag, the shortest length form and the content, Cat joins
 * pieces in order, and Seq wraps the joined pieces in a SEQUENCE (tag 0x30).
 */
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// Small DER writer for hand-made test structures (independent of the code under test).
using Bytes = std::vector<uint8_t>;

inline Bytes Tlv(uint8_t tag, const Bytes& content) {
    Bytes out = {tag};
    size_t n = content.size();
    // Lengths below 128 take one byte. For example, 200 bytes give 0x81 0xC8 and 300 bytes give
    // 0x82 0x01 0x2C.
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n <= 0xFF) {
        out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
    } else {
        out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes Seq(std::initializer_list<Bytes> parts) { return Tlv(0x30, Cat(parts)); }
inline Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }
