#pragma once
// A key whose answers come from the fuzzer: each exchange takes the next answer from the input
// (a length byte, then that many bytes, status word included). When the input runs out the key
// is gone.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tokenh_lib/device/ApduContext.h"

class FuzzContext : public ApduContext {
public:
    FuzzContext(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint32_t transmit(const unsigned char*, unsigned int*, unsigned char* answer, unsigned int* answerLength) override {
        if (m_pos >= m_size) return 0xFFFFFFFF;  // the key is gone
        size_t n = m_data[m_pos++];
        if (n > m_size - m_pos) n = m_size - m_pos;
        if (n > *answerLength) return 0x0A000020;
        std::memcpy(answer, m_data + m_pos, n);
        m_pos += n;
        *answerLength = static_cast<unsigned int>(n);
        return 0;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};
