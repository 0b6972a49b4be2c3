#pragma once
// Blinding factors of the RSA private operation, kept per key between operations as a key object
// would keep its own: a factor r is drawn with its r^e and r^-1 (an exponentiation and an
// inversion in each half of the CRT), then each later operation with the key squares both
// (r^2, r^4, ... with their e-th powers and inverses), and after a fixed number of uses a new r
// is drawn. One thread draws for a key while the others that need its factors meanwhile wait for
// that draw. A process forked from one that kept factors draws its own: it never continues its
// parent's sequence. A key is known by a digest of its primes and public exponent; nothing of the
// key itself is kept.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "algrithm/MontMath.h"

namespace rsablind {

// The factors of one operation in the two halves, in Montgomery form: a = r^e, ai = r^-1.
struct Factors {
    mont::Limb ap[mont::kMaxLimbs];
    mont::Limb aip[mont::kMaxLimbs];
    mont::Limb aq[mont::kMaxLimbs];
    mont::Limb aiq[mont::kMaxLimbs];
    Factors();
    ~Factors();
    Factors(const Factors&) = delete;
    Factors& operator=(const Factors&) = delete;
};

// Uses of one drawn factor (squared each time) before a new one is drawn.
constexpr unsigned kUses = 32;

// The key's identity: a SHA-256 digest of the primes and the public exponent as the key gives it
// (0 when it gives none), as limbs. The digest reveals nothing of the primes, and is public.
struct KeyId {
    uint8_t digest[32];
};
KeyId IdOf(const mont::Limb* p, size_t np, const mont::Limb* q, size_t nq, const mont::Limb* e, size_t ne);

// The public exponent (kMaxLimbs limbs) that the factors kept for the key were drawn with: the one
// its last operations used. False when nothing is kept for the key.
bool KnownExponent(const KeyId& id, mont::Limb* e);

// The factors for this operation with the key and the public exponent e (kMaxLimbs limbs): those
// kept for it if they were drawn with e (and kept squared for the next operation), or new ones
// from `draw` (false: nothing kept, the result of `draw` returned). `P` and `Q` are the key's
// primes, prepared.
bool Take(const KeyId& id, const mont::Limb* e, const mont::Modulus& P, const mont::Modulus& Q,
          const std::function<bool(Factors&)>& draw, Factors& out);
// Drops what is kept for the key (after an operation whose result failed its check).
void Forget(const KeyId& id);

}  // namespace rsablind
