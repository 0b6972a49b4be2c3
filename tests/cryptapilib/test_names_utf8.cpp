#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "cryptapilib/Asn1Name.h"
#include "cryptapilib/utf8_unicode_conv.h"
#include "hex_util.h"

namespace {

std::vector<BYTE> Encoded(const CAsn1Base& o) {
    std::vector<BYTE> v;
    EXPECT_EQ(0, o.Get(v));
    return v;
}

// AttributeTypeAndValue of commonName with the given value element.
std::vector<BYTE> Atv(const std::string& valueHex) {
    return Hex("30" + ToHex(std::vector<BYTE>{static_cast<BYTE>(5 + Hex(valueHex).size())}) + "06035504 03" + valueHex);
}

TEST(Names, RdnWithTwoAttributesKeepsTheirOrder) {
    // SET { OU "B", CN "A" }: not in DER sort order, written back as read.
    auto der = Hex("30 16 31 14 30 08 06 03 55 04 0B 13 01 42 30 08 06 03 55 04 03 13 01 41");
    CAsn1RDNSequence name;
    ASSERT_EQ(0, name.Set(der.data(), static_cast<int>(der.size())));
    ASSERT_EQ(1u, name.rdns.size());
    ASSERT_EQ(2u, name.rdns.items[0]->attributes.size());
    EXPECT_EQ(ToHex(der), ToHex(Encoded(name)));
    std::vector<BYTE> cn;
    EXPECT_EQ(0, name.FindText("\x55\x04\x03", cn));
    EXPECT_EQ("A", Text(cn));
    // No attribute of the type: nothing, and no failure.
    std::vector<BYTE> serial;
    EXPECT_EQ(0, name.FindText("\x55\x04\x05", serial));
    EXPECT_TRUE(serial.empty());
}

// Kept raw, and no text: a string type the library does not convert is refused, never taken
// as an empty text.
TEST(Names, OtherStringTypesAreKeptRaw) {
    for (const char* value : {"16 03 61 62 63", "14 02 41 42", "1A 01 41", "1C 04 00 00 00 41"}) {
        auto der = Atv(value);
        CAsn1AttributeTypeAndValue atv;
        ASSERT_EQ(0, atv.Set(der.data(), static_cast<int>(der.size()))) << value;
        EXPECT_EQ(ToHex(der), ToHex(Encoded(atv)));
        std::vector<BYTE> data, text;
        atv.GetData(data);
        EXPECT_EQ(ASN1_ERR_NAME_NOT_TEXT, atv.GetPrintData(text)) << value;
        EXPECT_TRUE(data.empty());
        EXPECT_TRUE(text.empty());
    }
}

TEST(Names, AttributeWithoutValueFails) {
    auto der = Hex("30 05 06 03 55 04 03");
    CAsn1AttributeTypeAndValue atv;
    EXPECT_EQ(1, atv.Set(der.data(), static_cast<int>(der.size())));
}

// A value is handed out whole or not at all: a NUL character in any string type would end the
// text where a caller reads it ("good\0evil" read as "good"), and a BMPString that is no UCS-2
// text is not shortened to the part that converts.
TEST(Names, PrintDataOfEachStringType) {
    constexpr int kNotText = ASN1_ERR_NAME_NOT_TEXT;
    const struct {
        const char* value;
        int rc;
        const char* utf8;
    } cases[] = {
        {"1E 04 00 41 00 42", 0, "4142"},
        {"1E 04 4E 2D 56 FD", 0, "E4B8ADE59BBD"},
        {"1E 04 D8 3D DE 00", 0, "F09F9880"},  // surrogate pair -> one character
        {"1E 00", 0, ""},
        {"13 03 41 42 43", 0, "414243"},
        {"0C 06 E4 B8 AD E6 96 87", 0, "E4B8ADE69687"},
        {"1E 03 00 41 00", kNotText, ""},                                         // odd octet count
        {"1E 10 00 67 00 6F 00 6F 00 64 00 00 00 65 00 76 00 69", kNotText, ""},  // "good\0evi"
        {"1E 04 00 41 00 00", kNotText, ""},                                      // NUL at the end
        {"1E 04 DC 00 00 41", kNotText, ""},                                      // lone low surrogate
        {"1E 02 D8 3D", kNotText, ""},                                            // lone high surrogate
        {"0C 09 67 6F 6F 64 00 65 76 69 6C", kNotText, ""},                       // "good\0evil"
        {"0C 01 00", kNotText, ""},
        {"13 05 41 42 00 43 44", kNotText, ""},
        {"0C 06 67 6F C0 80 6F 64", kNotText, ""},  // an overlong NUL
        {"0C 02 C3 41", kNotText, ""},              // a sequence cut short
        {"0C 03 ED A0 80", kNotText, ""},           // a surrogate
        {"13 02 41 E9", kNotText, ""},              // Latin-1, not UTF-8
    };
    for (const auto& c : cases) {
        auto der = Atv(c.value);
        CAsn1AttributeTypeAndValue atv;
        ASSERT_EQ(0, atv.Set(der.data(), static_cast<int>(der.size()))) << c.value;
        std::vector<BYTE> text = {0xEE};  // appended to, never cut
        EXPECT_EQ(c.rc, atv.GetPrintData(text)) << c.value;
        EXPECT_EQ("EE" + std::string(c.utf8), ToHex(text)) << c.value;
        EXPECT_EQ(ToHex(der), ToHex(Encoded(atv)));
    }
}

TEST(Names, PrintfDataStopsAtTheEndOfItsValue) {
    // A PrintableString without a 00 octet: the output is exactly its octets.
    auto der = Atv("13 03 41 42 43");
    CAsn1AttributeTypeAndValue atv;
    ASSERT_EQ(0, atv.Set(der.data(), static_cast<int>(der.size())));
    testing::internal::CaptureStdout();
    atv.PrintfData();
    std::fflush(stdout);
    EXPECT_EQ("ABC", testing::internal::GetCapturedStdout());
}

TEST(Utf8, DecodeOneCharacter) {
    const struct {
        const char* in;
        int used;
        uint32_t c;
    } cases[] = {
        {"\x41", 1, 0x41},
        {"\xC3\xA9", 2, 0xE9},
        {"\xC2\x80", 2, 0x80},
        {"\xE4\xB8\xAD", 3, 0x4E2D},
        {"\xEF\xBF\xBD", 3, 0xFFFD},
        {"\xF0\x9F\x98\x80", 4, 0x1F600},
        {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
        {"\x80", 0, 0},
        {"\xC3\x41", 0, 0},
        {"\xC0\x80", 0, 0},              // overlong NUL
        {"\xC1\xBF", 0, 0},              // overlong
        {"\xE0\x80\xAF", 0, 0},          // overlong
        {"\xF0\x80\x80\xAF", 0, 0},      // overlong
        {"\xED\xA0\x80", 0, 0},          // surrogate D800
        {"\xED\xBF\xBF", 0, 0},          // surrogate DFFF
        {"\xF4\x90\x80\x80", 0, 0},      // above 10FFFF
        {"\xF8\x88\x80\x80\x80", 0, 0},  // five-octet form
        {"\xE4\xB8", 0, 0},              // truncated by the terminator
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        wchar_t w = 0;
        EXPECT_EQ(c.used, enc_utf8_to_unicode_one(c.in, &w))
            << ToHex(reinterpret_cast<const BYTE*>(c.in), std::strlen(c.in));
        if (c.used) EXPECT_EQ(c.c, static_cast<uint32_t>(w));
    }
    EXPECT_EQ(0, enc_utf8_to_unicode_one(nullptr, nullptr));
}

TEST(Utf8, EncodeOneCharacter) {
    const struct {
        uint32_t c;
        const char* out;
    } cases[] = {
        {0x41, "41"},           {0x7FF, "DFBF"}, {0x800, "E0A080"}, {0xFFFF, "EFBFBF"}, {0x10000, "F0908080"},
        {0x10FFFF, "F48FBFBF"}, {0xD800, ""},    {0xDFFF, ""},      {0x110000, ""},     {0xFFFFFFFF, ""},
    };
    for (const auto& c : cases) {
        char buf[4] = {};
        int n = enc_unicode_to_utf8_one(static_cast<wchar_t>(c.c), buf);
        EXPECT_EQ(std::strlen(c.out) / 2, static_cast<size_t>(n)) << std::hex << c.c;
        EXPECT_EQ(c.out, ToHex(reinterpret_cast<BYTE*>(buf), static_cast<size_t>(n)));
        EXPECT_EQ(n, enc_unicode_to_utf8_one(static_cast<wchar_t>(c.c), nullptr));
    }
}

TEST(Utf8, StringsCountThenConvertAndRoundTrip) {
    const char* text = "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z";
    const int count = enc_utf8_to_unicode(text, nullptr);
    ASSERT_EQ(5, count);
    std::vector<wchar_t> wide(static_cast<size_t>(count) + 1, 0);
    ASSERT_EQ(5, enc_utf8_to_unicode(text, wide.data()));
    EXPECT_EQ(0x1F600u, static_cast<uint32_t>(wide[3]));
    const int octets = enc_unicode_to_utf8(wide.data(), nullptr);
    ASSERT_EQ(static_cast<int>(std::strlen(text)), octets);
    std::vector<char> back(static_cast<size_t>(octets));
    ASSERT_EQ(octets, enc_unicode_to_utf8(wide.data(), back.data()));
    EXPECT_EQ(0, std::memcmp(text, back.data(), back.size()));

    EXPECT_EQ(0, enc_utf8_to_unicode("ab\xED\xA0\x80", nullptr));
    const wchar_t bad[] = {0x41, 0xD800, 0};
    EXPECT_EQ(0, enc_unicode_to_utf8(bad, nullptr));
    EXPECT_EQ(0, enc_utf8_to_unicode(nullptr, nullptr));
    EXPECT_EQ(0, enc_unicode_to_utf8(nullptr, nullptr));
}

}  // namespace
