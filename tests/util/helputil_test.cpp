/*
 * Checks CHelpUtil's hex/text conversion, space removal and in-place byte reversal, and
 * HelpEnumFile's whole-file load. Results are read through return values and output buffers:
 * counts of characters or bytes written, -1 for text that is not whole hex, and 5 for a file that
 * cannot be loaded.
 */
#include <unistd.h>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/HelpEnumFile.h"
#include "util/HelpUtil.h"

TEST(HelpUtil, HexTextConversions) {
    const unsigned char bytes[] = {0x0A, 0xFF};
    char text[8];
    // Two bytes give four uppercase characters. The 8-byte buffer also holds the terminator that
    // EXPECT_STREQ relies on.
    EXPECT_EQ(CHelpUtil::Hex2HexAsc(text, bytes, 2), 4);
    EXPECT_STREQ(text, "0AFF");

    unsigned char out[4] = {0};
    // Lower- and mixed-case digits are accepted, and the return value is the number of bytes
    // produced.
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
    // cap gives the room in out on entry and the length written on return. Removing three spaces
    // from 11 characters leaves 8.
    EXPECT_EQ(CHelpUtil::TrimSpace("00 A4 00 00", 11, out, &cap), 8);
    EXPECT_STREQ(out, "00A40000");
    EXPECT_EQ(cap, 8);

    char small[8] = "keep";
    cap = 5;
    // With room for only 5, the call still returns the 8 needed, but leaves the buffer and cap
    // untouched.
    EXPECT_EQ(CHelpUtil::TrimSpace("00 A4 00 00", 11, small, &cap), 8);
    EXPECT_STREQ(small, "keep");
    EXPECT_EQ(cap, 5);

    char inplace[] = "a b\tc";
    cap = 10;
    // The input may also be the output. Only ' ' is removed.
    EXPECT_EQ(CHelpUtil::TrimSpace(inplace, 5, inplace, &cap), 4);
    EXPECT_STREQ(inplace, "ab\tc");  // tabs are kept
    EXPECT_EQ(CHelpUtil::TrimSpace("a b", 0, out, &cap), 0);
    EXPECT_EQ(CHelpUtil::TrimSpace(nullptr, 3, out, &cap), 0);
}

TEST(HelpUtil, ReverseBytes) {
    unsigned char b[] = {1, 2, 3};
    // Reverses in place. Lengths 1 and 0 leave the byte unchanged.
    CHelpUtil::reverse_bytes(b, 3);
    EXPECT_EQ(b[0], 3);
    EXPECT_EQ(b[2], 1);
    unsigned char one[] = {7};
    CHelpUtil::reverse_bytes(one, 1);
    CHelpUtil::reverse_bytes(one, 0);
    EXPECT_EQ(one[0], 7);
}

TEST(HelpEnumFile, LoadsWholeFilesAndReportsFailures) {
    // The process id keeps concurrent runs from sharing one file.
    std::string path = "/tmp/helpenum_test_" + std::to_string(::getpid());
    std::string content(1000, 'x');
    content += "end";
    std::ofstream(path, std::ios::binary) << content;
    // out starts with one byte, and loading appends after it, hence the size check of content + 1.
    std::vector<unsigned char> out = {9};
    EXPECT_EQ(HelpEnumFile::LoadFileContent(path.c_str(), out), 0);
    ASSERT_EQ(out.size(), content.size() + 1);
    EXPECT_EQ(std::string(out.begin() + 1, out.end()), content);
    std::remove(path.c_str());

    std::vector<unsigned char> none;
    // A missing file and a directory both return 5.
    EXPECT_EQ(HelpEnumFile::LoadFileContent("/nonexistent/file", none), 5);
    // A directory opens but cannot be read: an error, with nothing appended.
    EXPECT_EQ(HelpEnumFile::LoadFileContent("/tmp", none), 5);
    EXPECT_TRUE(none.empty());
}
