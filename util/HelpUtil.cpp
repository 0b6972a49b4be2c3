/*
 * Converts between bytes and hexadecimal text, strips blanks from a run of characters and reverses
 * a byte buffer in place; each function works alone and keeps no state.
 */
#include "util/HelpUtil.h"

namespace {

// Gives a digit's value, or -1 for anything that is not a hexadecimal digit in either case.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

int CHelpUtil::HexAsc2Hex(unsigned char* out, const char* text, int length) {
    if (length <= 0) return 0;
    // Every character is checked before the first byte is stored, so "1G" returns -1 with `out`
    // untouched.
    if (!out || !text || (length & 1)) return -1;
    for (int i = 0; i < length; ++i) {
        if (HexValue(text[i]) < 0) return -1;
    }
    for (int i = 0; i < length; i += 2) {
        // For "4F": (4 << 4) | 15 gives 0x4F.
        out[i / 2] = static_cast<unsigned char>((HexValue(text[i]) << 4) | HexValue(text[i + 1]));
    }
    return length / 2;
}

int CHelpUtil::Hex2HexAsc(char* out, const unsigned char* bytes, int count) {
    static const char digits[] = "0123456789ABCDEF";
    if (!out) return 0;
    // A null `bytes` or a count of zero or less writes only the terminator and returns 0.
    int n = count > 0 && bytes ? count : 0;
    for (int i = 0; i < n; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    // `out` needs 2 * count + 1 bytes.
    out[2 * n] = '\0';
    return 2 * n;
}

int CHelpUtil::TrimSpace(const char* source, int length, char* output, int* capacity) {
    if (!source || !output || length <= 0) return 0;
    int kept = 0;
    for (int i = 0; i < length && source[i] != '\0'; ++i) {
        if (source[i] != ' ') ++kept;
    }
    // With a null or too-small capacity nothing is written, but the count is still returned so the
    // caller can size a buffer.
    if (capacity && *capacity >= kept) {
        // Forward copy: the write position never passes the read position, so output may be source.
        int w = 0;
        for (int i = 0; i < length && source[i] != '\0'; ++i) {
            if (source[i] != ' ') output[w++] = source[i];
        }
        output[w] = '\0';
        *capacity = kept;
    }
    return kept;
}

void CHelpUtil::reverse_bytes(unsigned char* buffer, int length) {
    if (!buffer) return;
    // A length of 0 or 1 leaves the buffer as it is.
    for (int i = 0, j = length - 1; i < j; ++i, --j) {
        unsigned char t = buffer[i];
        buffer[i] = buffer[j];
        buffer[j] = t;
    }
}
