// SM3 compression with the ARMv8 SM3 instructions (SM3SS1, SM3TT1A/B, SM3TT2A/B for the rounds,
// SM3PARTW1/2 for the message expansion). The start-up self-test in sm3.cpp keeps the path out
// of use if it ever disagrees with the portable code.
#include "algrithm/sm3_impl.h"

// GCC enables the instructions per function; clang (before 16) offers their intrinsics only
// when the whole build targets a processor that has them.
#if defined(__aarch64__) && (!defined(__clang__) || defined(__ARM_FEATURE_SM3))
#define SM3_ARM_PATH 1
#endif

#if defined(SM3_ARM_PATH)

#include <arm_neon.h>

#include "algrithm/cpu_features.h"
#include "algrithm/sm3_rounds.h"

#if defined(__clang__)
#define SM3_TGT_ARM
#else
#define SM3_TGT_ARM __attribute__((target("arch=armv8.2-a+sm4")))
#endif

namespace sm3_impl {
namespace {

// The working words sit in two vectors, highest lane first: abcd = {D, C, B, A} and
// efgh = {H, G, F, E}, which is the order the round instructions use.
SM3_TGT_ARM inline uint32x4_t Reverse(uint32x4_t x) {
    x = vrev64q_u32(x);
    return vextq_u32(x, x, 2);
}

// W[4k..4k+3] from the four vectors before it.
SM3_TGT_ARM inline uint32x4_t Expand(uint32x4_t x0, uint32x4_t x1, uint32x4_t x2, uint32x4_t x3) {
    uint32x4_t t = vsm3partw1q_u32(x0, vextq_u32(x1, x2, 3), x3);
    return vsm3partw2q_u32(t, vextq_u32(x2, x3, 2), vextq_u32(x0, x1, 3));
}

#define SM3_ARM_ROUND(j, lane, TT1, TT2)                                     \
    do {                                                                     \
        const uint32x4_t ss1 = vsm3ss1q_u32(abcd, efgh, vdupq_n_u32(kT[j])); \
        abcd = TT1(abcd, ss1, wp, lane);                                     \
        efgh = TT2(efgh, ss1, w, lane);                                      \
    } while (0)

#define SM3_ARM_GROUP(g, TT1, TT2)                                                                                   \
    do {                                                                                                             \
        const uint32x4_t w = x[(g)&3];                                                                               \
        const uint32x4_t next =                                                                                      \
            (g) + 1 < 4 ? x[((g) + 1) & 3] : Expand(x[((g) + 1) & 3], x[((g) + 2) & 3], x[((g) + 3) & 3], x[(g)&3]); \
        const uint32x4_t wp = veorq_u32(w, next);                                                                    \
        SM3_ARM_ROUND(4 * (g), 0, TT1, TT2);                                                                         \
        SM3_ARM_ROUND(4 * (g) + 1, 1, TT1, TT2);                                                                     \
        SM3_ARM_ROUND(4 * (g) + 2, 2, TT1, TT2);                                                                     \
        SM3_ARM_ROUND(4 * (g) + 3, 3, TT1, TT2);                                                                     \
        if ((g) + 1 >= 4) x[((g) + 1) & 3] = next;                                                                   \
    } while (0)

SM3_TGT_ARM void CompressArm(uint32_t state[8], const uint8_t* data, size_t blocks) {
    uint32x4_t abcd = Reverse(vld1q_u32(state)), efgh = Reverse(vld1q_u32(state + 4));
    for (; blocks > 0; --blocks, data += 64) {
        const uint32x4_t abcd0 = abcd, efgh0 = efgh;
        // x[k & 3] holds W[4k..4k+3] while it is needed.
        uint32x4_t x[4];
        for (int k = 0; k < 4; ++k) x[k] = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(data + 16 * k)));
        SM3_ARM_GROUP(0, vsm3tt1aq_u32, vsm3tt2aq_u32);
        SM3_ARM_GROUP(1, vsm3tt1aq_u32, vsm3tt2aq_u32);
        SM3_ARM_GROUP(2, vsm3tt1aq_u32, vsm3tt2aq_u32);
        SM3_ARM_GROUP(3, vsm3tt1aq_u32, vsm3tt2aq_u32);
        SM3_ARM_GROUP(4, vsm3tt1bq_u32, vsm3tt2bq_u32);
        SM3_ARM_GROUP(5, vsm3tt1bq_u32, vsm3tt2bq_u32);
        SM3_ARM_GROUP(6, vsm3tt1bq_u32, vsm3tt2bq_u32);
        SM3_ARM_GROUP(7, vsm3tt1bq_u32, vsm3tt2bq_u32);
        SM3_ARM_GROUP(8, vsm3tt1bq_u32, vsm3tt2bq_u32);
        SM3_ARM_GROUP(9, vsm3tt1bq_u32, vsm3tt2bq_u32);
        SM3_ARM_GROUP(10, vsm3tt1bq_u32, vsm3tt2bq_u32);
        SM3_ARM_GROUP(11, vsm3tt1bq_u32, vsm3tt2bq_u32);
        SM3_ARM_GROUP(12, vsm3tt1bq_u32, vsm3tt2bq_u32);
        SM3_ARM_GROUP(13, vsm3tt1bq_u32, vsm3tt2bq_u32);
        SM3_ARM_GROUP(14, vsm3tt1bq_u32, vsm3tt2bq_u32);
        SM3_ARM_GROUP(15, vsm3tt1bq_u32, vsm3tt2bq_u32);
        abcd = veorq_u32(abcd, abcd0);
        efgh = veorq_u32(efgh, efgh0);
    }
    vst1q_u32(state, Reverse(abcd));
    vst1q_u32(state + 4, Reverse(efgh));
}

bool HasSm3Instructions() { return cpu_features::Arm64Features().sm3; }

const Impl kArmSm3 = {"armv8-sm3", HasSm3Instructions, CompressArm};

}  // namespace

const Impl* const kArchImpls[] = {&kArmSm3};
const size_t kArchImplCount = 1;

}  // namespace sm3_impl

#elif !defined(__x86_64__) && !defined(__i386__)

namespace sm3_impl {
const Impl* const kArchImpls[] = {nullptr};
const size_t kArchImplCount = 0;
}  // namespace sm3_impl

#endif
