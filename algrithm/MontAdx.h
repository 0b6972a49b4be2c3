#pragma once
// Internal to the Montgomery arithmetic: the products of 1024-bit numbers (16 limbs, the primes
// of RSA-2048 and the modulus of RSA-1024) and of 512-bit numbers (8 limbs, the primes of
// RSA-1024) on the BMI2 and ADX instructions of x86-64 processors.
#include <cstddef>

#include "algrithm/MontMath.h"

#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__)
#define TOKEN_MONT_ADX 1
#endif

namespace mont {

// True when the processor has mulx (BMI2) and adcx/adox (ADX); always false on other families.
bool AdxUsable();

}  // namespace mont

#if defined(TOKEN_MONT_ADX)
// r = a * b / R mod m and r = a * a / R mod m, R = 2^1024, for 16-limb numbers, with the
// signatures and preconditions of the Kernel products (the limb count is not read). Constant
// time: the instructions run and the memory they touch do not depend on the values. Call only
// when AdxUsable().
extern "C" {
__attribute__((visibility("hidden"))) void token_mont_mul16_adx(mont::Limb* r, const mont::Limb* a, const mont::Limb* b,
                                                                const mont::Limb* m, mont::Limb k0, size_t n);
__attribute__((visibility("hidden"))) void token_mont_sqr16_adx(mont::Limb* r, const mont::Limb* a, const mont::Limb* m,
                                                                mont::Limb k0, size_t n);
// The same for 8-limb numbers, R = 2^512 (MontAdx8.cpp).
__attribute__((visibility("hidden"))) void token_mont_mul8_adx(mont::Limb* r, const mont::Limb* a, const mont::Limb* b,
                                                               const mont::Limb* m, mont::Limb k0, size_t n);
__attribute__((visibility("hidden"))) void token_mont_sqr8_adx(mont::Limb* r, const mont::Limb* a, const mont::Limb* m,
                                                               mont::Limb k0, size_t n);
}
#endif
