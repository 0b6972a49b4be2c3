// The portable AES path: bit-sliced, four blocks at a time, in plain C++ on 64-bit words. Plane b
// holds bit b of the 64 bytes of four blocks (bit 16 * block + n for byte n of a block, n = 4 *
// column + row), so SubBytes is the gate circuit of sbox_bitsliced.h on eight words, ShiftRows
// and MixColumns are shifts and masks within each block's 16 bits, and nothing is looked up: the
// time and the memory touched depend on the number of blocks only, on any processor.
#include <cstring>

#include "algrithm/aes_impl.h"
#include "algrithm/sbox_bitsliced.h"
#include "util/SecureMemory.h"

namespace aes_impl {
namespace {

using Planes = uint64_t[8];

// Each block's 16 bits, for masks repeated in the four blocks.
constexpr uint64_t Lanes(uint16_t x) { return 0x0001000100010001ull * x; }

// Row r of a block is the bits 4c + r; ShiftRows moves row r left by r columns.
inline uint64_t ShiftRowsPlane(uint64_t x) {
    return (x & Lanes(0x1111)) | ((x >> 4) & Lanes(0x0222)) | ((x << 12) & Lanes(0x2000)) | ((x >> 8) & Lanes(0x0044)) |
           ((x << 8) & Lanes(0x4400)) | ((x << 4) & Lanes(0x8880)) | ((x >> 12) & Lanes(0x0008));
}

inline uint64_t InvShiftRowsPlane(uint64_t x) {
    return (x & Lanes(0x1111)) | ((x << 4) & Lanes(0x2220)) | ((x >> 12) & Lanes(0x0002)) | ((x >> 8) & Lanes(0x0044)) |
           ((x << 8) & Lanes(0x4400)) | ((x >> 4) & Lanes(0x0888)) | ((x << 12) & Lanes(0x8000));
}

// Within each column: row r takes row r + 1 (R1) or r + 2 (R2).
inline uint64_t R1(uint64_t x) { return ((x >> 1) & Lanes(0x7777)) | ((x << 3) & Lanes(0x8888)); }
inline uint64_t R2(uint64_t x) { return ((x >> 2) & Lanes(0x3333)) | ((x << 2) & Lanes(0xCCCC)); }

// Multiplication by x in GF(2^8) on the planes: a shift of the plane numbers, the top plane
// folded back by the field polynomial (bits 0, 1, 3 and 4).
inline void Xtime(uint64_t* t) {
    const uint64_t top = t[7];
    t[7] = t[6];
    t[6] = t[5];
    t[5] = t[4];
    t[4] = t[3] ^ top;
    t[3] = t[2] ^ top;
    t[2] = t[1];
    t[1] = t[0] ^ top;
    t[0] = top;
}

// b_r = 2 (a_r + a_r+1) + a_r+1 + (a_r+2 + a_r+3).
inline void MixColumns(uint64_t* q) {
    uint64_t r1[8], t[8];
    for (int b = 0; b < 8; ++b) {
        r1[b] = R1(q[b]);
        t[b] = q[b] ^ r1[b];
    }
    for (int b = 0; b < 8; ++b) q[b] = r1[b] ^ R2(t[b]);
    Xtime(t);
    for (int b = 0; b < 8; ++b) q[b] ^= t[b];
}

// InvMixColumns = MixColumns after a_r += 4 (a_r + a_r+2).
inline void InvMixColumns(uint64_t* q) {
    uint64_t u[8];
    for (int b = 0; b < 8; ++b) u[b] = q[b] ^ R2(q[b]);
    Xtime(u);
    Xtime(u);
    for (int b = 0; b < 8; ++b) q[b] ^= u[b];
    MixColumns(q);
}

// A round key as planes: 16 bits a plane, stored in its 16 bytes; here repeated for the four
// blocks.
inline void AddRoundKey(uint64_t* q, const uint8_t* key) {
    for (int b = 0; b < 8; ++b) q[b] ^= Lanes(static_cast<uint16_t>(key[2 * b] | key[2 * b + 1] << 8));
}

// Round keys (16 bytes each, in place) to planes, four at a time: key i's planes are bits
// 16 i .. 16 i + 15 of the planes of its group.
void KeysToPlanes(uint8_t* keys, size_t count) {
    for (size_t first = 0; first < count; first += 4) {
        const size_t n = count - first < 4 ? count - first : 4;
        uint64_t w[8] = {};
        std::memcpy(w, keys + 16 * first, 16 * n);
        bitsliced::ToPlanes(w);
        for (size_t i = 0; i < n; ++i) {
            uint8_t* planes = keys + 16 * (first + i);
            for (int b = 0; b < 8; ++b) {
                planes[2 * b] = static_cast<uint8_t>(w[b] >> (16 * i));
                planes[2 * b + 1] = static_cast<uint8_t>(w[b] >> (16 * i + 8));
            }
        }
        SecureWipe(w, sizeof(w));
    }
}

// FIPS 197's cipher, and the equivalent inverse cipher on the keys made for it.
void Encrypt(const Schedule& s, uint64_t* q) {
    AddRoundKey(q, s.enc);
    for (unsigned r = 1; r <= s.rounds; ++r) {
        bitsliced::AesSbox(q);
        for (int b = 0; b < 8; ++b) q[b] = ShiftRowsPlane(q[b]);
        if (r != s.rounds) MixColumns(q);
        AddRoundKey(q, s.enc + 16 * r);
    }
}

void Decrypt(const Schedule& s, uint64_t* q) {
    AddRoundKey(q, s.dec);
    for (unsigned r = 1; r <= s.rounds; ++r) {
        bitsliced::AesInvSbox(q);
        for (int b = 0; b < 8; ++b) q[b] = InvShiftRowsPlane(q[b]);
        if (r != s.rounds) InvMixColumns(q);
        AddRoundKey(q, s.dec + 16 * r);
    }
}

// Up to four blocks through the cipher: in and out may be the same buffer.
void Blocks(const Schedule& s, bool decrypt, const uint8_t* in, uint8_t* out, size_t n) {
    uint64_t q[8] = {};
    std::memcpy(q, in, 16 * n);
    bitsliced::ToPlanes(q);
    if (decrypt)
        Decrypt(s, q);
    else
        Encrypt(s, q);
    bitsliced::FromPlanes(q);
    std::memcpy(out, q, 16 * n);
    SecureWipe(q, sizeof(q));
}

uint32_t SubWordPortable(uint32_t w) {
    uint32_t q[8] = {};
    for (int b = 0; b < 8; ++b)
        for (int m = 0; m < 4; ++m) q[b] |= ((w >> (8 * m + b)) & 1u) << m;
    bitsliced::AesSbox(q);
    uint32_t r = 0;
    for (int b = 0; b < 8; ++b)
        for (int m = 0; m < 4; ++m) r |= ((q[b] >> m) & 1u) << (8 * m + b);
    SecureWipe(q, sizeof(q));
    return r;
}

}  // namespace

bool ExpandPortable(const uint8_t* key, size_t len, Schedule& s) {
    if (!ExpandKey(SubWordPortable, key, len, s)) return false;
    KeysToPlanes(s.enc, s.rounds + 1);
    KeysToPlanes(s.dec, s.rounds + 1);
    return true;
}

void EcbEncPortable(const Schedule& s, const uint8_t* in, uint8_t* out, size_t blocks) {
    for (; blocks; in += 64, out += 64) {
        const size_t n = blocks < 4 ? blocks : 4;
        Blocks(s, false, in, out, n);
        blocks -= n;
    }
}

void EcbDecPortable(const Schedule& s, const uint8_t* in, uint8_t* out, size_t blocks) {
    for (; blocks; in += 64, out += 64) {
        const size_t n = blocks < 4 ? blocks : 4;
        Blocks(s, true, in, out, n);
        blocks -= n;
    }
}

void CbcEncPortable(const Schedule& s, uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks) {
    uint8_t x[16];
    for (size_t i = 0; i < blocks; ++i) {
        for (int j = 0; j < 16; ++j) x[j] = in[16 * i + j] ^ iv[j];
        Blocks(s, false, x, iv, 1);
        std::memcpy(out + 16 * i, iv, 16);
    }
    SecureWipe(x, sizeof(x));
}

// Four blocks at a time; their ciphertext is kept aside first, so that in == out works.
void CbcDecPortable(const Schedule& s, uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks) {
    uint8_t saved[16 + 64];
    std::memcpy(saved, iv, 16);
    for (; blocks; in += 64, out += 64) {
        const size_t n = blocks < 4 ? blocks : 4;
        std::memcpy(saved + 16, in, 16 * n);
        Blocks(s, true, in, out, n);
        for (size_t j = 0; j < 16 * n; ++j) out[j] ^= saved[j];
        std::memcpy(saved, saved + 16 * n, 16);
        blocks -= n;
    }
    std::memcpy(iv, saved, 16);
}

}  // namespace aes_impl
