#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "util/Endian.h"

// Bounded cursor over bytes that came from outside (card answers, DER, files, frames).
// Every read checks the bytes remaining and fails instead of reading past them; a failed read
// leaves the cursor where it was. Sub-readers are bounded by their parent.
class ByteReader {
public:
    ByteReader() = default;
    ByteReader(const uint8_t* data, size_t len) : m_data(len ? data : nullptr), m_len(data ? len : 0) {}
    explicit ByteReader(const std::vector<uint8_t>& v) : ByteReader(v.data(), v.size()) {}

    size_t remaining() const { return m_len - m_pos; }
    size_t position() const { return m_pos; }
    bool empty() const { return remaining() == 0; }
    const uint8_t* current() const { return m_data ? m_data + m_pos : nullptr; }

    bool peekU8(uint8_t& v) const {
        if (remaining() < 1) return false;
        v = m_data[m_pos];
        return true;
    }
    bool readU8(uint8_t& v) {
        if (!peekU8(v)) return false;
        ++m_pos;
        return true;
    }
    bool readU16BE(uint16_t& v) {
        if (remaining() < 2) return false;
        v = LoadBE16(m_data + m_pos);
        m_pos += 2;
        return true;
    }
    bool readU16LE(uint16_t& v) {
        if (remaining() < 2) return false;
        v = LoadLE16(m_data + m_pos);
        m_pos += 2;
        return true;
    }
    bool readU32BE(uint32_t& v) {
        if (remaining() < 4) return false;
        v = LoadBE32(m_data + m_pos);
        m_pos += 4;
        return true;
    }
    bool readU32LE(uint32_t& v) {
        if (remaining() < 4) return false;
        v = LoadLE32(m_data + m_pos);
        m_pos += 4;
        return true;
    }
    bool readBytes(uint8_t* out, size_t n) {
        if (remaining() < n) return false;
        if (n) std::memcpy(out, m_data + m_pos, n);
        m_pos += n;
        return true;
    }
    bool readBytes(std::vector<uint8_t>& out, size_t n) {
        if (remaining() < n) return false;
        out.insert(out.end(), m_data + m_pos, m_data + m_pos + n);
        m_pos += n;
        return true;
    }
    bool skip(size_t n) {
        if (remaining() < n) return false;
        m_pos += n;
        return true;
    }
    // A reader over the next n bytes; the parent moves past them.
    bool sub(size_t n, ByteReader& out) {
        if (remaining() < n) return false;
        out = ByteReader(m_data + m_pos, n);
        m_pos += n;
        return true;
    }

private:
    const uint8_t* m_data = nullptr;
    size_t m_len = 0;
    size_t m_pos = 0;
};
