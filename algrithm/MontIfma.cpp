#include "algrithm/MontIfma.h"

#include <cstdint>
#include <cstring>

#include "algrithm/cpu_features.h"
#include "util/SecureMemory.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TOKEN_MONT_IFMA 1
#endif

namespace mont {

#if defined(TOKEN_MONT_IFMA)
namespace {

#define TOKEN_IFMA __attribute__((target("avx512f,avx512ifma")))

// Numbers here are in radix 2^52, eight limbs to a 512-bit register. The Montgomery product is
// the "almost" kind: with R = 2^(52L) and 4m < R, inputs below 2m give an output below 2m, so no
// subtraction is needed between products; only the final result is reduced.
constexpr uint64_t kMask52 = (uint64_t(1) << 52) - 1;
constexpr int kMaxRegs = 3;
constexpr size_t kTable = size_t(1) << kExpWindow;

template <int V>
struct alignas(64) Num {
    uint64_t l[8 * V];
};

void To52(uint64_t* out, size_t lanes, const Limb* in, size_t n) {
    std::memset(out, 0, lanes * sizeof(uint64_t));
    for (size_t i = 0; i < lanes; ++i) {
        const size_t limb = 52 * i / 64, shift = 52 * i % 64;
        if (limb >= n) break;
        uint64_t v = in[limb] >> shift;
        if (shift > 12 && limb + 1 < n) v |= in[limb + 1] << (64 - shift);
        out[i] = v & kMask52;
    }
}

void From52(Limb* out, size_t n, const uint64_t* in, size_t lanes) {
    std::memset(out, 0, n * sizeof(Limb));
    for (size_t i = 0; i < lanes; ++i) {
        const size_t limb = 52 * i / 64, shift = 52 * i % 64;
        if (limb >= n) break;
        out[limb] |= in[i] << shift;
        if (shift > 12 && limb + 1 < n) out[limb + 1] |= in[i] >> (64 - shift);
    }
}

template <int V>
struct Side {
    __m512i m[V];
    __m512i k0;  // -m^-1 mod 2^52 in every lane
};

// One word step: acc += a_i * b + y * m with y chosen so that the lowest limb becomes zero,
// then acc is shifted down one limb. Products are made into fresh registers and added, which
// keeps the multiply-adds off the accumulator's dependency chain; the high halves are added
// after the shift.
template <int V>
TOKEN_IFMA inline void Step(__m512i* acc, __m512i ai, const __m512i* b, const Side<V>& s) {
    const __m512i zero = _mm512_setzero_si512();
    __m512i hi[V], lo[V];
    for (int v = 0; v < V; ++v) lo[v] = _mm512_madd52lo_epu64(zero, ai, b[v]);
    for (int v = 0; v < V; ++v) hi[v] = _mm512_madd52hi_epu64(zero, ai, b[v]);
    for (int v = 0; v < V; ++v) acc[v] = _mm512_add_epi64(acc[v], lo[v]);
    __m512i y = _mm512_madd52lo_epu64(zero, acc[0], s.k0);
    y = _mm512_broadcastq_epi64(_mm512_castsi512_si128(y));
    for (int v = 0; v < V; ++v) lo[v] = _mm512_madd52lo_epu64(zero, y, s.m[v]);
    for (int v = 0; v < V; ++v) hi[v] = _mm512_madd52hi_epu64(hi[v], y, s.m[v]);
    for (int v = 0; v < V; ++v) acc[v] = _mm512_add_epi64(acc[v], lo[v]);
    const __m512i carry = _mm512_srli_epi64(acc[0], 52);
    for (int v = 0; v + 1 < V; ++v) acc[v] = _mm512_alignr_epi64(acc[v + 1], acc[v], 1);
    acc[V - 1] = _mm512_alignr_epi64(zero, acc[V - 1], 1);
    acc[0] = _mm512_mask_add_epi64(acc[0], 1, acc[0], carry);
    for (int v = 0; v < V; ++v) acc[v] = _mm512_add_epi64(acc[v], hi[v]);
}

// Brings every limb below 2^52. The first pass leaves limbs below 2^52 + 2^12, so what remains
// are single carries that may ripple through limbs of value 2^52 - 1: they are found at once by
// adding the bit mask of the carrying limbs to the mask of the all-ones limbs.
template <int V>
TOKEN_IFMA inline void Normalize(__m512i* acc, uint64_t* out) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i mask = _mm512_set1_epi64(static_cast<long long>(kMask52));
    const __m512i one = _mm512_set1_epi64(1);
    __m512i c[V];
    for (int v = 0; v < V; ++v) {
        c[v] = _mm512_srli_epi64(acc[v], 52);
        acc[v] = _mm512_and_si512(acc[v], mask);
    }
    for (int v = 0; v < V; ++v)
        acc[v] = _mm512_add_epi64(acc[v], _mm512_alignr_epi64(c[v], v ? c[v - 1] : zero, 7));
    uint32_t gen = 0, prop = 0;
    for (int v = 0; v < V; ++v) {
        gen |= static_cast<uint32_t>(_mm512_cmpgt_epu64_mask(acc[v], mask)) << (8 * v);
        prop |= static_cast<uint32_t>(_mm512_cmpeq_epu64_mask(acc[v], mask)) << (8 * v);
    }
    const uint32_t carryIn = ((gen << 1) + prop) ^ prop;
    for (int v = 0; v < V; ++v) {
        acc[v] = _mm512_mask_add_epi64(acc[v], static_cast<__mmask8>(carryIn >> (8 * v)), acc[v], one);
        _mm512_store_si512(reinterpret_cast<__m512i*>(out + 8 * v), _mm512_and_si512(acc[v], mask));
    }
}

// ra = aa * ba / R and rb = ab * bb / R, the two products interleaved. Outputs may alias inputs.
template <int V>
TOKEN_IFMA inline void Amm2(Num<V>& ra, const Num<V>& aa, const Num<V>& ba, const Side<V>& sa, Num<V>& rb,
                            const Num<V>& ab, const Num<V>& bb, const Side<V>& sb, size_t limbs) {
    __m512i accA[V], accB[V], bA[V], bB[V];
    for (int v = 0; v < V; ++v) {
        bA[v] = _mm512_load_si512(reinterpret_cast<const __m512i*>(ba.l + 8 * v));
        bB[v] = _mm512_load_si512(reinterpret_cast<const __m512i*>(bb.l + 8 * v));
        accA[v] = accB[v] = _mm512_setzero_si512();
    }
    for (size_t i = 0; i < limbs; ++i) {
        Step<V>(accA, _mm512_set1_epi64(static_cast<long long>(aa.l[i])), bA, sa);
        Step<V>(accB, _mm512_set1_epi64(static_cast<long long>(ab.l[i])), bB, sb);
    }
    Normalize<V>(accA, ra.l);
    Normalize<V>(accB, rb.l);
}

// out = table[index] with every entry read.
template <int V>
TOKEN_IFMA inline void Lookup(Num<V>& out, const Num<V>* table, uint64_t index) {
    const __m512i want = _mm512_set1_epi64(static_cast<long long>(index));
    __m512i r[V];
    for (int v = 0; v < V; ++v) r[v] = _mm512_setzero_si512();
    for (size_t i = 0; i < kTable; ++i) {
        const __mmask8 k = _mm512_cmpeq_epi64_mask(_mm512_set1_epi64(static_cast<long long>(i)), want);
        for (int v = 0; v < V; ++v)
            r[v] = _mm512_mask_mov_epi64(r[v], k, _mm512_load_si512(reinterpret_cast<const __m512i*>(table[i].l + 8 * v)));
    }
    for (int v = 0; v < V; ++v) _mm512_store_si512(reinterpret_cast<__m512i*>(out.l + 8 * v), r[v]);
}

// What one exponentiation needs, in radix 2^52.
template <int V>
struct Job52 {
    Side<V> side;
    Num<V> rr;    // R^2 mod m
    Num<V> base;  // below m
    Num<V> table[kTable];
    Num<V> acc, pick;
};

template <int V>
TOKEN_IFMA void Load(Job52<V>& j, const ExpJob& job, size_t limbs) {
    const Modulus& mod = *job.mod;
    const size_t n = mod.Limbs();
    Num<V> m;
    To52(m.l, 8 * V, mod.Value(), n);
    for (int v = 0; v < V; ++v) j.side.m[v] = _mm512_load_si512(reinterpret_cast<const __m512i*>(m.l + 8 * v));
    j.side.k0 = _mm512_set1_epi64(static_cast<long long>(mod.K0() & kMask52));
    Limb t[kMaxLimbs];
    mod.PowerOfTwoMont(t, 2 * 52 * limbs);
    mod.FromMont(t, t);
    To52(j.rr.l, 8 * V, t, n);
    To52(j.base.l, 8 * V, job.base, n);
    SecureWipe(t, sizeof(t));
}

template <int V>
TOKEN_IFMA void Store(const ExpJob& job, const Num<V>& r) {
    const Modulus& mod = *job.mod;
    const size_t n = mod.Limbs();
    Limb x[kMaxLimbs], s[kMaxLimbs];
    From52(x, n, r.l, 8 * V);
    // The result is at most m: subtract m once unless that borrows.
    const Limb borrow = Sub(s, x, mod.Value(), n);
    Select(job.result, 0 - borrow, x, s, n);
    SecureWipe(x, sizeof(x));
    SecureWipe(s, sizeof(s));
}

template <int V>
TOKEN_IFMA void ExpPair(const ExpJob& ja, const Limb* expA, const ExpJob& jb, const Limb* expB, size_t expLimbs,
                        size_t limbs) {
    Job52<V> a, b;
    Load<V>(a, ja, limbs);
    Load<V>(b, jb, limbs);
    Num<V> one = {};
    one.l[0] = 1;

    Amm2<V>(a.table[0], a.rr, one, a.side, b.table[0], b.rr, one, b.side, limbs);
    Amm2<V>(a.table[1], a.base, a.rr, a.side, b.table[1], b.base, b.rr, b.side, limbs);
    for (size_t i = 2; i < kTable; ++i)
        Amm2<V>(a.table[i], a.table[i - 1], a.table[1], a.side, b.table[i], b.table[i - 1], b.table[1], b.side, limbs);

    const size_t bits = 64 * expLimbs;
    size_t pos = bits - (bits % kExpWindow ? bits % kExpWindow : kExpWindow);
    const unsigned top = static_cast<unsigned>(bits - pos);
    Lookup<V>(a.acc, a.table, ExpWindow(expA, expLimbs, pos, top));
    Lookup<V>(b.acc, b.table, ExpWindow(expB, expLimbs, pos, top));
    while (pos > 0) {
        pos -= kExpWindow;
        for (unsigned s = 0; s < kExpWindow; ++s)
            Amm2<V>(a.acc, a.acc, a.acc, a.side, b.acc, b.acc, b.acc, b.side, limbs);
        Lookup<V>(a.pick, a.table, ExpWindow(expA, expLimbs, pos, kExpWindow));
        Lookup<V>(b.pick, b.table, ExpWindow(expB, expLimbs, pos, kExpWindow));
        Amm2<V>(a.acc, a.acc, a.pick, a.side, b.acc, b.acc, b.pick, b.side, limbs);
    }
    Amm2<V>(a.acc, a.acc, one, a.side, b.acc, b.acc, one, b.side, limbs);
    Store<V>(ja, a.acc);
    Store<V>(jb, b.acc);
    SecureWipe(&a, sizeof(a));
    SecureWipe(&b, sizeof(b));
}

}  // namespace

bool IfmaUsable() {
    const cpu_features::X86& f = cpu_features::Get();
    return f.avx512f && f.avx512ifma;
}

bool IfmaExpPair(const ExpJob& a, const Limb* expA, const ExpJob& b, const Limb* expB, size_t expLimbs) {
    if (!IfmaUsable() || expLimbs == 0) return false;
    const size_t bits = a.mod->Bits() > b.mod->Bits() ? a.mod->Bits() : b.mod->Bits();
    const size_t limbs = (bits + 2 + 51) / 52;  // room for 4m
    switch ((limbs + 7) / 8) {
    case 1: ExpPair<1>(a, expA, b, expB, expLimbs, limbs); return true;
    case 2: ExpPair<2>(a, expA, b, expB, expLimbs, limbs); return true;
    case kMaxRegs: ExpPair<kMaxRegs>(a, expA, b, expB, expLimbs, limbs); return true;
    default: return false;
    }
}

#else

bool IfmaUsable() { return false; }

bool IfmaExpPair(const ExpJob&, const Limb*, const ExpJob&, const Limb*, size_t) { return false; }

#endif

}  // namespace mont
