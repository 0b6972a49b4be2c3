// One SHA-512 round for the paths whose message schedule runs on the vector unit: the schedule
// leaves W[t] + K[t] in memory, which the includer reads with SHA512V_W(j), j the round within
// the pass of 16. Scalar, with rotates that BMI2's rorx does without a copy.
#pragma once
#include "algrithm/byte_order.h"

#define SHA512V_BS0(x) (byteorder::Ror64(x, 28) ^ byteorder::Ror64(x, 34) ^ byteorder::Ror64(x, 39))
#define SHA512V_BS1(x) (byteorder::Ror64(x, 14) ^ byteorder::Ror64(x, 18) ^ byteorder::Ror64(x, 41))
#define SHA512V_CH(e, f, g) ((g) ^ ((e) & ((f) ^ (g))))
// Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)), and this round's a ^ b is the next round's b ^ c:
// the rounds alternate the two temporaries (T: this round's a ^ b, P: the previous one).
// The new e = d + T1 is the critical path; adding Sigma1(e) (the slowest term) last to both d
// and h keeps it one addition shorter than adding it into T1 first.
#define SHA512V_R(a, b, c, d, e, f, g, h, j, T, P) \
    {                                              \
        const uint64_t s1 = SHA512V_BS1(e);        \
        h += SHA512V_W(j) + SHA512V_CH(e, f, g);   \
        T = a ^ b;                                 \
        d += h;                                    \
        d += s1;                                   \
        h += s1 + SHA512V_BS0(a) + (b ^ (T & P));  \
    }
