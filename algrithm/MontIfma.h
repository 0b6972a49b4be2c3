#pragma once
#include <cstddef>
#include <cstdint>

#include "algrithm/MontMath.h"

// Built for x86-64 with a compiler that enables the instructions per function.
#if defined(__x86_64__) && defined(__GNUC__)
#define TOKEN_MONT_IFMA 1
#endif

// Two modular exponentiations run side by side on the AVX-512 IFMA unit (52-bit limbs, eight to
// a register), for the two halves of an RSA private operation: while one waits on its
// dependency chain the other computes. Constant time like the portable path: fixed windows, a
// masked scan of the whole table, carries resolved with mask arithmetic.
namespace mont {

// True when the processor and the OS support the path.
bool IfmaUsable();

class IfmaPair {
public:
    IfmaPair() = default;
    ~IfmaPair();
    IfmaPair(const IfmaPair&) = delete;
    IfmaPair& operator=(const IfmaPair&) = delete;

    // Prepares the two moduli. False when IFMA is not usable or a modulus is larger than the
    // path takes (about 1240 bits); the moduli must outlive this object.
    bool Init(const Modulus& a, const Modulus& b);

    // outA = baseA^expA mod a and outB = baseB^expB mod b, fully reduced. Bases below their
    // modulus with the modulus' limb count; both exponents have expLimbs limbs and are secrets.
    void ExpSecret(const Limb* baseA, const Limb* expA, Limb* outA, const Limb* baseB, const Limb* expB, Limb* outB,
                   size_t expLimbs) const;
    // The same public exponent for both (square and multiply on its bits).
    void ExpPublic(const Limb* baseA, Limb* outA, const Limb* baseB, Limb* outB, const Limb* exp,
                   size_t expLimbs) const;

private:
    static constexpr size_t kLanes = 24;
    alignas(64) uint64_t m_mA[kLanes] = {};
    alignas(64) uint64_t m_mB[kLanes] = {};
    alignas(64) uint64_t m_rrA[kLanes] = {};  // R^2 mod m in radix 2^52, R = 2^(52 * limbs)
    alignas(64) uint64_t m_rrB[kLanes] = {};
    uint64_t m_k0A = 0, m_k0B = 0;
    const Modulus* m_a = nullptr;
    const Modulus* m_b = nullptr;
    size_t m_limbs = 0;
};

// One modulus of up to 2048 bits on the IFMA unit, for exponentiations with a public exponent
// (the RSA public operation, whose values are all public: the exponent's bits steer the code).
class IfmaModulus {
public:
    IfmaModulus() = default;
    IfmaModulus(const IfmaModulus&) = delete;
    IfmaModulus& operator=(const IfmaModulus&) = delete;

    // Prepares m, which must outlive this object. False when IFMA is not usable.
    bool Init(const Modulus& m);
    // out = base^exp mod m, fully reduced, for a base below m with m's limb count (out may be the
    // base). An exponent of 0 gives 1.
    void ExpPublic(const Limb* base, Limb* out, const Limb* exp, size_t expLimbs) const;

private:
    static constexpr size_t kLanes = 40;  // 2048 bits with room for 4m
    alignas(64) uint64_t m_m[kLanes] = {};
    alignas(64) uint64_t m_rr[kLanes] = {};  // R^2 mod m in radix 2^52, R = 2^(52 * limbs)
    uint64_t m_k0 = 0;
    const Modulus* m_mod = nullptr;
    size_t m_limbs = 0;
};

}  // namespace mont
