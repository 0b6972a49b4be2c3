#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The text-form ciphers of the Mass1 command layer: two-key triple DES in ECB with 80 00..
// padding and the 4-byte retail MAC, on upper-case hexadecimal text. Every result is 0 or an
// error code (0x0A000006 for a text that is not hex or a key of the wrong length).
uint32_t Mass1DesText(const std::string& dataHex, const std::string& keyHex, bool encrypt, std::string& outHex);
uint32_t Mass1MacText(const std::string& ivHex, const std::string& dataHex, const std::string& keyHex,
                      std::string& outHex);

// Upper-case hex text of bytes, and back (false for odd length or a non-hex character).
std::string Mass1Hex(const unsigned char* bytes, size_t n);
inline std::string Mass1Hex(const std::vector<unsigned char>& v) { return Mass1Hex(v.data(), v.size()); }
bool Mass1Unhex(const std::string& text, std::vector<unsigned char>& out);

// Wipes a string that held key or PIN text.
void Mass1WipeText(std::string& s);
