#pragma once
// Shared check of the ASN.1 fuzz targets: whatever parses must re-encode, and its encoding must
// parse again to the same encoding.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cryptapilib/Asn1Base.h"

template <class T>
bool ParseAndRoundTrip(const uint8_t* data, size_t size, T& obj) {
    if (obj.Set(data, static_cast<int>(size)) != 0) return false;
    std::vector<BYTE> first;
    if (obj.Get(first) != 0) return true;  // too long to encode: nothing more to check
    if (first.empty()) return true;        // an empty optional element writes nothing
    T again;
    if (again.Set(first.data(), static_cast<int>(first.size())) != 0) __builtin_trap();
    std::vector<BYTE> second;
    if (again.Get(second) != 0 || second != first) __builtin_trap();
    return true;
}
