#pragma once
#include <cstddef>

#include "algrithm/MontMath.h"

// Two modular exponentiations with secret exponents run side by side on the AVX-512 IFMA unit
// (52-bit limbs, eight to a register), for the two halves of an RSA private operation: while one
// waits on its dependency chain the other computes. Constant time like the portable path: fixed
// windows, a masked scan of the whole table, carries resolved with mask arithmetic.
namespace mont {

struct ExpJob {
    const Modulus* mod;  // odd modulus
    const Limb* base;    // below the modulus, mod->Limbs() limbs
    Limb* result;        // base^exp mod m, fully reduced, mod->Limbs() limbs
};

// True when the processor and the OS support the path.
bool IfmaUsable();
// Both results with the exponents' expLimbs limbs each (the same count for both). False when a
// modulus is larger than the path takes (about 1240 bits) or IFMA is not usable; nothing is
// computed then.
bool IfmaExpPair(const ExpJob& a, const Limb* expA, const ExpJob& b, const Limb* expB, size_t expLimbs);

}  // namespace mont
