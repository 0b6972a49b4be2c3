#include "algrithm/MontAvx2.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "algrithm/cpu_features.h"
#include "util/SecureMemory.h"

#if defined(TOKEN_MONT_AVX2)
#include <immintrin.h>
#endif

namespace mont {

#if defined(TOKEN_MONT_AVX2)
namespace {

#define TOKEN_AVX2 __attribute__((target("avx2")))
#define TOKEN_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// Numbers here are in radix 2^29, four digits to a register, V registers: R = 2^(116 V). A digit
// product is below 2^58, so a 64-bit lane takes 63 of them before it can overflow; the products
// below never let a lane collect more than about 50 between two carry passes. The Montgomery
// product is the "almost" kind: with 4m < R, inputs below 2m give an output below 2m, so no
// subtraction is needed between products; only the final result is reduced.
constexpr unsigned kRadix = 29;
constexpr uint64_t kMask29 = (uint64_t(1) << kRadix) - 1;
constexpr int kMinRegs = 2;  // a block treats its two lowest registers apart from the rest
constexpr int kMaxRegs = 9;
constexpr size_t kPad = 4;  // zero digits below and above a number
constexpr size_t kTable = size_t(1) << kExpWindow;
// A carry pass after this many blocks of four digit steps: eight products a lane per block, of
// which the four of a square are up to 2^59 (a digit times a doubled one).
constexpr int kBlocksPerCarry = 5;
constexpr int kBlocksPerCarrySqr = 3;

// A number of V registers with its zero digits on either side: digit i is l[kPad + i].
template <int V>
struct alignas(32) Num {
    uint64_t l[kPad + 4 * V + kPad];
};
static_assert(sizeof(Num<kMaxRegs>) == 8 * (4 + 36 + 4), "slots of Avx2Pair");

void To29(uint64_t* digits, size_t count, const Limb* in, size_t n) {
    std::memset(digits, 0, count * sizeof(uint64_t));
    for (size_t i = 0; i < count; ++i) {
        const size_t limb = kRadix * i / 64, shift = kRadix * i % 64;
        if (limb >= n) break;
        uint64_t v = in[limb] >> shift;
        if (shift > 64 - kRadix && limb + 1 < n) v |= in[limb + 1] << (64 - shift);
        digits[i] = v & kMask29;
    }
}

void From29(Limb* out, size_t n, const uint64_t* digits, size_t count) {
    std::memset(out, 0, n * sizeof(Limb));
    for (size_t i = 0; i < count; ++i) {
        const size_t limb = kRadix * i / 64, shift = kRadix * i % 64;
        if (limb >= n) break;
        out[limb] |= digits[i] << shift;
        if (shift > 64 - kRadix && limb + 1 < n) out[limb + 1] |= digits[i] >> (64 - shift);
    }
}

// The constants of one modulus as the products read them.
struct Side {
    const uint64_t* m;  // the padded digits
    uint64_t k0;        // -m^-1 mod 2^29
    uint64_t low[4];    // the four lowest digits, for the scalar part
};

void MakeSide(Side& s, const uint64_t* m, uint64_t k0) {
    s.m = m;
    s.k0 = k0;
    for (size_t i = 0; i < 4; ++i) s.low[i] = m[kPad + i];
}

TOKEN_AVX2_INLINE __m256i LoadU(const uint64_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// One pass of carries over the V registers x[(F + v) % (V + 1)], v = 0..V - 1: each lane keeps
// its low 29 bits and passes the rest to the next lane up. The value is unchanged (the top lane
// never carries: the value fits).
template <int V, int F>
TOKEN_AVX2_INLINE void CarryPass(__m256i* x) {
    const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(kMask29));
    __m256i prev = _mm256_setzero_si256();
#pragma GCC unroll 16
    for (int v = 0; v < V; ++v) {
        __m256i& reg = x[(F + v) % (V + 1)];
        // Lane k's carry moves to lane k + 1; the top lane's to lane 0 of the next register.
        const __m256i rot = _mm256_permute4x64_epi64(_mm256_srli_epi64(reg, kRadix), 0x93);
        reg = _mm256_add_epi64(_mm256_and_si256(reg, mask), _mm256_blend_epi32(rot, prev, 0x03));
        prev = rot;
    }
}

// Brings every digit below 2^29 and stores them. Two passes leave digits below 2^29 + 2^7, so
// what remains are single carries that may ripple through digits of value 2^29 - 1: they are
// found at once by adding the bit mask of the carrying digits to the mask of the all-ones digits.
template <int V, int F>
TOKEN_AVX2_INLINE void Normalize(__m256i* x, uint64_t* out) {
    const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(kMask29));
    CarryPass<V, F>(x);
    CarryPass<V, F>(x);
    uint64_t gen = 0, prop = 0;
#pragma GCC unroll 16
    for (int v = 0; v < V; ++v) {
        const __m256i reg = x[(F + v) % (V + 1)];
        const __m256d g = _mm256_castsi256_pd(_mm256_cmpgt_epi64(reg, mask));
        const __m256d p = _mm256_castsi256_pd(_mm256_cmpeq_epi64(reg, mask));
        gen |= static_cast<uint64_t>(_mm256_movemask_pd(g)) << (4 * v);
        prop |= static_cast<uint64_t>(_mm256_movemask_pd(p)) << (4 * v);
    }
    const uint64_t carryIn = ((gen << 1) + prop) ^ prop;
    const __m256i shifts = _mm256_set_epi64x(3, 2, 1, 0);
    const __m256i one = _mm256_set1_epi64x(1);
#pragma GCC unroll 16
    for (int v = 0; v < V; ++v) {
        const __m256i bits = _mm256_set1_epi64x(static_cast<long long>((carryIn >> (4 * v)) & 15));
        const __m256i add = _mm256_and_si256(_mm256_srlv_epi64(bits, shifts), one);
        const __m256i reg = _mm256_and_si256(_mm256_add_epi64(x[(F + v) % (V + 1)], add), mask);
        _mm256_store_si256(reinterpret_cast<__m256i*>(out + 4 * v), reg);
    }
}

// The running state of a product: the vector accumulator x, whose registers rotate (in block B
// the register of the four digits from 4v up is x[(B + v) % (V + 1)]), and what one block leaves
// for the four lowest digits of the next beside the accumulator (AmmBlock).
template <int V>
struct AmmState {
    __m256i x[V + 1];
    __m256i z, w;   // more of the four lowest digits (lanes 1 to 3 of w)
    uint64_t p;     // more of the lowest digit
    uint64_t y[4];  // the reduction digits of the block before, whose vector products are pending
};

// The reduction digit y of step J of block B times the modulus, added to the registers
// From .. To of the block.
template <int V, int B, int J, int From, int To>
TOKEN_AVX2_INLINE void VectorY(AmmState<V>& st, const uint64_t* md, uint64_t y) {
    const __m256i yv = _mm256_set1_epi64x(static_cast<long long>(y));
#pragma GCC unroll 16
    for (int v = From; v <= To; ++v) {
        __m256i& reg = st.x[(B + v) % (V + 1)];
        reg = _mm256_add_epi64(reg, _mm256_mul_epu32(yv, LoadU(md + 4 * v - J)));
    }
}

// The four reduction digits of block B times the modulus, on the registers from the third up.
template <int V, int B>
TOKEN_AVX2_INLINE void VectorYs(AmmState<V>& st, const uint64_t* md) {
    VectorY<V, B, 0, 2, V>(st, md, st.y[0]);
    VectorY<V, B, 1, 2, V>(st, md, st.y[1]);
    VectorY<V, B, 2, 2, V>(st, md, st.y[2]);
    VectorY<V, B, 3, 2, V>(st, md, st.y[3]);
}

// The digits a_i, i = 4B .. 4B + 3, times b, added to the registers From .. To of block B. For a
// square (b = a) each product a_i a_d off the diagonal is made once, for d > i, and counted twice:
// the multiplier is 2a_i above the diagonal, a_i on it and nothing below, which skips the
// registers wholly below it; one register a step holds the diagonal. Everything here is a matter
// of the public positions.
template <int V, int B, int From, int To, bool Sq>
TOKEN_AVX2_INLINE void VectorA(AmmState<V>& st, const uint64_t* ad, const uint64_t* bd) {
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        const __m256i ai = _mm256_set1_epi64x(static_cast<long long>(ad[4 * B + j]));
        const __m256i twice = _mm256_add_epi64(ai, ai);
        // On the diagonal's register: a_i in its lane (0 for an even step, 2 for an odd one),
        // 2a_i above, nothing below.
        const __m256i onDiagonal =
            j % 2 == 0 ? _mm256_blend_epi32(twice, ai, 0x03)
                       : _mm256_blend_epi32(_mm256_blend_epi32(twice, ai, 0x30), _mm256_setzero_si256(), 0x0F);
        const int diag = 4 * B + 2 * j;  // the place of a_i a_i in the block
#pragma GCC unroll 16
        for (int v = From; v <= To; ++v) {
            __m256i mul = ai;
            if (Sq) {
                if (4 * v + 3 < diag) continue;
                mul = 4 * v > diag ? twice : onDiagonal;
            }
            __m256i& reg = st.x[(B + v) % (V + 1)];
            reg = _mm256_add_epi64(reg, _mm256_mul_epu32(mul, LoadU(bd + 4 * v - j)));
        }
    }
}

// One block of Amm, for the digits a_i, i = 4B .. 4B + 3.
//
// The four reduction digits y are made one after the other in scalar registers, from the four
// lowest digits of the running sum (the lowest register) and what the block before left for
// them. Each y times the modulus goes to three places: its products on the digits of this block
// to scalars, on the next four digits to registers of their own (z for the first three y, w for
// the last, whose product on the first of those digits is a scalar too), which the next block
// adds to its lowest register before it takes its digits, and on the rest to the upper registers
// of the accumulator. So the chain from one y to the next, and into the next block, runs through
// scalar instructions only: the next block's first digit waits for no vector product of the
// last y, the others have the time of a step or more for it. The code runs in the order that
// lets the processor overlap the blocks: first what this block's chain needs (the two lowest
// registers), then the chain, then the vector products of the previous block's reduction digits
// on the upper registers (ready long before: were they placed right after the chain that makes
// them, they would fill the processor's queues while they wait for it, and the next chain could
// not start), then the bulk of the products of a.
template <int V, int B, bool Sq>
TOKEN_AVX2_INLINE void AmmBlock(AmmState<V>& st, const uint64_t* ad, const uint64_t* bd, const Side& s) {
    const uint64_t* md = s.m + kPad;
    // Each block reads b and m from memory again, as operands of the multiplies: left to itself
    // the compiler would keep the shifted copies from the first block and spill them to the stack.
    __asm__ volatile("" : "+r"(bd), "+r"(md));
    VectorA<V, B, 0, 1, Sq>(st, ad, bd);
    __m256i& low = st.x[B % (V + 1)];
    const __m256i early = _mm256_add_epi64(low, st.z);
    const __m256i all = _mm256_add_epi64(early, st.w);
    uint64_t t0 = static_cast<uint64_t>(_mm256_extract_epi64(early, 0)) + st.p;
    uint64_t t1 = static_cast<uint64_t>(_mm256_extract_epi64(all, 1));
    uint64_t t2 = static_cast<uint64_t>(_mm256_extract_epi64(all, 2));
    uint64_t t3 = static_cast<uint64_t>(_mm256_extract_epi64(all, 3));
    const uint64_t* m = s.low;
    const uint64_t y0 = (t0 * s.k0) & kMask29;
    t1 += y0 * m[1] + ((t0 + y0 * m[0]) >> kRadix);
    t2 += y0 * m[2];
    t3 += y0 * m[3];
    const uint64_t y1 = (t1 * s.k0) & kMask29;
    t2 += y1 * m[1] + ((t1 + y1 * m[0]) >> kRadix);
    t3 += y1 * m[2];
    const uint64_t y2 = (t2 * s.k0) & kMask29;
    t3 += y2 * m[1] + ((t2 + y2 * m[0]) >> kRadix);
    const uint64_t y3 = (t3 * s.k0) & kMask29;
    st.p = y3 * m[1] + ((t3 + y3 * m[0]) >> kRadix);
    // The products on the next four digits (lane 0 of w is the scalar above).
    st.z = _mm256_mul_epu32(_mm256_set1_epi64x(static_cast<long long>(y0)), LoadU(md + 4));
    st.z = _mm256_add_epi64(st.z, _mm256_mul_epu32(_mm256_set1_epi64x(static_cast<long long>(y1)), LoadU(md + 3)));
    st.z = _mm256_add_epi64(st.z, _mm256_mul_epu32(_mm256_set1_epi64x(static_cast<long long>(y2)), LoadU(md + 2)));
    st.w = _mm256_mul_epu32(_mm256_set1_epi64x(static_cast<long long>(y3)), LoadU(md + 1));
    // The lowest register is done: it becomes the top one, empty.
    low = _mm256_setzero_si256();
    if constexpr (B > 0) VectorYs<V, B - 1>(st, md);
    st.y[0] = y0;
    st.y[1] = y1;
    st.y[2] = y2;
    st.y[3] = y3;
    VectorA<V, B, 2, V, Sq>(st, ad, bd);
    constexpr int period = Sq ? kBlocksPerCarrySqr : kBlocksPerCarry;
    // (After the last block Normalize makes its own passes.)
    if (B % period == period - 1 && B + 1 < V) CarryPass<V, (B + 1) % (V + 1)>(st.x);
}

template <int V, bool Sq, int B, int... Bs>
TOKEN_AVX2_INLINE void AmmBlocks(AmmState<V>& st, const uint64_t* ad, const uint64_t* bd, const Side& s) {
    AmmBlock<V, B, Sq>(st, ad, bd, s);
    if constexpr (sizeof...(Bs) > 0) AmmBlocks<V, Sq, Bs...>(st, ad, bd, s);
}

template <int V, bool Sq, int... Bs>
TOKEN_AVX2_INLINE void AmmAll(AmmState<V>& st, const uint64_t* ad, const uint64_t* bd, const Side& s,
                              std::integer_sequence<int, Bs...>) {
    AmmBlocks<V, Sq, Bs...>(st, ad, bd, s);
}

// r = a * b / R mod m, below 2m for inputs below 2m. r may alias a or b.
//
// The digits of a are taken four at a time (a block). For each digit a_i the whole of b, read
// shifted by the digit's place in the block, is multiplied into the vector accumulator, whose
// lowest register holds the four lowest digits of the running sum; nothing depends on the
// reduction, so these products run ahead. The four reduction digits of the block are made on
// scalar registers (AmmBlock). After the block the accumulator moves down one register (a
// renaming: the blocks are unrolled).
template <int V, bool Sq>
TOKEN_AVX2_INLINE void AmmCore(Num<V>& r, const Num<V>& a, const Num<V>& b, const Side& s) {
    AmmState<V> st;
#pragma GCC unroll 16
    for (int v = 0; v <= V; ++v) st.x[v] = _mm256_setzero_si256();
    st.z = st.w = _mm256_setzero_si256();
    st.p = 0;
    AmmAll<V, Sq>(st, a.l + kPad, b.l + kPad, s, std::make_integer_sequence<int, V>());
    VectorYs<V, V - 1>(st, s.m + kPad);
    __m256i& low = st.x[V % (V + 1)];
    const __m256i w = _mm256_blend_epi32(st.w, _mm256_set_epi64x(0, 0, 0, static_cast<long long>(st.p)), 0x03);
    low = _mm256_add_epi64(low, _mm256_add_epi64(st.z, w));
    Normalize<V, V % (V + 1)>(st.x, r.l + kPad);
}

template <int V>
TOKEN_AVX2 void Amm(Num<V>& r, const Num<V>& a, const Num<V>& b, const Side& s) {
    AmmCore<V, false>(r, a, b, s);
}

// r = a * a / R mod m, as Amm(r, a, a) with about half the products of a.
template <int V>
TOKEN_AVX2 void AmmSqr(Num<V>& r, const Num<V>& a, const Side& s) {
    AmmCore<V, true>(r, a, a, s);
}

// out = table[index] with every entry read.
template <int V>
TOKEN_AVX2_INLINE void Lookup(Num<V>& out, const Num<V>* table, uint64_t index) {
    const __m256i want = _mm256_set1_epi64x(static_cast<long long>(index));
    __m256i r[V];
    for (int v = 0; v < V; ++v) r[v] = _mm256_setzero_si256();
    for (size_t i = 0; i < kTable; ++i) {
        const __m256i keep = _mm256_cmpeq_epi64(_mm256_set1_epi64x(static_cast<long long>(i)), want);
        for (int v = 0; v < V; ++v)
            r[v] = _mm256_or_si256(
                r[v],
                _mm256_and_si256(keep, _mm256_load_si256(reinterpret_cast<const __m256i*>(table[i].l + kPad + 4 * v))));
    }
    for (int v = 0; v < V; ++v) _mm256_store_si256(reinterpret_cast<__m256i*>(out.l + kPad + 4 * v), r[v]);
}

// One exponentiation in radix 2^29, with the fixed windows of the portable path.
template <int V>
struct Job {
    Side side;
    Num<V> rr, base, acc, pick;
    Num<V> table[kTable];
};

template <int V>
void Load(Job<V>& j, const uint64_t* m, const uint64_t* rr, uint64_t k0, const Limb* base, size_t n) {
    std::memset(&j, 0, sizeof(j));
    MakeSide(j.side, m, k0);
    std::memcpy(j.rr.l, rr, sizeof(j.rr.l));
    To29(j.base.l + kPad, 4 * V, base, n);
}

// The result is at most m: subtract m once unless that borrows.
template <int V>
void Store(Limb* out, const Modulus& mod, const Num<V>& r) {
    const size_t n = mod.Limbs();
    Limb x[kMaxLimbs], s[kMaxLimbs];
    From29(x, n, r.l + kPad, 4 * V);
    const Limb borrow = Sub(s, x, mod.Value(), n);
    Select(out, 0 - borrow, x, s, n);
    SecureWipe(x, sizeof(x));
    SecureWipe(s, sizeof(s));
}

template <int V>
TOKEN_AVX2 void ExpOne(Job<V>& j, const Limb* exp, size_t expLimbs) {
    Num<V> one = {};
    one.l[kPad] = 1;
    Amm<V>(j.table[0], j.rr, one, j.side);
    Amm<V>(j.table[1], j.base, j.rr, j.side);
    for (size_t i = 2; i < kTable; ++i) Amm<V>(j.table[i], j.table[i - 1], j.table[1], j.side);

    const size_t bits = 64 * expLimbs;
    size_t pos = bits - (bits % kExpWindow ? bits % kExpWindow : kExpWindow);
    Lookup<V>(j.acc, j.table, ExpWindow(exp, expLimbs, pos, static_cast<unsigned>(bits - pos)));
    while (pos > 0) {
        pos -= kExpWindow;
        for (unsigned s = 0; s < kExpWindow; ++s) AmmSqr<V>(j.acc, j.acc, j.side);
        Lookup<V>(j.pick, j.table, ExpWindow(exp, expLimbs, pos, kExpWindow));
        Amm<V>(j.acc, j.acc, j.pick, j.side);
    }
    Amm<V>(j.acc, j.acc, one, j.side);
}

// R^2 mod m, R = 2^(116V), from the modulus' own Montgomery constants: 2^(128n) (the Montgomery
// form of its R = 2^(64n), n limbs) or 2^(64n), whichever is the larger power not above R^2, and
// modular doublings for the rest (40 for a prime of 1024 bits).
template <int V>
void MakeRr(uint64_t* rr, const Modulus& mod) {
    const size_t n = mod.Limbs(), target = 2 * 116 * V;
    Limb x[kMaxLimbs];
    size_t have = 64 * n;
    std::memcpy(x, mod.One(), sizeof(x));
    if (target >= 2 * have) {
        mod.ToMont(x, x);
        have *= 2;
    }
    for (; have < target; ++have) mod.ModAdd(x, x, x);
    To29(rr + kPad, 4 * V, x, n);
    SecureWipe(x, sizeof(x));
}

// The prepared constants of an Avx2Pair, as the templates read them.
struct PairView {
    const uint64_t* mA;
    const uint64_t* mB;
    const uint64_t* rrA;
    const uint64_t* rrB;
    uint64_t k0A, k0B;
    const Modulus* a;
    const Modulus* b;
};

template <int V>
void ExpSecretDispatch(const PairView& p, const Limb* baseA, const Limb* expA, Limb* outA, const Limb* baseB,
                       const Limb* expB, Limb* outB, size_t expLimbs) {
    Job<V> j;
    Load<V>(j, p.mA, p.rrA, p.k0A, baseA, p.a->Limbs());
    ExpOne<V>(j, expA, expLimbs);
    Store<V>(outA, *p.a, j.acc);
    Load<V>(j, p.mB, p.rrB, p.k0B, baseB, p.b->Limbs());
    ExpOne<V>(j, expB, expLimbs);
    Store<V>(outB, *p.b, j.acc);
    SecureWipe(&j, sizeof(j));
}

template <int V>
void InitDispatch(uint64_t* rrA, const Modulus& a, uint64_t* rrB, const Modulus& b) {
    MakeRr<V>(rrA, a);
    MakeRr<V>(rrB, b);
}

}  // namespace

bool Avx2Usable() { return cpu_features::X86Features().avx2; }

Avx2Pair::~Avx2Pair() {
    SecureWipe(m_mA, sizeof(m_mA));
    SecureWipe(m_mB, sizeof(m_mB));
    SecureWipe(m_rrA, sizeof(m_rrA));
    SecureWipe(m_rrB, sizeof(m_rrB));
}

#define TOKEN_AVX2_REGS(F, ...)               \
    switch (m_regs) {                         \
    case 2: F<2>(__VA_ARGS__); break;         \
    case 3: F<3>(__VA_ARGS__); break;         \
    case 4: F<4>(__VA_ARGS__); break;         \
    case 5: F<5>(__VA_ARGS__); break;         \
    case 6: F<6>(__VA_ARGS__); break;         \
    case 7: F<7>(__VA_ARGS__); break;         \
    case 8: F<8>(__VA_ARGS__); break;         \
    default: F<kMaxRegs>(__VA_ARGS__); break; \
    }

bool Avx2Pair::Init(const Modulus& a, const Modulus& b) {
    if (!Avx2Usable()) return false;
    const size_t bits = a.Bits() > b.Bits() ? a.Bits() : b.Bits();
    size_t regs = (bits + 2 + 115) / 116;  // room for 4m
    if (regs > size_t(kMaxRegs)) return false;
    if (regs < size_t(kMinRegs)) regs = kMinRegs;
    m_a = &a;
    m_b = &b;
    m_regs = regs;
    To29(m_mA + kPad, 4 * regs, a.Value(), a.Limbs());
    To29(m_mB + kPad, 4 * regs, b.Value(), b.Limbs());
    m_k0A = a.K0() & kMask29;
    m_k0B = b.K0() & kMask29;
    TOKEN_AVX2_REGS(InitDispatch, m_rrA, a, m_rrB, b)
    return true;
}

void Avx2Pair::ExpSecret(const Limb* baseA, const Limb* expA, Limb* outA, const Limb* baseB, const Limb* expB,
                         Limb* outB, size_t expLimbs) const {
    const PairView p{m_mA, m_mB, m_rrA, m_rrB, m_k0A, m_k0B, m_a, m_b};
    TOKEN_AVX2_REGS(ExpSecretDispatch, p, baseA, expA, outA, baseB, expB, outB, expLimbs)
}

#else

bool Avx2Usable() { return false; }

Avx2Pair::~Avx2Pair() {}

bool Avx2Pair::Init(const Modulus&, const Modulus&) { return false; }

void Avx2Pair::ExpSecret(const Limb*, const Limb*, Limb*, const Limb*, const Limb*, Limb*, size_t) const {}

#endif

}  // namespace mont
