/*
 * Converts between host-order integers and big- or little-endian byte strings, and rotates words.
 * Each Load copies the bytes into a host integer with memcpy, which reads from any alignment, then
 * swaps them or leaves them as the host's order requires. Each Store runs the same conversion
 * before copying out, since a byte swap undoes itself.
 */
#pragma once
// Big- and little-endian loads and stores for the digest and cipher code.
#include <cstdint>
#include <cstring>

namespace byteorder {

inline uint32_t Bswap32(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t Bswap64(uint64_t v) { return __builtin_bswap64(v); }

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
inline uint32_t ToBe32(uint32_t v) { return v; }
inline uint64_t ToBe64(uint64_t v) { return v; }
inline uint32_t ToLe32(uint32_t v) { return Bswap32(v); }
#else
inline uint32_t ToBe32(uint32_t v) { return Bswap32(v); }
inline uint64_t ToBe64(uint64_t v) { return Bswap64(v); }
inline uint32_t ToLe32(uint32_t v) { return v; }
#endif

inline uint32_t LoadBe32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return ToBe32(v);
}
inline uint64_t LoadBe64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return ToBe64(v);
}
inline uint32_t LoadLe32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return ToLe32(v);
}
inline void StoreBe32(uint8_t* p, uint32_t v) {
    v = ToBe32(v);
    std::memcpy(p, &v, 4);
}
inline void StoreBe64(uint8_t* p, uint64_t v) {
    v = ToBe64(v);
    std::memcpy(p, &v, 8);
}
inline void StoreLe32(uint8_t* p, uint32_t v) {
    v = ToLe32(v);
    std::memcpy(p, &v, 4);
}

// The right shift's count is masked with 31 so that n = 0 stays defined: Rol32(x, 0) shifts right
// by (32 - 0) & 31 = 0 and returns x, where a shift by 32 would be undefined.
inline uint32_t Rol32(uint32_t x, unsigned n) { return (x << n) | (x >> ((32 - n) & 31)); }
inline uint32_t Ror32(uint32_t x, unsigned n) { return (x >> n) | (x << ((32 - n) & 31)); }
inline uint64_t Ror64(uint64_t x, unsigned n) { return (x >> n) | (x << ((64 - n) & 63)); }

}  // namespace byteorder
