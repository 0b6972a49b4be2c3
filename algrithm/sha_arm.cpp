// SHA-1, SHA-256 and SHA-512 compression with the ARMv8 cryptography extensions (SHA-512: the
// ARMv8.2 SHA512 instructions). Only these functions are built for them; the dispatch calls them
// only when the kernel reports SHA1 / SHA2 / SHA512.
#include "algrithm/hash_blocks.h"

#if defined(TOKEN_HASH_ARM64)
#include <arm_neon.h>

#include "algrithm/sha2_constants.h"

#if defined(__clang__)
// Clang and GCC spell the target features differently; the SHA-512 instructions sit behind the
// sha3 feature in both forms, and GCC's form also names the ARMv8.2 architecture level.
#define TOKEN_ARM_CE __attribute__((target("crypto")))
#define TOKEN_ARM_SHA512 __attribute__((target("sha3")))
#else
#define TOKEN_ARM_CE __attribute__((target("+crypto")))
#define TOKEN_ARM_SHA512 __attribute__((target("arch=armv8.2-a+sha3")))
#endif

namespace hashpath {
namespace impl {

// Four rounds per group: the E of the next group is A of this one rotated by 30 (sha1h).
#define SHA1CE_GROUP(op, x, k)                                      \
    {                                                               \
        const uint32_t eNext = vsha1h_u32(vgetq_lane_u32(abcd, 0)); \
        abcd = op(abcd, e, vaddq_u32(x, k));                        \
        e = eNext;                                                  \
    }
// Builds the next four message words from the sixteen held in x0..x3 and writes them over x0, the
// oldest; the callers rotate the arguments so that the four vectors act as a ring.
#define SHA1CE_SCHEDULE(x0, x1, x2, x3) x0 = vsha1su1q_u32(vsha1su0q_u32(x0, x1, x2), x3)

// state holds the five words A..E: A..D travel in one vector and E in a scalar, and all stay in
// registers across the count blocks of 64 bytes, so p must cover 64 * count bytes. A count of 0
// stores the state back unchanged.
TOKEN_ARM_CE void Sha1ArmCe(uint32_t* state, const uint8_t* p, size_t count) {
    // Each group adds one constant to all four of its words, so each constant is broadcast to
    // every lane; k0..k3 serve rounds 0-19, 20-39, 40-59 and 60-79 below.
    const uint32x4_t k0 = vdupq_n_u32(0x5A827999u), k1 = vdupq_n_u32(0x6ED9EBA1u);
    const uint32x4_t k2 = vdupq_n_u32(0x8F1BBCDCu), k3 = vdupq_n_u32(0xCA62C1D6u);
    uint32x4_t abcd = vld1q_u32(state);
    uint32_t e = state[4];
    for (; count; --count, p += 64) {
        const uint32x4_t abcdSaved = abcd;
        const uint32_t eSaved = e;
        // The message words are big-endian, so every 32-bit lane is byte-swapped after the load.
        uint32x4_t x0 = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(p)));
        uint32x4_t x1 = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(p + 16)));
        uint32x4_t x2 = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(p + 32)));
        uint32x4_t x3 = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(p + 48)));

        // sha1c, sha1p and sha1m pick the round function (c for rounds 0-19, p for 20-39 and
        // 60-79, m for 40-59). From round 16 on, each group's words come from the schedule step
        // just before it.
        SHA1CE_GROUP(vsha1cq_u32, x0, k0)  // rounds 0-3
        SHA1CE_GROUP(vsha1cq_u32, x1, k0)
        SHA1CE_GROUP(vsha1cq_u32, x2, k0)
        SHA1CE_GROUP(vsha1cq_u32, x3, k0)
        SHA1CE_SCHEDULE(x0, x1, x2, x3);
        SHA1CE_GROUP(vsha1cq_u32, x0, k0)  // 16-19
        SHA1CE_SCHEDULE(x1, x2, x3, x0);
        SHA1CE_GROUP(vsha1pq_u32, x1, k1)  // 20-23
        SHA1CE_SCHEDULE(x2, x3, x0, x1);
        SHA1CE_GROUP(vsha1pq_u32, x2, k1)
        SHA1CE_SCHEDULE(x3, x0, x1, x2);
        SHA1CE_GROUP(vsha1pq_u32, x3, k1)
        SHA1CE_SCHEDULE(x0, x1, x2, x3);
        SHA1CE_GROUP(vsha1pq_u32, x0, k1)
        SHA1CE_SCHEDULE(x1, x2, x3, x0);
        SHA1CE_GROUP(vsha1pq_u32, x1, k1)  // 36-39
        SHA1CE_SCHEDULE(x2, x3, x0, x1);
        SHA1CE_GROUP(vsha1mq_u32, x2, k2)  // 40-43
        SHA1CE_SCHEDULE(x3, x0, x1, x2);
        SHA1CE_GROUP(vsha1mq_u32, x3, k2)
        SHA1CE_SCHEDULE(x0, x1, x2, x3);
        SHA1CE_GROUP(vsha1mq_u32, x0, k2)
        SHA1CE_SCHEDULE(x1, x2, x3, x0);
        SHA1CE_GROUP(vsha1mq_u32, x1, k2)
        SHA1CE_SCHEDULE(x2, x3, x0, x1);
        SHA1CE_GROUP(vsha1mq_u32, x2, k2)  // 56-59
        SHA1CE_SCHEDULE(x3, x0, x1, x2);
        SHA1CE_GROUP(vsha1pq_u32, x3, k3)  // 60-63
        SHA1CE_SCHEDULE(x0, x1, x2, x3);
        SHA1CE_GROUP(vsha1pq_u32, x0, k3)
        SHA1CE_SCHEDULE(x1, x2, x3, x0);
        SHA1CE_GROUP(vsha1pq_u32, x1, k3)
        SHA1CE_SCHEDULE(x2, x3, x0, x1);
        SHA1CE_GROUP(vsha1pq_u32, x2, k3)
        SHA1CE_SCHEDULE(x3, x0, x1, x2);
        // W[76..79] are the last words needed, so no schedule step follows this group.
        SHA1CE_GROUP(vsha1pq_u32, x3, k3)  // 76-79

        abcd = vaddq_u32(abcd, abcdSaved);
        e += eSaved;
    }
    vst1q_u32(state, abcd);
    state[4] = e;
}

// Four rounds with K[4g..4g+3]. sha256h2 must see the A..D value from before sha256h advanced s0,
// so that value is copied first; passing s0 would mix in the updated words.
#define SHA256CE_GROUP(x, g)                                               \
    {                                                                      \
        const uint32x4_t wk = vaddq_u32(x, vld1q_u32(kSha256K + 4 * (g))); \
        const uint32x4_t abcd = s0;                                        \
        s0 = vsha256hq_u32(s0, s1, wk);                                    \
        s1 = vsha256h2q_u32(s1, abcd, wk);                                 \
    }
#define SHA256CE_SCHEDULE(x0, x1, x2, x3) x0 = vsha256su1q_u32(vsha256su0q_u32(x0, x1), x2, x3)

// s0 carries a..d and s1 e..h across the count blocks of 64 bytes. The 16 groups cover the 64
// rounds, and the 12 schedule steps produce W[16..63].
TOKEN_ARM_CE void Sha256ArmCe(uint32_t* state, const uint8_t* p, size_t count) {
    uint32x4_t s0 = vld1q_u32(state);
    uint32x4_t s1 = vld1q_u32(state + 4);
    for (; count; --count, p += 64) {
        const uint32x4_t s0Saved = s0, s1Saved = s1;
        uint32x4_t x0 = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(p)));
        uint32x4_t x1 = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(p + 16)));
        uint32x4_t x2 = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(p + 32)));
        uint32x4_t x3 = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(p + 48)));

        SHA256CE_GROUP(x0, 0)
        SHA256CE_GROUP(x1, 1)
        SHA256CE_GROUP(x2, 2)
        SHA256CE_GROUP(x3, 3)
        SHA256CE_SCHEDULE(x0, x1, x2, x3);
        SHA256CE_GROUP(x0, 4)
        SHA256CE_SCHEDULE(x1, x2, x3, x0);
        SHA256CE_GROUP(x1, 5)
        SHA256CE_SCHEDULE(x2, x3, x0, x1);
        SHA256CE_GROUP(x2, 6)
        SHA256CE_SCHEDULE(x3, x0, x1, x2);
        SHA256CE_GROUP(x3, 7)
        SHA256CE_SCHEDULE(x0, x1, x2, x3);
        SHA256CE_GROUP(x0, 8)
        SHA256CE_SCHEDULE(x1, x2, x3, x0);
        SHA256CE_GROUP(x1, 9)
        SHA256CE_SCHEDULE(x2, x3, x0, x1);
        SHA256CE_GROUP(x2, 10)
        SHA256CE_SCHEDULE(x3, x0, x1, x2);
        SHA256CE_GROUP(x3, 11)
        SHA256CE_SCHEDULE(x0, x1, x2, x3);
        SHA256CE_GROUP(x0, 12)
        SHA256CE_SCHEDULE(x1, x2, x3, x0);
        SHA256CE_GROUP(x1, 13)
        SHA256CE_SCHEDULE(x2, x3, x0, x1);
        SHA256CE_GROUP(x2, 14)
        SHA256CE_SCHEDULE(x3, x0, x1, x2);
        SHA256CE_GROUP(x3, 15)

        s0 = vaddq_u32(s0, s0Saved);
        s1 = vaddq_u32(s1, s1Saved);
    }
    vst1q_u32(state, s0);
    vst1q_u32(state + 4, s1);
}

// Two rounds per step over the state pairs (ab, cd, ef, gh): sha512h yields the two T1 sums,
// sha512h2 the new a, b; the pairs then move down one place (the new e, f are c, d plus T1).
TOKEN_ARM_SHA512 void Sha512ArmCe(uint64_t* state, const uint8_t* p, size_t count) {
    // The eight 64-bit words load as four pairs, ab = {a, b} and so on, and stay in registers
    // across the count blocks of 128 bytes.
    uint64x2_t ab = vld1q_u64(state), cd = vld1q_u64(state + 2);
    uint64x2_t ef = vld1q_u64(state + 4), gh = vld1q_u64(state + 6);
    for (; count; --count, p += 128) {
        const uint64x2_t abSaved = ab, cdSaved = cd, efSaved = ef, ghSaved = gh;
        uint64x2_t X[8];  // ring of the last 16 message words, two per register
        for (int j = 0; j < 8; ++j) X[j] = vreinterpretq_u64_u8(vrev64q_u8(vld1q_u8(p + 16 * j)));
        // 40 steps of two rounds make the 80 rounds; step j uses W[2j], W[2j+1] and K[2j],
        // K[2j+1].
        for (int j = 0; j < 40; ++j) {
            // W + K is read from slot j & 7 before the schedule overwrites that slot with
            // W[2j+16], W[2j+17]. For j = 0 it combines W[0..3], W[14], W[15] and the vextq pair
            // W[9], W[10] to make W[16], W[17].
            const uint64x2_t wk = vaddq_u64(X[j & 7], vld1q_u64(kSha512K + 2 * j));
            // Steps 24 to 31 already produce W[64..79], so the last eight steps only consume.
            if (j < 32)
                X[j & 7] = vsha512su1q_u64(vsha512su0q_u64(X[j & 7], X[(j + 1) & 7]), X[(j + 7) & 7],
                                           vextq_u64(X[(j + 4) & 7], X[(j + 5) & 7], 1));
            // The two W + K halves are swapped and added to {g, h}, giving the sums in the lane
            // order that sha512h takes.
            uint64x2_t t = vaddq_u64(vextq_u64(wk, wk, 1), gh);
            // The vextq calls form the pairs {f, g} and {d, e}, which sha512h takes together with
            // t.
            t = vsha512hq_u64(t, vextq_u64(ef, gh, 1), vextq_u64(cd, ef, 1));
            const uint64x2_t abNext = vsha512h2q_u64(t, cd, ab);
            // The pairs move from gh upward so that each is read before it is overwritten: ef gets
            // cd + t before cd takes ab.
            gh = ef;
            ef = vaddq_u64(cd, t);
            cd = ab;
            ab = abNext;
        }
        ab = vaddq_u64(ab, abSaved);
        cd = vaddq_u64(cd, cdSaved);
        ef = vaddq_u64(ef, efSaved);
        gh = vaddq_u64(gh, ghSaved);
    }
    vst1q_u64(state, ab);
    vst1q_u64(state + 2, cd);
    vst1q_u64(state + 4, ef);
    vst1q_u64(state + 6, gh);
}

#undef SHA256CE_SCHEDULE
#undef SHA256CE_GROUP
#undef SHA1CE_SCHEDULE
#undef SHA1CE_GROUP

}  // namespace impl
}  // namespace hashpath
#endif
