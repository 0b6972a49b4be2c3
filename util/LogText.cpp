#include "util/LogText.h"

#include <cstring>

namespace tokenlog {

namespace {

// Writes the digits of `v` in `base` backwards from `end`; returns where they start.
char* PutDigits(char* end, uintmax_t v, unsigned base) {
    char* p = end;
    do {
        *--p = "0123456789abcdef"[v % base];
        v /= base;
    } while (v);
    return p;
}

constexpr size_t kDigits = 3 * sizeof(uintmax_t) + 2;  // decimal digits and a sign, with room
constexpr size_t kTypicalLine = 256;

}  // namespace

LineText& LineText::Text(const char* s) noexcept { return s ? Text(s, std::strlen(s)) : *this; }

LineText& LineText::Text(const char* s, size_t n) noexcept {
    if (m_failed) return *this;
    try {
        // Room for a whole line of the usual length at once, rather than the string's growth
        // step by step (an allocation and a copy at each step).
        if (m_text.capacity() < kTypicalLine) m_text.reserve(kTypicalLine);
        m_text.append(s, n);
    } catch (...) {
        m_failed = true;
    }
    return *this;
}

LineText& LineText::Text(const LineText& t) noexcept {
    if (t.m_failed) m_failed = true;
    return Text(t.m_text);
}

LineText& LineText::Unsigned(uintmax_t v) noexcept {
    char buf[kDigits];
    char* end = buf + sizeof(buf);
    const char* start = PutDigits(end, v, 10);
    return Text(start, static_cast<size_t>(end - start));
}

LineText& LineText::Signed(intmax_t v) noexcept {
    char buf[kDigits];
    char* end = buf + sizeof(buf);
    // The magnitude in unsigned arithmetic: the most negative value has no positive counterpart.
    const uintmax_t magnitude = v < 0 ? 0 - static_cast<uintmax_t>(v) : static_cast<uintmax_t>(v);
    char* start = PutDigits(end, magnitude, 10);
    if (v < 0) *--start = '-';
    return Text(start, static_cast<size_t>(end - start));
}

LineText& LineText::Hex(uintmax_t v) noexcept {
    char buf[kDigits];
    char* end = buf + sizeof(buf);
    const char* start = PutDigits(end, v, 16);
    return Text(start, static_cast<size_t>(end - start));
}

LineText& LineText::Address(const void* p) noexcept {
    if (!p) return Text("0", 1);
    return PrefixedAddress(p);
}

LineText& LineText::PrefixedAddress(const void* p) noexcept {
    return Text("0x", 2).Hex(reinterpret_cast<uintptr_t>(p));
}

LineText& LineText::Mask(size_t width) noexcept {
    static const char kStars[kMaxMask + 1] = "****************";
    return Text(kStars, width < kMaxMask ? width : kMaxMask);
}

LineText& LineText::RawByte(uint8_t b) noexcept {
    const char c = static_cast<char>(b);
    return Text(&c, 1);
}

}  // namespace tokenlog
