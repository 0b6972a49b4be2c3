#pragma once
#include <cstddef>
#include <cstdint>

#include "algrithm/MontPath.h"

// Fixed-size unsigned big numbers on 64-bit limbs (least significant limb first) and Montgomery
// arithmetic modulo an odd number, for the RSA private operation. Every routine that may see a
// secret (a prime, an exponent, a blinded base) runs in time that depends only on the limb counts
// and bit lengths it is given, never on the values: no branch and no memory index depends on them.
// Routines marked "public values only" may branch on their inputs.
namespace mont {

struct Kernel;
using Limb = uint64_t;
constexpr size_t kMaxLimbs = 32;  // 2048 bits

// Reads a big-endian byte string into n limbs; false when its value needs more than n limbs
// (leading zero bytes do not count).
bool FromBytes(Limb* out, size_t n, const uint8_t* in, size_t len);
// Writes the n limbs big-endian, right-aligned in len bytes; false (nothing written) when the
// value has more significant bytes than len.
bool ToBytes(uint8_t* out, size_t len, const Limb* in, size_t n);

// Public values only.
size_t SignificantLimbs(const Limb* a, size_t n);
size_t BitLength(const Limb* a, size_t n);
// The same count for a secret: every limb is read, no branch depends on the values.
size_t SignificantLimbsOfSecret(const Limb* a, size_t n);

// r = a + b and r = a - b over n limbs; the carry or borrow (0 or 1) is returned. r may alias.
Limb Add(Limb* r, const Limb* a, const Limb* b, size_t n);
Limb Sub(Limb* r, const Limb* a, const Limb* b, size_t n);
// r = mask ? a : b, for a mask of all ones or zero.
void Select(Limb* r, Limb mask, const Limb* a, const Limb* b, size_t n);
// All ones when a < b, else zero.
Limb LessMask(const Limb* a, const Limb* b, size_t n);
// All ones when the n limbs are equal, else zero.
Limb EqualMask(const Limb* a, const Limb* b, size_t n);
// r (na + nb limbs) = a * b; r must not alias a or b.
void Mul(Limb* r, const Limb* a, size_t na, const Limb* b, size_t nb);

// The fixed window width of the secret exponentiations, and the w bits of an exponent of
// expLimbs limbs from bit pos on (pos and w public).
constexpr unsigned kExpWindow = 5;
Limb ExpWindow(const Limb* exp, size_t expLimbs, size_t pos, unsigned w);

// An odd modulus m > 1 of n limbs (its top limb non-zero) with its Montgomery constants,
// R = 2^(64n). Holds secrets when m is a prime of a key: the destructor wipes it.
class Modulus {
public:
    Modulus() = default;
    ~Modulus();
    Modulus(const Modulus&) = delete;
    Modulus& operator=(const Modulus&) = delete;

    // False when m is even, below 3, or its top limb is zero (public facts of the modulus).
    // Without the powers of R only MontMul, ModAdd and ModSub may be used. The products are those
    // of the code path given (by default the one in use) for this size, kept for the life of the
    // object.
    bool Init(const Limb* m, size_t n, bool withPowers = true, const Path& path = Paths().Active());

    size_t Limbs() const { return m_n; }
    size_t Bits() const { return m_bits; }
    const Limb* Value() const { return m_m; }
    Limb K0() const { return m_k0; }
    const Limb* One() const { return m_one; }  // R mod m, the Montgomery form of 1
    const char* KernelName() const;            // the products it runs: "portable" or "adx"

    // r = a * b / R mod m, fully reduced. Needs a * b < R * m (one factor below m, the other below
    // R). r may alias a or b.
    void MontMul(Limb* r, const Limb* a, const Limb* b) const;
    void MontSqr(Limb* r, const Limb* a) const;   // a below m
    void ToMont(Limb* r, const Limb* a) const;    // a < R
    void FromMont(Limb* r, const Limb* a) const;  // a < R; the result is below m
    // Modular sum and difference of values below m.
    void ModAdd(Limb* r, const Limb* a, const Limb* b) const;
    void ModSub(Limb* r, const Limb* a, const Limb* b) const;
    // r = x * R mod m for any x of nx limbs (nx at most kMaxLimbs): the Montgomery form of x mod m.
    void ReduceToMont(Limb* r, const Limb* x, size_t nx) const;
    // r = 2^k mod m by doubling, for a public k of at least Bits() - 1.
    void PowerOfTwo(Limb* r, size_t k) const;
    // r = base^exp in Montgomery form, base in Montgomery form; the exponent has expLimbs limbs
    // and its value is a secret: fixed windows and a full scan of the table for every window.
    void ExpSecret(Limb* r, const Limb* baseMont, const Limb* exp, size_t expLimbs) const;
    // The same for a public exponent (left-to-right square and multiply).
    void ExpPublic(Limb* r, const Limb* baseMont, const Limb* exp, size_t expLimbs) const;

private:
    void Double(Limb* r, const Limb* a) const;  // 2a mod m for a below m

    Limb m_m[kMaxLimbs] = {};
    Limb m_rr[kMaxLimbs] = {};         // R^2 mod m
    Limb m_one[kMaxLimbs] = {};        // R mod m
    Limb m_k0 = 0;                     // -m^-1 mod 2^64
    const Kernel* m_kernel = nullptr;  // the products for this size, chosen by Init
    size_t m_n = 0;
    size_t m_bits = 0;
};

}  // namespace mont
