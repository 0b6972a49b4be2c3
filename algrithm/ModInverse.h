#pragma once
#include <cstddef>

#include "algrithm/MontMath.h"

namespace mont {

// out = y^-1 mod m for an odd modulus m > 1 of n limbs (its top limbs may be zero) and y of n
// limbs (also at or above m). Returns all ones when y is invertible; otherwise zero, with out
// zero: so too for a modulus outside that domain (even, 1 or 0). Constant time: the steps, the
// memory they touch and their number depend on n only, so y and m may be secrets (a key's prime, a
// part of its private exponent). Binary GCD that makes 31 steps at a time on 64-bit approximations
// of the two values and applies them to the full numbers at once, for a fixed number of rounds
// that brings any pair of n-limb values to their GCD.
Limb ModInverse(Limb* out, const Limb* y, const Limb* m, size_t n);

// g = gcd(y, m) for an odd m of n limbs and y of n limbs, in n limbs; constant time as above.
void OddGcd(Limb* g, const Limb* y, const Limb* m, size_t n);

}  // namespace mont
