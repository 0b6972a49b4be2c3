#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "util/Endian.h"

// Bounded cursor that writes numbers and bytes, the counterpart of ByteReader: into a buffer of
// fixed size, or appended to a vector that may grow up to a limit. Every write checks the room
// left and fails, writing nothing, instead of passing it. Numbers are written whole: a value that
// does not fit its field is the caller's to refuse before it writes.
class ByteWriter {
public:
    // Writes into the `capacity` bytes at `out`, from its first byte on.
    ByteWriter(uint8_t* out, size_t capacity) : m_fixed(capacity ? out : nullptr), m_capacity(out ? capacity : 0) {}
    // Appends to `out`, which holds at most `limit` bytes in all afterwards.
    explicit ByteWriter(std::vector<uint8_t>& out, size_t limit = std::numeric_limits<size_t>::max())
        : m_vector(&out), m_capacity(limit) {}

    // Bytes written so far into a fixed buffer; the vector's size for a vector.
    size_t position() const { return m_vector ? m_vector->size() : m_pos; }
    size_t remaining() const { return m_capacity > position() ? m_capacity - position() : 0; }

    bool writeU8(uint8_t v) { return put(&v, 1); }
    bool writeU16BE(uint16_t v) { return putNumber<2>(StoreBE16, v); }
    bool writeU16LE(uint16_t v) { return putNumber<2>(StoreLE16, v); }
    bool writeU32BE(uint32_t v) { return putNumber<4>(StoreBE32, v); }
    bool writeU32LE(uint32_t v) { return putNumber<4>(StoreLE32, v); }
    bool writeBytes(const uint8_t* data, size_t n) { return (data || !n) && put(data, n); }
    bool writeBytes(const std::vector<uint8_t>& data) { return put(data.data(), data.size()); }
    // A fixed buffer only: the next write goes to `offset` (at most the capacity); the bytes
    // passed over keep what they held. False, and the cursor stays, for a vector or past the end.
    bool seek(size_t offset) {
        if (m_vector || offset > m_capacity) return false;
        m_pos = offset;
        return true;
    }

private:
    template <size_t N, class V>
    bool putNumber(void (*store)(uint8_t*, V), V v) {
        uint8_t b[N];
        store(b, v);
        return put(b, N);
    }
    bool put(const uint8_t* data, size_t n) {
        if (n > remaining()) return false;
        if (!n) return true;
        if (m_vector) {
            m_vector->insert(m_vector->end(), data, data + n);
        } else {
            std::memcpy(m_fixed + m_pos, data, n);
            m_pos += n;
        }
        return true;
    }

    std::vector<uint8_t>* m_vector = nullptr;
    uint8_t* m_fixed = nullptr;
    size_t m_capacity = 0;
    size_t m_pos = 0;
};
