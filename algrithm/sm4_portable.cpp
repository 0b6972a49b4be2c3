// The portable SM4 path: bit-sliced, sixteen blocks at a time, in plain C++ on 64-bit words. Each
// of the four state words of the sixteen blocks is eight bit planes, bit 4 * block + m holding
// byte m of the word (m = 0 its first, most significant byte); the S-box is the gate circuit of
// sbox_bitsliced.h, L shifts and masks within each word's four bits, and nothing is looked up:
// the time and the memory touched depend on the number of blocks only, on any processor.
#include <cstring>

#include "algrithm/sbox_bitsliced.h"
#include "algrithm/sm4_impl.h"
#include "util/SecureMemory.h"

namespace sm4_impl {
namespace {

constexpr size_t kBatch = 16;

constexpr uint64_t kEvery4th = 0x1111111111111111ull;  // byte 0 of every word

// Byte m of every word takes byte m + 1 (R1), m + 2 (R2) or m + 3 (R3) of the same word: the
// rotations of a word by 8, 16 and 24 bits.
inline uint64_t R1(uint64_t x) { return ((x >> 1) & 0x7777777777777777ull) | ((x << 3) & 0x8888888888888888ull); }
inline uint64_t R2(uint64_t x) { return ((x >> 2) & 0x3333333333333333ull) | ((x << 2) & 0xCCCCCCCCCCCCCCCCull); }
inline uint64_t R3(uint64_t x) { return ((x << 1) & 0xEEEEEEEEEEEEEEEEull) | ((x >> 3) & 0x1111111111111111ull); }

// x0 ^= L(t), with L(t) = t ^ rol2(t) ^ rol10(t) ^ rol18(t) ^ rol24(t). A rotation by 2 moves
// bit b of a byte to bit b + 2, and bits 6 and 7 to bits 0 and 1 of the byte before.
inline void XorL(uint64_t* x0, const uint64_t* t) {
    uint64_t y[8];
    y[0] = R1(t[6]);
    y[1] = R1(t[7]);
    for (int b = 2; b < 8; ++b) y[b] = t[b - 2];
    for (int b = 0; b < 8; ++b) x0[b] ^= t[b] ^ R3(t[b]) ^ y[b] ^ R1(y[b]) ^ R2(y[b]);
}

// The round keys as planes, sixteen to a set of planes: bit 4 i + m of plane b is bit b of byte m
// of key i. A round takes key i's four bits and repeats them in every word's place.
struct PlaneKeys {
    uint64_t k[2][8];
    explicit PlaneKeys(const uint32_t rk[32]) {
        for (int h = 0; h < 2; ++h) {
            uint8_t bytes[64];
            for (int i = 0; i < 16; ++i)
                for (int m = 0; m < 4; ++m) bytes[4 * i + m] = static_cast<uint8_t>(rk[16 * h + i] >> (24 - 8 * m));
            std::memcpy(k[h], bytes, 64);
            bitsliced::ToPlanes(k[h]);
            SecureWipe(bytes, sizeof(bytes));
        }
    }
    ~PlaneKeys() { SecureWipe(k, sizeof(k)); }
    PlaneKeys(const PlaneKeys&) = delete;
    PlaneKeys& operator=(const PlaneKeys&) = delete;
    uint64_t Plane(int round, int b) const { return ((k[round / 16][b] >> (4 * (round % 16))) & 15) * kEvery4th; }
};

// Up to sixteen blocks; in and out may be the same buffer.
void Batch(const PlaneKeys& keys, const uint8_t* in, uint8_t* out, size_t n) {
    uint64_t x[4][8];
    for (int j = 0; j < 4; ++j) {
        uint8_t bytes[64] = {};
        for (size_t blk = 0; blk < n; ++blk) std::memcpy(bytes + 4 * blk, in + 16 * blk + 4 * j, 4);
        std::memcpy(x[j], bytes, 64);
        bitsliced::ToPlanes(x[j]);
        SecureWipe(bytes, sizeof(bytes));
    }
    for (int r = 0; r < 32; ++r) {
        uint64_t* x0 = x[r & 3];
        const uint64_t *x1 = x[(r + 1) & 3], *x2 = x[(r + 2) & 3], *x3 = x[(r + 3) & 3];
        uint64_t t[8];
        for (int b = 0; b < 8; ++b) t[b] = x1[b] ^ x2[b] ^ x3[b] ^ keys.Plane(r, b);
        bitsliced::Sm4Sbox(t);
        XorL(x0, t);
    }
    // The output block is X35, X34, X33, X32: the words last written, in reverse.
    for (int j = 0; j < 4; ++j) {
        uint64_t* w = x[3 - j];
        bitsliced::FromPlanes(w);
        uint8_t bytes[64];
        std::memcpy(bytes, w, 64);
        for (size_t blk = 0; blk < n; ++blk) std::memcpy(out + 16 * blk + 4 * j, bytes + 4 * blk, 4);
        SecureWipe(bytes, sizeof(bytes));
    }
    SecureWipe(x, sizeof(x));
}

}  // namespace

uint32_t TauPortable(uint32_t x) {
    uint32_t q[8] = {};
    for (int b = 0; b < 8; ++b)
        for (int m = 0; m < 4; ++m) q[b] |= ((x >> (8 * m + b)) & 1u) << m;
    bitsliced::Sm4Sbox(q);
    uint32_t r = 0;
    for (int b = 0; b < 8; ++b)
        for (int m = 0; m < 4; ++m) r |= ((q[b] >> m) & 1u) << (8 * m + b);
    SecureWipe(q, sizeof(q));
    return r;
}

void EcbPortable(const uint32_t rk[32], const uint8_t* in, uint8_t* out, size_t blocks) {
    const PlaneKeys keys(rk);
    for (; blocks; in += 16 * kBatch, out += 16 * kBatch) {
        const size_t n = blocks < kBatch ? blocks : kBatch;
        Batch(keys, in, out, n);
        blocks -= n;
    }
}

void CbcEncPortable(const uint32_t rk[32], uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks) {
    const PlaneKeys keys(rk);
    uint8_t x[16];
    for (size_t i = 0; i < blocks; ++i) {
        for (int j = 0; j < 16; ++j) x[j] = in[16 * i + j] ^ iv[j];
        Batch(keys, x, iv, 1);
        std::memcpy(out + 16 * i, iv, 16);
    }
    SecureWipe(x, sizeof(x));
}

void CbcDecPortable(const uint32_t rk[32], uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks) {
    CbcDecWithEcb(EcbPortable, 4 * kBatch, rk, iv, in, out, blocks);
}

}  // namespace sm4_impl
