#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "util/SecureMemory.h"

namespace {

// Every byte counts: a change at the first, a middle or the last position makes the texts differ,
// for lengths of one byte, of a block and of an odd number of blocks.
TEST(ConstantTimeEqual, ADifferenceAtTheFirstMiddleOrLastByteIsSeen) {
    for (size_t n : {1u, 16u, 33u}) {
        std::vector<unsigned char> a(n), b;
        for (size_t i = 0; i < n; ++i) a[i] = static_cast<unsigned char>(0x5A ^ i);
        b = a;
        EXPECT_TRUE(ConstantTimeEqual(a.data(), b.data(), n)) << n;
        for (size_t at : {size_t(0), n / 2, n - 1}) {
            b = a;
            b[at] ^= 0x80;
            EXPECT_FALSE(ConstantTimeEqual(a.data(), b.data(), n)) << "length " << n << ", byte " << at;
        }
    }
    EXPECT_TRUE(ConstantTimeEqual(nullptr, nullptr, 0));
}

}  // namespace
