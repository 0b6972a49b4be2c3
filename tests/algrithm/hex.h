#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace testhex {

inline std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    int hi = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

inline std::string ToHex(const uint8_t* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

inline std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// Splits n into random pieces (some empty) that add up to n.
inline std::vector<size_t> RandomPieces(std::mt19937& rng, size_t n, size_t maxPiece) {
    std::vector<size_t> pieces;
    while (n > 0) {
        size_t p = rng() % (maxPiece + 1);
        if (p > n) p = n;
        pieces.push_back(p);
        n -= p;
    }
    return pieces;
}

}  // namespace testhex
