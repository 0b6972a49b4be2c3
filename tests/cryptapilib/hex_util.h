#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "test_hex.h"

// Hex text (spaces allowed) to octets and back, for readable test tables.
inline std::vector<uint8_t> Hex(const std::string& text) { return testhex::FromHex(text); }
inline std::string ToHex(const uint8_t* p, size_t n) { return testhex::ToUpperHex(p, n); }
inline std::string ToHex(const std::vector<uint8_t>& v) { return testhex::ToUpperHex(v); }
inline std::string Text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }
