#pragma once
// Internal: the SM3 round function shared by the compression paths.
#include <array>
#include <cstdint>

namespace sm3_impl {

constexpr uint32_t Rotl(uint32_t x, int n) { return (x << (n & 31)) | (x >> ((32 - n) & 31)); }

// Round constants already rotated: T_j <<< (j mod 32).
constexpr std::array<uint32_t, 64> MakeRoundConstants() {
    std::array<uint32_t, 64> t{};
    for (int j = 0; j < 64; ++j) t[j] = Rotl(j < 16 ? 0x79cc4519u : 0x7a879d8au, j % 32);
    return t;
}
constexpr std::array<uint32_t, 64> kT = MakeRoundConstants();

inline uint32_t P0(uint32_t x) { return x ^ Rotl(x, 9) ^ Rotl(x, 17); }
inline uint32_t P1(uint32_t x) { return x ^ Rotl(x, 15) ^ Rotl(x, 23); }

}  // namespace sm3_impl

#define SM3_FF0(x, y, z) ((x) ^ (y) ^ (z))
#define SM3_GG0(x, y, z) ((x) ^ (y) ^ (z))
#define SM3_FF1(x, y, z) (((x) & (y)) | (((x) | (y)) & (z)))
#define SM3_GG1(x, y, z) ((((y) ^ (z)) & (x)) ^ (z))

// A round adds A <<< 12 + T_j to E, which comes late. Compilers like to fold the three into one
// three-operand address computation, which is a cycle slower on the chain from E than a plain
// addition of the precomputed sum; on x86 an empty asm statement keeps the sum separate.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define SM3_KEEP_SEPARATE(x) __asm__("" : "+r"(x))
#else
#define SM3_KEEP_SEPARATE(x) (void)0
#endif

// One round with the roles of the eight words passed in: the new A is written over D and the
// new E over H, so that the next round takes (D, A, B, C, H, E, F, G) and nothing is moved.
// WJ is W[j], WPJ is W[j] ^ W[j + 4]. The sums are grouped so that the late operands (E, SS1,
// SS2) come last, keeping the chain from one round to the next short.
#define SM3_ROUND(A, B, C, D, E, F, G, H, j, FF, GG, WJ, WPJ) \
    do {                                                      \
        const uint32_t wj_ = (WJ);                            \
        const uint32_t a12_ = Rotl(A, 12);                    \
        uint32_t a12t_ = a12_ + kT[j];                        \
        SM3_KEEP_SEPARATE(a12t_);                             \
        const uint32_t ss1_ = Rotl(a12t_ + E, 7);             \
        const uint32_t ss2_ = ss1_ ^ a12_;                    \
        D = (D + (WPJ) + FF(A, B, C)) + ss2_;                 \
        H = (H + wj_ + GG(E, F, G)) + ss1_;                   \
        B = Rotl(B, 9);                                       \
        F = Rotl(F, 19);                                      \
        H = P0(H);                                            \
    } while (0)

// The 64 rounds over locals a..h, with ROUND(A, B, C, D, E, F, G, H, j, FF, GG).
#define SM3_ROUND4(ROUND, j, FF, GG)                \
    ROUND(a, b, c, d, e, f, g, h, (j), FF, GG);     \
    ROUND(d, a, b, c, h, e, f, g, (j) + 1, FF, GG); \
    ROUND(c, d, a, b, g, h, e, f, (j) + 2, FF, GG); \
    ROUND(b, c, d, a, f, g, h, e, (j) + 3, FF, GG)
#define SM3_ROUNDS64(ROUND)                  \
    SM3_ROUND4(ROUND, 0, SM3_FF0, SM3_GG0);  \
    SM3_ROUND4(ROUND, 4, SM3_FF0, SM3_GG0);  \
    SM3_ROUND4(ROUND, 8, SM3_FF0, SM3_GG0);  \
    SM3_ROUND4(ROUND, 12, SM3_FF0, SM3_GG0); \
    SM3_ROUND4(ROUND, 16, SM3_FF1, SM3_GG1); \
    SM3_ROUND4(ROUND, 20, SM3_FF1, SM3_GG1); \
    SM3_ROUND4(ROUND, 24, SM3_FF1, SM3_GG1); \
    SM3_ROUND4(ROUND, 28, SM3_FF1, SM3_GG1); \
    SM3_ROUND4(ROUND, 32, SM3_FF1, SM3_GG1); \
    SM3_ROUND4(ROUND, 36, SM3_FF1, SM3_GG1); \
    SM3_ROUND4(ROUND, 40, SM3_FF1, SM3_GG1); \
    SM3_ROUND4(ROUND, 44, SM3_FF1, SM3_GG1); \
    SM3_ROUND4(ROUND, 48, SM3_FF1, SM3_GG1); \
    SM3_ROUND4(ROUND, 52, SM3_FF1, SM3_GG1); \
    SM3_ROUND4(ROUND, 56, SM3_FF1, SM3_GG1); \
    SM3_ROUND4(ROUND, 60, SM3_FF1, SM3_GG1)
