#include <unistd.h>
#include <cstring>
#include <fstream>
#include <list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/HelpEnumFile.h"
#include "util/HelpUtil.h"
#include "util/TextException.h"

TEST(HelpUtil, HexTextConversions) {
    const unsigned char bytes[] = {0x0A, 0xFF};
    char text[8];
    EXPECT_EQ(CHelpUtil::Hex2HexAsc(text, bytes, 2), 4);
    EXPECT_STREQ(text, "0AFF");

    unsigned char out[4] = {0};
    EXPECT_EQ(CHelpUtil::HexAsc2Hex(out, "0aFf", 4), 2);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0xFF);

    struct {
        const char* text;
        int len;
    } refused[] = {{"0g", 2}, {"abc", 3}, {"0 1A", 4}, {"zz", 2}};
    for (auto& r : refused) {
        unsigned char o[4] = {0x55, 0x55, 0x55, 0x55};
        EXPECT_EQ(CHelpUtil::HexAsc2Hex(o, r.text, r.len), -1) << r.text;
        EXPECT_EQ(o[0], 0x55) << r.text;
    }
    EXPECT_EQ(CHelpUtil::HexAsc2Hex(out, "", 0), 0);
}

TEST(HelpUtil, TrimSpace) {
    char out[32];
    int cap = 11;
    EXPECT_EQ(CHelpUtil::TrimSpace("00 A4 00 00", 11, out, &cap), 8);
    EXPECT_STREQ(out, "00A40000");
    EXPECT_EQ(cap, 8);

    char small[8] = "keep";
    cap = 5;
    EXPECT_EQ(CHelpUtil::TrimSpace("00 A4 00 00", 11, small, &cap), 8);
    EXPECT_STREQ(small, "keep");
    EXPECT_EQ(cap, 5);

    char inplace[] = "a b\tc";
    cap = 10;
    EXPECT_EQ(CHelpUtil::TrimSpace(inplace, 5, inplace, &cap), 4);
    EXPECT_STREQ(inplace, "ab\tc");  // tabs are kept
    EXPECT_EQ(CHelpUtil::TrimSpace("a b", 0, out, &cap), 0);
    EXPECT_EQ(CHelpUtil::TrimSpace(nullptr, 3, out, &cap), 0);
}

TEST(HelpUtil, PaddingType1AndType2) {
    unsigned char block[6];
    const unsigned char data3[] = {1, 2, 3};
    EXPECT_EQ(CHelpUtil::RSA_padding_add_PKCS1_type_1(block, 6, data3, 3), 6);
    const unsigned char expect[] = {0x00, 0x01, 0x00, 1, 2, 3};
    EXPECT_EQ(0, std::memcmp(block, expect, 6));
    const unsigned char data4[] = {1, 2, 3, 4};
    EXPECT_EQ(CHelpUtil::RSA_padding_add_PKCS1_type_1(block, 6, data4, 4), -1);

    std::vector<unsigned char> big(128);
    std::vector<unsigned char> msg(20, 0x42);
    ASSERT_EQ(CHelpUtil::RSA_padding_add_PKCS1_type_2(big.data(), 128, msg.data(), 20), 128);
    EXPECT_EQ(big[0], 0x00);
    EXPECT_EQ(big[1], 0x02);
    for (int i = 2; i < 128 - 21; ++i) EXPECT_NE(big[i], 0) << i;
    EXPECT_EQ(big[128 - 21], 0x00);

    unsigned char out[128];
    EXPECT_EQ(CHelpUtil::RSA_unpadding_PKCS2(out, sizeof(out), big.data(), 128), 20);
    EXPECT_EQ(0, std::memcmp(out, msg.data(), 20));
    EXPECT_EQ(CHelpUtil::RSA_unpadding_PKCS1(out, sizeof(out), big.data(), 128), -1);  // wrong type
    EXPECT_EQ(CHelpUtil::RSA_unpadding_PKCS2(out, 19, big.data(), 128), -1);           // output too small
}

TEST(HelpUtil, UnpaddingChecksTheWholeBlock) {
    auto type1 = [](int ffCount, std::vector<unsigned char> data) {
        std::vector<unsigned char> b = {0x00, 0x01};
        b.insert(b.end(), static_cast<size_t>(ffCount), 0xFF);
        b.push_back(0x00);
        b.insert(b.end(), data.begin(), data.end());
        return b;
    };
    unsigned char out[64];
    std::vector<unsigned char> good = type1(8, {0x41, 0x42});
    EXPECT_EQ(CHelpUtil::RSA_unpadding_PKCS1(out, 64, good.data(), static_cast<int>(good.size())), 2);
    EXPECT_EQ(out[0], 0x41);
    std::vector<unsigned char> empty = type1(9, {});
    EXPECT_EQ(CHelpUtil::RSA_unpadding_PKCS1(out, 64, empty.data(), static_cast<int>(empty.size())), 0);

    struct Bad {
        const char* why;
        std::vector<unsigned char> block;
    };
    std::vector<unsigned char> shortPad = type1(7, {0x41});
    std::vector<unsigned char> notFF = type1(8, {0x41});
    notFF[5] = 0xFE;
    std::vector<unsigned char> badLead = type1(8, {0x41});
    badLead[0] = 0x01;
    const Bad bad[] = {
        {"short padding", shortPad},
        {"padding byte not FF", notFF},
        {"first byte not 00", badLead},
        {"no separator", {0x00, 0x01, 0xFF, 0xFF}},
        {"type 2 without padding", {0x00, 0x02, 0x00, 0x41, 0x42}},
    };
    for (const Bad& b : bad) {
        EXPECT_LT(CHelpUtil::RSA_unpadding_PKCS1(out, 64, b.block.data(), static_cast<int>(b.block.size())), 0)
            << b.why;
        EXPECT_LT(CHelpUtil::RSA_unpadding_PKCS2(out, 64, b.block.data(), static_cast<int>(b.block.size())), 0)
            << b.why;
    }
    const unsigned char tiny[] = {0x00, 0x02};
    EXPECT_EQ(CHelpUtil::RSA_unpadding_PKCS2(out, 64, tiny, 2), -1);
}

TEST(HelpUtil, ReverseBytes) {
    unsigned char b[] = {1, 2, 3};
    CHelpUtil::reverse_bytes(b, 3);
    EXPECT_EQ(b[0], 3);
    EXPECT_EQ(b[2], 1);
    unsigned char one[] = {7};
    CHelpUtil::reverse_bytes(one, 1);
    CHelpUtil::reverse_bytes(one, 0);
    EXPECT_EQ(one[0], 7);
}

TEST(HelpEnumFile, LoadsWholeFilesAndReportsFailures) {
    std::string path = "/tmp/helpenum_test_" + std::to_string(::getpid());
    std::string content(1000, 'x');
    content += "end";
    std::ofstream(path, std::ios::binary) << content;
    std::vector<unsigned char> out = {9};
    EXPECT_EQ(HelpEnumFile::LoadFileContent(path.c_str(), out), 0);
    ASSERT_EQ(out.size(), content.size() + 1);
    EXPECT_EQ(std::string(out.begin() + 1, out.end()), content);
    std::remove(path.c_str());

    std::vector<unsigned char> none;
    EXPECT_EQ(HelpEnumFile::LoadFileContent("/nonexistent/file", none), 5);
    // A directory opens but cannot be read: an error, with nothing appended.
    EXPECT_EQ(HelpEnumFile::LoadFileContent("/tmp", none), 5);
    EXPECT_TRUE(none.empty());

    std::list<std::string> list;
    EXPECT_THROW(HelpEnumFile::EnumSubFolder("/tmp", list), CTextException);
    EXPECT_THROW(HelpEnumFile::EnumSubFiles("/tmp", "*", list), CTextException);
}
