// SHA-256 compression one block at a time for processors without AVX2 or the SHA extensions: the
// message schedule in 128-bit registers (four words each), computed beside the rounds and left in
// memory as W[t] + K[t], as on the AVX2 path (sha256_avx2.cpp) for one block; the rounds are
// scalar and only add the precomputed word. Built twice: for SSSE3, and for AVX, whose
// three-operand encoding of the same instructions saves the register copies.
#include "algrithm/hash_blocks.h"

#if defined(TOKEN_HASH_X86)
#include <immintrin.h>

#include "algrithm/byte_order.h"
#include "algrithm/sha2_constants.h"

namespace hashpath {
namespace impl {
namespace {

#define TOKEN_SSSE3 __attribute__((target("ssse3")))
#define TOKEN_SSSE3_INLINE __attribute__((target("ssse3"), always_inline)) inline

TOKEN_SSSE3 inline __m128i Ror(__m128i x, int n) {
    return _mm_or_si128(_mm_srli_epi32(x, n), _mm_slli_epi32(x, 32 - n));
}

// sigma0 of four words: ror 7 ^ ror 18 ^ shr 3.
TOKEN_SSSE3 inline __m128i SmallSigma0(__m128i x) {
    return _mm_xor_si128(_mm_xor_si128(Ror(x, 7), Ror(x, 18)), _mm_srli_epi32(x, 3));
}

// sigma1 of words 0 and 2 given as 64-bit halves (w:w), left in those words.
TOKEN_SSSE3 inline __m128i SmallSigma1Doubled(__m128i xx) {
    return _mm_xor_si128(_mm_xor_si128(_mm_srli_epi64(xx, 17), _mm_srli_epi64(xx, 19)), _mm_srli_epi32(xx, 10));
}

TOKEN_SSSE3 inline __m128i KGroup(int g) { return _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256K + 4 * g)); }

}  // namespace

// Words 4g .. 4g+3 (g = next + k, k < 4, next a multiple of 4) from the ring of the previous 16
// (slot k), stored with K: the first two take sigma1 of the last two of the group before, the
// last two of the first two, just made.
#define SHA256S_GROUP(k)                                                                                          \
    {                                                                                                             \
        const __m128i w15 = _mm_alignr_epi8(X[((k) + 1) & 3], X[(k)&3], 4);                                       \
        const __m128i w7 = _mm_alignr_epi8(X[((k) + 3) & 3], X[((k) + 2) & 3], 4);                                \
        __m128i w = _mm_add_epi32(_mm_add_epi32(X[(k)&3], SmallSigma0(w15)), w7);                                 \
        const __m128i lo = SmallSigma1Doubled(_mm_shuffle_epi32(X[((k) + 3) & 3], 0xFA));                         \
        w = _mm_add_epi32(w, _mm_shuffle_epi8(lo, kLowPair));                                                     \
        const __m128i hi = SmallSigma1Doubled(_mm_shuffle_epi32(w, 0x50));                                        \
        w = _mm_add_epi32(w, _mm_shuffle_epi8(hi, kHighPair));                                                    \
        X[(k)&3] = w;                                                                                             \
        _mm_store_si128(reinterpret_cast<__m128i*>(wk + 4 * (next + (k))), _mm_add_epi32(w, KGroup(next + (k)))); \
    }

#define SHA256S_W(j) w[j]

#define SHA256S_BS0(x) (byteorder::Ror32(x, 2) ^ byteorder::Ror32(x, 13) ^ byteorder::Ror32(x, 22))
#define SHA256S_BS1(x) (byteorder::Ror32(x, 6) ^ byteorder::Ror32(x, 11) ^ byteorder::Ror32(x, 25))
// The round of the AVX2 path (sha256_avx2.cpp): Maj from this round's a ^ b and the previous one,
// Sigma1(e) added to d after h (the empty asm statement keeps the compiler from folding it into h).
#define SHA256S_R(a, b, c, d, e, f, g, h, j, T, P)       \
    {                                                    \
        const uint32_t s1 = SHA256S_BS1(e);              \
        h += SHA256S_W(j) + ((g) ^ ((e) & ((f) ^ (g)))); \
        T = a ^ b;                                       \
        d += h;                                          \
        __asm__("" : "+r"(d));                           \
        d += s1;                                         \
        h += s1 + SHA256S_BS0(a) + (b ^ (T & P));        \
    }

#define SHA256S_PASS(X_)                        \
    SHA256S_R(a, b, c, d, e, f, g, h, 0, x, y)  \
    SHA256S_R(h, a, b, c, d, e, f, g, 1, y, x)  \
    SHA256S_R(g, h, a, b, c, d, e, f, 2, x, y)  \
    SHA256S_R(f, g, h, a, b, c, d, e, 3, y, x)  \
    X_(0)                                       \
    SHA256S_R(e, f, g, h, a, b, c, d, 4, x, y)  \
    SHA256S_R(d, e, f, g, h, a, b, c, 5, y, x)  \
    SHA256S_R(c, d, e, f, g, h, a, b, 6, x, y)  \
    SHA256S_R(b, c, d, e, f, g, h, a, 7, y, x)  \
    X_(1)                                       \
    SHA256S_R(a, b, c, d, e, f, g, h, 8, x, y)  \
    SHA256S_R(h, a, b, c, d, e, f, g, 9, y, x)  \
    SHA256S_R(g, h, a, b, c, d, e, f, 10, x, y) \
    SHA256S_R(f, g, h, a, b, c, d, e, 11, y, x) \
    X_(2)                                       \
    SHA256S_R(e, f, g, h, a, b, c, d, 12, x, y) \
    SHA256S_R(d, e, f, g, h, a, b, c, 13, y, x) \
    SHA256S_R(c, d, e, f, g, h, a, b, 14, x, y) \
    SHA256S_R(b, c, d, e, f, g, h, a, 15, y, x) \
    X_(3)

#define SHA256S_NONE(k)

namespace {

// Inlined into each path's function, and built for its instruction set.
TOKEN_SSSE3_INLINE void Blocks(uint32_t* state, const uint8_t* p, size_t count) {
    const __m128i kByteSwap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    // sigma1 of the pair in words 0 and 2, moved to words 0 and 1, or to 2 and 3; the others zero.
    const __m128i kLowPair = _mm_set_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 11, 10, 9, 8, 3, 2, 1, 0);
    const __m128i kHighPair = _mm_set_epi8(11, 10, 9, 8, 3, 2, 1, 0, -1, -1, -1, -1, -1, -1, -1, -1);
    alignas(16) uint32_t wk[64];
    __m128i X[4];
    for (; count; --count, p += 64) {
        for (int g = 0; g < 4; ++g) {
            X[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)), kByteSwap);
            _mm_store_si128(reinterpret_cast<__m128i*>(wk + 4 * g), _mm_add_epi32(X[g], KGroup(g)));
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        uint32_t x, y = b ^ c;
#pragma GCC unroll 4
        for (int pass = 0; pass < 4; ++pass) {
            const uint32_t* w = wk + 16 * pass;
            const int next = 4 * (pass + 1);
            if (pass < 3) {
                SHA256S_PASS(SHA256S_GROUP)
            } else {
                SHA256S_PASS(SHA256S_NONE)
            }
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
    // The schedule is derived from the message, which may be secret.
    volatile uint32_t* v = wk;
    for (int i = 0; i < 64; ++i) v[i] = 0;
}

}  // namespace

TOKEN_SSSE3 void Sha256X86Ssse3(uint32_t* state, const uint8_t* p, size_t count) { Blocks(state, p, count); }

__attribute__((target("avx"))) void Sha256X86Avx(uint32_t* state, const uint8_t* p, size_t count) {
    Blocks(state, p, count);
}

#undef SHA256S_NONE
#undef SHA256S_PASS
#undef SHA256S_R
#undef SHA256S_BS1
#undef SHA256S_BS0
#undef SHA256S_W
#undef SHA256S_GROUP

}  // namespace impl
}  // namespace hashpath
#endif
