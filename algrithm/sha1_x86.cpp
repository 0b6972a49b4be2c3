// SHA-1 compression with the x86 SHA extensions. Only this function is built for them; the
// dispatch calls it only on processors that report SHA, SSSE3 and SSE4.1.
#include "algrithm/hash_blocks.h"

#if defined(TOKEN_HASH_X86)
#include <immintrin.h>

namespace hashpath {
namespace impl {

// Four rounds per group g (0..19). E holds the A word from before the previous group, which
// sha1nexte turns into the next E (rotated by 30) plus the message words; group 0 adds the
// initial E instead. Groups 4.. derive their message words from the four preceding groups.
#define SHA1NI_SCHEDULE(x0, x1, x2, x3) x0 = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(x0, x1), x2), x3)
#define SHA1NI_GROUP(msg, func)                     \
    {                                               \
        __m128i e1 = _mm_sha1nexte_epu32(E, msg);   \
        E = ABCD;                                   \
        ABCD = _mm_sha1rnds4_epu32(ABCD, e1, func); \
    }

__attribute__((target("sha,sse4.1,ssse3"))) void Sha1X86Sha(uint32_t* state, const uint8_t* p, size_t count) {
    const __m128i kByteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i ABCD = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i E0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);

    for (; count; --count, p += 64) {
        const __m128i abcdSaved = ABCD;
        const __m128i eSaved = E0;
        __m128i X0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), kByteSwap);
        __m128i X1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), kByteSwap);
        __m128i X2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), kByteSwap);
        __m128i X3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), kByteSwap);

        __m128i E = ABCD;
        ABCD = _mm_sha1rnds4_epu32(ABCD, _mm_add_epi32(E0, X0), 0);  // rounds 0-3
        SHA1NI_GROUP(X1, 0)                                          // 4-7
        SHA1NI_GROUP(X2, 0)                                          // 8-11
        SHA1NI_GROUP(X3, 0)                                          // 12-15
        SHA1NI_SCHEDULE(X0, X1, X2, X3);
        SHA1NI_GROUP(X0, 0)  // 16-19
        SHA1NI_SCHEDULE(X1, X2, X3, X0);
        SHA1NI_GROUP(X1, 1)  // 20-23
        SHA1NI_SCHEDULE(X2, X3, X0, X1);
        SHA1NI_GROUP(X2, 1)
        SHA1NI_SCHEDULE(X3, X0, X1, X2);
        SHA1NI_GROUP(X3, 1)
        SHA1NI_SCHEDULE(X0, X1, X2, X3);
        SHA1NI_GROUP(X0, 1)
        SHA1NI_SCHEDULE(X1, X2, X3, X0);
        SHA1NI_GROUP(X1, 1)  // 36-39
        SHA1NI_SCHEDULE(X2, X3, X0, X1);
        SHA1NI_GROUP(X2, 2)  // 40-43
        SHA1NI_SCHEDULE(X3, X0, X1, X2);
        SHA1NI_GROUP(X3, 2)
        SHA1NI_SCHEDULE(X0, X1, X2, X3);
        SHA1NI_GROUP(X0, 2)
        SHA1NI_SCHEDULE(X1, X2, X3, X0);
        SHA1NI_GROUP(X1, 2)
        SHA1NI_SCHEDULE(X2, X3, X0, X1);
        SHA1NI_GROUP(X2, 2)  // 56-59
        SHA1NI_SCHEDULE(X3, X0, X1, X2);
        SHA1NI_GROUP(X3, 3)  // 60-63
        SHA1NI_SCHEDULE(X0, X1, X2, X3);
        SHA1NI_GROUP(X0, 3)
        SHA1NI_SCHEDULE(X1, X2, X3, X0);
        SHA1NI_GROUP(X1, 3)
        SHA1NI_SCHEDULE(X2, X3, X0, X1);
        SHA1NI_GROUP(X2, 3)
        SHA1NI_SCHEDULE(X3, X0, X1, X2);
        SHA1NI_GROUP(X3, 3)  // 76-79

        E0 = _mm_sha1nexte_epu32(E, eSaved);
        ABCD = _mm_add_epi32(ABCD, abcdSaved);
    }

    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(ABCD, 0x1B));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(E0, 3));
}

#undef SHA1NI_GROUP
#undef SHA1NI_SCHEDULE

}  // namespace impl
}  // namespace hashpath
#endif
