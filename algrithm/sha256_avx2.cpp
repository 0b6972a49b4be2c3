// SHA-256 compression two blocks at a time for processors with AVX2 and BMI2 but without the SHA
// extensions: the message schedules of both blocks side by side in 256-bit registers (one 128-bit
// lane each, four words to a lane), computed beside the rounds of the first block and left in
// memory as W[t] + K[t]; the rounds of each block are scalar, with BMI2's rorx, and only add the
// precomputed word. A last odd block runs the same code with its schedule in both lanes and the
// second block's rounds left out.
#include "algrithm/hash_blocks.h"

#if defined(TOKEN_HASH_X86)
#include <immintrin.h>

#include "algrithm/byte_order.h"
#include "algrithm/sha2_constants.h"

namespace hashpath {
namespace impl {
namespace {

#define TOKEN_AVX2_BMI2 __attribute__((target("avx2,bmi2")))

TOKEN_AVX2_BMI2 inline __m256i Ror(__m256i x, int n) {
    return _mm256_or_si256(_mm256_srli_epi32(x, n), _mm256_slli_epi32(x, 32 - n));
}

// sigma0 of four words a lane: ror 7 ^ ror 18 ^ shr 3.
TOKEN_AVX2_BMI2 inline __m256i SmallSigma0(__m256i x) {
    return _mm256_xor_si256(_mm256_xor_si256(Ror(x, 7), Ror(x, 18)), _mm256_srli_epi32(x, 3));
}

// sigma1 of words 0 and 2 of a lane given as 64-bit halves (w:w), left in those words: a 64-bit
// shift of a word beside its own copy is a rotate of the word.
TOKEN_AVX2_BMI2 inline __m256i SmallSigma1Doubled(__m256i xx) {
    return _mm256_xor_si256(_mm256_xor_si256(_mm256_srli_epi64(xx, 17), _mm256_srli_epi64(xx, 19)),
                            _mm256_srli_epi32(xx, 10));
}

TOKEN_AVX2_BMI2 inline __m256i KGroup(int g) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kSha256K + 4 * g)));
}

// The 16 message words of blocks a and b: X[g] holds words 4g .. 4g+3 of a in its low lane and of
// b in its high lane; wk[8g .. 8g+7] gets them plus K.
TOKEN_AVX2_BMI2 inline void LoadMessages(const uint8_t* a, const uint8_t* b, __m256i* X, uint32_t* wk) {
    const __m256i kByteSwap = _mm256_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8,
                                              9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    for (int g = 0; g < 4; ++g) {
        const __m256i both = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * g))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * g)), 1);
        X[g] = _mm256_shuffle_epi8(both, kByteSwap);
        _mm256_store_si256(reinterpret_cast<__m256i*>(wk + 8 * g), _mm256_add_epi32(X[g], KGroup(g)));
    }
}

}  // namespace

// Words 4g .. 4g+3 (g = next + k >= 4, k < 4 and next a multiple of 4) of both blocks from the
// ring of the previous 16 (ring slot k), stored with K. The first two words take sigma1 of the
// last two of the group before; the last two take it of the first two, just made.
#define SHA256W_GROUP(k)                                                                     \
    {                                                                                        \
        const __m256i w15 = _mm256_alignr_epi8(X[((k) + 1) & 3], X[(k)&3], 4);               \
        const __m256i w7 = _mm256_alignr_epi8(X[((k) + 3) & 3], X[((k) + 2) & 3], 4);        \
        __m256i w = _mm256_add_epi32(_mm256_add_epi32(X[(k)&3], SmallSigma0(w15)), w7);      \
        const __m256i lo = SmallSigma1Doubled(_mm256_shuffle_epi32(X[((k) + 3) & 3], 0xFA)); \
        w = _mm256_add_epi32(w, _mm256_shuffle_epi8(lo, kLowPair));                          \
        const __m256i hi = SmallSigma1Doubled(_mm256_shuffle_epi32(w, 0x50));                \
        w = _mm256_add_epi32(w, _mm256_shuffle_epi8(hi, kHighPair));                         \
        X[(k)&3] = w;                                                                        \
        _mm256_store_si256(reinterpret_cast<__m256i*>(wk + 8 * (next + (k))),                \
                           _mm256_add_epi32(w, KGroup(next + (k))));                         \
    }

// Round j of a pass reads its block's word: groups of four words eight apart, the first block's
// group first (w points at the pass's first group, plus 4 for the second block).
#define SHA256V_W(j) w[8 * ((j) >> 2) + ((j)&3)]

#define SHA256V_BS0(x) (byteorder::Ror32(x, 2) ^ byteorder::Ror32(x, 13) ^ byteorder::Ror32(x, 22))
#define SHA256V_BS1(x) (byteorder::Ror32(x, 6) ^ byteorder::Ror32(x, 11) ^ byteorder::Ror32(x, 25))
// Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)), and this round's a ^ b is the next round's b ^ c: the
// rounds alternate the two temporaries (T: this round's a ^ b, P: the previous one). Sigma1(e),
// the slowest term, is added last to both d and h, which keeps the new e one addition shorter; the
// empty asm statement keeps the compiler from folding it into h before h goes into d.
#define SHA256V_R(a, b, c, d, e, f, g, h, j, T, P)       \
    {                                                    \
        const uint32_t s1 = SHA256V_BS1(e);              \
        h += SHA256V_W(j) + ((g) ^ ((e) & ((f) ^ (g)))); \
        T = a ^ b;                                       \
        d += h;                                          \
        __asm__("" : "+r"(d));                           \
        d += s1;                                         \
        h += s1 + SHA256V_BS0(a) + (b ^ (T & P));        \
    }

#define SHA256V_PASS(X_)                        \
    SHA256V_R(a, b, c, d, e, f, g, h, 0, x, y)  \
    SHA256V_R(h, a, b, c, d, e, f, g, 1, y, x)  \
    SHA256V_R(g, h, a, b, c, d, e, f, 2, x, y)  \
    SHA256V_R(f, g, h, a, b, c, d, e, 3, y, x)  \
    X_(0)                                       \
    SHA256V_R(e, f, g, h, a, b, c, d, 4, x, y)  \
    SHA256V_R(d, e, f, g, h, a, b, c, 5, y, x)  \
    SHA256V_R(c, d, e, f, g, h, a, b, 6, x, y)  \
    SHA256V_R(b, c, d, e, f, g, h, a, 7, y, x)  \
    X_(1)                                       \
    SHA256V_R(a, b, c, d, e, f, g, h, 8, x, y)  \
    SHA256V_R(h, a, b, c, d, e, f, g, 9, y, x)  \
    SHA256V_R(g, h, a, b, c, d, e, f, 10, x, y) \
    SHA256V_R(f, g, h, a, b, c, d, e, 11, y, x) \
    X_(2)                                       \
    SHA256V_R(e, f, g, h, a, b, c, d, 12, x, y) \
    SHA256V_R(d, e, f, g, h, a, b, c, 13, y, x) \
    SHA256V_R(c, d, e, f, g, h, a, b, 14, x, y) \
    SHA256V_R(b, c, d, e, f, g, h, a, 15, y, x) \
    X_(3)

#define SHA256W_NONE(k)

TOKEN_AVX2_BMI2 void Sha256X86Avx2(uint32_t* state, const uint8_t* p, size_t count) {
    // sigma1 of the pair in words 0 and 2 of a lane, moved to words 0 and 1, or to 2 and 3; the
    // other words zero.
    const __m256i kLowPair = _mm256_set_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 11, 10, 9, 8, 3, 2, 1, 0, -1, -1, -1, -1,
                                             -1, -1, -1, -1, 11, 10, 9, 8, 3, 2, 1, 0);
    const __m256i kHighPair = _mm256_set_epi8(11, 10, 9, 8, 3, 2, 1, 0, -1, -1, -1, -1, -1, -1, -1, -1, 11, 10, 9, 8, 3,
                                              2, 1, 0, -1, -1, -1, -1, -1, -1, -1, -1);
    alignas(32) uint32_t wk[128];
    __m256i X[4];
    while (count) {
        const bool two = count >= 2;
        LoadMessages(p, two ? p + 64 : p, X, wk);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        uint32_t x, y = b ^ c;
        // Each pass of the first block runs 16 rounds and, beside them, computes the 16 words of
        // the next pass for both blocks: the schedule's dependency chain then overlaps the rounds
        // instead of preceding them.
#pragma GCC unroll 4
        for (int pass = 0; pass < 4; ++pass) {
            const uint32_t* w = wk + 32 * pass;
            const int next = 4 * (pass + 1);
            if (pass < 3) {
                SHA256V_PASS(SHA256W_GROUP)
            } else {
                SHA256V_PASS(SHA256W_NONE)
            }
        }
        state[0] = a += state[0];
        state[1] = b += state[1];
        state[2] = c += state[2];
        state[3] = d += state[3];
        state[4] = e += state[4];
        state[5] = f += state[5];
        state[6] = g += state[6];
        state[7] = h += state[7];
        if (two) {
            y = b ^ c;
#pragma GCC unroll 4
            for (int pass = 0; pass < 4; ++pass) {
                const uint32_t* w = wk + 32 * pass + 4;
                SHA256V_PASS(SHA256W_NONE)
            }
            state[0] += a;
            state[1] += b;
            state[2] += c;
            state[3] += d;
            state[4] += e;
            state[5] += f;
            state[6] += g;
            state[7] += h;
        }
        const size_t done = two ? 2 : 1;
        count -= done;
        p += 64 * done;
    }
    // The schedule is derived from the message, which may be secret.
    volatile uint32_t* v = wk;
    for (int i = 0; i < 128; ++i) v[i] = 0;
}

#undef SHA256W_NONE
#undef SHA256V_PASS
#undef SHA256V_R
#undef SHA256V_BS1
#undef SHA256V_BS0
#undef SHA256V_W
#undef SHA256W_GROUP

}  // namespace impl
}  // namespace hashpath
#endif
