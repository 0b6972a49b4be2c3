// SHA-256 compression with the x86 SHA extensions (built for them alone; the dispatch calls it
// only on processors that report SHA, SSSE3 and SSE4.1).
#include "algrithm/hash_blocks.h"

#if defined(TOKEN_HASH_X86)
#include <immintrin.h>

#include "algrithm/sha2_constants.h"

namespace hashpath {
namespace impl {

// Four rounds on the message words of group g: two sha256rnds2 steps over the state kept as
// ABEF / CDGH.
#define SHA256NI_ROUNDS(msg, g)                                                                                \
    {                                                                                                          \
        __m128i wk = _mm_add_epi32(msg, _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256K + 4 * (g)))); \
        S1 = _mm_sha256rnds2_epu32(S1, S0, wk);                                                                \
        S0 = _mm_sha256rnds2_epu32(S0, S1, _mm_shuffle_epi32(wk, 0x0E));                                       \
    }
// Message words of group g from the four preceding groups: sigma0 part, the words seven back,
// then the sigma1 part.
#define SHA256NI_SCHEDULE(x0, x1, x2, x3) \
    x0 = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(x0, x1), _mm_alignr_epi8(x3, x2, 4)), x3)

__attribute__((target("sha,sse4.1,ssse3"))) void Sha256X86Sha(uint32_t* state, const uint8_t* p, size_t count) {
    const __m128i kByteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);     // CDAB
    __m128i S1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);  // EFGH
    __m128i S0 = _mm_alignr_epi8(tmp, S1, 8);                                                            // ABEF
    S1 = _mm_blend_epi16(S1, tmp, 0xF0);                                                                 // CDGH

    for (; count; --count, p += 64) {
        const __m128i s0Saved = S0;
        const __m128i s1Saved = S1;
        __m128i X0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), kByteSwap);
        __m128i X1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), kByteSwap);
        __m128i X2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), kByteSwap);
        __m128i X3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), kByteSwap);

        SHA256NI_ROUNDS(X0, 0)
        SHA256NI_ROUNDS(X1, 1)
        SHA256NI_ROUNDS(X2, 2)
        SHA256NI_ROUNDS(X3, 3)
        SHA256NI_SCHEDULE(X0, X1, X2, X3);
        SHA256NI_ROUNDS(X0, 4)
        SHA256NI_SCHEDULE(X1, X2, X3, X0);
        SHA256NI_ROUNDS(X1, 5)
        SHA256NI_SCHEDULE(X2, X3, X0, X1);
        SHA256NI_ROUNDS(X2, 6)
        SHA256NI_SCHEDULE(X3, X0, X1, X2);
        SHA256NI_ROUNDS(X3, 7)
        SHA256NI_SCHEDULE(X0, X1, X2, X3);
        SHA256NI_ROUNDS(X0, 8)
        SHA256NI_SCHEDULE(X1, X2, X3, X0);
        SHA256NI_ROUNDS(X1, 9)
        SHA256NI_SCHEDULE(X2, X3, X0, X1);
        SHA256NI_ROUNDS(X2, 10)
        SHA256NI_SCHEDULE(X3, X0, X1, X2);
        SHA256NI_ROUNDS(X3, 11)
        SHA256NI_SCHEDULE(X0, X1, X2, X3);
        SHA256NI_ROUNDS(X0, 12)
        SHA256NI_SCHEDULE(X1, X2, X3, X0);
        SHA256NI_ROUNDS(X1, 13)
        SHA256NI_SCHEDULE(X2, X3, X0, X1);
        SHA256NI_ROUNDS(X2, 14)
        SHA256NI_SCHEDULE(X3, X0, X1, X2);
        SHA256NI_ROUNDS(X3, 15)

        S0 = _mm_add_epi32(S0, s0Saved);
        S1 = _mm_add_epi32(S1, s1Saved);
    }

    tmp = _mm_shuffle_epi32(S0, 0x1B);    // FEBA
    S1 = _mm_shuffle_epi32(S1, 0xB1);     // DCHG
    S0 = _mm_blend_epi16(tmp, S1, 0xF0);  // DCBA
    S1 = _mm_alignr_epi8(S1, tmp, 8);     // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), S0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), S1);
}

#undef SHA256NI_SCHEDULE
#undef SHA256NI_ROUNDS

}  // namespace impl
}  // namespace hashpath
#endif
