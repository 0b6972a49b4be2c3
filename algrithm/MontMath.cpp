#include "algrithm/MontMath.h"

#include <cstring>

#include "algrithm/DeclarePublic.h"
#include "algrithm/MontKernels.h"
#include "util/SecureMemory.h"

namespace mont {
namespace {

using Wide = unsigned __int128;

}  // namespace

Limb ExpWindow(const Limb* exp, size_t expLimbs, size_t pos, unsigned w) {
    const size_t limb = pos / 64, shift = pos % 64;
    Limb v = exp[limb] >> shift;
    if (shift + w > 64 && limb + 1 < expLimbs) v |= exp[limb + 1] << (64 - shift);
    return v & ((Limb(1) << w) - 1);
}

bool FromBytes(Limb* out, size_t n, const uint8_t* in, size_t len) {
    std::memset(out, 0, n * sizeof(Limb));
    Limb excess = 0;
    for (size_t i = 0; i < len; ++i) {
        const size_t byteIndex = len - 1 - i;  // i-th byte from the end
        if (i < n * 8)
            out[i / 8] |= Limb(in[byteIndex]) << (8 * (i % 8));
        else
            excess |= in[byteIndex];
    }
    return excess == 0;
}

bool ToBytes(uint8_t* out, size_t len, const Limb* in, size_t n) {
    for (size_t i = len; i < n * 8; ++i)
        if ((in[i / 8] >> (8 * (i % 8))) & 0xFF) return false;
    for (size_t i = 0; i < len; ++i)
        out[len - 1 - i] = i < n * 8 ? static_cast<uint8_t>(in[i / 8] >> (8 * (i % 8))) : 0;
    return true;
}

size_t SignificantLimbs(const Limb* a, size_t n) {
    while (n > 0 && a[n - 1] == 0) --n;
    return n;
}

size_t SignificantLimbsOfSecret(const Limb* a, size_t n) {
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) {
        const Limb here = ~ZeroMask(a[i]);
        count = (count & ~here) | ((i + 1) & here);
    }
    return count;
}

size_t BitLength(const Limb* a, size_t n) {
    n = SignificantLimbs(a, n);
    if (n == 0) return 0;
    return 64 * n - static_cast<size_t>(__builtin_clzll(a[n - 1]));
}

Limb Add(Limb* r, const Limb* a, const Limb* b, size_t n) {
    Limb carry = 0;
    for (size_t i = 0; i < n; ++i) {
        const Wide s = Wide(a[i]) + b[i] + carry;
        r[i] = static_cast<Limb>(s);
        carry = static_cast<Limb>(s >> 64);
    }
    return carry;
}

Limb Sub(Limb* r, const Limb* a, const Limb* b, size_t n) {
    Limb borrow = 0;
    for (size_t i = 0; i < n; ++i) {
        const Wide d = Wide(a[i]) - b[i] - borrow;
        r[i] = static_cast<Limb>(d);
        borrow = static_cast<Limb>(d >> 64) & 1;
    }
    return borrow;
}

void Select(Limb* r, Limb mask, const Limb* a, const Limb* b, size_t n) {
    mask = Barrier(mask);
    for (size_t i = 0; i < n; ++i) r[i] = (a[i] & mask) | (b[i] & ~mask);
}

Limb LessMask(const Limb* a, const Limb* b, size_t n) {
    Limb borrow = 0;
    for (size_t i = 0; i < n; ++i) {
        const Wide d = Wide(a[i]) - b[i] - borrow;
        borrow = static_cast<Limb>(d >> 64) & 1;
    }
    return 0 - Barrier(borrow);
}

Limb EqualMask(const Limb* a, const Limb* b, size_t n) {
    Limb diff = 0;
    for (size_t i = 0; i < n; ++i) diff |= a[i] ^ b[i];
    return ZeroMask(diff);
}

void Mul(Limb* r, const Limb* a, size_t na, const Limb* b, size_t nb) {
    std::memset(r, 0, (na + nb) * sizeof(Limb));
    for (size_t i = 0; i < na; ++i) {
        Limb carry = 0;
        for (size_t j = 0; j < nb; ++j) {
            const Wide t = Wide(a[i]) * b[j] + r[i + j] + carry;
            r[i + j] = static_cast<Limb>(t);
            carry = static_cast<Limb>(t >> 64);
        }
        r[i + nb] = carry;
    }
}

Modulus::~Modulus() {
    SecureWipe(m_m, sizeof(m_m));
    SecureWipe(m_rr, sizeof(m_rr));
    SecureWipe(m_one, sizeof(m_one));
    SecureWipe(&m_k0, sizeof(m_k0));
}

bool Modulus::Init(const Limb* m, size_t n, bool withPowers, const Path& path) {
    if (n == 0 || n > kMaxLimbs) return false;
    // Whether m is a modulus this code takes, and its bit length, are worked out without a branch
    // on its value (it may be a key's prime) and are public: a part that is not a prime of a key
    // is refused openly, and the sizes of the primes are facts of the key's size.
    Limb unfit = ZeroMask(m[n - 1]) | ZeroMask(m[0] & 1);
    if (n == 1) unfit |= 0 - static_cast<Limb>((Wide(m[0]) - 3) >> 127);  // below 3
    DeclarePublic(&unfit, sizeof(unfit));
    if (unfit) return false;
    std::memset(m_m, 0, sizeof(m_m));
    std::memcpy(m_m, m, n * sizeof(Limb));
    m_n = n;
    m_bits = 64 * n - static_cast<size_t>(__builtin_clzll(m[n - 1]));
    DeclarePublic(&m_bits, sizeof(m_bits));
    // Newton's iteration doubles the correct low bits of the inverse; m * m = 1 mod 8 gives 3.
    Limb inv = m[0];
    for (int i = 0; i < 5; ++i) inv *= 2 - m[0] * inv;
    m_k0 = 0 - inv;
    m_kernel = &path.kernel(n);
    if (!withPowers) return true;
    PowerOfTwo(m_one, 64 * n);
    // R^2 = 2^(128n), the Montgomery form of R. From R = 2^(64n), n doublings give 2^(64n + n),
    // and a Montgomery squaring takes 2^(64n + d) to 2^(64n + 2d): six of them reach 2^(128n).
    Limb x[kMaxLimbs];
    std::memcpy(x, m_one, sizeof(x));
    for (size_t i = 0; i < n; ++i) Double(x, x);
    for (int i = 0; i < 6; ++i) MontSqr(x, x);
    std::memcpy(m_rr, x, sizeof(x));
    SecureWipe(x, sizeof(x));
    return true;
}

const char* Modulus::KernelName() const { return m_kernel ? m_kernel->name : "none"; }

void Modulus::MontMul(Limb* r, const Limb* a, const Limb* b) const { m_kernel->mul(r, a, b, m_m, m_k0, m_n); }

void Modulus::MontSqr(Limb* r, const Limb* a) const { m_kernel->sqr(r, a, m_m, m_k0, m_n); }

void Modulus::ToMont(Limb* r, const Limb* a) const { MontMul(r, a, m_rr); }

void Modulus::FromMont(Limb* r, const Limb* a) const {
    Limb one[kMaxLimbs] = {1};
    MontMul(r, a, one);
}

void Modulus::ModAdd(Limb* r, const Limb* a, const Limb* b) const {
    Limb t[kMaxLimbs], s[kMaxLimbs];
    const Limb carry = Add(t, a, b, m_n);
    const Limb borrow = Sub(s, t, m_m, m_n);
    Select(r, 0 - (borrow & (carry ^ 1)), t, s, m_n);
}

void Modulus::ModSub(Limb* r, const Limb* a, const Limb* b) const {
    Limb t[kMaxLimbs], s[kMaxLimbs];
    const Limb borrow = Sub(t, a, b, m_n);
    Add(s, t, m_m, m_n);
    Select(r, 0 - borrow, s, t, m_n);
}

void Modulus::Double(Limb* r, const Limb* a) const { ModAdd(r, a, a); }

void Modulus::ReduceToMont(Limb* r, const Limb* x, size_t nx) const {
    const size_t n = m_n;
    Limb acc[kMaxLimbs] = {}, chunk[kMaxLimbs];
    const size_t chunks = (nx + n - 1) / n;
    for (size_t c = chunks; c-- > 0;) {
        const size_t from = c * n, count = nx - from < n ? nx - from : n;
        std::memset(chunk, 0, sizeof(chunk));
        std::memcpy(chunk, x + from, count * sizeof(Limb));
        MontMul(acc, acc, m_rr);      // shift the value so far up by R
        MontMul(chunk, chunk, m_rr);  // the chunk in Montgomery form
        ModAdd(acc, acc, chunk);
    }
    std::memcpy(r, acc, n * sizeof(Limb));
    SecureWipe(acc, sizeof(acc));
    SecureWipe(chunk, sizeof(chunk));
}

void Modulus::PowerOfTwo(Limb* r, size_t k) const {
    // 2^(bits-1) is below m; double it up to 2^k.
    Limb x[kMaxLimbs] = {};
    x[(m_bits - 1) / 64] = Limb(1) << ((m_bits - 1) % 64);
    for (size_t i = m_bits - 1; i < k; ++i) Double(x, x);
    std::memcpy(r, x, m_n * sizeof(Limb));
}

void Modulus::ExpSecret(Limb* r, const Limb* baseMont, const Limb* exp, size_t expLimbs) const {
    m_kernel->expSecret(*this, r, baseMont, exp, expLimbs);
}

void Modulus::ExpPublic(Limb* r, const Limb* baseMont, const Limb* exp, size_t expLimbs) const {
    const size_t n = m_n;
    Limb acc[kMaxLimbs];
    size_t bit = BitLength(exp, expLimbs);
    if (bit == 0) {
        std::memcpy(acc, m_one, sizeof(acc));
    } else {
        // The top bit is the base itself: no squaring of one, no product with it.
        std::memcpy(acc, baseMont, n * sizeof(Limb));
        --bit;
    }
    while (bit-- > 0) {
        MontSqr(acc, acc);
        if ((exp[bit / 64] >> (bit % 64)) & 1) MontMul(acc, acc, baseMont);
    }
    std::memcpy(r, acc, n * sizeof(Limb));
    SecureWipe(acc, sizeof(acc));
}

}  // namespace mont
