/*
 * Runs Montgomery exponentiations on the AVX-512 IFMA unit in radix 2^52. IfmaPair::Init converts
 * both moduli to 52-bit lanes and builds R^2 mod m for each. ExpSecret or ExpPublic then load the
 * bases into Job52 state, run interleaved almost-Montgomery products (Amm2, made of Step and
 * Normalize), and convert back with one conditional subtraction in Store. IfmaModulus does the
 * same for a single modulus with Amm1. The register count V of every template comes from the
 * stored limb count through the same switch in Init and in the exponentiation calls, so the
 * prepared arrays must stay as Init wrote them.
 */
#include "algrithm/MontIfma.h"

#include <cstdint>
#include <cstring>

#include "algrithm/cpu_features.h"
#include "util/SecureMemory.h"

#if defined(TOKEN_MONT_IFMA)
#include <immintrin.h>
// GCC 12's AVX-512 headers build some intrinsics from a deliberately undefined register, which
// its flow analysis reports once the intrinsics are inlined here.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#endif

namespace mont {

#if defined(TOKEN_MONT_IFMA)
namespace {

// The target attribute enables AVX-512F and IFMA for these functions alone, so the file builds
// without those flags globally; the inline variant also forces the small helpers into their
// targeted callers.
#define TOKEN_IFMA __attribute__((target("avx512f,avx512ifma")))
#define TOKEN_IFMA_INLINE __attribute__((target("avx512f,avx512ifma"), always_inline)) inline

// Numbers here are in radix 2^52, eight limbs to a 512-bit register. The Montgomery product is
// the "almost" kind: with R = 2^(52L) and 4m < R, inputs below 2m give an output below 2m, so no
// subtraction is needed between products; only the final result is reduced.
constexpr uint64_t kMask52 = (uint64_t(1) << 52) - 1;
// Three registers give the 24 lanes of IfmaPair; IfmaModulus instantiates its templates up to five
// registers on its own.
constexpr int kMaxRegs = 3;
static_assert(8 * kMaxRegs == 24, "lanes of IfmaPair");
constexpr size_t kTable = size_t(1) << kExpWindow;

template <int V>
struct alignas(64) Num {
    // Lane i holds bits 52i to 52i+51 of the number; the 64-byte alignment is what the aligned
    // 512-bit loads and stores need.
    uint64_t l[8 * V];
};

// Lane i takes bits 52i to 52i+51 from the 64-bit limbs, and lanes past the input's n limbs stay
// zero. For lane 1 (limb 0, shift 52), the top 12 bits of in[0] are joined by in[1] shifted left
// 12.
void To52(uint64_t* out, size_t lanes, const Limb* in, size_t n) {
    std::memset(out, 0, lanes * sizeof(uint64_t));
    for (size_t i = 0; i < lanes; ++i) {
        const size_t limb = 52 * i / 64, shift = 52 * i % 64;
        if (limb >= n) break;
        uint64_t v = in[limb] >> shift;
        // A shift above 12 leaves fewer than 52 bits in this limb, so the rest come from the next;
        // at the last limb they are zero.
        if (shift > 12 && limb + 1 < n) v |= in[limb + 1] << (64 - shift);
        out[i] = v & kMask52;
    }
}

// Inverse of To52 for lanes already below 2^52: each lane is ORed in at bit 52i, and bits that
// would land past limb n-1 are dropped.
void From52(Limb* out, size_t n, const uint64_t* in, size_t lanes) {
    std::memset(out, 0, n * sizeof(Limb));
    for (size_t i = 0; i < lanes; ++i) {
        const size_t limb = 52 * i / 64, shift = 52 * i % 64;
        if (limb >= n) break;
        out[limb] |= in[i] << shift;
        if (shift > 12 && limb + 1 < n) out[limb + 1] |= in[i] >> (64 - shift);
    }
}

// The prepared constants of an IfmaPair, as the templates read them.
struct IfmaPairView {
    const uint64_t* mA;
    const uint64_t* mB;
    const uint64_t* rrA;
    const uint64_t* rrB;
    uint64_t k0A, k0B;
    const Modulus* a;
    const Modulus* b;
    // Limb count in radix 2^52 used by the products, not the 64-bit limb count of a or b.
    size_t limbs;
};

template <int V>
struct Side {
    // m in radix 2^52, loaded once and shared by every Step on that side.
    __m512i m[V];
    __m512i k0;  // -m^-1 mod 2^52 in every lane
};

// One word step: acc += a_i * b + y * m with y chosen so that the lowest limb becomes zero,
// then acc is shifted down one limb. Products are made into fresh registers and added, which
// keeps the multiply-adds off the accumulator's dependency chain; the high halves are added
// after the shift.
template <int V>
TOKEN_IFMA_INLINE void Step(__m512i* acc, __m512i ai, const __m512i* b, const Side<V>& s) {
    const __m512i zero = _mm512_setzero_si512();
    __m512i hi[V], lo[V];
    // Only the low halves go into acc now; the high halves belong one lane up and are kept aside
    // until after the shift.
    for (int v = 0; v < V; ++v) lo[v] = _mm512_madd52lo_epu64(zero, ai, b[v]);
    for (int v = 0; v < V; ++v) hi[v] = _mm512_madd52hi_epu64(zero, ai, b[v]);
    for (int v = 0; v < V; ++v) acc[v] = _mm512_add_epi64(acc[v], lo[v]);
    // madd52lo reads only the low 52 bits of acc[0], so lane 0 need not be normalised to get y =
    // acc[0] * k0 mod 2^52.
    __m512i y = _mm512_madd52lo_epu64(zero, acc[0], s.k0);
    // Only lane 0 holds the limb being cleared; its y is broadcast so the same multiple of m is
    // added across all lanes.
    y = _mm512_broadcastq_epi64(_mm512_castsi512_si128(y));
    for (int v = 0; v < V; ++v) lo[v] = _mm512_madd52lo_epu64(zero, y, s.m[v]);
    // The high halves of y * m join those of a_i * b, to be added after the shift.
    for (int v = 0; v < V; ++v) hi[v] = _mm512_madd52hi_epu64(hi[v], y, s.m[v]);
    for (int v = 0; v < V; ++v) acc[v] = _mm512_add_epi64(acc[v], lo[v]);
    // Lane 0 is now a multiple of 2^52; its quotient is the carry into the next limb, which after
    // the shift sits in lane 0.
    const __m512i carry = _mm512_srli_epi64(acc[0], 52);
    // alignr moves each register down one lane and pulls the lowest lane of the next register into
    // its top lane; the last register takes a zero.
    for (int v = 0; v + 1 < V; ++v) acc[v] = _mm512_alignr_epi64(acc[v + 1], acc[v], 1);
    acc[V - 1] = _mm512_alignr_epi64(zero, acc[V - 1], 1);
    acc[0] = _mm512_mask_add_epi64(acc[0], 1, acc[0], carry);
    // Other lanes are not carried here: each step adds a few values below 2^52 to a lane, which
    // stays well inside 64 bits over all the steps, and Normalize carries at the end.
    for (int v = 0; v < V; ++v) acc[v] = _mm512_add_epi64(acc[v], hi[v]);
}

// Brings every limb below 2^52. The first pass leaves limbs below 2^52 + 2^12, so what remains
// are single carries that may ripple through limbs of value 2^52 - 1: they are found at once by
// adding the bit mask of the carrying limbs to the mask of the all-ones limbs.
template <int V>
TOKEN_IFMA_INLINE void Normalize(__m512i* acc, uint64_t* out) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i mask = _mm512_set1_epi64(static_cast<long long>(kMask52));
    const __m512i one = _mm512_set1_epi64(1);
    __m512i c[V];
    for (int v = 0; v < V; ++v) {
        // c is each lane's overflow above bit 52.
        c[v] = _mm512_srli_epi64(acc[v], 52);
        acc[v] = _mm512_and_si512(acc[v], mask);
    }
    // alignr with 7 gives lane 0 the top carry of the previous register (zero for the first) and
    // lanes 1 to 7 the carries of lanes 0 to 6; the carry out of the very top lane is dropped.
    for (int v = 0; v < V; ++v) acc[v] = _mm512_add_epi64(acc[v], _mm512_alignr_epi64(c[v], v ? c[v - 1] : zero, 7));
    uint64_t gen = 0, prop = 0;
    for (int v = 0; v < V; ++v) {
        // gen marks lanes above 2^52 - 1, which carry one; prop marks lanes equal to 2^52 - 1,
        // which pass an incoming carry on. Bit 8v + k stands for lane k of register v.
        gen |= static_cast<uint64_t>(_mm512_cmpgt_epu64_mask(acc[v], mask)) << (8 * v);
        prop |= static_cast<uint64_t>(_mm512_cmpeq_epu64_mask(acc[v], mask)) << (8 * v);
    }
    // Adding gen shifted up to prop runs a carry through each stretch of all-ones lanes, and the
    // XOR keeps the lanes that receive one. Example: gen 0001, prop 0110: 0010 + 0110 = 1000, XOR
    // 0110 gives 1110, so lanes 1, 2 and 3 each get one.
    const uint64_t carryIn = ((gen << 1) + prop) ^ prop;
    for (int v = 0; v < V; ++v) {
        acc[v] = _mm512_mask_add_epi64(acc[v], static_cast<__mmask8>(carryIn >> (8 * v)), acc[v], one);
        // The mask drops the carry out of lanes that overflowed, which the lane above has already
        // received.
        _mm512_store_si512(reinterpret_cast<__m512i*>(out + 8 * v), _mm512_and_si512(acc[v], mask));
    }
}

// ra = aa * ba / R and rb = ab * bb / R, the two products interleaved. Outputs may alias inputs.
template <int V>
TOKEN_IFMA_INLINE void Amm2(Num<V>& ra, const Num<V>& aa, const Num<V>& ba, const Side<V>& sa, Num<V>& rb,
                            const Num<V>& ab, const Num<V>& bb, const Side<V>& sb, size_t limbs) {
    __m512i accA[V], accB[V], bA[V], bB[V];
    for (int v = 0; v < V; ++v) {
        // b is held in registers and the outputs are written only by Normalize at the end, which
        // is what lets outputs alias inputs.
        bA[v] = _mm512_load_si512(reinterpret_cast<const __m512i*>(ba.l + 8 * v));
        bB[v] = _mm512_load_si512(reinterpret_cast<const __m512i*>(bb.l + 8 * v));
        accA[v] = accB[v] = _mm512_setzero_si512();
    }
    // The two sides' Steps alternate limb by limb, so one side's multiply-adds run while the other
    // waits on its y.
    for (size_t i = 0; i < limbs; ++i) {
        Step<V>(accA, _mm512_set1_epi64(static_cast<long long>(aa.l[i])), bA, sa);
        Step<V>(accB, _mm512_set1_epi64(static_cast<long long>(ab.l[i])), bB, sb);
    }
    Normalize<V>(accA, ra.l);
    Normalize<V>(accB, rb.l);
}

// out = table[index] with every entry read.
template <int V>
TOKEN_IFMA_INLINE void Lookup(Num<V>& out, const Num<V>* table, uint64_t index) {
    const __m512i want = _mm512_set1_epi64(static_cast<long long>(index));
    __m512i r[V];
    for (int v = 0; v < V; ++v) r[v] = _mm512_setzero_si512();
    for (size_t i = 0; i < kTable; ++i) {
        // k is all ones when i equals the index, else zero; every entry is loaded either way, and
        // an index of kTable or more gives zero.
        const __mmask8 k = _mm512_cmpeq_epi64_mask(_mm512_set1_epi64(static_cast<long long>(i)), want);
        for (int v = 0; v < V; ++v)
            r[v] =
                _mm512_mask_mov_epi64(r[v], k, _mm512_load_si512(reinterpret_cast<const __m512i*>(table[i].l + 8 * v)));
    }
    for (int v = 0; v < V; ++v) _mm512_store_si512(reinterpret_cast<__m512i*>(out.l + 8 * v), r[v]);
}

template <int V>
TOKEN_IFMA inline void LoadSide(Side<V>& side, const uint64_t* m, uint64_t k0) {
    for (int v = 0; v < V; ++v) side.m[v] = _mm512_load_si512(reinterpret_cast<const __m512i*>(m + 8 * v));
    side.k0 = _mm512_set1_epi64(static_cast<long long>(k0));
}

// One side of a paired exponentiation, in radix 2^52.
template <int V>
struct Job52 {
    Side<V> side;
    Num<V> rr;
    Num<V> base;
    Num<V> table[kTable];
    Num<V> acc, pick;
};

template <int V>
TOKEN_IFMA void Load(Job52<V>& j, const uint64_t* m, const uint64_t* rr, uint64_t k0, const Limb* base, size_t n) {
    LoadSide<V>(j.side, m, k0);
    std::memcpy(j.rr.l, rr, sizeof(j.rr.l));
    To52(j.base.l, 8 * V, base, n);
}

// The result is at most m: subtract m once unless that borrows.
template <int V>
void Store(Limb* out, const Modulus& mod, const Num<V>& r) {
    // Select keeps x when the subtraction borrows (x below m) and x - m otherwise, so a result
    // equal to m becomes zero.
    const size_t n = mod.Limbs();
    Limb x[kMaxLimbs], s[kMaxLimbs];
    From52(x, n, r.l, 8 * V);
    const Limb borrow = Sub(s, x, mod.Value(), n);
    Select(out, 0 - borrow, x, s, n);
    SecureWipe(x, sizeof(x));
    SecureWipe(s, sizeof(s));
}

template <int V>
TOKEN_IFMA void ExpSecretV(Job52<V>& a, const Limb* expA, Job52<V>& b, const Limb* expB, size_t expLimbs,
                           size_t limbs) {
    Num<V> one = {};
    one.l[0] = 1;
    // table[0] = R^2 * 1 / R = R mod m, the Montgomery form of 1; table[1] = base * R^2 / R, the
    // base in Montgomery form.
    Amm2<V>(a.table[0], a.rr, one, a.side, b.table[0], b.rr, one, b.side, limbs);
    Amm2<V>(a.table[1], a.base, a.rr, a.side, b.table[1], b.base, b.rr, b.side, limbs);
    // Each further entry is the previous one times the base.
    for (size_t i = 2; i < kTable; ++i)
        Amm2<V>(a.table[i], a.table[i - 1], a.table[1], a.side, b.table[i], b.table[i - 1], b.table[1], b.side, limbs);

    const size_t bits = 64 * expLimbs;
    // The top window takes what is left of the bits over kExpWindow (a full window when it divides
    // them), so the rest are whole windows. For example, 1024 bits and a 5-bit window give pos
    // 1020 and a 4-bit top window.
    size_t pos = bits - (bits % kExpWindow ? bits % kExpWindow : kExpWindow);
    const unsigned top = static_cast<unsigned>(bits - pos);
    // The top window seeds acc directly, with no squarings before it.
    Lookup<V>(a.acc, a.table, ExpWindow(expA, expLimbs, pos, top));
    Lookup<V>(b.acc, b.table, ExpWindow(expB, expLimbs, pos, top));
    while (pos > 0) {
        pos -= kExpWindow;
        // kExpWindow squarings and one table product per window whatever its value; a zero window
        // multiplies by table[0].
        for (unsigned s = 0; s < kExpWindow; ++s)
            Amm2<V>(a.acc, a.acc, a.acc, a.side, b.acc, b.acc, b.acc, b.side, limbs);
        Lookup<V>(a.pick, a.table, ExpWindow(expA, expLimbs, pos, kExpWindow));
        Lookup<V>(b.pick, b.table, ExpWindow(expB, expLimbs, pos, kExpWindow));
        Amm2<V>(a.acc, a.acc, a.pick, a.side, b.acc, b.acc, b.pick, b.side, limbs);
    }
    // A product by plain 1 takes acc out of Montgomery form: acc * 1 / R.
    Amm2<V>(a.acc, a.acc, one, a.side, b.acc, b.acc, one, b.side, limbs);
}

template <int V>
TOKEN_IFMA void ExpPublicV(Job52<V>& a, Job52<V>& b, const Limb* exp, size_t expLimbs, size_t limbs) {
    Num<V> one = {};
    one.l[0] = 1;
    // acc starts as the Montgomery form of 1 and pick as the base; both sides share one exponent,
    // so a single bit decides the product for both.
    Amm2<V>(a.acc, a.rr, one, a.side, b.acc, b.rr, one, b.side, limbs);
    Amm2<V>(a.pick, a.base, a.rr, a.side, b.pick, b.base, b.rr, b.side, limbs);
    // From the top set bit down; a zero exponent skips the loop and leaves 1.
    for (size_t bit = BitLength(exp, expLimbs); bit-- > 0;) {
        Amm2<V>(a.acc, a.acc, a.acc, a.side, b.acc, b.acc, b.acc, b.side, limbs);
        if ((exp[bit / 64] >> (bit % 64)) & 1)
            Amm2<V>(a.acc, a.acc, a.pick, a.side, b.acc, b.acc, b.pick, b.side, limbs);
    }
    Amm2<V>(a.acc, a.acc, one, a.side, b.acc, b.acc, one, b.side, limbs);
}

// R^2 mod m for both moduli: 2^(52L + j) mod m by doubling, with j = 52L / 2^s, then s
// Montgomery squarings double the power of two above R each time.
template <int V>
TOKEN_IFMA void Squares(uint64_t* rrA, const uint64_t* mA, uint64_t k0A, uint64_t* rrB, const uint64_t* mB,
                        uint64_t k0B, Num<V>& xA, Num<V>& xB, unsigned squarings, size_t limbs) {
    Side<V> sA, sB;
    LoadSide<V>(sA, mA, k0A);
    LoadSide<V>(sB, mB, k0B);
    // Each squaring of 2^(52L + e) gives 2^(52L + 2e). Example: L = 20 gives 52L = 1040 = 65 * 16,
    // so j = 65 and s = 4, and the power above R goes 65, 130, 260, 520, 1040, ending at R^2.
    for (unsigned i = 0; i < squarings; ++i) Amm2<V>(xA, xA, xA, sA, xB, xB, xB, sB, limbs);
    std::memcpy(rrA, xA.l, sizeof(xA.l));
    std::memcpy(rrB, xB.l, sizeof(xB.l));
}

template <int V>
TOKEN_IFMA void InitV(uint64_t* rrA, const uint64_t* mA, uint64_t k0A, const Modulus& a, uint64_t* rrB,
                      const uint64_t* mB, uint64_t k0B, const Modulus& b, size_t limbs) {
    unsigned squarings = 0;
    size_t j = 52 * limbs;
    // j becomes the odd part of 52L and squarings the count of factors of two; limbs is at least
    // one, so the loop ends.
    while ((j & 1) == 0) {
        j >>= 1;
        ++squarings;
    }
    Num<V> xA = {}, xB = {};
    Limb t[kMaxLimbs];
    // PowerOfTwo works on the 64-bit limbs; the result is then moved into 52-bit lanes.
    a.PowerOfTwo(t, 52 * limbs + j);
    To52(xA.l, 8 * V, t, a.Limbs());
    b.PowerOfTwo(t, 52 * limbs + j);
    To52(xB.l, 8 * V, t, b.Limbs());
    Squares<V>(rrA, mA, k0A, rrB, mB, k0B, xA, xB, squarings, limbs);
    SecureWipe(t, sizeof(t));
    SecureWipe(&xA, sizeof(xA));
    SecureWipe(&xB, sizeof(xB));
}

template <int V>
TOKEN_IFMA void ExpSecretDispatch(const IfmaPairView& p, const Limb* baseA, const Limb* expA, Limb* outA,
                                  const Limb* baseB, const Limb* expB, Limb* outB, size_t expLimbs) {
    // Both jobs hold the secret-derived table and accumulator on the stack and are wiped whole
    // once the results are stored.
    Job52<V> a, b;
    Load<V>(a, p.mA, p.rrA, p.k0A, baseA, p.a->Limbs());
    Load<V>(b, p.mB, p.rrB, p.k0B, baseB, p.b->Limbs());
    ExpSecretV<V>(a, expA, b, expB, expLimbs, p.limbs);
    Store<V>(outA, *p.a, a.acc);
    Store<V>(outB, *p.b, b.acc);
    SecureWipe(&a, sizeof(a));
    SecureWipe(&b, sizeof(b));
}

template <int V>
TOKEN_IFMA void ExpPublicDispatch(const IfmaPairView& p, const Limb* baseA, Limb* outA, const Limb* baseB, Limb* outB,
                                  const Limb* exp, size_t expLimbs) {
    Job52<V> a, b;
    Load<V>(a, p.mA, p.rrA, p.k0A, baseA, p.a->Limbs());
    Load<V>(b, p.mB, p.rrB, p.k0B, baseB, p.b->Limbs());
    ExpPublicV<V>(a, b, exp, expLimbs, p.limbs);
    Store<V>(outA, *p.a, a.acc);
    Store<V>(outB, *p.b, b.acc);
    // Only the parts holding base-derived values are wiped; this path leaves the table unused, and
    // rr is a copy of the prepared constant.
    SecureWipe(&a.acc, sizeof(a.acc));
    SecureWipe(&a.pick, sizeof(a.pick));
    SecureWipe(&a.base, sizeof(a.base));
    SecureWipe(&b.acc, sizeof(b.acc));
    SecureWipe(&b.pick, sizeof(b.pick));
    SecureWipe(&b.base, sizeof(b.base));
}

// r = a * b / R for one modulus. r may alias a or b.
template <int V>
TOKEN_IFMA_INLINE void Amm1(Num<V>& r, const Num<V>& a, const Num<V>& b, const Side<V>& s, size_t limbs) {
    __m512i acc[V], bv[V];
    for (int v = 0; v < V; ++v) {
        bv[v] = _mm512_load_si512(reinterpret_cast<const __m512i*>(b.l + 8 * v));
        acc[v] = _mm512_setzero_si512();
    }
    for (size_t i = 0; i < limbs; ++i) Step<V>(acc, _mm512_set1_epi64(static_cast<long long>(a.l[i])), bv, s);
    Normalize<V>(acc, r.l);
}

// R^2 mod m of one modulus, as InitV makes it for two.
template <int V>
TOKEN_IFMA void InitSingle(uint64_t* rr, const uint64_t* m, uint64_t k0, const Modulus& mod, size_t limbs) {
    unsigned squarings = 0;
    size_t j = 52 * limbs;
    while ((j & 1) == 0) {
        j >>= 1;
        ++squarings;
    }
    Side<V> side;
    LoadSide<V>(side, m, k0);
    Num<V> x = {};
    Limb t[kMaxLimbs];
    mod.PowerOfTwo(t, 52 * limbs + j);
    To52(x.l, 8 * V, t, mod.Limbs());
    // The same squaring chain as Squares, for one modulus with Amm1.
    for (unsigned i = 0; i < squarings; ++i) Amm1<V>(x, x, x, side, limbs);
    std::memcpy(rr, x.l, sizeof(x.l));
}

// Left to right over the exponent's bits; the top bit is the base itself.
template <int V>
TOKEN_IFMA void ExpPublicSingle(const uint64_t* m, const uint64_t* rr, uint64_t k0, const Modulus& mod, size_t limbs,
                                const Limb* base, Limb* out, const Limb* exp, size_t expLimbs) {
    Side<V> side;
    LoadSide<V>(side, m, k0);
    Num<V> one = {}, r2, b, acc;
    one.l[0] = 1;
    std::memcpy(r2.l, rr, sizeof(r2.l));
    To52(b.l, 8 * V, base, mod.Limbs());
    // b = base * R^2 / R, the base in Montgomery form.
    Amm1<V>(b, b, r2, side, limbs);
    size_t bit = BitLength(exp, expLimbs);
    if (bit == 0) {
        Amm1<V>(acc, r2, one, side, limbs);  // R mod m: 1 in Montgomery form
    } else {
        // Starting from the base accounts for the top set bit without squaring 1.
        acc = b;
        --bit;
    }
    while (bit-- > 0) {
        Amm1<V>(acc, acc, acc, side, limbs);
        if ((exp[bit / 64] >> (bit % 64)) & 1) Amm1<V>(acc, acc, b, side, limbs);
    }
    Amm1<V>(acc, acc, one, side, limbs);
    Store<V>(out, mod, acc);
}

}  // namespace

bool IfmaUsable() {
    const cpu_features::X86& f = cpu_features::X86Features();
    // Every template here needs both AVX-512F and IFMA, read from the cpu_features flags.
    return f.avx512f && f.avx512ifma;
}

IfmaPair::~IfmaPair() {
    // The prepared moduli and R^2 values are wiped on destruction.
    SecureWipe(m_mA, sizeof(m_mA));
    SecureWipe(m_mB, sizeof(m_mB));
    SecureWipe(m_rrA, sizeof(m_rrA));
    SecureWipe(m_rrB, sizeof(m_rrB));
}

bool IfmaPair::Init(const Modulus& a, const Modulus& b) {
    if (!IfmaUsable()) return false;
    const size_t bits = a.Bits() > b.Bits() ? a.Bits() : b.Bits();
    // R = 2^(52L) must exceed 4m, so L covers bits + 2: a 1024-bit modulus gives (1024 + 53) / 52
    // = 20 limbs, 1040 bits. Above 24 limbs (more than 1246 bits) Init returns false.
    const size_t limbs = (bits + 2 + 51) / 52;  // room for 4m
    if (limbs > kLanes) return false;
    m_a = &a;
    m_b = &b;
    m_limbs = limbs;
    To52(m_mA, kLanes, a.Value(), a.Limbs());
    To52(m_mB, kLanes, b.Value(), b.Limbs());
    // Step needs k0 only modulo 2^52.
    m_k0A = a.K0() & kMask52;
    m_k0B = b.K0() & kMask52;
    // Registers are ceil(limbs / 8): 1 to 8 limbs take one, 9 to 16 two, 17 to 24 three; ExpSecret
    // and ExpPublic repeat this choice from m_limbs.
    switch ((limbs + 7) / 8) {
    case 1: InitV<1>(m_rrA, m_mA, m_k0A, a, m_rrB, m_mB, m_k0B, b, limbs); break;
    case 2: InitV<2>(m_rrA, m_mA, m_k0A, a, m_rrB, m_mB, m_k0B, b, limbs); break;
    default: InitV<kMaxRegs>(m_rrA, m_mA, m_k0A, a, m_rrB, m_mB, m_k0B, b, limbs); break;
    }
    return true;
}

void IfmaPair::ExpSecret(const Limb* baseA, const Limb* expA, Limb* outA, const Limb* baseB, const Limb* expB,
                         Limb* outB, size_t expLimbs) const {
    // The view carries the private constants into the file-local templates.
    const IfmaPairView p{m_mA, m_mB, m_rrA, m_rrB, m_k0A, m_k0B, m_a, m_b, m_limbs};
    switch ((m_limbs + 7) / 8) {
    case 1: ExpSecretDispatch<1>(p, baseA, expA, outA, baseB, expB, outB, expLimbs); break;
    case 2: ExpSecretDispatch<2>(p, baseA, expA, outA, baseB, expB, outB, expLimbs); break;
    default: ExpSecretDispatch<kMaxRegs>(p, baseA, expA, outA, baseB, expB, outB, expLimbs); break;
    }
}

void IfmaPair::ExpPublic(const Limb* baseA, Limb* outA, const Limb* baseB, Limb* outB, const Limb* exp,
                         size_t expLimbs) const {
    const IfmaPairView p{m_mA, m_mB, m_rrA, m_rrB, m_k0A, m_k0B, m_a, m_b, m_limbs};
    switch ((m_limbs + 7) / 8) {
    case 1: ExpPublicDispatch<1>(p, baseA, outA, baseB, outB, exp, expLimbs); break;
    case 2: ExpPublicDispatch<2>(p, baseA, outA, baseB, outB, exp, expLimbs); break;
    default: ExpPublicDispatch<kMaxRegs>(p, baseA, outA, baseB, outB, exp, expLimbs); break;
    }
}

bool IfmaModulus::Init(const Modulus& m) {
    if (!IfmaUsable()) return false;
    // A 2048-bit modulus gives (2048 + 53) / 52 = 40 limbs, the most kLanes allows, in five
    // registers.
    const size_t limbs = (m.Bits() + 2 + 51) / 52;  // room for 4m
    if (limbs > kLanes) return false;
    m_mod = &m;
    m_limbs = limbs;
    To52(m_m, kLanes, m.Value(), m.Limbs());
    m_k0 = m.K0() & kMask52;
    // Unlike IfmaPair, up to five registers.
    switch ((limbs + 7) / 8) {
    case 1: InitSingle<1>(m_rr, m_m, m_k0, m, limbs); break;
    case 2: InitSingle<2>(m_rr, m_m, m_k0, m, limbs); break;
    case 3: InitSingle<3>(m_rr, m_m, m_k0, m, limbs); break;
    case 4: InitSingle<4>(m_rr, m_m, m_k0, m, limbs); break;
    default: InitSingle<5>(m_rr, m_m, m_k0, m, limbs); break;
    }
    return true;
}

void IfmaModulus::ExpPublic(const Limb* base, Limb* out, const Limb* exp, size_t expLimbs) const {
    switch ((m_limbs + 7) / 8) {
    case 1: ExpPublicSingle<1>(m_m, m_rr, m_k0, *m_mod, m_limbs, base, out, exp, expLimbs); break;
    case 2: ExpPublicSingle<2>(m_m, m_rr, m_k0, *m_mod, m_limbs, base, out, exp, expLimbs); break;
    case 3: ExpPublicSingle<3>(m_m, m_rr, m_k0, *m_mod, m_limbs, base, out, exp, expLimbs); break;
    case 4: ExpPublicSingle<4>(m_m, m_rr, m_k0, *m_mod, m_limbs, base, out, exp, expLimbs); break;
    default: ExpPublicSingle<5>(m_m, m_rr, m_k0, *m_mod, m_limbs, base, out, exp, expLimbs); break;
    }
}

#else

// Without the IFMA build, every Init returns false and the exponentiation calls do nothing.
bool IfmaUsable() { return false; }

bool IfmaModulus::Init(const Modulus&) { return false; }

void IfmaModulus::ExpPublic(const Limb*, Limb*, const Limb*, size_t) const {}

IfmaPair::~IfmaPair() {}

bool IfmaPair::Init(const Modulus&, const Modulus&) { return false; }

void IfmaPair::ExpSecret(const Limb*, const Limb*, Limb*, const Limb*, const Limb*, Limb*, size_t) const {}

void IfmaPair::ExpPublic(const Limb*, Limb*, const Limb*, Limb*, const Limb*, size_t) const {}

#endif

}  // namespace mont
