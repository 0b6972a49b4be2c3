/*
 * Checks ByteWriter in its two modes: a fixed buffer of a given size, and a vector it appends to,
 * optionally with a limit. Each entry in the kWrites table is run against a buffer of exactly its
 * size, a buffer one byte short, an unbounded vector and a limited vector. A refused write must
 * leave the position and the bytes unchanged. Separate tests read the written bytes back with
 * ByteReader, move the position with seek, and use a null buffer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "util/ByteReader.h"
#include "util/ByteWriter.h"

namespace {

using Bytes = std::vector<uint8_t>;

// write returns the writer's success flag. bytes lists what a successful write must put down, in
// order.
struct WriteCase {
    const char* what;
    std::function<bool(ByteWriter&)> write;
    Bytes bytes;  // what the write puts down, in order
};

// Source for the raw pointer-and-length form of writeBytes.
const uint8_t kThree[] = {0xAA, 0xBB, 0xCC};

const WriteCase kWrites[] = {
    {"u8", [](ByteWriter& w) { return w.writeU8(0x5A); }, {0x5A}},
    {"u16 big-endian", [](ByteWriter& w) { return w.writeU16BE(0x1234); }, {0x12, 0x34}},
    {"u16 little-endian", [](ByteWriter& w) { return w.writeU16LE(0x1234); }, {0x34, 0x12}},
    {"u32 big-endian", [](ByteWriter& w) { return w.writeU32BE(0x01020304); }, {0x01, 0x02, 0x03, 0x04}},
    {"u32 little-endian", [](ByteWriter& w) { return w.writeU32LE(0x01020304); }, {0x04, 0x03, 0x02, 0x01}},
    {"bytes", [](ByteWriter& w) { return w.writeBytes(kThree, sizeof kThree); }, {0xAA, 0xBB, 0xCC}},
    {"a vector of bytes",
     [](ByteWriter& w) {
         return w.writeBytes(Bytes{0x01, 0xFF});
     },
     {0x01, 0xFF}},
};

// Each write into a fixed buffer of exactly its size, and of one byte less (after one byte
// already written, so that a write that checked only its own length would pass the end).
TEST(ByteWriter, FixedBufferTakesAWriteThatFitsAndRefusesOneByteMore) {
    for (const WriteCase& c : kWrites) {
        SCOPED_TRACE(c.what);
        // The backing vector is one byte larger than the size the writer is given and is filled
        // with 0xEE. Any byte written past the given size would therefore change the last element.
        Bytes exact(c.bytes.size() + 1, 0xEE);
        ByteWriter fits(exact.data(), c.bytes.size());
        ASSERT_TRUE(c.write(fits));
        EXPECT_EQ(fits.position(), c.bytes.size());
        EXPECT_EQ(fits.remaining(), 0u);
        EXPECT_EQ(Bytes(exact.begin(), exact.end() - 1), c.bytes);
        EXPECT_EQ(exact.back(), 0xEE) << "nothing past the buffer";

        // The writer gets c.bytes.size() bytes, and one is used first, so exactly one byte is
        // missing. For the u32 cases, 3 bytes remain and the 4-byte write must be refused.
        Bytes shortBuffer(c.bytes.size() + 1, 0xEE);
        ByteWriter tight(shortBuffer.data(), c.bytes.size());
        ASSERT_TRUE(tight.writeU8(0x00));
        EXPECT_FALSE(c.write(tight));
        EXPECT_EQ(tight.position(), 1u) << "a refused write moves nothing";
        EXPECT_EQ(Bytes(shortBuffer.begin() + 1, shortBuffer.end()), Bytes(c.bytes.size(), 0xEE))
            << "a refused write writes nothing";
    }
}

TEST(ByteWriter, VectorGrowsUpToItsLimit) {
    for (const WriteCase& c : kWrites) {
        SCOPED_TRACE(c.what);
        // The vector already holds 0x77, so the write must append after it rather than start at
        // index 0.
        Bytes out{0x77};
        ByteWriter unbounded(out);
        ASSERT_TRUE(c.write(unbounded));
        Bytes expected{0x77};
        expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(out, expected) << "appended after what the vector held";

        Bytes limited{0x77};
        // The limit counts the vector's whole size, including the byte it already holds. For u16,
        // a limit of 3 fits 1 + 2 bytes, while a limit of 2 refuses.
        ByteWriter atLimit(limited, 1 + c.bytes.size());
        EXPECT_TRUE(c.write(atLimit));
        Bytes over{0x77};
        ByteWriter pastLimit(over, c.bytes.size());
        EXPECT_FALSE(c.write(pastLimit));
        // A write refused by the limit leaves the vector as it was.
        EXPECT_EQ(over, Bytes{0x77});
    }
}

TEST(ByteWriter, WhatItWritesTheReaderReadsBack) {
    Bytes out;
    ByteWriter w(out);
    // && stops at the first failed write, so ASSERT_TRUE fails at the first refusal.
    ASSERT_TRUE(w.writeU8(0x01) && w.writeU16BE(0xBEEF) && w.writeU16LE(0xCAFE) && w.writeU32BE(0xDEADBEEF) &&
                w.writeU32LE(0x01020304));
    EXPECT_EQ(Bytes(out.end() - 4, out.end()), (Bytes{0x04, 0x03, 0x02, 0x01}));
    ByteReader r(out);
    uint8_t a = 0;
    uint16_t b = 0, c = 0;
    uint32_t d = 0, e = 0;
    ASSERT_TRUE(r.readU8(a) && r.readU16BE(b) && r.readU16LE(c) && r.readU32BE(d));
    // Three of the last four bytes: the read fails and the cursor stays.
    ByteReader shortOne(out.data() + r.position(), 3);
    EXPECT_FALSE(shortOne.readU32LE(e));
    EXPECT_EQ(shortOne.position(), 0u);
    ASSERT_TRUE(r.readU32LE(e));
    EXPECT_EQ(a, 0x01);
    EXPECT_EQ(b, 0xBEEF);
    EXPECT_EQ(c, 0xCAFE);
    EXPECT_EQ(d, 0xDEADBEEFu);
    EXPECT_EQ(e, 0x01020304u);
    // All 13 written bytes have been read, so nothing is left.
    EXPECT_TRUE(r.empty());
}

// Seeking to 6 leaves exactly room for a u16. The end (8) is a valid position where any write is
// refused. Seeking to 9 is refused and keeps position 8, and seeking back to 0 overwrites earlier
// bytes.
TEST(ByteWriter, SeekMovesWithinAFixedBufferOnly) {
    uint8_t buffer[8] = {};
    ByteWriter w(buffer, sizeof buffer);
    ASSERT_TRUE(w.seek(6));
    ASSERT_TRUE(w.writeU16BE(0x0102));
    EXPECT_EQ(buffer[6], 0x01);
    EXPECT_EQ(buffer[7], 0x02);
    EXPECT_TRUE(w.seek(8)) << "the end itself";
    EXPECT_FALSE(w.writeU8(0));
    EXPECT_FALSE(w.seek(9));
    EXPECT_EQ(w.position(), 8u);
    ASSERT_TRUE(w.seek(0));
    EXPECT_TRUE(w.writeU8(0x42));
    EXPECT_EQ(buffer[0], 0x42);

    Bytes out;
    ByteWriter appending(out);
    // A vector-backed writer refuses seek even to its start.
    EXPECT_FALSE(appending.seek(0));
}

TEST(ByteWriter, NoBufferTakesNothingButAnEmptyWrite) {
    // A null buffer reports no room even though it is given size 16, yet a zero-length write from
    // null succeeds. A null source with length 3 is refused, and the vector stays empty.
    ByteWriter none(nullptr, 16);
    EXPECT_EQ(none.remaining(), 0u);
    EXPECT_FALSE(none.writeU8(1));
    EXPECT_TRUE(none.writeBytes(nullptr, 0));
    Bytes out;
    ByteWriter w(out);
    EXPECT_FALSE(w.writeBytes(nullptr, 3)) << "no bytes to copy from";
    EXPECT_TRUE(out.empty());
}

}  // namespace
