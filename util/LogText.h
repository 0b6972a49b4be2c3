#pragma once
// The one place where values become log text. Every line the library writes (the free lines of
// TOKEN_LOG_INFO and the entry and exit lines of the three interfaces) takes its numbers,
// handles and pointers from here, so that a value shown in a given form reads the same on every
// line.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tokenlog {

// The text of one line, built piece by piece. No method throws: when the text cannot grow, the
// line is marked failed and whoever writes it drops it.
class LineText {
public:
    LineText() noexcept = default;

    // As it is; a null text adds nothing.
    LineText& Text(const char* s) noexcept;
    LineText& Text(const char* s, size_t n) noexcept;
    LineText& Text(const std::string& s) noexcept { return Text(s.data(), s.size()); }
    // Another line's text; a failed one fails this one too.
    LineText& Text(const LineText& t) noexcept;
    // Decimal.
    LineText& Unsigned(uintmax_t v) noexcept;
    LineText& Signed(intmax_t v) noexcept;
    // Lower-case hexadecimal without a prefix.
    LineText& Hex(uintmax_t v) noexcept;
    // A handle or pointer as the standard stream writes one: "0x" and hexadecimal, "0" for null.
    LineText& Address(const void* p) noexcept;
    // The same with the prefix for null too ("0x0"): the form of the Crypt interface's lines.
    LineText& PrefixedAddress(const void* p) noexcept;
    // One byte as it is (the interfaces write their boolean arguments so).
    LineText& RawByte(uint8_t b) noexcept;
    // `width` asterisks in place of a secret (a PIN): the width is the interface's own, the same for
    // every secret, so that the line shows neither the secret nor its length. At most kMaxMask.
    LineText& Mask(size_t width) noexcept;
    static constexpr size_t kMaxMask = 16;

    const std::string& str() const noexcept { return m_text; }
    bool Failed() const noexcept { return m_failed; }

private:
    std::string m_text;
    bool m_failed = false;
};

}  // namespace tokenlog
