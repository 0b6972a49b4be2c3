#pragma once
// The public exponent of an RSA key that is known by its CRT parts only (a card's key file holds
// p, q, dP, dQ and qInv): e dP = 1 mod (p - 1) and e dQ = 1 mod (q - 1) fix e modulo
// lcm(p - 1, q - 1), and e is taken below it, so a key's own e comes back whatever its size.
#include <cstddef>

#include "algrithm/MontMath.h"

namespace rsaexp {

// e (kMaxLimbs limbs) from the odd primes p of np limbs and q of nq limbs (np, nq at most 16) and
// dP, dQ, each of max(np, nq) limbs. Returns all ones when such an e exists; otherwise zero, with
// e zero. Constant time: the steps and the memory they touch depend on np and nq only.
mont::Limb Derive(mont::Limb* e, const mont::Limb* p, size_t np, const mont::Limb* q, size_t nq, const mont::Limb* dP,
                  const mont::Limb* dQ);

}  // namespace rsaexp
