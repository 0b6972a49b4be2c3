#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "test_hex.h"

namespace testhex {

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
