/*
 * Update adds data to the caller's count, state and buffer, hands whole 64-byte blocks to the
 * given block function and keeps any partial block in the buffer. Final pads what is left and
 * writes the four state words as a 16-byte digest. Callers differ only in the block function they
 * pass.
 */
#pragma once
// Buffering and padding shared by MD4 and MD5: both count bits in two little-endian-ordered
// 32-bit words, pad with 0x80, zeros and the 64-bit bit length little-endian.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "algrithm/byte_order.h"

namespace mdcommon {

using BlocksFn = void (*)(uint32_t* state, const uint8_t* blocks, size_t count);

inline void Update(uint32_t* count, uint32_t* state, uint8_t* buffer, const uint8_t* data, size_t len,
                   BlocksFn blocksFn) {
    // The number of bytes already buffered is the byte count modulo 64; for example, 61 bytes so
    // far is 488 bits, which gives used = 61.
    size_t used = (count[0] >> 3) & 63;
    const uint32_t addBits = static_cast<uint32_t>(len << 3);
    count[0] += addBits;
    // The bits shifted out of len << 3 go to the high word, plus a carry when the low word
    // wrapped: adding 8 to 0xFFFFFFF8 leaves 0, which is below 8.
    count[1] += static_cast<uint32_t>(len >> 29) + (count[0] < addBits ? 1 : 0);
    if (used) {
        size_t take = 64 - used;
        if (take > len) take = len;
        std::memcpy(buffer + used, data, take);
        data += take;
        len -= take;
        // The block is still not full, so nothing is hashed yet.
        if (used + take < 64) return;
        blocksFn(state, buffer, 1);
    }
    // Whole blocks are hashed straight from data, with no copy.
    const size_t blocks = len / 64;
    if (blocks) blocksFn(state, data, blocks);
    data += blocks * 64;
    len -= blocks * 64;
    if (len) std::memcpy(buffer, data, len);
}

inline void Final(const uint32_t* count, uint32_t* state, uint8_t* buffer, uint8_t* digest, BlocksFn blocksFn) {
    const uint32_t low = count[0], high = count[1];
    size_t used = (low >> 3) & 63;
    buffer[used++] = 0x80;
    // The 8-byte length no longer fits. For example, with 60 bytes used the 0x80 makes 61, the
    // rest of this block is zeroed and hashed, and the length then goes into a block of zeros.
    if (used > 56) {
        std::memset(buffer + used, 0, 64 - used);
        blocksFn(state, buffer, 1);
        used = 0;
    }
    std::memset(buffer + used, 0, 56 - used);
    byteorder::StoreLe32(buffer + 56, low);
    byteorder::StoreLe32(buffer + 60, high);
    blocksFn(state, buffer, 1);
    for (int i = 0; i < 4; ++i) byteorder::StoreLe32(digest + 4 * i, state[i]);
}

}  // namespace mdcommon
