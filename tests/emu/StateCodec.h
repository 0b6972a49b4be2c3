#pragma once
// The byte layout of a card's saved state: fixed-width big-endian numbers, and byte strings and
// texts behind a 32-bit length. The reader checks every length against what is left and fails
// instead of reading past the end, so that a damaged state file is refused, never half-read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace emu {

class StateWriter {
public:
    void U8(uint8_t v) { m_out.push_back(v); }
    void U16(uint16_t v) {
        U8(static_cast<uint8_t>(v >> 8));
        U8(static_cast<uint8_t>(v));
    }
    void U32(uint32_t v) {
        U16(static_cast<uint16_t>(v >> 16));
        U16(static_cast<uint16_t>(v));
    }
    void U64(uint64_t v) {
        U32(static_cast<uint32_t>(v >> 32));
        U32(static_cast<uint32_t>(v));
    }
    void Bool(bool v) { U8(v ? 1 : 0); }
    void Blob(const std::vector<uint8_t>& b) {
        U32(static_cast<uint32_t>(b.size()));
        m_out.insert(m_out.end(), b.begin(), b.end());
    }
    void Text(const std::string& s) {
        U32(static_cast<uint32_t>(s.size()));
        m_out.insert(m_out.end(), s.begin(), s.end());
    }

    const std::vector<uint8_t>& bytes() const { return m_out; }
    std::vector<uint8_t>& bytes() { return m_out; }

private:
    std::vector<uint8_t> m_out;
};

class StateReader {
public:
    StateReader(const uint8_t* data, size_t size) : m_p(data), m_left(size) {}
    explicit StateReader(const std::vector<uint8_t>& b) : StateReader(b.data(), b.size()) {}

    bool U8(uint8_t& v) {
        if (m_left < 1) return false;
        v = *m_p++;
        --m_left;
        return true;
    }
    bool U16(uint16_t& v) {
        uint8_t a, b;
        if (!U8(a) || !U8(b)) return false;
        v = static_cast<uint16_t>(a << 8 | b);
        return true;
    }
    bool U32(uint32_t& v) {
        uint16_t a, b;
        if (!U16(a) || !U16(b)) return false;
        v = static_cast<uint32_t>(a) << 16 | b;
        return true;
    }
    bool U64(uint64_t& v) {
        uint32_t a, b;
        if (!U32(a) || !U32(b)) return false;
        v = static_cast<uint64_t>(a) << 32 | b;
        return true;
    }
    bool Bool(bool& v) {
        uint8_t b;
        if (!U8(b) || b > 1) return false;
        v = b != 0;
        return true;
    }
    bool Blob(std::vector<uint8_t>& b) {
        uint32_t n;
        if (!U32(n) || n > m_left) return false;
        b.assign(m_p, m_p + n);
        m_p += n;
        m_left -= n;
        return true;
    }
    bool Text(std::string& s) {
        uint32_t n;
        if (!U32(n) || n > m_left) return false;
        s.assign(reinterpret_cast<const char*>(m_p), n);
        m_p += n;
        m_left -= n;
        return true;
    }
    // The bytes not read yet (a nested state saved as a whole).
    std::vector<uint8_t> Rest() {
        std::vector<uint8_t> r(m_p, m_p + m_left);
        m_p += m_left;
        m_left = 0;
        return r;
    }
    bool AtEnd() const { return m_left == 0; }

private:
    const uint8_t* m_p;
    size_t m_left;
};

}  // namespace emu
