#pragma once
// Internal: 16-byte vectors with a byte permute (x86 SSSE3 PSHUFB, ARMv8 NEON TBL) behind one small
// set of functions, and the S-boxes of AES and SM4 computed with them (sbox_math.h): every step
// is a look-up of a nibble in a 16-byte table held in a register, so no memory address depends on
// the data. The cipher paths over these (aes_vperm.h, sm4_vperm.h) are compiled once for each
// processor family, in its own file.
#include <cstdint>

#include "algrithm/sbox_math.h"

#if defined(__x86_64__) || defined(__i386__)

#include <tmmintrin.h>

// Callers compiled for a wider instruction set (AVX, AES-NI) inline these as well.
#define VPERM_TGT __attribute__((target("ssse3")))

namespace vperm {

using V = __m128i;

VPERM_TGT inline V Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
VPERM_TGT inline void Store(uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
VPERM_TGT inline V Zero() { return _mm_setzero_si128(); }
VPERM_TGT inline V Xor(V a, V b) { return _mm_xor_si128(a, b); }
VPERM_TGT inline V And(V a, V b) { return _mm_and_si128(a, b); }
VPERM_TGT inline V Splat8(uint8_t b) { return _mm_set1_epi8(static_cast<char>(b)); }
VPERM_TGT inline V Splat32(uint32_t w) { return _mm_set1_epi32(static_cast<int>(w)); }
VPERM_TGT inline uint32_t Lane0(V v) { return static_cast<uint32_t>(_mm_cvtsi128_si32(v)); }

// Byte i of the result is table[index[i]] for an index below 16, and 0 for one of 0x80 or above.
VPERM_TGT inline V Look(V table, V index) { return _mm_shuffle_epi8(table, index); }

// The nibbles of each byte.
VPERM_TGT inline V LowNibbles(V x) { return _mm_and_si128(x, _mm_set1_epi8(0x0f)); }
VPERM_TGT inline V HighNibbles(V x) { return _mm_and_si128(_mm_srli_epi16(x, 4), _mm_set1_epi8(0x0f)); }

// Each byte times x in the AES field.
VPERM_TGT inline V Xtime(V x) {
    const V carry = _mm_and_si128(_mm_cmpgt_epi8(_mm_setzero_si128(), x), _mm_set1_epi8(0x1b));
    return _mm_xor_si128(_mm_add_epi8(x, x), carry);
}

// Each 32-bit lane rotated left by n bits.
template <int n>
VPERM_TGT inline V Rotl32(V x) {
    return _mm_or_si128(_mm_slli_epi32(x, n), _mm_srli_epi32(x, 32 - n));
}

// Lane j of x in every lane.
template <int j>
VPERM_TGT inline V Broadcast32(V x) {
    return _mm_shuffle_epi32(x, j * 0x55);
}

// The 4x4 matrix of 32-bit lanes transposed: lane j of a, b, c, d becomes lanes 0..3 of the j-th.
VPERM_TGT inline void Transpose32(V& a, V& b, V& c, V& d) {
    const V t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
    const V t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(t0, t1);
    b = _mm_unpackhi_epi64(t0, t1);
    c = _mm_unpacklo_epi64(t2, t3);
    d = _mm_unpackhi_epi64(t2, t3);
}

}  // namespace vperm

#elif defined(__aarch64__)

#include <arm_neon.h>

#define VPERM_TGT

namespace vperm {

using V = uint8x16_t;

inline V Load(const uint8_t* p) { return vld1q_u8(p); }
inline void Store(uint8_t* p, V v) { vst1q_u8(p, v); }
inline V Zero() { return vdupq_n_u8(0); }
inline V Xor(V a, V b) { return veorq_u8(a, b); }
inline V And(V a, V b) { return vandq_u8(a, b); }
inline V Splat8(uint8_t b) { return vdupq_n_u8(b); }
inline V Splat32(uint32_t w) { return vreinterpretq_u8_u32(vdupq_n_u32(w)); }
inline uint32_t Lane0(V v) { return vgetq_lane_u32(vreinterpretq_u32_u8(v), 0); }

// TBL gives 0 for any index of 16 or above.
inline V Look(V table, V index) { return vqtbl1q_u8(table, index); }

inline V LowNibbles(V x) { return vandq_u8(x, vdupq_n_u8(0x0f)); }
inline V HighNibbles(V x) { return vshrq_n_u8(x, 4); }

inline V Xtime(V x) {
    const V carry = vandq_u8(vreinterpretq_u8_s8(vshrq_n_s8(vreinterpretq_s8_u8(x), 7)), vdupq_n_u8(0x1b));
    return veorq_u8(vshlq_n_u8(x, 1), carry);
}

template <int n>
inline V Rotl32(V x) {
    const uint32x4_t w = vreinterpretq_u32_u8(x);
    return vreinterpretq_u8_u32(vsriq_n_u32(vshlq_n_u32(w, n), w, 32 - n));
}

template <int j>
inline V Broadcast32(V x) {
    return vreinterpretq_u8_u32(vdupq_laneq_u32(vreinterpretq_u32_u8(x), j));
}

inline void Transpose32(V& a, V& b, V& c, V& d) {
    const uint32x4x2_t ab = vtrnq_u32(vreinterpretq_u32_u8(a), vreinterpretq_u32_u8(b));
    const uint32x4x2_t cd = vtrnq_u32(vreinterpretq_u32_u8(c), vreinterpretq_u32_u8(d));
    a = vreinterpretq_u8_u32(vcombine_u32(vget_low_u32(ab.val[0]), vget_low_u32(cd.val[0])));
    b = vreinterpretq_u8_u32(vcombine_u32(vget_low_u32(ab.val[1]), vget_low_u32(cd.val[1])));
    c = vreinterpretq_u8_u32(vcombine_u32(vget_high_u32(ab.val[0]), vget_high_u32(cd.val[0])));
    d = vreinterpretq_u8_u32(vcombine_u32(vget_high_u32(ab.val[1]), vget_high_u32(cd.val[1])));
}

}  // namespace vperm

#endif

#if defined(VPERM_TGT)

namespace vperm {

// One S-box's tables in registers (sboxmath::VpermTables), loaded once per call of a kernel.
struct Sbox {
    V inLo, inHi, inv, aInv, outIo, outJo, outConst;
    VPERM_TGT explicit Sbox(const sboxmath::VpermTables& t)
        : inLo(Load(t.inLo)),
          inHi(Load(t.inHi)),
          inv(Load(t.inv)),
          aInv(Load(t.aInv)),
          outIo(Load(t.outIo)),
          outJo(Load(t.outJo)),
          outConst(Splat8(t.outConst)) {}
};

// The S-box on each byte of x (the steps of sboxmath::VpermSbox).
// io and jo of each byte of x: x^-1's coordinates as nibble indexes into the output tables.
VPERM_TGT inline void Inverse(const Sbox& s, V x, V& io, V& jo) {
    const V v = Xor(Look(s.inLo, LowNibbles(x)), Look(s.inHi, HighNibbles(x)));
    const V k = LowNibbles(v), i = HighNibbles(v), j = Xor(i, k);
    const V ak = Look(s.aInv, k);
    io = Xor(Look(s.inv, Xor(Look(s.inv, i), ak)), j);
    jo = Xor(Look(s.inv, Xor(Look(s.inv, j), ak)), i);
}

VPERM_TGT inline V Apply(const Sbox& s, V x) {
    V io, jo;
    Inverse(s, x, io, jo);
    return Xor(Xor(Look(s.outIo, io), Look(s.outJo, jo)), s.outConst);
}

// The same tables for one block at a time (VpermTables' latency form).
struct SboxOne {
    V iLo, iHi, kLo, kHi, jLo, jHi, inv, aInv, outIo, outJo, outIo2, outJo2, outConst;
    VPERM_TGT explicit SboxOne(const sboxmath::VpermTables& t)
        : iLo(Load(t.iLo)),
          iHi(Load(t.iHi)),
          kLo(Load(t.kLo)),
          kHi(Load(t.kHi)),
          jLo(Load(t.jLo)),
          jHi(Load(t.jHi)),
          inv(Load(t.inv)),
          aInv(Load(t.aInv)),
          outIo(Load(t.outIo)),
          outJo(Load(t.outJo)),
          outIo2(Load(t.outIo2)),
          outJo2(Load(t.outJo2)),
          outConst(Splat8(t.outConst)) {}
};

// io and jo of each byte of x, with i, k and j taken from the nibbles of x at once.
VPERM_TGT inline void Inverse(const SboxOne& s, V x, V& io, V& jo) {
    const V lo = LowNibbles(x), hi = HighNibbles(x);
    const V i = Xor(Look(s.iLo, lo), Look(s.iHi, hi));
    const V k = Xor(Look(s.kLo, lo), Look(s.kHi, hi));
    const V j = Xor(Look(s.jLo, lo), Look(s.jHi, hi));
    const V ak = Look(s.aInv, k);
    io = Xor(Look(s.inv, Xor(Look(s.inv, i), ak)), j);
    jo = Xor(Look(s.inv, Xor(Look(s.inv, j), ak)), i);
}

VPERM_TGT inline V Apply(const SboxOne& s, V x) {
    V io, jo;
    Inverse(s, x, io, jo);
    return Xor(Xor(Look(s.outIo, io), Look(s.outJo, jo)), s.outConst);
}

// The S-box on each byte of a 32-bit word (for key schedules).
template <const sboxmath::VpermTables& kTables>
VPERM_TGT uint32_t SubWord(uint32_t w) {
    const Sbox s(kTables);
    return Lane0(Apply(s, Splat32(w)));
}

}  // namespace vperm

#endif
