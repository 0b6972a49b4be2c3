/*
 * Converts between UTF-8 and 32-bit wide characters one scalar value at a time; the string
 * functions loop over the single-character ones until a terminating zero. Each value is checked
 * against overlong forms, surrogates and values above 10FFFF, and one failure makes the whole
 * string call return 0. A null output pointer only counts, so one call can size a buffer and a
 * second can fill it.
 */
#include "cryptapilib/utf8_unicode_conv.h"

#include <cstdint>

static_assert(sizeof(wchar_t) == 4, "wide characters are 32-bit");

namespace {

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

TOKEN_C_EXPORT int enc_utf8_to_unicode_one(const char* in, wchar_t* out) {
    if (in == nullptr) return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
    const unsigned char b0 = p[0];
    int count;
    uint32_t c;
    uint32_t min;
    // A lead octet of 00 falls to the final else and gives 0, which is how the string loop's
    // terminator is never decoded.
    if (b0 >= 0x01 && b0 <= 0x7F) {
        if (out) *out = static_cast<wchar_t>(b0);
        return 1;
    } else if (b0 >= 0xC0 && b0 <= 0xDF) {
        count = 2, c = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        count = 3, c = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF7) {
        // A lead octet of F5 to F7 can carry values up to 1FFFFF, so the range check below is what
        // rejects those above 10FFFF.
        count = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Each following octet is looked at only after the one before it was a continuation octet,
    // so the terminating 00 is never passed.
    for (int i = 1; i < count; ++i) {
        if (!IsContinuation(p[i])) return 0;
        // For E2 82 AC: c starts as 2, becomes (2<<6)|02 = 82, then (82<<6)|2C = 20AC.
        c = (c << 6) | (p[i] & 0x3F);
    }
    // For example, C0 80 yields 0, below the minimum of 80, so it is refused.
    if (c < min) return 0;                     // overlong form
    if (c >= 0xD800 && c <= 0xDFFF) return 0;  // surrogate
    if (c > 0x10FFFF) return 0;
    if (out) *out = static_cast<wchar_t>(c);
    return count;
}

TOKEN_C_EXPORT int enc_utf8_to_unicode(const char* in, wchar_t* out) {
    if (in == nullptr) return 0;
    int count = 0;
    while (*in != '\0') {
        wchar_t c = 0;
        int used = enc_utf8_to_unicode_one(in, &c);
        if (used <= 0) return 0;
        if (out) out[count] = c;
        in += used;
        ++count;
    }
    return count;
}

TOKEN_C_EXPORT int enc_unicode_to_utf8_one(wchar_t wc, char* out) {
    const uint32_t c = static_cast<uint32_t>(wc);
    unsigned char b[4];
    int n;
    if (c <= 0x7F) {
        b[0] = static_cast<unsigned char>(c);
        n = 1;
    } else if (c <= 0x7FF) {
        b[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        b[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        n = 2;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
        return 0;
    } else if (c <= 0xFFFF) {
        b[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
        b[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        b[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        n = 3;
    } else if (c <= 0x10FFFF) {
        b[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
        b[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
        b[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        b[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        n = 4;
    } else {
        return 0;
    }
    if (out)
        for (int i = 0; i < n; ++i) out[i] = static_cast<char>(b[i]);
    return n;
}

TOKEN_C_EXPORT int enc_unicode_to_utf8(const wchar_t* in, char* out) {
    if (in == nullptr) return 0;
    int total = 0;
    for (; *in != 0; ++in) {
        int n = enc_unicode_to_utf8_one(*in, out ? out + total : nullptr);
        // One invalid character voids the whole result, even though earlier octets may already be
        // in out.
        if (n == 0) return 0;
        total += n;
    }
    return total;
}
