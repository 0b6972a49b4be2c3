#include "algrithm/MontPath.h"

#include <cstring>
#include <initializer_list>

#include "algrithm/MontAdx.h"
#include "algrithm/MontAvx2.h"
#include "algrithm/MontIfma.h"
#include "algrithm/MontKernels.h"
#include "algrithm/MontMath.h"

namespace mont {
namespace {

bool Always() { return true; }

const Path kPortable = {"portable", Always, PortableKernel, false, 0};

// Limbs of a fixed sequence (the self-test's numbers).
void Fill(Limb* out, size_t n, Limb seed) {
    Limb x = seed;
    for (size_t i = 0; i < kMaxLimbs; ++i) {
        x = x * 6364136223846793005u + 1442695040888963407u;
        out[i] = i < n ? x : 0;
    }
}

// An odd modulus of n limbs with its top bit set, and two numbers below it.
struct Numbers {
    Limb m[kMaxLimbs], a[kMaxLimbs], b[kMaxLimbs];
    Numbers(size_t n, Limb seed) {
        Fill(m, n, seed);
        Fill(a, n, seed + 1);
        Fill(b, n, seed + 2);
        m[0] |= 1;
        m[n - 1] |= Limb(1) << 63;
        a[n - 1] >>= 1;
        b[n - 1] >>= 1;
    }
};

bool Same(const Limb* x, const Limb* y, size_t n) { return std::memcmp(x, y, n * sizeof(Limb)) == 0; }

// x^e mod m on the portable path (x and the result in plain form).
void PortablePower(const Modulus& ref, Limb* r, const Limb* x, const Limb* e, size_t eLimbs, bool secret) {
    ref.ToMont(r, x);
    if (secret)
        ref.ExpSecret(r, r, e, eLimbs);
    else
        ref.ExpPublic(r, r, e, eLimbs);
    ref.FromMont(r, r);
}

// The products and squares of a path against the portable ones for the sizes of the primes of
// RSA-1024 and RSA-2048 and the modulus of RSA-2048, and the secret exponentiation for the primes.
bool ProductsAgree(const Path& path) {
    const Limb exp[1] = {0xd2b7c51f3a9e6085u};
    for (size_t n : {8, 16, 32}) {
        if (&path.kernel(n) == &PortableKernel(n)) continue;  // the portable products themselves
        const Numbers x(n, n);
        Modulus ref, mod;
        if (!ref.Init(x.m, n, true, kPortable) || !mod.Init(x.m, n, true, path)) return false;
        Limb want[kMaxLimbs], got[kMaxLimbs];
        ref.MontMul(want, x.a, x.b);
        mod.MontMul(got, x.a, x.b);
        if (!Same(want, got, n)) return false;
        ref.MontSqr(want, x.a);
        mod.MontSqr(got, x.a);
        if (!Same(want, got, n)) return false;
        if (n == 32) continue;  // the modulus of a key, which no secret exponent goes with
        ref.ExpSecret(want, x.a, exp, 1);
        mod.ExpSecret(got, x.a, exp, 1);
        if (!Same(want, got, n)) return false;
    }
    return true;
}

// The IFMA pair for primes of every register count it has code for (one to three), and the IFMA
// public operation for moduli of every register count (one to five), against the portable path.
bool IfmaAgrees() {
    const Limb expA[1] = {0x9e3779b97f4a7c15u}, expB[1] = {0x3c6ef372fe94f82bu}, e65537[1] = {65537};
    for (size_t n : {5, 8, 16}) {
        const Numbers x(n, 3 * n), y(n, 3 * n + 1);
        Modulus refA, refB;
        IfmaPair pair;
        if (!refA.Init(x.m, n, true, kPortable) || !refB.Init(y.m, n, true, kPortable) || !pair.Init(refA, refB))
            return false;
        Limb wantA[kMaxLimbs], wantB[kMaxLimbs], gotA[kMaxLimbs], gotB[kMaxLimbs];
        PortablePower(refA, wantA, x.a, expA, 1, true);
        PortablePower(refB, wantB, y.a, expB, 1, true);
        pair.ExpSecret(x.a, expA, gotA, y.a, expB, gotB, 1);
        if (!Same(wantA, gotA, n) || !Same(wantB, gotB, n)) return false;
        PortablePower(refA, wantA, x.b, e65537, 1, false);
        PortablePower(refB, wantB, y.b, e65537, 1, false);
        pair.ExpPublic(x.b, gotA, y.b, gotB, e65537, 1);
        if (!Same(wantA, gotA, n) || !Same(wantB, gotB, n)) return false;
    }
    for (size_t n : {5, 8, 16, 24, 32}) {
        const Numbers x(n, 5 * n);
        Modulus ref;
        IfmaModulus mod;
        if (!ref.Init(x.m, n, true, kPortable) || !mod.Init(ref)) return false;
        Limb want[kMaxLimbs], got[kMaxLimbs];
        PortablePower(ref, want, x.a, e65537, 1, false);
        mod.ExpPublic(x.a, got, e65537, 1);
        if (!Same(want, got, n)) return false;
    }
    return true;
}

// The AVX2 pair for primes of every register count it has (two to nine), against the portable
// path.
bool Avx2Agrees() {
    const Limb expA[1] = {0x9e3779b97f4a7c15u}, expB[1] = {0x3c6ef372fe94f82bu};
    for (size_t n : {1, 5, 7, 8, 10, 11, 13, 16}) {
        const Numbers x(n, 7 * n), y(n, 7 * n + 1);
        Modulus refA, refB;
        Avx2Pair pair;
        if (!refA.Init(x.m, n, true, kPortable) || !refB.Init(y.m, n, true, kPortable) || !pair.Init(refA, refB))
            return false;
        Limb wantA[kMaxLimbs], wantB[kMaxLimbs], gotA[kMaxLimbs], gotB[kMaxLimbs];
        PortablePower(refA, wantA, x.a, expA, 1, true);
        PortablePower(refB, wantB, y.a, expB, 1, true);
        pair.ExpSecret(x.a, expA, gotA, y.a, expB, gotB, 1);
        if (!Same(wantA, gotA, n) || !Same(wantB, gotB, n)) return false;
    }
    return true;
}

// A path joins only when the processor offers its instructions and it agrees with the portable
// code.
bool AgreesWithPortable(const Path& path) {
    return ProductsAgree(path) && (!path.ifma || IfmaAgrees()) && (path.avx2FromLimbs == 0 || Avx2Agrees());
}

#if defined(TOKEN_MONT_AVX2)
// The AVX2 pair from primes of 9 limbs on: for the 512-bit primes of RSA-1024 (five registers of
// four digits) the portable products are faster (1.1 against 1.7 times OpenSSL's time without ADX
// and BMI2), for the 1024-bit ones of RSA-2048 the pair (1.0 against 1.2 times).
const Path kAvx2 = {"avx2", Avx2Usable, PortableKernel, false, 9};
#endif
#if defined(TOKEN_MONT_ADX)
const Path kAdx = {"adx", AdxUsable, AdxKernel, false, 0};
#endif
#if defined(TOKEN_MONT_IFMA)
const Path kIfma = {"ifma", IfmaUsable, AdxKernel, true, 0};
#endif

// Slowest first.
const Path* const kArch[] = {
#if defined(TOKEN_MONT_AVX2)
    &kAvx2,
#endif
#if defined(TOKEN_MONT_ADX)
    &kAdx,
#endif
#if defined(TOKEN_MONT_IFMA)
    &kIfma,
#endif
    nullptr,
};
const size_t kArchCount = sizeof(kArch) / sizeof(kArch[0]) - 1;

IMPL_PATHS_CONSTINIT ImplPaths<Path> g_paths(kPortable, kArch, kArchCount, AgreesWithPortable);

}  // namespace

ImplPaths<Path>& Paths() { return g_paths; }

}  // namespace mont
