#pragma once
// The fuzzer's input read as a stream of values; reads past its end give zeros (or fewer bytes),
// so that every input drives the target somewhere.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    // Four bytes, big-endian.
    uint32_t U32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
        return v;
    }
    // The next n bytes, or as many as are left.
    std::vector<uint8_t> Bytes(size_t n) {
        if (n > m_size - m_pos) n = m_size - m_pos;
        std::vector<uint8_t> out(m_data + m_pos, m_data + m_pos + n);
        m_pos += n;
        return out;
    }
    // Two length bytes (big-endian), then that many bytes.
    std::vector<uint8_t> Field() {
        size_t n = static_cast<size_t>(Byte()) << 8;
        n |= Byte();
        return Bytes(n);
    }
    // A record of type T filled from the input (zero where the input runs out).
    template <class T>
    T Record() {
        T r;
        std::memset(&r, 0, sizeof(r));
        const std::vector<uint8_t> b = Bytes(sizeof(r));
        if (!b.empty()) std::memcpy(&r, b.data(), b.size());
        return r;
    }
    bool Empty() const { return m_pos >= m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};
