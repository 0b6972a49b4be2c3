#pragma once
// Internal: the table-driven SM4 rounds for one block at a time, shared by the portable code and
// the x86 variant that extracts bytes with BMI.
#include <array>
#include <cstdint>

namespace sm4_impl {

// kRoundTables[n][b] = L(S(b) << (24 - 8n)): the round function T is four look-ups.
extern const std::array<std::array<uint32_t, 256>, 4> kRoundTables;

inline uint32_t Load32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline void Store32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

}  // namespace sm4_impl

// With X[i+4] = X[i] ^ Y[i] and Y[i] = T(X[i+1] ^ X[i+2] ^ X[i+3] ^ rk[i]), the input of the next
// round is (X[i] ^ X[i+2] ^ X[i+3] ^ rk[i+1]) ^ Y[i]: the bracket is ready before Y[i], so each
// round waits on its table look-ups and two levels of XOR only. On x86 an empty asm keeps the
// compiler from regrouping the XORs into a longer chain.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define SM4_KEEP_SEPARATE(x) __asm__("" : "+r"(x))
#else
#define SM4_KEEP_SEPARATE(x) (void)0
#endif

#define SM4_BYTE2_SHIFT(t) (((t) >> 16) & 0xff)
#define SM4_BYTE1_SHIFT(t) (((t) >> 8) & 0xff)

#define SM4_T(t, y, BYTE2, BYTE1)                                             \
    do {                                                                      \
        uint32_t u_ = kRoundTables[0][(t) >> 24] ^ kRoundTables[1][BYTE2(t)]; \
        uint32_t v_ = kRoundTables[2][BYTE1(t)] ^ kRoundTables[3][(t)&0xff];  \
        SM4_KEEP_SEPARATE(u_);                                                \
        SM4_KEEP_SEPARATE(v_);                                                \
        y = u_ ^ v_;                                                          \
    } while (0)

// Round i with x0..x3 = X[i]..X[i+3] and t its input; leaves t as the input of round i + 1.
#define SM4_CHAIN_ROUND(x0, x1, x2, x3, knext, BYTE2, BYTE1) \
    do {                                                     \
        uint32_t y_;                                         \
        SM4_T(t, y_, BYTE2, BYTE1);                          \
        uint32_t q_ = (x0) ^ (x2) ^ (x3) ^ (knext);          \
        SM4_KEEP_SEPARATE(q_);                               \
        t = q_ ^ y_;                                         \
        x0 ^= y_;                                            \
    } while (0)

// Defines NAME(rk, w0, w1, w2, w3): the 32 rounds on the words of a block, leaving them in
// output order.
#define SM4_DEFINE_ENCRYPT_WORDS(NAME, ATTR, BYTE2, BYTE1)                                                 \
    ATTR inline void NAME(const uint32_t rk[32], uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3) { \
        uint32_t x0 = w0, x1 = w1, x2 = w2, x3 = w3;                                                       \
        uint32_t t = x1 ^ x2 ^ x3 ^ rk[0];                                                                 \
        for (int i = 0; i < 28; i += 4) {                                                                  \
            SM4_CHAIN_ROUND(x0, x1, x2, x3, rk[i + 1], BYTE2, BYTE1);                                      \
            SM4_CHAIN_ROUND(x1, x2, x3, x0, rk[i + 2], BYTE2, BYTE1);                                      \
            SM4_CHAIN_ROUND(x2, x3, x0, x1, rk[i + 3], BYTE2, BYTE1);                                      \
            SM4_CHAIN_ROUND(x3, x0, x1, x2, rk[i + 4], BYTE2, BYTE1);                                      \
        }                                                                                                  \
        SM4_CHAIN_ROUND(x0, x1, x2, x3, rk[29], BYTE2, BYTE1);                                             \
        SM4_CHAIN_ROUND(x1, x2, x3, x0, rk[30], BYTE2, BYTE1);                                             \
        SM4_CHAIN_ROUND(x2, x3, x0, x1, rk[31], BYTE2, BYTE1);                                             \
        uint32_t y;                                                                                        \
        SM4_T(t, y, BYTE2, BYTE1);                                                                         \
        x3 ^= y;                                                                                           \
        w0 = x3;                                                                                           \
        w1 = x2;                                                                                           \
        w2 = x1;                                                                                           \
        w3 = x0;                                                                                           \
    }

// Defines NAME(rk, iv, in, out, blocks): CBC encryption, the chain kept in registers.
#define SM4_DEFINE_CBC_ENC(NAME, ATTR, ENCRYPT_WORDS)                                                       \
    ATTR void NAME(const uint32_t rk[32], uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks) { \
        uint32_t c0 = Load32(iv), c1 = Load32(iv + 4), c2 = Load32(iv + 8), c3 = Load32(iv + 12);           \
        for (size_t i = 0; i < blocks; ++i, in += 16, out += 16) {                                          \
            c0 ^= Load32(in);                                                                               \
            c1 ^= Load32(in + 4);                                                                           \
            c2 ^= Load32(in + 8);                                                                           \
            c3 ^= Load32(in + 12);                                                                          \
            ENCRYPT_WORDS(rk, c0, c1, c2, c3);                                                              \
            Store32(out, c0);                                                                               \
            Store32(out + 4, c1);                                                                           \
            Store32(out + 8, c2);                                                                           \
            Store32(out + 12, c3);                                                                          \
        }                                                                                                   \
        Store32(iv, c0);                                                                                    \
        Store32(iv + 4, c1);                                                                                \
        Store32(iv + 8, c2);                                                                                \
        Store32(iv + 12, c3);                                                                               \
    }
