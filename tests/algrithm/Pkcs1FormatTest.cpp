// PKCS#1 v1.5 block formatting (block types 1 and 2).
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "algrithm/Pkcs1Format.h"

namespace {

std::vector<unsigned char> Input(size_t n) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(0x30 + i);
    return v;
}

TEST(RsaFormatBlock, TypeOneLayout) {
    struct Case {
        unsigned k;
        unsigned inLen;
    } cases[] = {{128, 35}, {256, 245}, {128, 117}, {256, 0}};
    for (const Case& c : cases) {
        auto in = Input(c.inLen + 1);  // never empty: a null input is refused
        std::vector<unsigned char> out(c.k, 0xEE);
        ASSERT_EQ(rsa_format_block(in.data(), c.inLen, out.data(), c.k, 1), RSA_FORMAT_OK) << c.inLen;
        const size_t ps = c.k - c.inLen - 3;
        EXPECT_EQ(out[0], 0x00);
        EXPECT_EQ(out[1], 0x01);
        for (size_t i = 0; i < ps; ++i) EXPECT_EQ(out[2 + i], 0xFF) << i;
        EXPECT_EQ(out[2 + ps], 0x00);
        EXPECT_EQ(0, std::memcmp(out.data() + 3 + ps, in.data(), c.inLen));
    }
}

TEST(RsaFormatBlock, TypeTwoPaddingIsNonZeroAndFresh) {
    auto in = Input(16);
    std::vector<unsigned char> a(128), b(128);
    ASSERT_EQ(rsa_format_block(in.data(), 16, a.data(), 128, 2), RSA_FORMAT_OK);
    ASSERT_EQ(rsa_format_block(in.data(), 16, b.data(), 128, 2), RSA_FORMAT_OK);
    EXPECT_EQ(a[0], 0x00);
    EXPECT_EQ(a[1], 0x02);
    for (size_t i = 2; i < 2 + 109; ++i) EXPECT_NE(a[i], 0x00) << i;
    EXPECT_EQ(a[111], 0x00);
    EXPECT_EQ(0, std::memcmp(a.data() + 112, in.data(), 16));
    EXPECT_NE(0, std::memcmp(a.data() + 2, b.data() + 2, 109));
}

TEST(RsaFormatBlock, OutputMayBeTheInput) {
    std::vector<unsigned char> buf(128, 0);
    auto in = Input(20);
    std::memcpy(buf.data(), in.data(), 20);
    ASSERT_EQ(rsa_format_block(buf.data(), 20, buf.data(), 128, 1), RSA_FORMAT_OK);
    EXPECT_EQ(buf[1], 0x01);
    EXPECT_EQ(0, std::memcmp(buf.data() + 108, in.data(), 20));
}

TEST(RsaFormatBlock, RefusalsWriteNothing) {
    auto in = Input(200);
    struct Case {
        const char* name;
        const unsigned char* in;
        unsigned inLen;
        bool nullOut;
        unsigned k;
        unsigned type;
        unsigned rc;
    } cases[] = {
        {"null input", nullptr, 16, false, 128, 1, RSA_FORMAT_ARGUMENTS_BAD},
        {"null output", in.data(), 16, true, 128, 1, RSA_FORMAT_ARGUMENTS_BAD},
        {"block type 3", in.data(), 16, false, 128, 3, RSA_FORMAT_ARGUMENTS_BAD},
        {"block type 0", in.data(), 16, false, 128, 0, RSA_FORMAT_ARGUMENTS_BAD},
        {"k - 10 bytes", in.data(), 118, false, 128, 1, RSA_FORMAT_DATA_LEN_RANGE},
        {"k - 3 bytes, type 2", in.data(), 125, false, 128, 2, RSA_FORMAT_DATA_LEN_RANGE},
        {"longer than k", in.data(), 200, false, 128, 2, RSA_FORMAT_DATA_LEN_RANGE},
        {"k below the framing", in.data(), 0, false, 10, 1, RSA_FORMAT_DATA_LEN_RANGE},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> out(256, 0xEE);
        EXPECT_EQ(rsa_format_block(c.in, c.inLen, c.nullOut ? nullptr : out.data(), c.k, c.type), c.rc) << c.name;
        EXPECT_EQ(out, std::vector<unsigned char>(256, 0xEE)) << c.name;
    }
}

}  // namespace
