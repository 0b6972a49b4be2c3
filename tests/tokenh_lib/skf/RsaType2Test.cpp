// The type-2 block that SKF_RSADecrypt takes its message from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_hex.h"
#include "tokenh_lib/skf/RsaType2.h"

namespace {

TEST(RsaType2, MessageAfterHeaderPaddingAndSeparator) {
    const struct {
        const char* block;  // hex
        bool valid;
        size_t offset;
    } cases[] = {
        {"0002"
         "0102030405060708"
         "00"
         "AABB",
         true, 11},
        {"0002"
         "01020304050607080910"
         "00"
         "AA",
         true, 13},
        // The message may hold zero bytes of its own: the first zero ends the padding.
        {"0002"
         "0102030405060708"
         "00"
         "0000",
         true, 11},
        {"0002"
         "01020304050607"
         "00"
         "AABBCC",
         false, 0},  // seven padding bytes
        {"0001"
         "FFFFFFFFFFFFFFFF"
         "00"
         "AABB",
         false, 0},  // type 1
        {"0102"
         "0102030405060708"
         "00"
         "AABB",
         false, 0},  // no leading zero
        {"0002"
         "0102030405060708"
         "09"
         "AABB",
         false, 0},  // no separator
        {"0002"
         "010203040506070809"
         "00",
         false, 0},  // separator is the last byte
        {"0002"
         "00"
         "0102030405060708"
         "AABB",
         false, 0},  // separator right after the header
        {"0002", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        const std::vector<unsigned char> block = testhex::FromHex(c.block);
        size_t offset = 0;
        EXPECT_EQ(c.valid, skf::FindType2Message(block.data(), block.size(), &offset));
        if (c.valid) EXPECT_EQ(c.offset, offset);
    }
}

}  // namespace
