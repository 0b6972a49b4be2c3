#pragma once
// Internal to the Montgomery arithmetic: the products and the secret exponentiation for one
// modulus size, as a table of functions that a Modulus picks once when it is prepared.
#include <cstddef>

#include "algrithm/MontMath.h"

namespace mont {

struct Kernel {
    const char* name;  // "portable" or "adx"
    // r = a * b / R mod m and r = a * a / R mod m, fully reduced, with the preconditions of
    // Modulus::MontMul. r may alias the inputs.
    void (*mul)(Limb* r, const Limb* a, const Limb* b, const Limb* m, Limb k0, size_t n);
    void (*sqr)(Limb* r, const Limb* a, const Limb* m, Limb k0, size_t n);
    // Modulus::ExpSecret.
    void (*expSecret)(const Modulus& mod, Limb* r, const Limb* baseMont, const Limb* exp, size_t expLimbs);
};

// The fastest portable kernel for moduli of n limbs: unrolled for 8 and 16 limbs (the primes of
// RSA-1024 and RSA-2048) and for 32 limbs (the modulus of RSA-2048), loops over n otherwise.
const Kernel& PortableKernel(size_t n);

// The kernel of the "adx" and "ifma" paths (MontPath.h) for moduli of n limbs: for 8 and 16 limbs
// the one on mulx/adcx/adox where the processor has them; otherwise PortableKernel(n).
const Kernel& AdxKernel(size_t n);

// Keeps the compiler from turning mask arithmetic back into branches.
inline Limb Barrier(Limb x) {
#if defined(__GNUC__)
    __asm__("" : "+r"(x));
#endif
    return x;
}

// All ones when x is zero, else zero.
inline Limb ZeroMask(Limb x) {
    x = Barrier(x);
    return ((x | (0 - x)) >> 63) - 1;
}

}  // namespace mont
