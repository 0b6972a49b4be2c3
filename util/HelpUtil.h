#pragma once
#include <cstddef>
#include <cstdint>

// Stateless helpers used throughout the core: hexadecimal text, blank removal and byte reversal.
// Status-word mapping lives with the APDU exchange, PKCS#1 v1.5 blocks in algrithm/Pkcs1Format.h.
class CHelpUtil {
public:
    // Two hexadecimal digits per byte, first digit high nibble. Returns the number of bytes
    // written (length / 2); -1 and nothing written for odd length or a non-hex character.
    static int HexAsc2Hex(unsigned char* out, const char* text, int length);
    // Upper-case hexadecimal text of `count` bytes, NUL-terminated; returns 2 * count.
    static int Hex2HexAsc(char* out, const unsigned char* bytes, int count);
    // Copies `source` (up to its NUL, at most `length` characters) without blanks (0x20) into
    // `output` when *capacity can hold them, then stores their number in *capacity. Returns
    // the number of characters kept. `output` needs *capacity + 1 bytes and may be `source`.
    static int TrimSpace(const char* source, int length, char* output, int* capacity);

    static void reverse_bytes(unsigned char* buffer, int length);

    static void TraceHex(const unsigned char* bytes, int length) {}
    static void TraceBytes(const unsigned char* bytes, int length) {}
    static void TraceChars(const char* text, int length) {}
};
