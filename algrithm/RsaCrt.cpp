#include "algrithm/RsaCrt.h"

#include <cstring>

#include <tomcrypt.h>

#include "algrithm/DeclarePublic.h"
#include "algrithm/ModInverse.h"
#include "algrithm/MontAvx2.h"
#include "algrithm/MontIfma.h"
#include "algrithm/MontKernels.h"
#include "algrithm/MontMath.h"
#include "algrithm/MontPath.h"
#include "algrithm/RsaBlinding.h"
#include "algrithm/RsaExponent.h"
#include "util/SecureMemory.h"
#include "util/SecureRandom.h"

using mont::kMaxLimbs;
using mont::Limb;

namespace {

constexpr size_t kPrimeLimbs = 16;  // primes of up to 1024 bits

// Every number of one operation; wiped when the operation ends.
struct Work {
    Limb p[kMaxLimbs], q[kMaxLimbs], dP[kMaxLimbs], dQ[kMaxLimbs], qInv[kMaxLimbs], n[2 * kMaxLimbs];
    Limb e[kMaxLimbs], x[kMaxLimbs], xp[kMaxLimbs], xq[kMaxLimbs];
    Limb rp[kMaxLimbs], rq[kMaxLimbs], sp[kMaxLimbs], sq[kMaxLimbs];
    Limb a[kMaxLimbs], b[kMaxLimbs], c[kMaxLimbs], s[2 * kMaxLimbs];
    Work() { std::memset(this, 0, sizeof(*this)); }
    ~Work() { SecureWipe(this, sizeof(*this)); }
};

struct Ctx {
    mont::Modulus P, Q;
    mont::IfmaPair pair;
    mont::Avx2Pair avx2Pair;
    bool ifma = false;
    bool avx2 = false;
    size_t np = 0, nq = 0, nn = 0, expLimbs = 0;
};

// A random value below m with its low bit set (never zero): the bits under the top bit of m.
bool RandomBelow(Limb* r, const mont::Modulus& m) {
    const size_t n = m.Limbs();
    if (!SecureRandomFill(r, n * sizeof(Limb))) return false;
    const size_t bits = m.Bits() - 1;
    for (size_t i = 0; i < n; ++i) {
        if (64 * i >= bits)
            r[i] = 0;
        else if (64 * (i + 1) > bits)
            r[i] &= (Limb(1) << (bits - 64 * i)) - 1;
    }
    r[0] |= 1;
    return true;
}

// x mod m in normal form, for x of nx limbs.
void Reduce(const mont::Modulus& m, Limb* out, const Limb* x, size_t nx) {
    m.ReduceToMont(out, x, nx);
    m.FromMont(out, out);
}

void ExpSecretPair(const Ctx& c, Work& k, const Limb* bp, const Limb* bq, Limb* outP, Limb* outQ) {
    if (c.ifma) {
        c.pair.ExpSecret(bp, k.dP, outP, bq, k.dQ, outQ, c.expLimbs);
        return;
    }
    if (c.avx2) {
        c.avx2Pair.ExpSecret(bp, k.dP, outP, bq, k.dQ, outQ, c.expLimbs);
        return;
    }
    c.P.ToMont(k.c, bp);
    c.P.ExpSecret(k.c, k.c, k.dP, c.expLimbs);
    c.P.FromMont(outP, k.c);
    c.Q.ToMont(k.c, bq);
    c.Q.ExpSecret(k.c, k.c, k.dQ, c.expLimbs);
    c.Q.FromMont(outQ, k.c);
}

void ExpPublicPair(const Ctx& c, Work& k, const Limb* bp, const Limb* bq, Limb* outP, Limb* outQ, size_t eLimbs) {
    if (c.ifma) {
        c.pair.ExpPublic(bp, outP, bq, outQ, k.e, eLimbs);
        return;
    }
    c.P.ToMont(k.c, bp);
    c.P.ExpPublic(k.c, k.c, k.e, eLimbs);
    c.P.FromMont(outP, k.c);
    c.Q.ToMont(k.c, bq);
    c.Q.ExpPublic(k.c, k.c, k.e, eLimbs);
    c.Q.FromMont(outQ, k.c);
}

// inv = R / r mod m, the Montgomery form of 1 / r, for r nonzero below the prime m.
bool InverseMont(const mont::Modulus& m, Limb* inv, const Limb* r) {
    Limb ok = mont::ModInverse(inv, r, m.Value(), m.Limbs());
    mont::DeclarePublic(&ok, sizeof(ok));  // always so for a prime; a part that is not one fails
    m.ToMont(inv, inv);
    return ok != 0;
}

// New blinding factors: r below each prime, with r^e and r^-1 in Montgomery form.
int DrawFactors(const Ctx& c, Work& k, size_t eLimbs, rsablind::Factors& f) {
    if (!RandomBelow(k.rp, c.P) || !RandomBelow(k.rq, c.Q)) return CRYPT_ERROR_READPRNG;
    ExpPublicPair(c, k, k.rp, k.rq, k.a, k.b, eLimbs);
    c.P.ToMont(f.ap, k.a);
    c.Q.ToMont(f.aq, k.b);
    return InverseMont(c.P, f.aip, k.rp) && InverseMont(c.Q, f.aiq, k.rq) ? CRYPT_OK : CRYPT_ERROR;
}

// One blinded private operation with the exponent in k.e, checked; the result in k.s. Each half
// is blinded with its own factor (together they make one factor modulo p*q) and unblinded
// before the halves are joined. The factors are those kept for the key (rsablind), or new ones.
// A check that fails in one half only sets *oneHalf: the exponent belongs to the key (it gives the
// input back modulo the other prime), so the other half is at fault.
int Attempt(const Ctx& c, Work& k, const rsablind::KeyId& id, bool* oneHalf) {
    *oneHalf = false;
    const size_t eLimbs = mont::SignificantLimbs(k.e, kMaxLimbs);
    rsablind::Factors f;
    int drawn = CRYPT_OK;
    auto draw = [&](rsablind::Factors& out) { return (drawn = DrawFactors(c, k, eLimbs, out)) == CRYPT_OK; };
    if (!rsablind::Take(id, k.e, c.P, c.Q, draw, f)) return drawn;

    // The blinded halves x r^e, raised to the private exponents: x^d r in each half, then r^-1.
    c.P.MontMul(k.a, k.xp, f.ap);
    c.Q.MontMul(k.b, k.xq, f.aq);
    ExpSecretPair(c, k, k.a, k.b, k.sp, k.sq);
    c.P.MontMul(k.sp, k.sp, f.aip);
    c.Q.MontMul(k.sq, k.sq, f.aiq);

    // Garner: h = (sp - sq) qInv mod p, s = sq + h q.
    c.P.ReduceToMont(k.a, k.sq, c.nq);
    c.P.ToMont(k.b, k.sp);
    c.P.ModSub(k.b, k.b, k.a);
    c.P.MontMul(k.a, k.qInv, k.b);
    mont::Mul(k.s, k.a, c.np, k.q, c.nq);
    std::memset(k.b, 0, sizeof(k.b));
    std::memcpy(k.b, k.sq, c.nq * sizeof(Limb));
    mont::Add(k.s, k.s, k.b, c.np + c.nq);

    // The check: s^e must give the input back in both halves.
    Reduce(c.P, k.a, k.s, c.nn);
    Reduce(c.Q, k.b, k.s, c.nn);
    ExpPublicPair(c, k, k.a, k.b, k.sp, k.sq, eLimbs);
    // Its outcome in each half is public, and so is the result once it is handed out.
    Limb same[2] = {mont::EqualMask(k.sp, k.xp, c.np), mont::EqualMask(k.sq, k.xq, c.nq)};
    mont::DeclarePublic(same, sizeof(same));
    if (same[0] && same[1]) {
        mont::DeclarePublic(k.s, sizeof(k.s));
        return CRYPT_OK;
    }
    // A fault or the wrong exponent: nothing kept for this key is trusted any longer.
    rsablind::Forget(id);
    *oneHalf = same[0] || same[1];
    return CRYPT_ERROR;
}

// The public exponent of a key that does not carry one (or carries a wrong one): the e below
// lcm(p - 1, q - 1) that dP and dQ give. Worked out in constant time; only whether there is one is
// made public, and then the exponent, which is the key's public one.
bool DeriveE(const Ctx& c, Work& k) {
    // dP must be odd and fit in p's limbs, dQ in q's (public facts of a well-formed key).
    Limb fits = mont::ZeroMask(~k.dP[0] & 1) & mont::ZeroMask(~k.dQ[0] & 1);
    for (size_t i = c.np; i < c.expLimbs; ++i) fits &= mont::ZeroMask(k.dP[i]);
    for (size_t i = c.nq; i < c.expLimbs; ++i) fits &= mont::ZeroMask(k.dQ[i]);
    mont::DeclarePublic(&fits, sizeof(fits));
    if (!fits) return false;
    Limb found = rsaexp::Derive(k.e, k.p, c.np, k.q, c.nq, k.dP, k.dQ);
    mont::DeclarePublic(&found, sizeof(found));
    if (!found) return false;
    mont::DeclarePublic(k.e, sizeof(k.e));
    return true;
}

// A key's part read into n limbs; whether it fits them is public.
bool ReadPart(Limb* out, size_t n, const uint8_t* in, size_t len) {
    bool fits = mont::FromBytes(out, n, in, len);
    mont::DeclarePublic(&fits, sizeof(fits));
    return fits;
}

// The significant limbs of a key's part: a fact of the key's size, public.
size_t PartLimbs(const Limb* x, size_t n) {
    size_t count = mont::SignificantLimbsOfSecret(x, n);
    mont::DeclarePublic(&count, sizeof(count));
    return count;
}

size_t SkipZeros(const uint8_t*& p, size_t len) {
    while (len > 0 && *p == 0) {
        ++p;
        --len;
    }
    return len;
}

}  // namespace

int RsaCrtPrivate(const RsaCrtKey& key, const uint8_t* in, size_t inLen, uint8_t* out, size_t* outLen) {
    if (!outLen || (!in && inLen) || (!out && *outLen)) return CRYPT_INVALID_ARG;
    Work k;
    Ctx c;
    if (!ReadPart(k.p, kPrimeLimbs, key.p, key.pLen) || !ReadPart(k.q, kPrimeLimbs, key.q, key.qLen))
        return CRYPT_INVALID_ARG;
    c.np = PartLimbs(k.p, kPrimeLimbs);
    c.nq = PartLimbs(k.q, kPrimeLimbs);
    mont::Mul(k.n, k.p, kPrimeLimbs, k.q, kPrimeLimbs);
    mont::DeclarePublic(k.n, sizeof(k.n));  // p q: the key's public modulus
    c.nn = mont::SignificantLimbs(k.n, 2 * kPrimeLimbs);

    // An input not below p*q would be reduced first and give the result of another value.
    const uint8_t* value = in;
    const size_t valueLen = SkipZeros(value, inLen);
    if (valueLen > 8 * c.nn || c.nn == 0) return CRYPT_PK_INVALID_SIZE;
    mont::FromBytes(k.x, c.nn, value, valueLen);
    if (!mont::LessMask(k.x, k.n, c.nn)) return CRYPT_PK_INVALID_SIZE;

    c.expLimbs = c.np > c.nq ? c.np : c.nq;
    const mont::Path& path = mont::Paths().Active();
    if (!c.P.Init(k.p, c.np, true, path) || !c.Q.Init(k.q, c.nq, true, path) ||
        !ReadPart(k.dP, c.expLimbs, key.dP, key.dPLen) || !ReadPart(k.dQ, c.expLimbs, key.dQ, key.dQLen) ||
        !ReadPart(k.qInv, c.np, key.qInv, key.qInvLen))
        return CRYPT_INVALID_ARG;
    if (*outLen < inLen) return CRYPT_BUFFER_OVERFLOW;
    c.ifma = path.ifma && c.pair.Init(c.P, c.Q);
    c.avx2 = path.avx2FromLimbs && c.expLimbs >= path.avx2FromLimbs && c.avx2Pair.Init(c.P, c.Q);
    Reduce(c.P, k.xp, k.x, c.nn);
    Reduce(c.Q, k.xq, k.x, c.nn);

    // The key is known by its primes and the exponent it gives. The exponent to use is the one
    // its kept factors were drawn with (a derived one, once one was needed); else the key's, or
    // 65537 when it gives none.
    if (!mont::FromBytes(k.e, kMaxLimbs, key.e, key.eLen)) return CRYPT_INVALID_ARG;
    const rsablind::KeyId id = rsablind::IdOf(k.p, c.np, k.q, c.nq, k.e, mont::SignificantLimbs(k.e, kMaxLimbs));
    if (!rsablind::KnownExponent(id, k.e) && mont::SignificantLimbs(k.e, kMaxLimbs) == 0) k.e[0] = 65537;
    bool oneHalf = false;
    int rc = Attempt(c, k, id, &oneHalf);
    if (rc == CRYPT_ERROR && !oneHalf) {
        // The exponent gives the input back in neither half: it does not belong to dP and dQ
        // (or both halves were struck). Try the one the key's own parts give, unless it is the one
        // that just failed. A check that failed in one half only is a fault and stays one: an
        // exponent derived from a struck part would fit it, and the result would give away the
        // other prime to anyone who knows the key's real exponent.
        std::memcpy(k.c, k.e, sizeof(k.e));
        if (DeriveE(c, k) && !mont::EqualMask(k.c, k.e, kMaxLimbs)) rc = Attempt(c, k, id, &oneHalf);
    }
    if (rc != CRYPT_OK) return rc;
    if (!mont::ToBytes(out, inLen, k.s, c.nn)) return CRYPT_BUFFER_OVERFLOW;
    *outLen = inLen;
    return CRYPT_OK;
}
