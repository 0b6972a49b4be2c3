#pragma once
// Reading and writing the numbers and keys inside the card's command data (numbers big-endian).
// Callers check the data's length before each read.
#include <cstddef>
#include <cstdint>

#include "emu/mass1/Mass1CardPkCrypto.h"
#include "emu/mass2/Mass2CardCrypto.h"

namespace mass2emu {
namespace fields {

inline uint16_t U16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }
inline uint32_t U32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}
inline void Put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
inline void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (24 - 8 * i)));
}
inline Bytes Take(const Bytes& d, size_t& at, size_t n) {
    Bytes out(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + n));
    at += n;
    return out;
}

// An SM2 public key at `at`: bit length 256 (4 bytes), X, Y.
inline bool ReadPublic(const Bytes& d, size_t& at, mass1emu::Sm2Key& key) {
    if (d.size() < at + 4 + 64 || U32(d, at) != 256) return false;
    at += 4;
    key.x = Take(d, at, 32);
    key.y = Take(d, at, 32);
    return true;
}

// An SM2 private key at `at`: bit length 256 (4 bytes), d; the public point is worked out.
inline bool ReadPrivate(const Bytes& d, size_t& at, mass1emu::Sm2Key& key) {
    if (d.size() < at + 4 + 32 || U32(d, at) != 256) return false;
    at += 4;
    key.d = Take(d, at, 32);
    return mass1emu::Sm2Complete(key);
}

// An identifier at `at`: its length (4 bytes) and its bytes.
inline bool ReadId(const Bytes& d, size_t& at, Bytes& id) {
    if (d.size() < at + 4 || d.size() - at - 4 < U32(d, at)) return false;
    size_t n = U32(d, at);
    at += 4;
    id = Take(d, at, n);
    return true;
}

}  // namespace fields
}  // namespace mass2emu
