#pragma once
#include <cstddef>
#include <cstdint>

#include "algrithm/MontMath.h"

// Built for x86-64 with clang, which enables the instructions per function and keeps the whole
// accumulator of the unrolled products in registers (GCC 12's code for it is slower than the
// portable path).
#if defined(__x86_64__) && defined(__clang__)
#define TOKEN_MONT_AVX2 1
#endif

// The two modular exponentiations of an RSA private operation on the AVX2 unit, for processors
// without the mulx/adcx/adox instructions: numbers in radix 2^29, four digits to a 256-bit
// register, so that a 32 x 32-bit multiply of a lane leaves room to add up many products before
// carries are taken. Constant time like the portable path: fixed windows, a masked scan of the
// whole table, carries resolved with mask arithmetic.
namespace mont {

// True when the processor and the OS support the path.
bool Avx2Usable();

class Avx2Pair {
public:
    Avx2Pair() = default;
    ~Avx2Pair();
    Avx2Pair(const Avx2Pair&) = delete;
    Avx2Pair& operator=(const Avx2Pair&) = delete;

    // Prepares the two moduli. False when AVX2 is not usable or a modulus is larger than the
    // path takes (1042 bits); the moduli must outlive this object.
    bool Init(const Modulus& a, const Modulus& b);

    // outA = baseA^expA mod a and outB = baseB^expB mod b, fully reduced. Bases below their
    // modulus with the modulus' limb count; both exponents have expLimbs limbs and are secrets.
    void ExpSecret(const Limb* baseA, const Limb* expA, Limb* outA, const Limb* baseB, const Limb* expB, Limb* outB,
                   size_t expLimbs) const;

private:
    // Up to nine registers of four digits, with four zero digits on either side (the products
    // read the numbers shifted by up to three digits).
    static constexpr size_t kSlots = 4 + 36 + 4;
    alignas(32) uint64_t m_mA[kSlots] = {};
    alignas(32) uint64_t m_mB[kSlots] = {};
    alignas(32) uint64_t m_rrA[kSlots] = {};  // R^2 mod m in radix 2^29, R = 2^(116 * registers)
    alignas(32) uint64_t m_rrB[kSlots] = {};
    uint64_t m_k0A = 0, m_k0B = 0;
    const Modulus* m_a = nullptr;
    const Modulus* m_b = nullptr;
    size_t m_regs = 0;
};

}  // namespace mont
