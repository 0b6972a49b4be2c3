// The AES key expansion (FIPS 197, 5.2) in byte order, and the decryption keys of the equivalent
// inverse cipher (5.3.5), for the paths whose instructions take round keys in that form.
#include <cstring>

#include "algrithm/aes_impl.h"
#include "util/Endian.h"

namespace aes_impl {
namespace {

// Multiplication by x in GF(2^8), without a branch on the value.
uint8_t Xtime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ (0x1b & (0 - (x >> 7)))); }

// InvMixColumns of one 4-byte column: the matrix rows (0e 0b 0d 09) rotated.
void InvMixColumn(uint8_t* c) {
    uint8_t x2[4], x4[4], x8[4];
    for (int i = 0; i < 4; ++i) {
        x2[i] = Xtime(c[i]);
        x4[i] = Xtime(x2[i]);
        x8[i] = Xtime(x4[i]);
    }
    uint8_t r[4];
    for (int i = 0; i < 4; ++i) {
        const int i1 = (i + 1) & 3, i2 = (i + 2) & 3, i3 = (i + 3) & 3;
        r[i] = static_cast<uint8_t>((x8[i] ^ x4[i] ^ x2[i]) ^ (x8[i1] ^ x2[i1] ^ c[i1]) ^ (x8[i2] ^ x4[i2] ^ c[i2]) ^
                                    (x8[i3] ^ c[i3]));
    }
    std::memcpy(c, r, 4);
}

}  // namespace

bool ExpandKey(uint32_t (*subWord)(uint32_t), const uint8_t* key, size_t len, Schedule& s) {
    if (len != 16 && len != 24 && len != 32) return false;
    const size_t nk = len / 4;
    s.rounds = static_cast<unsigned>(nk + 6);
    const size_t words = 4 * (s.rounds + 1);
    std::memcpy(s.enc, key, len);
    uint8_t rcon = 1;
    // Words hold four key bytes with the first in the low bits.
    for (size_t i = nk; i < words; ++i) {
        uint32_t t = LoadLE32(s.enc + 4 * (i - 1));
        if (i % nk == 0) {
            t = subWord((t >> 8) | (t << 24)) ^ rcon;
            rcon = Xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            t = subWord(t);
        }
        StoreLE32(s.enc + 4 * i, LoadLE32(s.enc + 4 * (i - nk)) ^ t);
    }
    const unsigned nr = s.rounds;
    std::memcpy(s.dec, s.enc + 16 * nr, 16);
    std::memcpy(s.dec + 16 * nr, s.enc, 16);
    for (unsigned r = 1; r < nr; ++r) {
        std::memcpy(s.dec + 16 * r, s.enc + 16 * (nr - r), 16);
        for (int c = 0; c < 4; ++c) InvMixColumn(s.dec + 16 * r + 4 * c);
    }
    return true;
}

}  // namespace aes_impl
