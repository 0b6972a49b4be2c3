// SM3 compression on x86-64 with the message expansion in vector registers: four words of W
// per step, so that the scalar units, whose rotations are the bottleneck of the rounds, only
// run the rounds. W and W' = W[j] ^ W[j + 4] go through a small stack array to the rounds.
#include "algrithm/sm3_impl.h"

#if defined(__x86_64__) || defined(__i386__)

#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>

#include "algrithm/cpu_features.h"
#include "algrithm/sm3_rounds.h"

// Per-function targets let the code inside use AVX (which brings the SSSE3 byte shuffles and
// alignr the expansion relies on) and BMI2 without the whole build requiring them; HasAvx checks
// the same features for the entry that carries CompressAvx.
#define SM3_TGT_AVX __attribute__((target("avx,bmi2")))
// avx512vl allows the AVX-512 rotate and ternary-logic instructions on 128-bit vectors, so both
// variants share the same four-word layout and the same macros.
#define SM3_TGT_AVX512 __attribute__((target("avx512f,avx512vl,bmi2")))

namespace sm3_impl {
namespace {

// Rotates each 32-bit lane left by n with two shifts and an OR; the expansion passes only 7, 15
// and 23, e.g. n = 15 joins x << 15 with x >> 17.
SM3_TGT_AVX inline __m128i RolAvx(__m128i x, int n) {
    return _mm_or_si128(_mm_slli_epi32(x, n), _mm_srli_epi32(x, 32 - n));
}
SM3_TGT_AVX inline __m128i Xor3Avx(__m128i a, __m128i b, __m128i c) { return _mm_xor_si128(_mm_xor_si128(a, b), c); }

// One rotate instruction per lane; any count other than 7 or 15 rotates by 23, so only the three
// counts SM3_EXPAND_VEC uses match RolAvx.
SM3_TGT_AVX512 inline __m128i Rol512(__m128i x, int n) {
    switch (n) {  // the rotation count of the instruction is an immediate
    case 7: return _mm_rol_epi32(x, 7);
    case 15: return _mm_rol_epi32(x, 15);
    default: return _mm_rol_epi32(x, 23);
    }
}
// One ternary-logic instruction whose immediate selects a ^ b ^ c, in place of the two XORs of
// Xor3Avx.
SM3_TGT_AVX512 inline __m128i Xor3512(__m128i a, __m128i b, __m128i c) { return _mm_ternarylogic_epi32(a, b, c, 0x96); }

// W[4k..4k+3] from the four vectors before it. Lanes 0 to 2 come out whole; lane 3 needs
// W[4k] itself, so its missing term P1(W[4k] <<< 15) is added once lane 0 is known (P1 is linear).
#define SM3_EXPAND_VEC(ROL, XOR3, X0, X1, X2, X3, OUT)                         \
    do {                                                                       \
        const __m128i b_ = _mm_alignr_epi8(X2, X1, 12);                        \
        const __m128i c_ = _mm_srli_si128(X3, 4);                              \
        const __m128i d_ = _mm_alignr_epi8(X1, X0, 12);                        \
        const __m128i e_ = _mm_alignr_epi8(X3, X2, 8);                         \
        const __m128i t_ = XOR3(X0, b_, ROL(c_, 15));                          \
        __m128i r_ = XOR3(XOR3(t_, ROL(t_, 15), ROL(t_, 23)), ROL(d_, 7), e_); \
        __m128i f_ = ROL(_mm_slli_si128(r_, 12), 15);                          \
        OUT = _mm_xor_si128(r_, XOR3(f_, ROL(f_, 15), ROL(f_, 23)));           \
    } while (0)

// SM3_ROUND4 hands group g the indices j = 4g to 4g+3, so each round reads W[j] and W'[j] from the
// arrays SM3_VEC_GROUP stored just before; w needs 68 entries and wp needs 64.
#define SM3_ROUND_ARRAY(A, B, C, D, E, F, G, H, j, FF, GG) SM3_ROUND(A, B, C, D, E, F, G, H, j, FF, GG, w[j], wp[j])

// Four rounds of group g, after expanding the words that its W' needs.
#define SM3_VEC_GROUP(ROL, XOR3, g, FF, GG)                                                                   \
    do {                                                                                                      \
        if ((g) + 1 >= 4 && (g) + 1 < 17) {                                                                   \
            SM3_EXPAND_VEC(ROL, XOR3, v[((g) + 1) & 3], v[((g) + 2) & 3], v[((g) + 3) & 3], v[(g)&3],         \
                           v[((g) + 1) & 3]);                                                                 \
            _mm_store_si128(reinterpret_cast<__m128i*>(w + 4 * ((g) + 1)), v[((g) + 1) & 3]);                 \
        }                                                                                                     \
        _mm_store_si128(reinterpret_cast<__m128i*>(wp + 4 * (g)), _mm_xor_si128(v[(g)&3], v[((g) + 1) & 3])); \
        __asm__ volatile("" ::: "memory"); /* the rounds load the words, no lane extraction */                \
        SM3_ROUND4(SM3_ROUND_ARRAY, 4 * (g), FF, GG);                                                         \
    } while (0)

// v[k & 3] holds W[4k..4k+3] while it is needed.
#define SM3_DEFINE_VEC_COMPRESS(NAME, TGT, ROL, XOR3)                                                             \
    TGT void NAME(uint32_t state[8], const uint8_t* data, size_t blocks) {                                        \
        const __m128i bswap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);                \
        alignas(16) uint32_t w[68];                                                                               \
        alignas(16) uint32_t wp[64];                                                                              \
        for (; blocks > 0; --blocks, data += 64) {                                                                \
            __m128i v[4];                                                                                         \
            for (int k = 0; k < 4; ++k) {                                                                         \
                v[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * k)), bswap); \
                _mm_store_si128(reinterpret_cast<__m128i*>(w + 4 * k), v[k]);                                     \
            }                                                                                                     \
            uint32_t a = state[0], b = state[1], c = state[2], d = state[3];                                      \
            uint32_t e = state[4], f = state[5], g = state[6], h = state[7];                                      \
            SM3_VEC_GROUP(ROL, XOR3, 0, SM3_FF0, SM3_GG0);                                                        \
            SM3_VEC_GROUP(ROL, XOR3, 1, SM3_FF0, SM3_GG0);                                                        \
            SM3_VEC_GROUP(ROL, XOR3, 2, SM3_FF0, SM3_GG0);                                                        \
            SM3_VEC_GROUP(ROL, XOR3, 3, SM3_FF0, SM3_GG0);                                                        \
            SM3_VEC_GROUP(ROL, XOR3, 4, SM3_FF1, SM3_GG1);                                                        \
            SM3_VEC_GROUP(ROL, XOR3, 5, SM3_FF1, SM3_GG1);                                                        \
            SM3_VEC_GROUP(ROL, XOR3, 6, SM3_FF1, SM3_GG1);                                                        \
            SM3_VEC_GROUP(ROL, XOR3, 7, SM3_FF1, SM3_GG1);                                                        \
            SM3_VEC_GROUP(ROL, XOR3, 8, SM3_FF1, SM3_GG1);                                                        \
            SM3_VEC_GROUP(ROL, XOR3, 9, SM3_FF1, SM3_GG1);                                                        \
            SM3_VEC_GROUP(ROL, XOR3, 10, SM3_FF1, SM3_GG1);                                                       \
            SM3_VEC_GROUP(ROL, XOR3, 11, SM3_FF1, SM3_GG1);                                                       \
            SM3_VEC_GROUP(ROL, XOR3, 12, SM3_FF1, SM3_GG1);                                                       \
            SM3_VEC_GROUP(ROL, XOR3, 13, SM3_FF1, SM3_GG1);                                                       \
            SM3_VEC_GROUP(ROL, XOR3, 14, SM3_FF1, SM3_GG1);                                                       \
            SM3_VEC_GROUP(ROL, XOR3, 15, SM3_FF1, SM3_GG1);                                                       \
            state[0] ^= a;                                                                                        \
            state[1] ^= b;                                                                                        \
            state[2] ^= c;                                                                                        \
            state[3] ^= d;                                                                                        \
            state[4] ^= e;                                                                                        \
            state[5] ^= f;                                                                                        \
            state[6] ^= g;                                                                                        \
            state[7] ^= h;                                                                                        \
        }                                                                                                         \
    }

// For each block, the sixteen words are loaded into v[0..3] and w[0..15]. Group g then expands
// W[4(g+1)..4(g+1)+3] when g+1 is 4 to 16, writing over v[(g+1)&3], whose words W[4(g-3)..] are
// the oldest expansion input: group 3 computes W[16..19] over W[0..3], which group 0 already used
// for W'[0..3]. Group 15 makes W[64..67] only for W'[60..63]. Groups 0 to 3 (rounds 0 to 15) use
// FF0/GG0 and the rest use FF1/GG1. With zero blocks, state is left untouched.
SM3_DEFINE_VEC_COMPRESS(CompressAvx, SM3_TGT_AVX, RolAvx, Xor3Avx)
SM3_DEFINE_VEC_COMPRESS(CompressAvx512, SM3_TGT_AVX512, Rol512, Xor3512)

bool HasAvx() {
    // SSSE3 and BMI2 are required too, because CompressAvx is built with bmi2 enabled and its
    // expansion uses SSSE3 shuffles.
    const auto& f = cpu_features::X86Features();
    return f.avx && f.ssse3 && f.bmi2;
}
// The VL extension is needed for the 128-bit rotate and ternary logic, plus the same SSSE3 and
// BMI2 as the AVX path.
bool HasAvx512() {
    const auto& f = cpu_features::X86Features();
    return f.avx512f && f.avx512vl && f.ssse3 && f.bmi2;
}

// Each entry pairs a path name with its feature check and its compress function.
const Impl kAvx = {"avx", HasAvx, CompressAvx};
const Impl kAvx512 = {"avx512vl", HasAvx512, CompressAvx512};

}  // namespace

// kArchImplCount is a literal, so it has to change along with the array when a path is added or
// removed.
const Impl* const kArchImpls[] = {&kAvx, &kAvx512};
const size_t kArchImplCount = 2;

}  // namespace sm3_impl

#endif
