// SHA-256 compression (FIPS 180-2), portable C: 64 rounds, 16 unrolled per pass over a
// 16-word message ring.
#include "algrithm/byte_order.h"
#include "algrithm/hash_blocks.h"
#include "algrithm/sha2_constants.h"

namespace hashpath {
namespace impl {

using byteorder::LoadBe32;
using byteorder::Ror32;

#define SHA256_BS0(x) (Ror32(x, 2) ^ Ror32(x, 13) ^ Ror32(x, 22))
#define SHA256_BS1(x) (Ror32(x, 6) ^ Ror32(x, 11) ^ Ror32(x, 25))
#define SHA256_SS0(x) (Ror32(x, 7) ^ Ror32(x, 18) ^ ((x) >> 3))
#define SHA256_SS1(x) (Ror32(x, 17) ^ Ror32(x, 19) ^ ((x) >> 10))
// Selects bits of f where e has a 1 and of g where e has a 0: a 1 bit in e gives g ^ f ^ g = f.
#define SHA256_CH(e, f, g) ((g) ^ ((e) & ((f) ^ (g))))
// Gives each bit the value held by at least two of a, b and c.
#define SHA256_MAJ(a, b, c) (((a) & (b)) | ((c) & ((a) | (b))))

// Each round writes only h (the new a) and d (the new e); the callers rotate the argument order
// instead of shifting eight variables, so after eight rounds the names line up with their roles
// again.
#define SHA256_R(a, b, c, d, e, f, g, h, j)                \
    h += SHA256_BS1(e) + SHA256_CH(e, f, g) + k[j] + W[j]; \
    d += h;                                                \
    h += SHA256_BS0(a) + SHA256_MAJ(a, b, c);
// Overwrites the slot holding word t-16 with word t; for j = 0 it reads W[14] (t-2), W[9] (t-7)
// and W[1] (t-15).
#define SHA256_X(j) W[j] += SHA256_SS1(W[((j) + 14) & 15]) + W[((j) + 9) & 15] + SHA256_SS0(W[((j) + 1) & 15]);

// clang-format off
#define SHA256_16(X)                             \
    X(0) SHA256_R(a, b, c, d, e, f, g, h, 0)     \
    X(1) SHA256_R(h, a, b, c, d, e, f, g, 1)     \
    X(2) SHA256_R(g, h, a, b, c, d, e, f, 2)     \
    X(3) SHA256_R(f, g, h, a, b, c, d, e, 3)     \
    X(4) SHA256_R(e, f, g, h, a, b, c, d, 4)     \
    X(5) SHA256_R(d, e, f, g, h, a, b, c, 5)     \
    X(6) SHA256_R(c, d, e, f, g, h, a, b, 6)     \
    X(7) SHA256_R(b, c, d, e, f, g, h, a, 7)     \
    X(8) SHA256_R(a, b, c, d, e, f, g, h, 8)     \
    X(9) SHA256_R(h, a, b, c, d, e, f, g, 9)     \
    X(10) SHA256_R(g, h, a, b, c, d, e, f, 10)   \
    X(11) SHA256_R(f, g, h, a, b, c, d, e, 11)   \
    X(12) SHA256_R(e, f, g, h, a, b, c, d, 12)   \
    X(13) SHA256_R(d, e, f, g, h, a, b, c, 13)   \
    X(14) SHA256_R(c, d, e, f, g, h, a, b, 14)   \
    X(15) SHA256_R(b, c, d, e, f, g, h, a, 15)
// clang-format on
#define SHA256_NOX(j)

// Folds count 64-byte blocks from p into the eight-word state; a count of zero leaves state
// untouched.
void Sha256Portable(uint32_t* state, const uint8_t* p, size_t count) {
    uint32_t W[16];
    for (; count; --count, p += 64) {
        for (int i = 0; i < 16; ++i) W[i] = LoadBe32(p + 4 * i);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        const uint32_t* k = kSha256K;
        // Rounds 0 to 15 use the loaded words as they are.
        SHA256_16(SHA256_NOX)
        for (k += 16; k < kSha256K + 64; k += 16) {
            // k advances 16 per pass, so k[j] is constant 16·pass + j for the words just expanded.
            SHA256_16(SHA256_X)
        }
        // Adds the working variables back into the chaining state after all 64 rounds.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

}  // namespace impl
}  // namespace hashpath
