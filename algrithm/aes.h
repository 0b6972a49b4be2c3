#pragma once
// AES (FIPS 197) with 128-, 192- and 256-bit keys, in ECB and CBC over whole 16-byte blocks, on the
// fastest code path the processor offers: the AES instructions of x86-64 (AES-NI, and VAES on 512-bit
// registers) or of ARMv8 (the cryptography extensions); elsewhere byte permutes (SSSE3, NEON) or,
// on any processor, a bit-sliced form. No path looks up a table with key or data bytes. Every
// path gives the same results.
#include <cstddef>
#include <cstdint>

#include "algrithm/aes_impl.h"

namespace aes {

constexpr size_t kBlockSize = 16;

// One expanded key. The schedule is wiped when the key is released or set again.
class Key {
public:
    Key() = default;
    ~Key();
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    // False (and no key) for a length other than 16, 24 or 32 bytes.
    bool Set(const uint8_t* key, size_t len);
    bool IsSet() const { return m_impl != nullptr; }

    // `blocks` whole blocks from `in` to `out`, which may be the same buffer (but must not overlap
    // otherwise). CBC updates `iv` to the last ciphertext block, so that calls continue one chain.
    void EncryptEcb(const uint8_t* in, uint8_t* out, size_t blocks) const;
    void DecryptEcb(const uint8_t* in, uint8_t* out, size_t blocks) const;
    void EncryptCbc(uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks) const;
    void DecryptCbc(uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks) const;

private:
    void Clear();

    const aes_impl::Impl* m_impl = nullptr;  // the path the schedule was made for
    aes_impl::Schedule m_schedule;
};

}  // namespace aes
