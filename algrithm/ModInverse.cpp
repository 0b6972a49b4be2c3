#include "algrithm/ModInverse.h"

#include <cstdint>
#include <cstring>

#include "util/SecureMemory.h"

namespace mont {
namespace {

using SWide = __int128;
constexpr unsigned kSteps = 31;
constexpr Limb kLow31 = (Limb(1) << kSteps) - 1;

// The 64-bit approximation: the low 31 bits, and above them the 33 bits from the top of the
// longer of the two values.
Limb Approx(const Limb* x, size_t len) {
    Limb top = 0;
    for (size_t i = 0; i < 33; ++i) {
        const size_t bit = len - 33 + i;
        top |= ((x[bit / 64] >> (bit % 64)) & 1) << i;
    }
    return (x[0] & kLow31) | (top << kSteps);
}

// r = (x * f + y * g) / 2^31 over n limbs, exact; returns true when the result was negative
// (r then holds its absolute value).
bool Combine(Limb* r, const Limb* x, const Limb* y, int64_t f, int64_t g, size_t n) {
    Limb t[kMaxLimbs + 1];
    SWide acc = 0;
    for (size_t i = 0; i < n; ++i) {
        acc += SWide(f) * SWide(x[i]) + SWide(g) * SWide(y[i]);
        t[i] = static_cast<Limb>(acc);
        acc >>= 64;
    }
    t[n] = static_cast<Limb>(acc);
    const bool negative = static_cast<int64_t>(t[n]) < 0;
    if (negative) {
        Limb borrow = 0;  // 0 - t
        for (size_t i = 0; i <= n; ++i) {
            const Limb v = t[i];
            t[i] = 0 - v - borrow;
            borrow = (v | borrow) != 0;
        }
    }
    for (size_t i = 0; i < n; ++i) r[i] = (t[i] >> kSteps) | (t[i + 1] << (64 - kSteps));
    return negative;
}

// r = (u * f + v * g) / 2^31 mod m, for u and v below m.
void CombineMod(Limb* r, const Limb* u, const Limb* v, int64_t f, int64_t g, const Limb* m, Limb mInvNeg, size_t n) {
    Limb t[kMaxLimbs + 1];
    SWide acc = 0;
    for (size_t i = 0; i < n; ++i) {
        acc += SWide(f) * SWide(u[i]) + SWide(g) * SWide(v[i]);
        t[i] = static_cast<Limb>(acc);
        acc >>= 64;
    }
    t[n] = static_cast<Limb>(acc);
    // Add k * m with k making the low 31 bits zero; the sum lies in (-m, 2m) times 2^31.
    const Limb k = (t[0] * mInvNeg) & kLow31;
    acc = 0;
    for (size_t i = 0; i < n; ++i) {
        acc += SWide(t[i]) + SWide(k) * SWide(m[i]);
        t[i] = static_cast<Limb>(acc);
        acc >>= 64;
    }
    t[n] = static_cast<Limb>(static_cast<SWide>(static_cast<int64_t>(t[n])) + acc);
    Limb q[kMaxLimbs + 1];
    for (size_t i = 0; i < n; ++i) q[i] = (t[i] >> kSteps) | (t[i + 1] << (64 - kSteps));
    const int64_t top = static_cast<int64_t>(t[n]) >> kSteps;
    if (top < 0) {
        Add(q, q, m, n);
    } else if (top > 0 || !LessMask(q, m, n)) {
        Sub(q, q, m, n);
    }
    std::memcpy(r, q, n * sizeof(Limb));
}

}  // namespace

bool ModInverseVarTime(Limb* out, const Limb* y, const Limb* m, size_t n) {
    if (n == 0 || n > kMaxLimbs || (m[0] & 1) == 0) return false;
    Limb a[kMaxLimbs] = {}, b[kMaxLimbs] = {}, u[kMaxLimbs] = {}, v[kMaxLimbs] = {};
    std::memcpy(a, y, n * sizeof(Limb));
    std::memcpy(b, m, n * sizeof(Limb));
    u[0] = 1;
    Limb inv = m[0];
    for (int i = 0; i < 5; ++i) inv *= 2 - m[0] * inv;
    const Limb mInvNeg = 0 - inv;
    // Each round shortens a and b together by at least 31 bits, bar the last rounds.
    const size_t rounds = (2 * 64 * n) / kSteps + 4;
    for (size_t round = 0; round < rounds && SignificantLimbs(a, n) != 0; ++round) {
        const size_t lenA = BitLength(a, n), lenB = BitLength(b, n);
        const size_t len = lenA > lenB ? lenA : lenB;
        Limb xa, xb;
        if (len <= 64) {
            xa = a[0];
            xb = b[0];
        } else {
            xa = Approx(a, len);
            xb = Approx(b, len);
        }
        // The steps on the approximations, with masks in place of branches: which way each step
        // goes is a coin toss that a branch predictor cannot learn.
        Limb uf0 = 1, ug0 = 0, uf1 = 0, ug1 = 1;  // two's complement
        for (unsigned i = 0; i < kSteps; ++i) {
            const Limb odd = 0 - (xa & 1);
            const Limb swap = odd & (0 - static_cast<Limb>(xa < xb));
            Limb t = (xa ^ xb) & swap;
            xa ^= t;
            xb ^= t;
            t = (uf0 ^ uf1) & swap;
            uf0 ^= t;
            uf1 ^= t;
            t = (ug0 ^ ug1) & swap;
            ug0 ^= t;
            ug1 ^= t;
            xa -= xb & odd;
            uf0 -= uf1 & odd;
            ug0 -= ug1 & odd;
            xa >>= 1;
            uf1 <<= 1;
            ug1 <<= 1;
        }
        int64_t f0 = static_cast<int64_t>(uf0), g0 = static_cast<int64_t>(ug0);
        int64_t f1 = static_cast<int64_t>(uf1), g1 = static_cast<int64_t>(ug1);
        Limb na[kMaxLimbs], nb[kMaxLimbs];
        if (Combine(na, a, b, f0, g0, n)) {
            f0 = -f0;
            g0 = -g0;
        }
        if (Combine(nb, a, b, f1, g1, n)) {
            f1 = -f1;
            g1 = -g1;
        }
        Limb nu[kMaxLimbs], nv[kMaxLimbs];
        CombineMod(nu, u, v, f0, g0, m, mInvNeg, n);
        CombineMod(nv, u, v, f1, g1, m, mInvNeg, n);
        std::memcpy(a, na, sizeof(a));
        std::memcpy(b, nb, sizeof(b));
        std::memcpy(u, nu, sizeof(u));
        std::memcpy(v, nv, sizeof(v));
    }
    Limb one[kMaxLimbs] = {1};
    const bool ok = SignificantLimbs(a, n) == 0 && EqualMask(b, one, n) != 0;
    if (ok) std::memcpy(out, v, n * sizeof(Limb));
    SecureWipe(u, sizeof(u));
    SecureWipe(v, sizeof(v));
    SecureWipe(a, sizeof(a));
    SecureWipe(b, sizeof(b));
    return ok;
}

}  // namespace mont
