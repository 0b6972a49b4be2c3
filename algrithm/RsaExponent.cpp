#include "algrithm/RsaExponent.h"

#include <cstring>
#include <initializer_list>

#include "algrithm/ModInverse.h"
#include "algrithm/MontKernels.h"
#include "util/SecureMemory.h"

namespace rsaexp {
namespace {

using mont::Barrier;
using mont::kMaxLimbs;
using mont::Limb;

// x^-1 mod 2^(64 n) for an odd x, by Newton's iteration, which doubles the correct low bits each
// time.
void InverseModR(Limb* inv, const Limb* x, size_t n) {
    Limb s[kMaxLimbs], prod[2 * kMaxLimbs];
    std::memset(inv, 0, n * sizeof(Limb));
    inv[0] = x[0];
    for (int i = 0; i < 5; ++i) inv[0] *= 2 - x[0] * inv[0];
    for (size_t bits = 64; bits < 64 * n; bits *= 2) {
        mont::Mul(prod, x, n, inv, n);
        std::memset(s, 0, sizeof(s));
        s[0] = 2;
        mont::Sub(s, s, prod, n);  // 2 - x inv
        mont::Mul(prod, inv, n, s, n);
        std::memcpy(inv, prod, n * sizeof(Limb));
    }
    SecureWipe(s, sizeof(s));
    SecureWipe(prod, sizeof(prod));
}

// e = y^-1 mod (m - 1) for the odd part y (dP or dQ) of a prime m of n limbs, with
// k = -(m - 1)^-1 mod y (y is odd) and e = (1 + k (m - 1)) / y, the division exact and made as a
// product with y^-1 mod 2^(64 n). All ones when y has an inverse (e then below m - 1, in e's
// kMaxLimbs limbs); otherwise zero, with e zero.
Limb InverseModPrimeMinusOne(Limb* e, const Limb* y, const Limb* m, size_t n) {
    Limb m1[kMaxLimbs] = {}, t[kMaxLimbs], x[kMaxLimbs], one[kMaxLimbs] = {1};
    Limb wide[2 * kMaxLimbs], prod[2 * kMaxLimbs];
    std::memcpy(m1, m, n * sizeof(Limb));
    m1[0] -= 1;  // m is odd
    // Modulo y = 1 (e = 1 mod (m - 1)) every number is 0: k = 0 and e = 1.
    const Limb yIsOne = mont::EqualMask(y, one, n);
    const Limb ok = mont::ModInverse(t, m1, y, n) | yIsOne;
    mont::Sub(t, y, t, n);  // k = y - (m - 1)^-1, below y
    for (size_t i = 0; i < n; ++i) t[i] &= ~yIsOne;
    mont::Mul(wide, t, n, m1, n);
    mont::Add(wide, wide, one, n);  // 1 + k (m - 1), taken modulo 2^(64 n): e is below that
    InverseModR(x, y, n);
    mont::Mul(prod, wide, n, x, n);
    std::memset(e, 0, kMaxLimbs * sizeof(Limb));
    for (size_t i = 0; i < n; ++i) e[i] = prod[i] & ok;
    for (Limb* v : {m1, t, x}) SecureWipe(v, kMaxLimbs * sizeof(Limb));
    SecureWipe(wide, sizeof(wide));
    SecureWipe(prod, sizeof(prod));
    return ok;
}

// The number of zero bits below the lowest one bit of x (64 n for a zero x), read bit by bit.
Limb TrailingZeros(const Limb* x, size_t n) {
    Limb count = 0, run = 1;
    for (size_t i = 0; i < 64 * n; ++i) {
        run = Barrier(run & ~(x[i / 64] >> (i % 64)) & 1);
        count += run;
    }
    return count;
}

// r = x >> k for a k below 64 n: a shift by each power of two, kept when k has that bit.
void ShiftRight(Limb* r, const Limb* x, Limb k, size_t n) {
    Limb cur[kMaxLimbs], shifted[kMaxLimbs];
    std::memcpy(cur, x, n * sizeof(Limb));
    for (size_t bit = 0; (size_t(1) << bit) < 64 * n; ++bit) {
        const size_t limbs = (size_t(1) << bit) / 64, bits = (size_t(1) << bit) % 64;
        for (size_t i = 0; i < n; ++i) {
            const Limb lo = i + limbs < n ? cur[i + limbs] : 0;
            const Limb hi = i + limbs + 1 < n ? cur[i + limbs + 1] : 0;
            shifted[i] = bits ? (lo >> bits) | (hi << (64 - bits)) : lo;
        }
        mont::Select(cur, 0 - ((k >> bit) & 1), shifted, cur, n);
    }
    std::memcpy(r, cur, n * sizeof(Limb));
    SecureWipe(cur, sizeof(cur));
    SecureWipe(shifted, sizeof(shifted));
}

// r = x mod m for x of nx limbs and a nonzero m of n limbs (its top limbs may be zero): the bits
// of x from the top into a remainder below m, each with one subtraction kept or not.
void Reduce(Limb* r, const Limb* x, size_t nx, const Limb* m, size_t n) {
    Limb acc[kMaxLimbs + 1] = {}, mm[kMaxLimbs + 1] = {}, diff[kMaxLimbs + 1];
    std::memcpy(mm, m, n * sizeof(Limb));
    for (size_t i = 64 * nx; i-- > 0;) {
        for (size_t j = n; j > 0; --j) acc[j] = (acc[j] << 1) | (acc[j - 1] >> 63);
        acc[0] = (acc[0] << 1) | ((x[i / 64] >> (i % 64)) & 1);  // below 2m
        const Limb borrow = mont::Sub(diff, acc, mm, n + 1);
        mont::Select(acc, borrow - 1, diff, acc, n + 1);
    }
    std::memcpy(r, acc, n * sizeof(Limb));
    SecureWipe(acc, sizeof(acc));
    SecureWipe(diff, sizeof(diff));
}

void Swap(Limb* a, Limb* b, Limb mask, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const Limb t = (a[i] ^ b[i]) & mask;
        a[i] ^= t;
        b[i] ^= t;
    }
}

// The numbers of one derivation; wiped when it ends.
struct Work {
    Limb a[kMaxLimbs], b[kMaxLimbs], ea[kMaxLimbs], eb[kMaxLimbs], odd[kMaxLimbs], g[kMaxLimbs], gi[kMaxLimbs];
    Limb bm[kMaxLimbs], am[kMaxLimbs], delta[kMaxLimbs], t[kMaxLimbs], ai[kMaxLimbs];
    Limb prod[2 * kMaxLimbs], sum[2 * kMaxLimbs];
    Work() { std::memset(this, 0, sizeof(*this)); }
    ~Work() { SecureWipe(this, sizeof(*this)); }
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;
};

}  // namespace

Limb Derive(Limb* e, const Limb* p, size_t np, const Limb* q, size_t nq, const Limb* dP, const Limb* dQ) {
    const size_t n = np > nq ? np : nq;
    Work w;
    // a = p - 1 and b = q - 1, with ea = dP^-1 mod a and eb = dQ^-1 mod b.
    std::memcpy(w.a, p, np * sizeof(Limb));
    std::memcpy(w.b, q, nq * sizeof(Limb));
    w.a[0] -= 1;
    w.b[0] -= 1;
    Limb ok = InverseModPrimeMinusOne(w.ea, dP, p, np) & InverseModPrimeMinusOne(w.eb, dQ, q, nq);

    // e = ea + a t with a t = eb - ea (mod b): solvable when g = gcd(a, b) divides eb - ea, with t
    // then (eb - ea) / g * (a / g)^-1 modulo b / g. The roles are swapped where needed so that b
    // has no more factors 2 than a: b / g is then odd, as the inverse needs.
    const Limb za = TrailingZeros(w.a, n), zb = TrailingZeros(w.b, n);
    const Limb swap = Barrier(0 - ((za - zb) >> 63));  // a has fewer
    Swap(w.a, w.b, swap, n);
    Swap(w.ea, w.eb, swap, n);
    const Limb twos = (za & swap) | (zb & ~swap);  // those of b now, and of g
    const Limb twosA = (zb & swap) | (za & ~swap);
    // g = 2^twos * gcd of the odd parts of a and b.
    ShiftRight(w.odd, w.b, twos, n);
    ShiftRight(w.t, w.a, twosA, n);
    mont::OddGcd(w.g, w.t, w.odd, n);
    // The exact divisions by the odd part of g are products with its inverse modulo 2^(64 n).
    InverseModR(w.gi, w.g, n);
    mont::Mul(w.prod, w.odd, n, w.gi, n);
    std::memcpy(w.bm, w.prod, n * sizeof(Limb));  // b / g
    ShiftRight(w.t, w.a, twos, n);
    mont::Mul(w.prod, w.t, n, w.gi, n);
    std::memcpy(w.am, w.prod, n * sizeof(Limb));  // a / g

    // delta = (eb - ea) mod b, then delta / g: exact when its low bits under g's twos are zero and
    // the quotient by the odd part comes out below b / g (a product with the inverse that does
    // not stand for a true quotient lands at or above it).
    Reduce(w.t, w.ea, n, w.b, n);
    const Limb borrow = mont::Sub(w.delta, w.eb, w.t, n);
    mont::Add(w.t, w.delta, w.b, n);
    mont::Select(w.delta, 0 - borrow, w.t, w.delta, n);
    ok &= ~Barrier(0 - ((TrailingZeros(w.delta, n) - twos) >> 63));
    ShiftRight(w.t, w.delta, twos, n);
    mont::Mul(w.prod, w.t, n, w.gi, n);
    std::memcpy(w.delta, w.prod, n * sizeof(Limb));
    ok &= mont::LessMask(w.delta, w.bm, n);

    // t = delta / g * (a / g)^-1 mod (b / g); b / g = 1 leaves t = 0.
    Limb one[kMaxLimbs] = {1};
    ok &= mont::ModInverse(w.ai, w.am, w.bm, n) | mont::EqualMask(w.bm, one, n);
    mont::Mul(w.prod, w.delta, n, w.ai, n);
    Reduce(w.t, w.prod, 2 * n, w.bm, n);

    // e = ea + a t, below lcm(a, b) = a (b / g).
    mont::Mul(w.sum, w.a, n, w.t, n);
    mont::Add(w.sum, w.sum, w.ea, 2 * n);
    std::memset(e, 0, kMaxLimbs * sizeof(Limb));
    for (size_t i = 0; i < 2 * n; ++i) e[i] = w.sum[i] & ok;
    return ok;
}

}  // namespace rsaexp
