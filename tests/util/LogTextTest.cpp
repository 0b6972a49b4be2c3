// The value forms of the library's log lines, checked against the C library's own formatting.
#include "util/LogText.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>

namespace {

// Formats with the C library's own vsnprintf into a 64-byte buffer, so any output beyond 63
// characters is cut. The widest value used here, INTMAX_MIN in decimal, fits. The format attribute
// lets the compiler check each format against its arguments.
std::string Printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printed(const char* format, ...) {
    char buf[64];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof(buf), format, args);
    va_end(args);
    return buf;
}

// Turns a chosen integer into a pointer, so Address can be checked with exact values without real
// objects behind them.
const void* At(uintptr_t v) { return reinterpret_cast<const void*>(v); }

TEST(LineText, EachFormMatchesAnIndependentFormatter) {
    // All ones minus 0xE gives a value near the top of the address range with every hex digit
    // present. With 64-bit pointers it is 0xfffffffffffffff1.
    const uintptr_t high = ~uintptr_t{0} - 0xE;
    // what labels the case in SCOPED_TRACE, add appends one value, and expected is the text that
    // value must produce.
    const struct Case {
        const char* what;
        std::function<void(tokenlog::LineText&)> add;
        std::string expected;
    } cases[] = {
        {"unsigned 0", [](tokenlog::LineText& t) { t.Unsigned(0); }, "0"},
        {"unsigned 32-bit max", [](tokenlog::LineText& t) { t.Unsigned(UINT32_MAX); }, Printed("%" PRIu32, UINT32_MAX)},
        {"unsigned max", [](tokenlog::LineText& t) { t.Unsigned(UINTMAX_MAX); }, Printed("%ju", UINTMAX_MAX)},
        {"signed -2", [](tokenlog::LineText& t) { t.Signed(-2); }, "-2"},
        {"signed 32-bit min", [](tokenlog::LineText& t) { t.Signed(INT32_MIN); }, Printed("%" PRId32, INT32_MIN)},
        {"signed min", [](tokenlog::LineText& t) { t.Signed(INTMAX_MIN); }, Printed("%jd", INTMAX_MIN)},
        {"signed max", [](tokenlog::LineText& t) { t.Signed(INTMAX_MAX); }, Printed("%jd", INTMAX_MAX)},
        {"hex 0", [](tokenlog::LineText& t) { t.Hex(0); }, "0"},
        {"hex code", [](tokenlog::LineText& t) { t.Hex(0x0A000006); }, "a000006"},
        {"hex max", [](tokenlog::LineText& t) { t.Hex(UINTMAX_MAX); }, Printed("%jx", UINTMAX_MAX)},
        {"address null", [](tokenlog::LineText& t) { t.Address(nullptr); }, "0"},
        {"address", [](tokenlog::LineText& t) { t.Address(At(0x1000002)); }, "0x1000002"},
        {"address high", [&](tokenlog::LineText& t) { t.Address(At(high)); }, Printed("0x%" PRIxPTR, high)},
        {"prefixed address null", [](tokenlog::LineText& t) { t.PrefixedAddress(nullptr); }, "0x0"},
        {"prefixed address", [](tokenlog::LineText& t) { t.PrefixedAddress(At(0x7f000001)); }, "0x7f000001"},
        {"raw byte", [](tokenlog::LineText& t) { t.RawByte(1); }, "\x01"},
        {"raw zero byte", [](tokenlog::LineText& t) { t.RawByte(0); }, std::string(1, '\0')},
        {"mask", [](tokenlog::LineText& t) { t.Mask(6); }, "******"},
        {"mask no wider than the longest", [](tokenlog::LineText& t) { t.Mask(1000); }, std::string(16, '*')},
        {"null text", [](tokenlog::LineText& t) { t.Text(nullptr); }, ""},
        {"text with a NUL", [](tokenlog::LineText& t) { t.Text("a\0b", 3); }, std::string("a\0b", 3)},
    };
    // Each case uses a fresh LineText that already holds "v = ", so the value must append after
    // existing text. Because expected is a std::string with its own length, the raw zero byte and
    // the embedded NUL must survive in str().
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tokenlog::LineText text;
        text.Text("v = ");
        c.add(text);
        EXPECT_EQ("v = " + c.expected, text.str());
        // No form sets the failure flag, including a mask asked for 1000 characters (capped at 16)
        // and null text (which adds nothing).
        EXPECT_FALSE(text.Failed());
    }
}

// Appending one LineText to another, appending a std::string, and chaining calls all keep pieces
// in call order.
TEST(LineText, PiecesFollowEachOtherInOrder) {
    tokenlog::LineText inner;
    // Hex writes 0x150 as bare "150", so the caller supplies any prefix.
    inner.Text("exit ").Text(std::string("C_Sign")).Text(" = ").Hex(0x150);
    tokenlog::LineText line;
    line.Text("[").Text(inner).Text("] ").Signed(-1).Text(", ").Unsigned(7);
    EXPECT_EQ("[exit C_Sign = 150] -1, 7", line.str());
}

}  // namespace
