#include "util/HelpUtil.h"

#include <cstring>

#include "util/SecureRandom.h"

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

int PadBlock(unsigned char* block, int k, const unsigned char* data, int n, unsigned char type) {
    if (!block || n < 0 || (n > 0 && !data) || n >= k - 2) return -1;
    int padLen = k - n - 3;
    block[0] = 0x00;
    block[1] = type;
    unsigned char* pad = block + 2;
    if (type == 0x01) {
        std::memset(pad, 0xFF, static_cast<size_t>(padLen));
    } else {
        // Each padding byte is uniform over 1..255: draw bytes and reject zeros.
        for (int i = 0; i < padLen;) {
            unsigned char b[64];
            if (!SecureRandomFill(b, sizeof(b))) return -1;
            for (size_t j = 0; j < sizeof(b) && i < padLen; ++j) {
                if (b[j] != 0) pad[i++] = b[j];
            }
        }
    }
    block[2 + padLen] = 0x00;
    if (n) std::memcpy(block + 3 + padLen, data, static_cast<size_t>(n));
    return k;
}

int UnpadBlock(unsigned char* out, int capacity, const unsigned char* block, int n, unsigned char type) {
    if (n <= 2) return n - 3;
    if (!block || block[0] != 0x00 || block[1] != type) return -1;
    int i = 2;
    // The padding must be eight bytes at least: 0xFF for type 1, anything but 0 for type 2.
    while (i < n && block[i] != 0x00) {
        if (type == 0x01 && block[i] != 0xFF) return -1;
        ++i;
    }
    if (i >= n || i - 2 < 8) return -1;
    int dataLen = n - i - 1;
    if (dataLen > capacity || (dataLen > 0 && !out)) return -1;
    if (dataLen) std::memcpy(out, block + i + 1, static_cast<size_t>(dataLen));
    return dataLen;
}

}  // namespace

int CHelpUtil::HexAsc2Hex(unsigned char* out, const char* text, int length) {
    if (length <= 0) return 0;
    if (!out || !text || (length & 1)) return -1;
    for (int i = 0; i < length; ++i) {
        if (HexValue(text[i]) < 0) return -1;
    }
    for (int i = 0; i < length; i += 2) {
        out[i / 2] = static_cast<unsigned char>((HexValue(text[i]) << 4) | HexValue(text[i + 1]));
    }
    return length / 2;
}

int CHelpUtil::Hex2HexAsc(char* out, const unsigned char* bytes, int count) {
    static const char digits[] = "0123456789ABCDEF";
    if (!out) return 0;
    int n = count > 0 && bytes ? count : 0;
    for (int i = 0; i < n; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    out[2 * n] = '\0';
    return 2 * n;
}

int CHelpUtil::TrimSpace(const char* source, int length, char* output, int* capacity) {
    if (!source || !output || length <= 0) return 0;
    int kept = 0;
    for (int i = 0; i < length && source[i] != '\0'; ++i) {
        if (source[i] != ' ') ++kept;
    }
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

int CHelpUtil::RSA_padding_add_PKCS1_type_1(char* block, int k, const char* data, int n) {
    return PadBlock(reinterpret_cast<unsigned char*>(block), k, reinterpret_cast<const unsigned char*>(data), n, 0x01);
}

int CHelpUtil::RSA_padding_add_PKCS1_type_2(char* block, int k, const char* data, int n) {
    return PadBlock(reinterpret_cast<unsigned char*>(block), k, reinterpret_cast<const unsigned char*>(data), n, 0x02);
}

int CHelpUtil::RSA_padding_add_PKCS1_type_1(unsigned char* block, int k, const unsigned char* data, int n) {
    return RSA_padding_add_PKCS1_type_1(reinterpret_cast<char*>(block), k, reinterpret_cast<const char*>(data), n);
}

int CHelpUtil::RSA_padding_add_PKCS1_type_2(unsigned char* block, int k, const unsigned char* data, int n) {
    return RSA_padding_add_PKCS1_type_2(reinterpret_cast<char*>(block), k, reinterpret_cast<const char*>(data), n);
}

int CHelpUtil::RSA_unpadding_PKCS1(char* out, int capacity, const char* block, int n) {
    return UnpadBlock(reinterpret_cast<unsigned char*>(out), capacity, reinterpret_cast<const unsigned char*>(block), n,
                      0x01);
}

int CHelpUtil::RSA_unpadding_PKCS2(char* out, int capacity, const char* block, int n) {
    return UnpadBlock(reinterpret_cast<unsigned char*>(out), capacity, reinterpret_cast<const unsigned char*>(block), n,
                      0x02);
}

int CHelpUtil::RSA_unpadding_PKCS1(unsigned char* out, int capacity, const unsigned char* block, int n) {
    return RSA_unpadding_PKCS1(reinterpret_cast<char*>(out), capacity, reinterpret_cast<const char*>(block), n);
}

int CHelpUtil::RSA_unpadding_PKCS2(unsigned char* out, int capacity, const unsigned char* block, int n) {
    return RSA_unpadding_PKCS2(reinterpret_cast<char*>(out), capacity, reinterpret_cast<const char*>(block), n);
}

void CHelpUtil::reverse_bytes(unsigned char* buffer, int length) {
    if (!buffer) return;
    for (int i = 0, j = length - 1; i < j; ++i, --j) {
        unsigned char t = buffer[i];
        buffer[i] = buffer[j];
        buffer[j] = t;
    }
}
