// SHA-512 compression with the message schedule on the vector unit: W[t] + K[t] for all 80
// rounds is computed two words at a time in 128-bit registers (AVX encoding, no register
// copies), so the scalar rounds (BMI2 rorx) only add a precomputed word each.
#include "algrithm/hash_blocks.h"

#if defined(TOKEN_HASH_X86)
#include <immintrin.h>

#include "algrithm/byte_order.h"
#include "algrithm/sha2_constants.h"
#include "algrithm/sha512_vround.h"

namespace hashpath {
namespace impl {
namespace {

#define TOKEN_AVX2_BMI2 __attribute__((target("avx2,bmi2")))

TOKEN_AVX2_BMI2 inline __m128i SmallSigma0(__m128i x) {
    return _mm_xor_si128(_mm_xor_si128(_mm_xor_si128(_mm_srli_epi64(x, 1), _mm_slli_epi64(x, 63)),
                                       _mm_xor_si128(_mm_srli_epi64(x, 8), _mm_slli_epi64(x, 56))),
                         _mm_srli_epi64(x, 7));
}

TOKEN_AVX2_BMI2 inline __m128i SmallSigma1(__m128i x) {
    return _mm_xor_si128(_mm_xor_si128(_mm_xor_si128(_mm_srli_epi64(x, 19), _mm_slli_epi64(x, 45)),
                                       _mm_xor_si128(_mm_srli_epi64(x, 61), _mm_slli_epi64(x, 3))),
                         _mm_srli_epi64(x, 6));
}

// Loads the 16 message words: X holds them two per register, wk gets W[t] + K[t] for t < 16.
TOKEN_AVX2_BMI2 inline void LoadMessage(const uint8_t* p, __m128i* X, uint64_t* wk) {
    const __m128i kByteSwap = _mm_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
    for (int j = 0; j < 8; ++j) {
        X[j] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * j)), kByteSwap);
        _mm_store_si128(reinterpret_cast<__m128i*>(wk + 2 * j),
                        _mm_add_epi64(X[j], _mm_load_si128(reinterpret_cast<const __m128i*>(kSha512K + 2 * j))));
    }
}

}  // namespace

#define SHA512V_W(j) w[j]

// Message words t, t+1 (pair j = t / 2 >= 8) from the ring of the previous 16 words, stored as
// W + K for the rounds of the next pass.
#define SHA512V_PAIR(j)                                                                                          \
    {                                                                                                            \
        const __m128i w15 = _mm_alignr_epi8(X[((j) + 1) & 7], X[(j)&7], 8);                                      \
        const __m128i w7 = _mm_alignr_epi8(X[((j) + 5) & 7], X[((j) + 4) & 7], 8);                               \
        const __m128i w = _mm_add_epi64(_mm_add_epi64(X[(j)&7], SmallSigma0(w15)),                               \
                                        _mm_add_epi64(w7, SmallSigma1(X[((j) + 7) & 7])));                       \
        X[(j)&7] = w;                                                                                            \
        _mm_store_si128(reinterpret_cast<__m128i*>(wk + 2 * (j)),                                                \
                        _mm_add_epi64(w, _mm_load_si128(reinterpret_cast<const __m128i*>(kSha512K + 2 * (j))))); \
    }

TOKEN_AVX2_BMI2 void Sha512X86Avx2(uint64_t* state, const uint8_t* p, size_t count) {
    alignas(16) uint64_t wk[80];
    __m128i X[8];
    for (; count; --count, p += 128) {
        LoadMessage(p, X, wk);
        uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
        uint64_t x, y = b ^ c;
        // Each pass runs 16 rounds and, beside them, computes the 16 words of the next pass:
        // the schedule's dependency chain then overlaps the rounds instead of preceding them.
#pragma GCC unroll 5
        for (int pass = 0; pass < 5; ++pass) {
            const uint64_t* w = wk + 16 * pass;
            const int next = 8 * (pass + 1);
            SHA512V_R(a, b, c, d, e, f, g, h, 0, x, y)
            SHA512V_R(h, a, b, c, d, e, f, g, 1, y, x)
            if (pass < 4) SHA512V_PAIR(next)
            SHA512V_R(g, h, a, b, c, d, e, f, 2, x, y)
            SHA512V_R(f, g, h, a, b, c, d, e, 3, y, x)
            if (pass < 4) SHA512V_PAIR(next + 1)
            SHA512V_R(e, f, g, h, a, b, c, d, 4, x, y)
            SHA512V_R(d, e, f, g, h, a, b, c, 5, y, x)
            if (pass < 4) SHA512V_PAIR(next + 2)
            SHA512V_R(c, d, e, f, g, h, a, b, 6, x, y)
            SHA512V_R(b, c, d, e, f, g, h, a, 7, y, x)
            if (pass < 4) SHA512V_PAIR(next + 3)
            SHA512V_R(a, b, c, d, e, f, g, h, 8, x, y)
            SHA512V_R(h, a, b, c, d, e, f, g, 9, y, x)
            if (pass < 4) SHA512V_PAIR(next + 4)
            SHA512V_R(g, h, a, b, c, d, e, f, 10, x, y)
            SHA512V_R(f, g, h, a, b, c, d, e, 11, y, x)
            if (pass < 4) SHA512V_PAIR(next + 5)
            SHA512V_R(e, f, g, h, a, b, c, d, 12, x, y)
            SHA512V_R(d, e, f, g, h, a, b, c, 13, y, x)
            if (pass < 4) SHA512V_PAIR(next + 6)
            SHA512V_R(c, d, e, f, g, h, a, b, 14, x, y)
            SHA512V_R(b, c, d, e, f, g, h, a, 15, y, x)
            if (pass < 4) SHA512V_PAIR(next + 7)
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
    volatile uint64_t* v = wk;
    for (int i = 0; i < 80; ++i) v[i] = 0;
}

#undef SHA512V_PAIR
#undef SHA512V_W

}  // namespace impl
}  // namespace hashpath
#endif
