#include "algrithm/ModInverse.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "algrithm/MontKernels.h"
#include "util/SecureMemory.h"

namespace mont {
namespace {

using SWide = __int128;
using Wide = unsigned __int128;
constexpr unsigned kSteps = 31;
constexpr Limb kLow31 = (Limb(1) << kSteps) - 1;

// All ones when a < b, else zero.
Limb Below(Limb a, Limb b) { return 0 - (static_cast<Limb>((Wide(a) - b) >> 64) & 1); }

// (x ^ mask) - mask: x, or -x for a mask of all ones.
Limb Negate(Limb x, Limb mask) { return (x ^ mask) - mask; }

// The 64-bit approximations of a and b: their values when both fit in one limb; otherwise the
// low 31 bits of each and, above them, the 33 bits of each from the top bit of the longer of the
// two down. b is odd, so the two are never both zero.
void Approximations(const Limb* a, const Limb* b, size_t n, Limb* xa, Limb* xb) {
    Limb ah = a[0], al = 0, bh = b[0], bl = 0, wide = 0;
    for (size_t i = 1; i < n; ++i) {
        const Limb here = ~ZeroMask(a[i] | b[i]);  // the top limb of the two so far
        ah = (a[i] & here) | (ah & ~here);
        al = (a[i - 1] & here) | (al & ~here);
        bh = (b[i] & here) | (bh & ~here);
        bl = (b[i - 1] & here) | (bl & ~here);
        wide |= here;
    }
    // The top 64 bits of each, from the top bit of the longer one (the low bit keeps the count
    // defined when both are zero, as they are for a modulus of 0).
    const unsigned s = static_cast<unsigned>(__builtin_clzll(ah | bh | 1));
    const Limb topA = (ah << s) | ((al >> 1) >> (63 - s));
    const Limb topB = (bh << s) | ((bl >> 1) >> (63 - s));
    wide = Barrier(wide);
    *xa = (((a[0] & kLow31) | (topA & ~kLow31)) & wide) | (a[0] & ~wide);
    *xb = (((b[0] & kLow31) | (topB & ~kLow31)) & wide) | (b[0] & ~wide);
}

// r = |x f + y g| / 2^31 over n limbs, exact; returns all ones when x f + y g was negative.
Limb Combine(Limb* r, const Limb* x, const Limb* y, int64_t f, int64_t g, size_t n) {
    Limb t[kMaxLimbs + 1];
    SWide acc = 0;
    for (size_t i = 0; i < n; ++i) {
        acc += SWide(f) * SWide(x[i]) + SWide(g) * SWide(y[i]);
        t[i] = static_cast<Limb>(acc);
        acc >>= 64;
    }
    t[n] = static_cast<Limb>(acc);
    const Limb negative = Barrier(0 - (t[n] >> 63));
    Limb carry = negative & 1;
    for (size_t i = 0; i <= n; ++i) {
        const Wide s = Wide(t[i] ^ negative) + carry;
        t[i] = static_cast<Limb>(s);
        carry = static_cast<Limb>(s >> 64);
    }
    for (size_t i = 0; i < n; ++i) r[i] = (t[i] >> kSteps) | (t[i + 1] << (64 - kSteps));
    return negative;
}

// r = (u f + v g) / 2^31 mod m, for u and v below m.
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
    Limb q[kMaxLimbs], plus[kMaxLimbs], minus[kMaxLimbs];
    for (size_t i = 0; i < n; ++i) q[i] = (t[i] >> kSteps) | (t[i + 1] << (64 - kSteps));
    // What lies above the n limbs: -1, 0 or 1. Below zero m is added; at m or above it, taken off.
    const Limb top = static_cast<Limb>(static_cast<int64_t>(t[n]) >> kSteps);
    Add(plus, q, m, n);
    const Limb borrow = Sub(minus, q, m, n);
    const Limb negative = Barrier(0 - (top >> 63));
    const Limb atLeastM = ZeroMask(top ^ 1) | (ZeroMask(top) & (borrow - 1));
    Select(r, negative, plus, q, n);
    Select(r, atLeastM, minus, r, n);
}

// The binary GCD of y and an odd m of n limbs: leaves a zero, b = gcd(y, m) and, for an odd m
// above 1, v with b = v y (mod m).
struct Gcd {
    Limb a[kMaxLimbs] = {}, b[kMaxLimbs] = {}, u[kMaxLimbs] = {}, v[kMaxLimbs] = {};
    Gcd(const Limb* y, const Limb* m, size_t n);
    ~Gcd() {
        for (Limb* x : {a, b, u, v}) SecureWipe(x, kMaxLimbs * sizeof(Limb));
    }
    Gcd(const Gcd&) = delete;
    Gcd& operator=(const Gcd&) = delete;
};

Gcd::Gcd(const Limb* y, const Limb* m, size_t n) {
    Limb na[kMaxLimbs], nb[kMaxLimbs], nu[kMaxLimbs], nv[kMaxLimbs];
    std::memcpy(a, y, n * sizeof(Limb));
    std::memcpy(b, m, n * sizeof(Limb));
    u[0] = 1;
    Limb inv = m[0];
    for (int i = 0; i < 5; ++i) inv *= 2 - m[0] * inv;
    const Limb mInvNeg = 0 - inv;
    // Invariants: a = u y and b = v y (mod m), b odd. Each round takes at least 31 bits off the
    // lengths of a and b together until a is zero, and leaves a zero a and b as they are: the
    // rounds for the longest pair of n-limb values, and a few more, bring b to gcd(y, m).
    const size_t rounds = (2 * 64 * n) / kSteps + 4;
    for (size_t round = 0; round < rounds; ++round) {
        Limb xa, xb;
        Approximations(a, b, n, &xa, &xb);
        // The steps on the approximations, with masks in place of branches.
        Limb f0 = 1, g0 = 0, f1 = 0, g1 = 1;  // two's complement
        for (unsigned i = 0; i < kSteps; ++i) {
            const Limb odd = Barrier(0 - (xa & 1));
            const Limb swap = odd & Below(xa, xb);
            Limb t = (xa ^ xb) & swap;
            xa ^= t;
            xb ^= t;
            t = (f0 ^ f1) & swap;
            f0 ^= t;
            f1 ^= t;
            t = (g0 ^ g1) & swap;
            g0 ^= t;
            g1 ^= t;
            xa -= xb & odd;
            f0 -= f1 & odd;
            g0 -= g1 & odd;
            xa >>= 1;
            f1 <<= 1;
            g1 <<= 1;
        }
        const Limb negA = Combine(na, a, b, static_cast<int64_t>(f0), static_cast<int64_t>(g0), n);
        f0 = Negate(f0, negA);
        g0 = Negate(g0, negA);
        const Limb negB = Combine(nb, a, b, static_cast<int64_t>(f1), static_cast<int64_t>(g1), n);
        f1 = Negate(f1, negB);
        g1 = Negate(g1, negB);
        CombineMod(nu, u, v, static_cast<int64_t>(f0), static_cast<int64_t>(g0), m, mInvNeg, n);
        CombineMod(nv, u, v, static_cast<int64_t>(f1), static_cast<int64_t>(g1), m, mInvNeg, n);
        std::memcpy(a, na, n * sizeof(Limb));
        std::memcpy(b, nb, n * sizeof(Limb));
        std::memcpy(u, nu, n * sizeof(Limb));
        std::memcpy(v, nv, n * sizeof(Limb));
    }
    for (Limb* x : {na, nb, nu, nv}) SecureWipe(x, kMaxLimbs * sizeof(Limb));
}

}  // namespace

Limb ModInverse(Limb* out, const Limb* y, const Limb* m, size_t n) {
    const Gcd gcd(y, m, n);
    // The rounds run for any m, but their halvings modulo m hold only for an odd m above 1: for
    // another m the answer is a refusal, decided without a branch (m may be a secret).
    Limb rest = 0, above1 = m[0] & ~Limb(1), one[kMaxLimbs] = {1};
    for (size_t i = 0; i < n; ++i) rest |= gcd.a[i];
    for (size_t i = 1; i < n; ++i) above1 |= m[i];
    const Limb domain = (0 - (m[0] & 1)) & ~ZeroMask(above1);
    const Limb ok = ZeroMask(rest) & EqualMask(gcd.b, one, n) & domain;
    for (size_t i = 0; i < n; ++i) out[i] = gcd.v[i] & ok;
    return ok;
}

void OddGcd(Limb* g, const Limb* y, const Limb* m, size_t n) {
    const Gcd gcd(y, m, n);
    std::memcpy(g, gcd.b, n * sizeof(Limb));
}

}  // namespace mont
