#pragma once
#include <cstddef>

#include "algrithm/MontMath.h"

namespace mont {

// out = y^-1 mod m for an odd modulus m of n limbs and y below m (n limbs each). False when y
// has no inverse. Variable time: only for a public modulus and an input that reveals nothing
// (a secret multiplied by a fresh random mask). Binary GCD that makes 31 steps at a time on
// 64-bit approximations of the two values and applies them to the full numbers at once.
bool ModInverseVarTime(Limb* out, const Limb* y, const Limb* m, size_t n);

}  // namespace mont
