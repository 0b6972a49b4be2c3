#pragma once
// Internal: the AES S-box as a circuit of AND and XOR gates on bit planes (plane b holds bit b of
// many bytes, one per bit position of the word), so that it runs on as many bytes as a word has
// bits at once with no look-up at all. The circuit is the depth-16 one of J. Boyar and R. Peralta
// ("A depth-16 circuit for the AES S-box", 2011): a linear input layer, the inversion in a tower
// field, a linear output layer with the affine constant as negations. Affine maps around it
// (sbox_math.h) give the AES inverse S-box and the SM4 S-box.
#include <cstdint>

#include "algrithm/sbox_math.h"

namespace bitsliced {

// q[0..7]: the bit planes, least significant bit first; replaced by their S-box images.
template <class W>
inline void AesSbox(W* q) {
    const W x0 = q[7], x1 = q[6], x2 = q[5], x3 = q[4], x4 = q[3], x5 = q[2], x6 = q[1], x7 = q[0];

    // Input layer.
    const W y14 = x3 ^ x5, y13 = x0 ^ x6, y9 = x0 ^ x3, y8 = x0 ^ x5, t0 = x1 ^ x2;
    const W y1 = t0 ^ x7, y4 = y1 ^ x3, y12 = y13 ^ y14, y2 = y1 ^ x0, y5 = y1 ^ x6;
    const W y3 = y5 ^ y8, t1 = x4 ^ y12, y15 = t1 ^ x5, y20 = t1 ^ x1, y6 = y15 ^ x7;
    const W y10 = y15 ^ t0, y11 = y20 ^ y9, y7 = x7 ^ y11, y17 = y10 ^ y11, y19 = y10 ^ y8;
    const W y16 = t0 ^ y11, y21 = y13 ^ y16, y18 = x0 ^ y16;

    // Inversion.
    const W t2 = y12 & y15, t3 = y3 & y6, t4 = t3 ^ t2, t5 = y4 & x7, t6 = t5 ^ t2;
    const W t7 = y13 & y16, t8 = y5 & y1, t9 = t8 ^ t7, t10 = y2 & y7, t11 = t10 ^ t7;
    const W t12 = y9 & y11, t13 = y14 & y17, t14 = t13 ^ t12, t15 = y8 & y10, t16 = t15 ^ t12;
    const W t17 = t4 ^ t14, t18 = t6 ^ t16, t19 = t9 ^ t14, t20 = t11 ^ t16;
    const W t21 = t17 ^ y20, t22 = t18 ^ y19, t23 = t19 ^ y21, t24 = t20 ^ y18;
    const W t25 = t21 ^ t22, t26 = t21 & t23, t27 = t24 ^ t26, t28 = t25 & t27, t29 = t28 ^ t22;
    const W t30 = t23 ^ t24, t31 = t22 ^ t26, t32 = t31 & t30, t33 = t32 ^ t24, t34 = t23 ^ t33;
    const W t35 = t27 ^ t33, t36 = t24 & t35, t37 = t36 ^ t34, t38 = t27 ^ t36, t39 = t29 & t38;
    const W t40 = t25 ^ t39, t41 = t40 ^ t37, t42 = t29 ^ t33, t43 = t29 ^ t40, t44 = t33 ^ t37;
    const W t45 = t42 ^ t41;
    const W z0 = t44 & y15, z1 = t37 & y6, z2 = t33 & x7, z3 = t43 & y16, z4 = t40 & y1;
    const W z5 = t29 & y7, z6 = t42 & y11, z7 = t45 & y17, z8 = t41 & y10, z9 = t44 & y12;
    const W z10 = t37 & y3, z11 = t33 & y4, z12 = t43 & y13, z13 = t40 & y5, z14 = t29 & y2;
    const W z15 = t42 & y9, z16 = t45 & y14, z17 = t41 & y8;

    // Output layer.
    const W t46 = z15 ^ z16, t47 = z10 ^ z11, t48 = z5 ^ z13, t49 = z9 ^ z10, t50 = z2 ^ z12;
    const W t51 = z2 ^ z5, t52 = z7 ^ z8, t53 = z0 ^ z3, t54 = z6 ^ z7, t55 = z16 ^ z17;
    const W t56 = z12 ^ t48, t57 = t50 ^ t53, t58 = z4 ^ t46, t59 = z3 ^ t54, t60 = t46 ^ t57;
    const W t61 = z14 ^ t57, t62 = t52 ^ t58, t63 = t49 ^ t58, t64 = z4 ^ t59, t65 = t61 ^ t62;
    const W t66 = z1 ^ t63, t67 = t64 ^ t65;
    const W s3 = t53 ^ t66;
    q[7] = t59 ^ t63;
    q[6] = t64 ^ ~s3;
    q[5] = t55 ^ ~t67;
    q[4] = s3;
    q[3] = t51 ^ t66;
    q[2] = t47 ^ t65;
    q[1] = t56 ^ ~t62;
    q[0] = t48 ^ ~t60;
}

// q = f(q) on the planes: each output plane the XOR of the input planes its row takes, negated
// where f's constant has the bit. The map is a constant: every test below is on it, not on data.
template <class W, const sboxmath::Affine& kMap>
inline void ApplyAffine(W* q) {
    W in[8];
    for (int j = 0; j < 8; ++j) in[j] = q[j];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        W acc = ((kMap.c >> i) & 1) ? static_cast<W>(~W(0)) : W(0);
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j)
            if ((kMap.col[j] >> i) & 1) acc ^= in[j];
        q[i] = acc;
    }
}

template <class W>
inline void AesInvSbox(W* q) {
    ApplyAffine<W, sboxmath::kAesInvAffine>(q);
    AesSbox(q);
    ApplyAffine<W, sboxmath::kAesInvAffine>(q);
}

template <class W>
inline void Sm4Sbox(W* q) {
    ApplyAffine<W, sboxmath::kSm4In>(q);
    AesSbox(q);
    ApplyAffine<W, sboxmath::kSm4AfterAes>(q);
}

// Bytes to bit planes and back, 64 bytes at a time: plane b, bit p = bit b of bytes[p]. Three
// exchanges move the three bits of the byte's bit number into the plane number (and the plane's
// word number into the low bits of the position); a transpose of 8x8 bits in each word then puts
// the byte's index in order. Each step is its own inverse, so the way back takes them in reverse.
inline void SwapMove(uint64_t& a, uint64_t& b, uint64_t mask, unsigned shift) {
    const uint64_t t = ((a >> shift) ^ b) & mask;
    b ^= t;
    a ^= t << shift;
}

inline uint64_t Transpose8x8(uint64_t x) {
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x ^= t ^ (t << 28);
    return x;
}

inline void ExchangeBitNumbers(uint64_t* w) {
    for (int k = 0; k < 8; k += 2) SwapMove(w[k], w[k + 1], 0x5555555555555555ull, 1);
    for (int k = 0; k < 8; k += 4) {
        SwapMove(w[k], w[k + 2], 0x3333333333333333ull, 2);
        SwapMove(w[k + 1], w[k + 3], 0x3333333333333333ull, 2);
    }
    for (int k = 0; k < 4; ++k) SwapMove(w[k], w[k + 4], 0x0F0F0F0F0F0F0F0Full, 4);
}

// w[k] holds bytes 8k..8k+7 (first byte in the low bits) on entry, the planes on return.
inline void ToPlanes(uint64_t* w) {
    ExchangeBitNumbers(w);
    for (int k = 0; k < 8; ++k) w[k] = Transpose8x8(w[k]);
}

inline void FromPlanes(uint64_t* w) {
    for (int k = 0; k < 8; ++k) w[k] = Transpose8x8(w[k]);
    ExchangeBitNumbers(w);
}

}  // namespace bitsliced
