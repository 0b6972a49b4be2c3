// SHA-512 compression two blocks at a time with AVX-512 on 256-bit registers: the message
// schedules of both blocks side by side (one 128-bit lane each), with single-instruction rotates
// (vprorq) and three-way exclusive-ors (vpternlogq), computed beside the rounds of the first
// block; the rounds of each block are scalar (BMI2 rorx), as in the AVX2 path. A last odd block
// goes through the AVX2 path.
#include "algrithm/hash_blocks.h"

#if defined(TOKEN_HASH_X86)
#include <immintrin.h>

#include "algrithm/byte_order.h"
#include "algrithm/sha2_constants.h"
#include "algrithm/sha512_vround.h"

namespace hashpath {
namespace impl {
namespace {

#define TOKEN_AVX512 __attribute__((target("avx2,bmi2,avx512f,avx512vl")))

TOKEN_AVX512 inline __m256i SmallSigma0(__m256i x) {
    return _mm256_ternarylogic_epi64(_mm256_ror_epi64(x, 1), _mm256_ror_epi64(x, 8), _mm256_srli_epi64(x, 7), 0x96);
}

TOKEN_AVX512 inline __m256i SmallSigma1(__m256i x) {
    return _mm256_ternarylogic_epi64(_mm256_ror_epi64(x, 19), _mm256_ror_epi64(x, 61), _mm256_srli_epi64(x, 6), 0x96);
}

TOKEN_AVX512 inline __m256i KPair(int j) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kSha512K + 2 * j)));
}

// The 16 message words of blocks a and b: X[j] holds words 2j and 2j+1 of a in its low lane and
// of b in its high lane; wk[4j .. 4j+3] gets them plus K.
TOKEN_AVX512 inline void LoadMessages(const uint8_t* a, const uint8_t* b, __m256i* X, uint64_t* wk) {
    const __m256i kByteSwap = _mm256_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                              13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
    for (int j = 0; j < 8; ++j) {
        const __m256i both = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * j))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * j)), 1);
        X[j] = _mm256_shuffle_epi8(both, kByteSwap);
        _mm256_store_si256(reinterpret_cast<__m256i*>(wk + 4 * j), _mm256_add_epi64(X[j], KPair(j)));
    }
}

}  // namespace

// Words 2j, 2j+1 (j = next + k >= 8, k < 8 and next a multiple of 8) of both blocks from the ring
// of the previous 16 (ring slot k), stored with K.
#define SHA512W_PAIR(k)                                                                                                \
    {                                                                                                                  \
        const __m256i w15 = _mm256_alignr_epi8(X[((k) + 1) & 7], X[(k)&7], 8);                                         \
        const __m256i w7 = _mm256_alignr_epi8(X[((k) + 5) & 7], X[((k) + 4) & 7], 8);                                  \
        const __m256i w = _mm256_add_epi64(_mm256_add_epi64(X[(k)&7], SmallSigma0(w15)),                               \
                                           _mm256_add_epi64(w7, SmallSigma1(X[((k) + 7) & 7])));                       \
        X[(k)&7] = w;                                                                                                  \
        _mm256_store_si256(reinterpret_cast<__m256i*>(wk + 4 * (next + (k))), _mm256_add_epi64(w, KPair(next + (k)))); \
    }

// Round j of a pass reads its block's word: pairs of words four apart, the block's pair first
// (w points at the pass's first pair, plus 2 for the second block).
#define SHA512V_W(j) w[4 * ((j) >> 1) + ((j)&1)]

#define SHA512W_PASS(X_)                        \
    SHA512V_R(a, b, c, d, e, f, g, h, 0, x, y)  \
    SHA512V_R(h, a, b, c, d, e, f, g, 1, y, x)  \
    X_(0)                                       \
    SHA512V_R(g, h, a, b, c, d, e, f, 2, x, y)  \
    SHA512V_R(f, g, h, a, b, c, d, e, 3, y, x)  \
    X_(1)                                       \
    SHA512V_R(e, f, g, h, a, b, c, d, 4, x, y)  \
    SHA512V_R(d, e, f, g, h, a, b, c, 5, y, x)  \
    X_(2)                                       \
    SHA512V_R(c, d, e, f, g, h, a, b, 6, x, y)  \
    SHA512V_R(b, c, d, e, f, g, h, a, 7, y, x)  \
    X_(3)                                       \
    SHA512V_R(a, b, c, d, e, f, g, h, 8, x, y)  \
    SHA512V_R(h, a, b, c, d, e, f, g, 9, y, x)  \
    X_(4)                                       \
    SHA512V_R(g, h, a, b, c, d, e, f, 10, x, y) \
    SHA512V_R(f, g, h, a, b, c, d, e, 11, y, x) \
    X_(5)                                       \
    SHA512V_R(e, f, g, h, a, b, c, d, 12, x, y) \
    SHA512V_R(d, e, f, g, h, a, b, c, 13, y, x) \
    X_(6)                                       \
    SHA512V_R(c, d, e, f, g, h, a, b, 14, x, y) \
    SHA512V_R(b, c, d, e, f, g, h, a, 15, y, x) \
    X_(7)

#define SHA512W_NONE(j)

TOKEN_AVX512 void Sha512X86Avx512(uint64_t* state, const uint8_t* p, size_t count) {
    alignas(32) uint64_t wk[160];
    __m256i X[8];
    for (; count >= 2; count -= 2, p += 256) {
        LoadMessages(p, p + 128, X, wk);
        for (int block = 0; block < 2; ++block) {
            uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
            uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
            uint64_t x, y = b ^ c;
            // One pass of 16 rounds is the loop's body: kept short, the code stays in the
            // processor's decoded-instruction cache.
            if (block == 0) {
                // Beside the first block's rounds, the schedule of both for the next pass.
#pragma GCC unroll 1
                for (int pass = 0; pass < 5; ++pass) {
                    const uint64_t* w = wk + 32 * pass;
                    const int next = 8 * (pass + 1);
                    if (pass < 4) {
                        SHA512W_PASS(SHA512W_PAIR)
                    } else {
                        SHA512W_PASS(SHA512W_NONE)
                    }
                }
            } else {
#pragma GCC unroll 1
                for (int pass = 0; pass < 5; ++pass) {
                    const uint64_t* w = wk + 32 * pass + 2;
                    SHA512W_PASS(SHA512W_NONE)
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
    }
    if (count) Sha512X86Avx2(state, p, count);
    // The schedule is derived from the message, which may be secret.
    volatile uint64_t* v = wk;
    for (int i = 0; i < 160; ++i) v[i] = 0;
}

#undef SHA512W_NONE
#undef SHA512W_PASS
#undef SHA512V_W
#undef SHA512W_PAIR

}  // namespace impl
}  // namespace hashpath
#endif
