#include "algrithm/MontKernels.h"

#include <cstring>
#include <utility>

#include "algrithm/MontAdx.h"
#include "util/SecureMemory.h"

namespace mont {
namespace {

using Wide = unsigned __int128;

#if defined(__GNUC__)
#define TOKEN_MONT_INLINE __attribute__((always_inline)) inline
#else
#define TOKEN_MONT_INLINE inline
#endif

constexpr size_t kTable = size_t(1) << kExpWindow;

// A column sum of the product-scanning products: three words, c0 lowest. Column sums of 2n
// double-word products and a carry stay far below 2^192.
struct Acc {
    Limb c0 = 0, c1 = 0, c2 = 0;
};

// s += v, a double word; the carry out goes to the third word.
[[maybe_unused]] TOKEN_MONT_INLINE void Add(Acc& s, Wide v) {
#if defined(__OPTIMIZE__)
    // Optimising compilers make add, adc, adc of this, with no branch (checked for GCC and
    // Clang from -O1 to -O3 and -Os) ...
    const Wide t = ((Wide(s.c1) << 64) | s.c0) + v;
    s.c2 += t < v;
    s.c0 = static_cast<Limb>(t);
    s.c1 = static_cast<Limb>(t >> 64);
#else
    // ... but without optimisation they compare with a branch: take the carries from the high
    // halves of wide sums instead.
    const Wide low = Wide(s.c0) + static_cast<Limb>(v);
    const Wide high = Wide(s.c1) + static_cast<Limb>(v >> 64) + static_cast<Limb>(low >> 64);
    s.c0 = static_cast<Limb>(low);
    s.c1 = static_cast<Limb>(high);
    s.c2 += static_cast<Limb>(high >> 64);
#endif
}

// s += *a * *b.
TOKEN_MONT_INLINE void Mac(Acc& s, const Limb* a, const Limb* b) {
#if defined(__x86_64__) && defined(__GNUC__) && defined(__OPTIMIZE__)
    // A multiply from memory, one add and two add-with-carry into the three words. Left to
    // themselves, compilers turn the sum into compares and vector shuffles, and keep copies of
    // the operands on the stack, at about twice the cost.
    __asm__("movq %3, %%rax\n\tmulq %4\n\taddq %%rax, %0\n\tadcq %%rdx, %1\n\tadcq $0, %2"
            : "+r"(s.c0), "+r"(s.c1), "+r"(s.c2)
            : "m"(*a), "m"(*b)
            : "rax", "rdx", "cc");
#else
    Add(s, Wide(*a) * *b);
#endif
}

// s += a * *b, for an a just computed (kept in its register rather than read back from memory).
TOKEN_MONT_INLINE void Mac(Acc& s, Limb a, const Limb* b) {
#if defined(__x86_64__) && defined(__GNUC__) && defined(__OPTIMIZE__)
    __asm__("movq %3, %%rax\n\tmulq %4\n\taddq %%rax, %0\n\tadcq %%rdx, %1\n\tadcq $0, %2"
            : "+r"(s.c0), "+r"(s.c1), "+r"(s.c2)
            : "r"(a), "m"(*b)
            : "rax", "rdx", "cc");
#else
    Add(s, Wide(a) * *b);
#endif
}

// r = t (n words and a top bit) reduced below m once: t - m unless that borrows with no top
// bit to borrow from.
template <size_t N>
TOKEN_MONT_INLINE void SubtractOnce(Limb* r, const Limb* t, Limb top, const Limb* m) {
    Limb s[N];
    Limb borrow = 0;
#pragma GCC unroll 32
    for (size_t i = 0; i < N; ++i) {
#if defined(__clang__) && __has_builtin(__builtin_subcll)
        // One sbb a limb (the form below costs a flag-to-register move and a mask each).
        unsigned long long out;
        s[i] = __builtin_subcll(t[i], m[i], borrow, &out);
        borrow = out;
#else
        const Wide d = Wide(t[i]) - m[i] - borrow;
        s[i] = static_cast<Limb>(d);
        borrow = static_cast<Limb>(d >> 64) & 1;
#endif
    }
    const Limb keep = Barrier(0 - (borrow & (top ^ 1)));
#pragma GCC unroll 32
    for (size_t i = 0; i < N; ++i) r[i] = (t[i] & keep) | (s[i] & ~keep);
}

// s += t, three words each.
TOKEN_MONT_INLINE void AddAcc(Acc& s, const Acc& t) {
#if defined(__x86_64__) && defined(__GNUC__) && defined(__OPTIMIZE__)
    __asm__("addq %3, %0\n\tadcq %4, %1\n\tadcq %5, %2"
            : "+r"(s.c0), "+r"(s.c1), "+r"(s.c2)
            : "r"(t.c0), "r"(t.c1), "r"(t.c2)
            : "cc");
#else
    Add(s, (Wide(t.c1) << 64) | t.c0);
    s.c2 += t.c2;
#endif
}

// 2 * d.
TOKEN_MONT_INLINE Acc Twice(const Acc& d) {
    Acc s;
    s.c0 = d.c0 << 1;
    s.c1 = (d.c1 << 1) | (d.c0 >> 63);
    s.c2 = (d.c2 << 1) | (d.c1 >> 63);
    return s;
}

// Montgomery multiplication in product-scanning form for a fixed limb count: column k of the
// sum a * b + y * m collects every product whose limb indexes add up to k, so each product is
// one multiply and three adds into the column's three words, with no carry chain between
// products. The reduction words y[k] are chosen as the low columns are completed (each makes
// its column zero), and the high columns are the result. Each column is its own instance with
// constant loop bounds, so every compiler unrolls the whole product.
//
// The adds into one sum follow each other, and y[k] waits for its whole column (a multiply by
// k0, then y[k] * m[0]): so a column's products go into a sum of their own, made while the
// previous column is still being finished, and only the carry from that column, and the one
// product that needs its y (y[k-1] * m[1]), are added after it. The columns then overlap.
template <size_t N, size_t K>
TOKEN_MONT_INLINE void FinishColumn(Acc& s, Acc& e, Limb* y, Limb* t, const Limb* m, Limb k0) {
    AddAcc(e, s);
    if constexpr (K >= 1 && K <= N) Mac(e, y[K - 1], &m[1]);
    if constexpr (K < N) {
        y[K] = e.c0 * k0;
        Mac(e, y[K], &m[0]);
    } else {
        t[K - N] = e.c0;
    }
    s.c0 = e.c1;
    s.c1 = e.c2;
    s.c2 = 0;
}

template <size_t N, size_t K>
TOKEN_MONT_INLINE void MulColumn(Acc& s, Limb* y, Limb* t, const Limb* a, const Limb* b, const Limb* m, Limb k0) {
    constexpr size_t lo = K < N ? 0 : K - N + 1;
    constexpr size_t end = K < N ? K : N;
    Acc e;
#pragma GCC unroll 16
    for (size_t j = lo; j < end; ++j) {
        Mac(e, &a[j], &b[K - j]);
        if (j + 1 != K) Mac(e, &y[j], &m[K - j]);
    }
    if constexpr (K < N) Mac(e, &a[K], &b[0]);
    FinishColumn<N, K>(s, e, y, t, m, k0);
}

template <size_t N, size_t... K>
TOKEN_MONT_INLINE void MulColumns(std::index_sequence<K...>, Acc& s, Limb* y, Limb* t, const Limb* a, const Limb* b,
                                  const Limb* m, Limb k0) {
    (MulColumn<N, K>(s, y, t, a, b, m, k0), ...);
}

template <size_t N>
void ComMul(Limb* r, const Limb* a, const Limb* b, const Limb* m, Limb k0, size_t) {
    Limb y[N], t[N];
    Acc s;
    MulColumns<N>(std::make_index_sequence<2 * N - 1>(), s, y, t, a, b, m, k0);
    t[N - 1] = s.c0;
    SubtractOnce<N>(r, t, s.c1, m);
}

// The same for a square: each product a[j] * a[k - j] off the diagonal is made once and counted
// twice (about half the multiplications of the a * b part).
template <size_t N, size_t K>
TOKEN_MONT_INLINE void SqrColumn(Acc& s, Limb* y, Limb* t, const Limb* a, const Limb* m, Limb k0) {
    constexpr size_t lo = K < N ? 0 : K - N + 1;
    constexpr size_t end = K < N ? K : N;
    Acc d;
#pragma GCC unroll 16
    for (size_t j = lo; 2 * j < K; ++j) Mac(d, &a[j], &a[K - j]);
    Acc e = Twice(d);
    if constexpr (K % 2 == 0) Mac(e, &a[K / 2], &a[K / 2]);
#pragma GCC unroll 16
    for (size_t j = lo; j < end; ++j)
        if (j + 1 != K) Mac(e, &y[j], &m[K - j]);
    FinishColumn<N, K>(s, e, y, t, m, k0);
}

template <size_t N, size_t... K>
TOKEN_MONT_INLINE void SqrColumns(std::index_sequence<K...>, Acc& s, Limb* y, Limb* t, const Limb* a, const Limb* m,
                                  Limb k0) {
    (SqrColumn<N, K>(s, y, t, a, m, k0), ...);
}

template <size_t N>
void ComSqr(Limb* r, const Limb* a, const Limb* m, Limb k0, size_t) {
    Limb y[N], t[N];
    Acc s;
    SqrColumns<N>(std::make_index_sequence<2 * N - 1>(), s, y, t, a, m, k0);
    t[N - 1] = s.c0;
    SubtractOnce<N>(r, t, s.c1, m);
}

// Any limb count: operand scanning, a row of a[i] * b and a row of y * m per limb.
void LoopMul(Limb* r, const Limb* a, const Limb* b, const Limb* m, Limb k0, size_t n) {
    Limb t[kMaxLimbs + 2] = {};
    for (size_t i = 0; i < n; ++i) {
        const Limb ai = a[i];
        Limb c = 0;
        for (size_t j = 0; j < n; ++j) {
            const Wide x = Wide(ai) * b[j] + t[j] + c;
            t[j] = static_cast<Limb>(x);
            c = static_cast<Limb>(x >> 64);
        }
        Wide x = Wide(t[n]) + c;
        t[n] = static_cast<Limb>(x);
        t[n + 1] = static_cast<Limb>(x >> 64);
        const Limb y = t[0] * k0;
        x = Wide(y) * m[0] + t[0];
        c = static_cast<Limb>(x >> 64);
        for (size_t j = 1; j < n; ++j) {
            x = Wide(y) * m[j] + t[j] + c;
            t[j - 1] = static_cast<Limb>(x);
            c = static_cast<Limb>(x >> 64);
        }
        x = Wide(t[n]) + c;
        t[n - 1] = static_cast<Limb>(x);
        t[n] = t[n + 1] + static_cast<Limb>(x >> 64);
    }
    // t < 2m: subtract m unless that borrows with no top limb to borrow from.
    Limb s[kMaxLimbs];
    const Limb borrow = Sub(s, t, m, n);
    Select(r, 0 - (borrow & (t[n] ^ 1)), t, s, n);
}

void LoopSqr(Limb* r, const Limb* a, const Limb* m, Limb k0, size_t n) { LoopMul(r, a, a, m, k0, n); }

// The limb count and the storage of a number, and the products, for one kernel.
template <size_t N>
struct Fixed {
    static constexpr size_t kCap = N;
    static size_t Limbs(size_t) { return N; }
    static constexpr auto Mul = ComMul<N>;
    static constexpr auto Sqr = ComSqr<N>;
};

struct Loop {
    static constexpr size_t kCap = kMaxLimbs;
    static size_t Limbs(size_t n) { return n; }
    static constexpr auto Mul = LoopMul;
    static constexpr auto Sqr = LoopSqr;
};

#if defined(__GNUC__)
// Two limbs side by side: the table scan below runs on the vector unit of either processor family.
typedef Limb LimbPair __attribute__((vector_size(16)));
#endif

// pick = table[index], n limbs: every entry is read and the wanted one kept by masks, so the
// memory touched does not depend on the index.
template <size_t Cap>
void Lookup(Limb* pick, const Limb (*table)[Cap], Limb index, size_t n) {
#if defined(__GNUC__)
    static_assert(Cap % 2 == 0, "whole pairs");
    LimbPair v[Cap / 2] = {};
    const size_t pairs = (n + 1) / 2;
    for (size_t i = 0; i < kTable; ++i) {
        const Limb mask = ZeroMask(Limb(i) ^ index);
        const LimbPair m = {mask, mask};
        for (size_t j = 0; j < pairs; ++j) {
            LimbPair t;
            std::memcpy(&t, table[i] + 2 * j, sizeof(t));
            v[j] |= t & m;
        }
    }
    std::memcpy(pick, v, n * sizeof(Limb));
    SecureWipe(v, sizeof(v));
#else
    Limb v[Cap] = {};
    for (size_t i = 0; i < kTable; ++i) {
        const Limb mask = ZeroMask(Limb(i) ^ index);
        for (size_t j = 0; j < n; ++j) v[j] |= table[i][j] & mask;
    }
    std::memcpy(pick, v, n * sizeof(Limb));
    SecureWipe(v, sizeof(v));
#endif
}

// Fixed windows of kExpWindow bits; for every window the whole table is read and the wanted
// entry kept by masks (Lookup), so neither the memory touched nor the products made depend on
// the exponent.
template <class K>
void ExpSecretWith(const Modulus& mod, Limb* r, const Limb* baseMont, const Limb* exp, size_t expLimbs) {
    constexpr size_t cap = K::kCap;
    const size_t n = K::Limbs(mod.Limbs());
    const Limb* m = mod.Value();
    const Limb k0 = mod.K0();
    Limb table[kTable][cap] = {};  // whole: the scan reads limbs in pairs
    std::memcpy(table[0], mod.One(), n * sizeof(Limb));
    std::memcpy(table[1], baseMont, n * sizeof(Limb));
    for (size_t i = 2; i < kTable; ++i) {
        if (i % 2 == 0)
            K::Sqr(table[i], table[i / 2], m, k0, n);
        else
            K::Mul(table[i], table[i - 1], table[1], m, k0, n);
    }

    Limb acc[cap], pick[cap];
    auto lookup = [&](Limb index) { Lookup<cap>(pick, table, index, n); };
    const size_t bits = 64 * expLimbs;
    size_t pos = bits - (bits % kExpWindow ? bits % kExpWindow : kExpWindow);
    lookup(ExpWindow(exp, expLimbs, pos, static_cast<unsigned>(bits - pos)));
    std::memcpy(acc, pick, sizeof(acc));
    while (pos > 0) {
        pos -= kExpWindow;
        for (unsigned s = 0; s < kExpWindow; ++s) K::Sqr(acc, acc, m, k0, n);
        lookup(ExpWindow(exp, expLimbs, pos, kExpWindow));
        K::Mul(acc, acc, pick, m, k0, n);
    }
    std::memcpy(r, acc, n * sizeof(Limb));
    SecureWipe(table, sizeof(table));
    SecureWipe(acc, sizeof(acc));
    SecureWipe(pick, sizeof(pick));
}

const Kernel kLoop = {"portable", LoopMul, LoopSqr, ExpSecretWith<Loop>};
const Kernel kFixed8 = {"portable", ComMul<8>, ComSqr<8>, ExpSecretWith<Fixed<8>>};
const Kernel kFixed16 = {"portable", ComMul<16>, ComSqr<16>, ExpSecretWith<Fixed<16>>};
// The moduli of RSA-2048 public operations. No prime of a key this code takes has 32 limbs, so
// the secret exponentiation keeps the general loop and its code is not made twice.
const Kernel kFixed32 = {"portable", ComMul<32>, ComSqr<32>, ExpSecretWith<Loop>};

#if defined(TOKEN_MONT_ADX)
struct Adx16 {
    static constexpr size_t kCap = 16;
    static size_t Limbs(size_t) { return 16; }
    static constexpr auto Mul = token_mont_mul16_adx;
    static constexpr auto Sqr = token_mont_sqr16_adx;
};
const Kernel kAdx16 = {"adx", token_mont_mul16_adx, token_mont_sqr16_adx, ExpSecretWith<Adx16>};
struct Adx8 {
    static constexpr size_t kCap = 8;
    static size_t Limbs(size_t) { return 8; }
    static constexpr auto Mul = token_mont_mul8_adx;
    static constexpr auto Sqr = token_mont_sqr8_adx;
};
const Kernel kAdx8 = {"adx", token_mont_mul8_adx, token_mont_sqr8_adx, ExpSecretWith<Adx8>};
#endif

}  // namespace

const Kernel& PortableKernel(size_t n) {
    switch (n) {
    case 8: return kFixed8;
    case 16: return kFixed16;
    case 32: return kFixed32;
    default: return kLoop;
    }
}

const Kernel& AdxKernel(size_t n) {
#if defined(TOKEN_MONT_ADX)
    if (n == 16 && AdxUsable()) return kAdx16;
    if (n == 8 && AdxUsable()) return kAdx8;
#endif
    return PortableKernel(n);
}

}  // namespace mont
