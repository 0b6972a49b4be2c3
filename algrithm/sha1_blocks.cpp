// SHA-1 compression (FIPS 180-1), portable C: 80 unrolled rounds over a 16-word message ring.
#include "algrithm/byte_order.h"
#include "algrithm/hash_blocks.h"

namespace hashpath {
namespace impl {

using byteorder::LoadBe32;
using byteorder::Rol32;

// Choose: where a bit of b is set the result takes c's bit, and where it is clear it takes d's,
// using one operation fewer than (b & c) | (~b & d).
#define SHA1_F0(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_F1(b, c, d) ((b) ^ (c) ^ (d))
// Majority: a result bit is set where at least two of b, c and d have it set.
#define SHA1_F2(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
// Parity, identical to SHA1_F1; only the round constant passed with it differs.
#define SHA1_F3(b, c, d) ((b) ^ (c) ^ (d))

// Message word j (0..15 in the ring): the first 16 rounds use the loaded words, later rounds
// rebuild the ring entry from the four words 3, 8, 14 and 16 positions back.
#define SHA1_W(j) (W[(j)&15] = Rol32(W[((j) + 13) & 15] ^ W[((j) + 8) & 15] ^ W[((j) + 2) & 15] ^ W[(j)&15], 1))
// Adds into e and rotates b in place. Callers rename the five words from one round to the next
// instead of moving their values, so no word is copied.
#define SHA1_R(F, K, a, b, c, d, e, w)         \
    e += Rol32(a, 5) + F(b, c, d) + (K) + (w); \
    b = Rol32(b, 30);

// count 0 returns with state untouched; otherwise p must hold 64 * count bytes, and state is
// updated once per block.
void Sha1Portable(uint32_t* state, const uint8_t* p, size_t count) {
    uint32_t W[16];
    for (; count; --count, p += 64) {
        for (int i = 0; i < 16; ++i) W[i] = LoadBe32(p + 4 * i);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

// Five rounds, with each role shifted one place per round, so after five rounds the names a to e
// hold the roles they started with.
#define SHA1_5(F, K, j, WF)                \
    SHA1_R(F, K, a, b, c, d, e, WF(j))     \
    SHA1_R(F, K, e, a, b, c, d, WF(j + 1)) \
    SHA1_R(F, K, d, e, a, b, c, WF(j + 2)) \
    SHA1_R(F, K, c, d, e, a, b, WF(j + 3)) \
    SHA1_R(F, K, b, c, d, e, a, WF(j + 4))
#define SHA1_LOADED(j) W[(j)&15]
        // Rounds 0 to 15 read the loaded words unchanged. Round 15 stands alone so that rounds 16
        // to 19 can rebuild ring entries: SHA1_W(16) reads slots 13, 8, 2 and 0 (index arithmetic
        // mod 16) and overwrites slot 0.
        SHA1_5(SHA1_F0, 0x5A827999u, 0, SHA1_LOADED)
        SHA1_5(SHA1_F0, 0x5A827999u, 5, SHA1_LOADED)
        SHA1_5(SHA1_F0, 0x5A827999u, 10, SHA1_LOADED)
        SHA1_R(SHA1_F0, 0x5A827999u, a, b, c, d, e, W[15])
        SHA1_R(SHA1_F0, 0x5A827999u, e, a, b, c, d, SHA1_W(16))
        SHA1_R(SHA1_F0, 0x5A827999u, d, e, a, b, c, SHA1_W(17))
        SHA1_R(SHA1_F0, 0x5A827999u, c, d, e, a, b, SHA1_W(18))
        SHA1_R(SHA1_F0, 0x5A827999u, b, c, d, e, a, SHA1_W(19))
        SHA1_5(SHA1_F1, 0x6ED9EBA1u, 20, SHA1_W)
        SHA1_5(SHA1_F1, 0x6ED9EBA1u, 25, SHA1_W)
        SHA1_5(SHA1_F1, 0x6ED9EBA1u, 30, SHA1_W)
        SHA1_5(SHA1_F1, 0x6ED9EBA1u, 35, SHA1_W)
        SHA1_5(SHA1_F2, 0x8F1BBCDCu, 40, SHA1_W)
        SHA1_5(SHA1_F2, 0x8F1BBCDCu, 45, SHA1_W)
        SHA1_5(SHA1_F2, 0x8F1BBCDCu, 50, SHA1_W)
        SHA1_5(SHA1_F2, 0x8F1BBCDCu, 55, SHA1_W)
        SHA1_5(SHA1_F3, 0xCA62C1D6u, 60, SHA1_W)
        SHA1_5(SHA1_F3, 0xCA62C1D6u, 65, SHA1_W)
        SHA1_5(SHA1_F3, 0xCA62C1D6u, 70, SHA1_W)
        SHA1_5(SHA1_F3, 0xCA62C1D6u, 75, SHA1_W)
#undef SHA1_LOADED
#undef SHA1_5

        state[0] += a;
        // Each working word is added back to the chaining word it started from, wrapping mod 2^32.
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}

}  // namespace impl
}  // namespace hashpath
