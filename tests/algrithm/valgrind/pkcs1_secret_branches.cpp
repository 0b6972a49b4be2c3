// Taking the message out of a decrypted PKCS#1 v1.5 type-2 block with the block marked undefined
// for valgrind's memcheck: a branch or a memory address made from the block's bytes (a search
// that stops at the first zero byte, a copy that starts where the message starts) is reported as a
// use of an undefined value, and each case counts those reports. What the removal makes public on
// purpose (the outcome and the message's length) is not reported. One case for valid blocks and
// one for each way a block goes wrong. The program runs under valgrind (ctest starts it so) and
// refuses to run without it.
#include <valgrind/memcheck.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "algrithm/Pkcs1Format.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 00 02, non-zero padding, 00 and an n-byte message (zero bytes among them) in k bytes.
Bytes Block(size_t k, size_t n) {
    Bytes b(k);
    b[1] = 0x02;
    for (size_t i = 2; i < k; ++i) b[i] = static_cast<uint8_t>(1 + (37 * i) % 255);
    b[k - n - 1] = 0x00;
    for (size_t i = k - n; i < k; i += 5) b[i] = 0x00;
    return b;
}

struct Case {
    const char* what;
    size_t message;  // message length of the block before `spoil`
    size_t capacity;
    void (*spoil)(Bytes& block);
    bool valid;
};

const Case kCases[] = {
    {"16-byte message", 16, 256, [](Bytes&) {}, true},
    {"empty message", 0, 256, [](Bytes&) {}, true},
    {"longest message", 245, 256, [](Bytes&) {}, true},
    {"no zero after the header", 16, 256,
     [](Bytes& b) {
         for (size_t i = 2; i < b.size(); ++i)
             if (b[i] == 0x00) b[i] = 0x42;
     },
     false},
    {"zero right after the header", 16, 256, [](Bytes& b) { b[2] = 0x00; }, false},
    {"zero in the padding's eighth byte", 16, 256, [](Bytes& b) { b[9] = 0x00; }, false},
    {"first byte not 00", 16, 256, [](Bytes& b) { b[0] = 0x01; }, false},
    {"block type 1", 16, 256, [](Bytes& b) { b[1] = 0x01; }, false},
    {"message longer than the output", 16, 15, [](Bytes&) {}, false},
};

TEST(Pkcs1SecretBranches, Type2UnpadHasNoBranchOrIndexOnTheBlock) {
    if (!RUNNING_ON_VALGRIND) FAIL() << "run this program under valgrind (ctest does)";
    constexpr size_t k = 256;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Bytes block = Block(k, c.message);
        c.spoil(block);
        Bytes out(c.capacity, 0xEE);
        size_t length = 0;
        (void)VALGRIND_MAKE_MEM_UNDEFINED(block.data(), block.size());
        const unsigned before = VALGRIND_COUNT_ERRORS;
        const bool ok = pkcs1::Type2Unpad(block.data(), k, out.data(), out.size(), &length);
        const unsigned reports = VALGRIND_COUNT_ERRORS - before;
        (void)VALGRIND_MAKE_MEM_DEFINED(block.data(), block.size());
        (void)VALGRIND_MAKE_MEM_DEFINED(out.data(), out.size());
        EXPECT_EQ(reports, 0u) << "branches or indexes on the block (see valgrind's report)";
        ASSERT_EQ(c.valid, ok);
        ASSERT_EQ(c.valid ? c.message : 0, length);
        Bytes want(c.capacity, 0xEE);
        if (c.valid) std::copy(block.end() - static_cast<long>(c.message), block.end(), want.begin());
        EXPECT_EQ(want, out);
    }
}

}  // namespace
