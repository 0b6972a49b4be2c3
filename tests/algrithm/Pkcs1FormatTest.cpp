// PKCS#1 v1.5 blocks: building block types 1 and 2, taking the message out of a type-2 block and
// finding it in a type-1 block, with OpenSSL as the peer for the type-2 blocks.
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "algrithm/Pkcs1Format.h"
#include "openssl_helpers.h"
#include "test_hex.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Gives n known bytes counting up from 0x30 (0x30, 0x31, ...), none of them zero while n is at
// most 208, so a message byte is never mistaken for a zero separator.
Bytes Input(size_t n) {
    Bytes v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(0x30 + i);
    return v;
}

// A type-1 block is 00 01, then k - inLen - 3 bytes FF, then 00, then the message. The cases cover
// an ordinary message, the longest one (k - 11, which leaves eight FF bytes) and an empty one.
TEST(RsaFormatBlock, TypeOneLayout) {
    struct Case {
        unsigned k;
        unsigned inLen;
    } cases[] = {{128, 35}, {256, 245}, {128, 117}, {256, 0}};
    for (const Case& c : cases) {
        auto in = Input(c.inLen + 1);  // never empty: a null input is refused
        Bytes out(c.k, 0xEE);
        ASSERT_EQ(rsa_format_block(in.data(), c.inLen, out.data(), c.k, 1), RSA_FORMAT_OK) << c.inLen;
        // Worked example: k 128 and inLen 35 give 90 FF bytes at out[2..91], the separator at
        // out[92] and the message from out[93].
        const size_t ps = c.k - c.inLen - 3;
        EXPECT_EQ(out[0], 0x00);
        EXPECT_EQ(out[1], 0x01);
        for (size_t i = 0; i < ps; ++i) EXPECT_EQ(out[2 + i], 0xFF) << i;
        EXPECT_EQ(out[2 + ps], 0x00);
        EXPECT_EQ(0, std::memcmp(out.data() + 3 + ps, in.data(), c.inLen));
    }
}

// Sixteen bytes in a 128-byte block leave 128 - 16 - 3 = 109 padding bytes at [2..110], the
// separator at [111] and the message from [112]. Each padding byte must be nonzero, or the first
// zero would end the padding too early.
TEST(RsaFormatBlock, TypeTwoPaddingIsNonZeroAndFresh) {
    auto in = Input(16);
    Bytes a(128), b(128);
    ASSERT_EQ(rsa_format_block(in.data(), 16, a.data(), 128, 2), RSA_FORMAT_OK);
    ASSERT_EQ(rsa_format_block(in.data(), 16, b.data(), 128, 2), RSA_FORMAT_OK);
    EXPECT_EQ(a[0], 0x00);
    EXPECT_EQ(a[1], 0x02);
    for (size_t i = 2; i < 2 + 109; ++i) EXPECT_NE(a[i], 0x00) << i;
    EXPECT_EQ(a[111], 0x00);
    EXPECT_EQ(0, std::memcmp(a.data() + 112, in.data(), 16));
    // Type-2 padding is drawn anew for each call, so two blocks built from the same input differ
    // in their 109 padding bytes.
    EXPECT_NE(0, std::memcmp(a.data() + 2, b.data() + 2, 109));
}

// Input and output share one buffer. The 20 message bytes start at offset 0 and must end up at 128
// - 20 = 108, so the input is read before the header and padding overwrite it.
TEST(RsaFormatBlock, OutputMayBeTheInput) {
    Bytes buf(128, 0);
    auto in = Input(20);
    std::memcpy(buf.data(), in.data(), 20);
    ASSERT_EQ(rsa_format_block(buf.data(), 20, buf.data(), 128, 1), RSA_FORMAT_OK);
    EXPECT_EQ(buf[1], 0x01);
    EXPECT_EQ(0, std::memcmp(buf.data() + 108, in.data(), 20));
}

// Every refusal must leave the output exactly as it was. "k - 10 bytes" leaves only seven padding
// bytes, one short of eight, and k 10 is below the 11-byte framing even for an empty message.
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
        // The output area is 256 bytes while k is at most 128, so a write past k would also show
        // as a changed byte.
        Bytes out(256, 0xEE);
        EXPECT_EQ(rsa_format_block(c.in, c.inLen, c.nullOut ? nullptr : out.data(), c.k, c.type), c.rc) << c.name;
        EXPECT_EQ(out, Bytes(256, 0xEE)) << c.name;
    }
}

// The routes that accept a padding string shorter than eight bytes: data up to k - 3 bytes.
TEST(Pkcs1Pad, ShortPaddingWhereAskedForDownToNone) {
    // Each case pads the first n of these four bytes. With kNoMinPadding, up to k - 3 data bytes
    // fit: n 3 and k 6 leave no padding, only 00 01 00 and the data. A minimum of 1 refuses that
    // same case, and kMinPadding in an 11-byte block takes only empty data.
    const Bytes data = {1, 2, 3, 4};
    const struct {
        unsigned type;
        size_t n, k, minPadding;
        pkcs1::PadResult result;
        const char* block;  // hex, when built
    } cases[] = {
        {1, 3, 6, pkcs1::kNoMinPadding, pkcs1::PadResult::kOk, "000100010203"},
        {1, 2, 6, pkcs1::kNoMinPadding, pkcs1::PadResult::kOk, "0001FF000102"},
        {1, 4, 6, pkcs1::kNoMinPadding, pkcs1::PadResult::kLength, nullptr},  // k - 2 bytes
        {1, 0, 2, pkcs1::kNoMinPadding, pkcs1::PadResult::kLength, nullptr},
        {1, 1, 11, pkcs1::kMinPadding, pkcs1::PadResult::kLength, nullptr},
        {1, 0, 11, pkcs1::kMinPadding, pkcs1::PadResult::kOk, "0001FFFFFFFFFFFFFFFF00"},
        {2, 3, 6, pkcs1::kNoMinPadding, pkcs1::PadResult::kOk, "000200010203"},
        {1, 3, 6, 1, pkcs1::PadResult::kLength, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", n " << c.n << ", k " << c.k);
        // The block is prefilled with 0xEE, so a refused case must leave every byte unchanged.
        Bytes block(c.k, 0xEE);
        EXPECT_EQ(c.result, pkcs1::Pad(c.type, data.data(), c.n, block.data(), c.k, c.minPadding));
        EXPECT_EQ(c.block ? testhex::FromHex(c.block) : Bytes(c.k, 0xEE), block);
    }
    // Empty data may come without a pointer.
    Bytes block(16);
    // This call leaves out the minimum-padding argument and takes its default. A null data pointer
    // is accepted only when n is 0.
    EXPECT_EQ(pkcs1::PadResult::kOk, pkcs1::Pad(1, nullptr, 0, block.data(), block.size()));
    EXPECT_EQ(pkcs1::PadResult::kArguments, pkcs1::Pad(1, nullptr, 1, block.data(), block.size()));
}

// Decrypted type-2 blocks, each with whether a message comes out and which.
struct Type2Case {
    const char* what;
    const char* block;    // hex
    const char* message;  // hex; null for a block that is refused
};

// The hex is spaced to show header, padding, separator and message. A message comes out only after
// 00 02, at least eight nonzero padding bytes and a zero. Later zeros belong to the message, and
// eleven bytes is the shortest block that can hold an empty message.
const Type2Case kType2Cases[] = {
    {"eight padding bytes", "0002 0102030405060708 00 AABB", "AABB"},
    {"ten padding bytes", "0002 01020304050607080910 00 AA", "AA"},
    {"message with zero bytes of its own", "0002 0102030405060708 00 0000", "0000"},
    {"empty message", "0002 010203040506070809 00", ""},
    {"seven padding bytes", "0002 01020304050607 00 AABBCC", nullptr},
    {"zero right after the header", "0002 00 0102030405060708 AABB", nullptr},
    {"zero in the middle of the padding", "0002 01020304 00 060708 00 AABB", nullptr},
    {"no zero after the padding", "0002 0102030405060708 09 AABB", nullptr},
    {"first byte not 00", "0102 0102030405060708 00 AABB", nullptr},
    {"block type 1", "0001 FFFFFFFFFFFFFFFF 00 AABB", nullptr},
    {"block type 0", "0000 0102030405060708 00 AABB", nullptr},
    {"eleven bytes, empty message", "0002 0102030405060708 00", ""},
    {"ten bytes", "0002 0102030405060700", nullptr},
    {"two bytes", "0002", nullptr},
    {"no bytes", "", nullptr},
};

TEST(Pkcs1Type2Unpad, MessageOnlyFromAWholeType2Block) {
    for (const Type2Case& c : kType2Cases) {
        SCOPED_TRACE(c.what);
        const Bytes block = testhex::FromHex(c.block);
        Bytes out(64, 0xEE);
        // The length starts at 99 so the check sees it set on refusal as well: a refused block
        // must report length 0.
        size_t length = 99;
        EXPECT_EQ(c.message != nullptr, pkcs1::Type2Unpad(block.data(), block.size(), out.data(), out.size(), &length));
        const Bytes message = c.message ? testhex::FromHex(c.message) : Bytes();
        EXPECT_EQ(message.size(), length);
        // The message and nothing else is written.
        Bytes want(64, 0xEE);
        std::copy(message.begin(), message.end(), want.begin());
        EXPECT_EQ(want, out);
    }
}

// The message here is three bytes long. A capacity of 2 is refused with length 0 and nothing
// written, while a capacity of exactly 3 is accepted.
TEST(Pkcs1Type2Unpad, MessageMustFitTheOutput) {
    const Bytes block = testhex::FromHex("0002 0102030405060708 00 112233");
    Bytes out(3, 0xEE);
    size_t length = 0;
    EXPECT_FALSE(pkcs1::Type2Unpad(block.data(), block.size(), out.data(), 2, &length));
    EXPECT_EQ(0u, length);
    EXPECT_EQ(Bytes(3, 0xEE), out);
    ASSERT_TRUE(pkcs1::Type2Unpad(block.data(), block.size(), out.data(), 3, &length));
    EXPECT_EQ(testhex::FromHex("112233"), out);
    // After the successful call the output already holds 112233, so the null-argument refusals
    // below are checked by their return values only.
    EXPECT_FALSE(pkcs1::Type2Unpad(block.data(), block.size(), nullptr, 3, &length));
    EXPECT_FALSE(pkcs1::Type2Unpad(nullptr, block.size(), out.data(), 3, &length));
    EXPECT_FALSE(pkcs1::Type2Unpad(block.data(), block.size(), out.data(), 3, nullptr));
}

// The message is moved into place one bit of its offset at a time: every offset, in blocks whose
// room for a message is and is not a power of two, with output areas of the message's length and
// longer, and with padding and message bytes that look like the separator or the header.
TEST(Pkcs1Type2Unpad, EveryMessageLengthComesOutWhole) {
    // For each k, n runs from an empty message up to the longest one Pad takes, k - kOverhead
    // bytes.
    for (size_t k : {11, 12, 43, 64, 75, 256}) {
        for (size_t n = 0; n + pkcs1::kOverhead <= k; ++n) {
            Bytes message(n);
            // Every third message byte is zero, the same value as the separator, so the message
            // must start after the first zero that follows the padding, not after any later one.
            for (size_t i = 0; i < n; ++i) message[i] = static_cast<unsigned char>(i % 3 == 0 ? 0 : 0x02 + i);
            Bytes block(k);
            ASSERT_EQ(pkcs1::PadResult::kOk, pkcs1::Pad(2, message.data(), n, block.data(), k)) << k << " " << n;
            // The extra room is none, one byte, or more than the whole block. Each byte past the
            // message must keep its 0xEE.
            for (size_t extra : {0, 1, 300}) {
                Bytes out(n + extra, 0xEE);
                size_t length = 0;
                ASSERT_TRUE(pkcs1::Type2Unpad(block.data(), k, out.data(), out.size(), &length)) << k << " " << n;
                ASSERT_EQ(n, length);
                Bytes want = message;
                want.resize(n + extra, 0xEE);
                ASSERT_EQ(want, out) << "k " << k << ", message " << n << ", output " << n + extra;
            }
        }
    }
}

// What OpenSSL enciphers with PKCS#1 v1.5 padding comes out here from the raw block.
TEST(Pkcs1Type2Unpad, OpenSslsBlocks) {
    // A 1024-bit key gives 128-byte blocks, and 117 = 128 - 11 is the longest message PKCS#1 v1.5
    // fits in one.
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024));
    ASSERT_NE(key, nullptr);
    for (size_t n : {0, 1, 16, 117}) {
        const Bytes message = Input(n);
        const Bytes cipher = osslhelp::RsaEncrypt(key, message);
        ASSERT_EQ(128u, cipher.size()) << n;
        // Deciphering without padding returns the whole 128-byte block as OpenSSL built it, header
        // and random padding included.
        const Bytes block = osslhelp::RsaDecrypt(key, cipher, RSA_NO_PADDING);
        ASSERT_EQ(128u, block.size()) << n;
        Bytes out(128);
        size_t length = 0;
        ASSERT_TRUE(pkcs1::Type2Unpad(block.data(), block.size(), out.data(), out.size(), &length)) << n;
        out.resize(length);
        EXPECT_EQ(message, out) << n;
    }
    EVP_PKEY_free(key);
}

// The offset is where the message starts: 2 header bytes, 8 FF bytes and the separator give 11.
// Nine FF bytes give 12, equal to the block length, which means an empty message. Every refusal
// expects the offset to read 0.
TEST(Pkcs1Type1Message, OnlyAfterEightOrMoreBytesFF) {
    const struct {
        const char* what;
        const char* block;  // hex
        bool found;
        size_t offset;
    } cases[] = {
        {"eight bytes FF", "0001 FFFFFFFFFFFFFFFF 00 4142", true, 11},
        {"empty message", "0001 FFFFFFFFFFFFFFFFFF 00", true, 12},
        {"seven bytes FF", "0001 FFFFFFFFFFFFFF 00 4142", false, 0},
        {"a padding byte not FF", "0001 FFFFFFFEFFFFFFFF 00 41", false, 0},
        {"first byte not 00", "0101 FFFFFFFFFFFFFFFF 00 41", false, 0},
        {"block type 2", "0002 FFFFFFFFFFFFFFFF 00 41", false, 0},
        {"no separator", "0001 FFFFFFFFFFFFFFFFFFFF", false, 0},
        {"four bytes", "0001FFFF", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes block = testhex::FromHex(c.block);
        size_t offset = 0;
        EXPECT_EQ(c.found, pkcs1::Type1Message(block.data(), block.size(), &offset));
        EXPECT_EQ(c.offset, offset);
    }
}

}  // namespace
