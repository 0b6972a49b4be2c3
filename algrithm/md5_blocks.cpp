// MD5 compression (RFC 1321), 64 unrolled steps. Portable C only: built for BMI (andn, rorx) it
// ran no faster on x86-64, where the serial dependency of the steps sets the pace.
#include "algrithm/byte_order.h"
#include "algrithm/hash_blocks.h"

namespace hashpath {
namespace impl {

// F and G in the forms that need no NOT on the critical path; G's two terms never share a bit,
// so adding them separately equals OR-ing them and lets the additions start early.
#define MD5_STEP_F(a, b, c, d, x, s, t)           \
    a += ((d) ^ ((b) & ((c) ^ (d)))) + (x) + (t); \
    a = byteorder::Rol32(a, s) + (b);
// The first addition does not use b, so it can run while the previous step is still producing b;
// the term that depends on b joins afterwards.
#define MD5_STEP_G(a, b, c, d, x, s, t) \
    a += ((c) & ~(d)) + (x) + (t);      \
    a += ((b) & (d));                   \
    a = byteorder::Rol32(a, s) + (b);
// Round 3's function is the parity of b, c and d.
#define MD5_STEP_H(a, b, c, d, x, s, t) \
    a += ((b) ^ (c) ^ (d)) + (x) + (t); \
    a = byteorder::Rol32(a, s) + (b);
// Round 4's function is c XOR (b OR NOT d).
#define MD5_STEP_I(a, b, c, d, x, s, t)    \
    a += ((c) ^ ((b) | ~(d))) + (x) + (t); \
    a = byteorder::Rol32(a, s) + (b);

// Compresses `count` consecutive 64-byte blocks at p into the four state words; with count 0
// nothing is read and the state is unchanged.
void Md5Portable(uint32_t* state, const uint8_t* p, size_t count) {
    for (; count; --count, p += 64) {
        uint32_t X[16];
        // The block as sixteen 32-bit words, each loaded little-endian.
        for (int i = 0; i < 16; ++i) X[i] = byteorder::LoadLe32(p + 4 * i);
        // Working copies, so the block's result is added to the state only at the end.
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

        // Each step updates one register, and the next step names the registers shifted by one
        // place (a b c d, d a b c, c d a b, b c d a), so no values move. Round 1 reads the words
        // in order. At step i, round 2 reads word (1 + 5i) mod 16, round 3 reads (5 + 3i) mod 16
        // and round 4 reads 7i mod 16; for example, round 2's third step reads (1 + 10) mod 16 =
        // 11. The rotations are 7 12 17 22, 5 9 14 20, 4 11 16 23 and 6 10 15 21 for the four
        // rounds.
        MD5_STEP_F(a, b, c, d, X[0], 7, 0xd76aa478u)
        MD5_STEP_F(d, a, b, c, X[1], 12, 0xe8c7b756u)
        MD5_STEP_F(c, d, a, b, X[2], 17, 0x242070dbu)
        MD5_STEP_F(b, c, d, a, X[3], 22, 0xc1bdceeeu)
        MD5_STEP_F(a, b, c, d, X[4], 7, 0xf57c0fafu)
        MD5_STEP_F(d, a, b, c, X[5], 12, 0x4787c62au)
        MD5_STEP_F(c, d, a, b, X[6], 17, 0xa8304613u)
        MD5_STEP_F(b, c, d, a, X[7], 22, 0xfd469501u)
        MD5_STEP_F(a, b, c, d, X[8], 7, 0x698098d8u)
        MD5_STEP_F(d, a, b, c, X[9], 12, 0x8b44f7afu)
        MD5_STEP_F(c, d, a, b, X[10], 17, 0xffff5bb1u)
        MD5_STEP_F(b, c, d, a, X[11], 22, 0x895cd7beu)
        MD5_STEP_F(a, b, c, d, X[12], 7, 0x6b901122u)
        MD5_STEP_F(d, a, b, c, X[13], 12, 0xfd987193u)
        MD5_STEP_F(c, d, a, b, X[14], 17, 0xa679438eu)
        MD5_STEP_F(b, c, d, a, X[15], 22, 0x49b40821u)

        MD5_STEP_G(a, b, c, d, X[1], 5, 0xf61e2562u)
        MD5_STEP_G(d, a, b, c, X[6], 9, 0xc040b340u)
        MD5_STEP_G(c, d, a, b, X[11], 14, 0x265e5a51u)
        MD5_STEP_G(b, c, d, a, X[0], 20, 0xe9b6c7aau)
        MD5_STEP_G(a, b, c, d, X[5], 5, 0xd62f105du)
        MD5_STEP_G(d, a, b, c, X[10], 9, 0x02441453u)
        MD5_STEP_G(c, d, a, b, X[15], 14, 0xd8a1e681u)
        MD5_STEP_G(b, c, d, a, X[4], 20, 0xe7d3fbc8u)
        MD5_STEP_G(a, b, c, d, X[9], 5, 0x21e1cde6u)
        MD5_STEP_G(d, a, b, c, X[14], 9, 0xc33707d6u)
        MD5_STEP_G(c, d, a, b, X[3], 14, 0xf4d50d87u)
        MD5_STEP_G(b, c, d, a, X[8], 20, 0x455a14edu)
        MD5_STEP_G(a, b, c, d, X[13], 5, 0xa9e3e905u)
        MD5_STEP_G(d, a, b, c, X[2], 9, 0xfcefa3f8u)
        MD5_STEP_G(c, d, a, b, X[7], 14, 0x676f02d9u)
        MD5_STEP_G(b, c, d, a, X[12], 20, 0x8d2a4c8au)

        MD5_STEP_H(a, b, c, d, X[5], 4, 0xfffa3942u)
        MD5_STEP_H(d, a, b, c, X[8], 11, 0x8771f681u)
        MD5_STEP_H(c, d, a, b, X[11], 16, 0x6d9d6122u)
        MD5_STEP_H(b, c, d, a, X[14], 23, 0xfde5380cu)
        MD5_STEP_H(a, b, c, d, X[1], 4, 0xa4beea44u)
        MD5_STEP_H(d, a, b, c, X[4], 11, 0x4bdecfa9u)
        MD5_STEP_H(c, d, a, b, X[7], 16, 0xf6bb4b60u)
        MD5_STEP_H(b, c, d, a, X[10], 23, 0xbebfbc70u)
        MD5_STEP_H(a, b, c, d, X[13], 4, 0x289b7ec6u)
        MD5_STEP_H(d, a, b, c, X[0], 11, 0xeaa127fau)
        MD5_STEP_H(c, d, a, b, X[3], 16, 0xd4ef3085u)
        MD5_STEP_H(b, c, d, a, X[6], 23, 0x04881d05u)
        MD5_STEP_H(a, b, c, d, X[9], 4, 0xd9d4d039u)
        MD5_STEP_H(d, a, b, c, X[12], 11, 0xe6db99e5u)
        MD5_STEP_H(c, d, a, b, X[15], 16, 0x1fa27cf8u)
        MD5_STEP_H(b, c, d, a, X[2], 23, 0xc4ac5665u)

        MD5_STEP_I(a, b, c, d, X[0], 6, 0xf4292244u)
        MD5_STEP_I(d, a, b, c, X[7], 10, 0x432aff97u)
        MD5_STEP_I(c, d, a, b, X[14], 15, 0xab9423a7u)
        MD5_STEP_I(b, c, d, a, X[5], 21, 0xfc93a039u)
        MD5_STEP_I(a, b, c, d, X[12], 6, 0x655b59c3u)
        MD5_STEP_I(d, a, b, c, X[3], 10, 0x8f0ccc92u)
        MD5_STEP_I(c, d, a, b, X[10], 15, 0xffeff47du)
        MD5_STEP_I(b, c, d, a, X[1], 21, 0x85845dd1u)
        MD5_STEP_I(a, b, c, d, X[8], 6, 0x6fa87e4fu)
        MD5_STEP_I(d, a, b, c, X[15], 10, 0xfe2ce6e0u)
        MD5_STEP_I(c, d, a, b, X[6], 15, 0xa3014314u)
        MD5_STEP_I(b, c, d, a, X[13], 21, 0x4e0811a1u)
        MD5_STEP_I(a, b, c, d, X[4], 6, 0xf7537e82u)
        MD5_STEP_I(d, a, b, c, X[11], 10, 0xbd3af235u)
        MD5_STEP_I(c, d, a, b, X[2], 15, 0x2ad7d2bbu)
        MD5_STEP_I(b, c, d, a, X[9], 21, 0xeb86d391u)

        state[0] += a;
        // Together with state[0] above, adding the block's result to the state word by word,
        // wrapping modulo 2^32, chains each block onto the ones before it.
        state[1] += b;
        state[2] += c;
        state[3] += d;
    }
}

#undef MD5_STEP_I
#undef MD5_STEP_H
#undef MD5_STEP_G
#undef MD5_STEP_F

}  // namespace impl
}  // namespace hashpath
