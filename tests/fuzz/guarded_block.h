#pragma once
// An output buffer of exactly the room a caller gives the library: a heap block of `size` bytes
// and, right after them, one byte that AddressSanitizer reports when it is read or written. A
// byte written past the room shows at once, for a room of no bytes too: under AddressSanitizer a
// zero-sized allocation still has one usable byte, so a one-byte overrun into `new uint8_t[0]`
// would pass unseen. The data pointer is never null.
#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <memory>

class GuardedBlock {
public:
    explicit GuardedBlock(size_t size) : m_size(size), m_bytes(new uint8_t[size + 1]) {
        ASAN_POISON_MEMORY_REGION(m_bytes.get() + size, 1);
    }
    ~GuardedBlock() { ASAN_UNPOISON_MEMORY_REGION(m_bytes.get() + m_size, 1); }
    GuardedBlock(const GuardedBlock&) = delete;
    GuardedBlock& operator=(const GuardedBlock&) = delete;

    uint8_t* data() { return m_bytes.get(); }
    size_t size() const { return m_size; }

private:
    size_t m_size;
    std::unique_ptr<uint8_t[]> m_bytes;
};
