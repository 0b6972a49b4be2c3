#include "algrithm/RsaCrt.h"

#include <cstring>
#include <vector>

#include <tomcrypt.h>
#include <tommath.h>

#include "algrithm/ModInverse.h"
#include "algrithm/MontIfma.h"
#include "algrithm/MontMath.h"
#include "algrithm/MontPath.h"
#include "algrithm/RsaBlinding.h"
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
    Limb rp[kMaxLimbs], rq[kMaxLimbs], up[kMaxLimbs], uq[kMaxLimbs], sp[kMaxLimbs], sq[kMaxLimbs];
    Limb a[kMaxLimbs], b[kMaxLimbs], c[kMaxLimbs], s[2 * kMaxLimbs];
    Work() { std::memset(this, 0, sizeof(*this)); }
    ~Work() { SecureWipe(this, sizeof(*this)); }
};

struct Ctx {
    mont::Modulus P, Q;
    mont::IfmaPair pair;
    bool ifma = false;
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

// inv = R / r mod m, the Montgomery form of 1 / r, for r nonzero below m. The inverse is taken
// of r * u (u a fresh random mask), so the variable-time inversion sees a value unrelated to r:
// inverting r u / R^2 gives R^2 / (r u), and a product with u makes it R / r.
bool InverseMont(const mont::Modulus& m, Limb* inv, const Limb* r, const Limb* u) {
    m.MontMul(inv, r, u);
    m.FromMont(inv, inv);
    if (!mont::ModInverseVarTime(inv, inv, m.Value(), m.Limbs())) return false;
    m.MontMul(inv, inv, u);
    return true;
}

// New blinding factors: r below each prime, with r^e and r^-1 in Montgomery form.
int DrawFactors(const Ctx& c, Work& k, size_t eLimbs, rsablind::Factors& f) {
    if (!RandomBelow(k.rp, c.P) || !RandomBelow(k.rq, c.Q) || !RandomBelow(k.up, c.P) || !RandomBelow(k.uq, c.Q))
        return CRYPT_ERROR_READPRNG;
    ExpPublicPair(c, k, k.rp, k.rq, k.a, k.b, eLimbs);
    c.P.ToMont(f.ap, k.a);
    c.Q.ToMont(f.aq, k.b);
    return InverseMont(c.P, f.aip, k.rp, k.up) && InverseMont(c.Q, f.aiq, k.rq, k.uq) ? CRYPT_OK : CRYPT_ERROR;
}

// One blinded private operation with the exponent in k.e, checked; the result in k.s. Each half
// is blinded with its own factor (together they make one factor modulo p*q) and unblinded
// before the halves are joined. The factors are those kept for the key (rsablind), or new ones.
int Attempt(const Ctx& c, Work& k) {
    const size_t eLimbs = mont::SignificantLimbs(k.e, kMaxLimbs);
    const rsablind::KeyId id = rsablind::IdOf(k.p, c.np, k.q, c.nq, k.e, eLimbs);
    rsablind::Factors f;
    int drawn = CRYPT_OK;
    auto draw = [&](rsablind::Factors& out) { return (drawn = DrawFactors(c, k, eLimbs, out)) == CRYPT_OK; };
    if (!rsablind::Take(id, c.P, c.Q, draw, f)) return drawn;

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
    const Limb same = mont::EqualMask(k.sp, k.xp, c.np) & mont::EqualMask(k.sq, k.xq, c.nq);
    if (same) return CRYPT_OK;
    // A fault or the wrong exponent: nothing kept for this key is trusted any longer.
    rsablind::Forget(id);
    return CRYPT_ERROR;
}

// Limbs to a LibTomMath number and back.
bool ToMp(mp_int* out, const Limb* x, size_t n) {
    std::vector<uint8_t> bytes(8 * n);
    mont::ToBytes(bytes.data(), bytes.size(), x, n);
    const bool ok = mp_from_ubin(out, bytes.data(), bytes.size()) == MP_OKAY;
    SecureWipe(bytes.data(), bytes.size());
    return ok;
}

bool FromMp(Limb* out, size_t n, const mp_int* x) {
    std::vector<uint8_t> bytes(mp_ubin_size(x));
    bool ok = mp_to_ubin(x, bytes.data(), bytes.size(), nullptr) == MP_OKAY &&
              mont::FromBytes(out, n, bytes.data(), bytes.size());
    SecureWipe(bytes.data(), bytes.size());
    return ok;
}

// The public exponent of a key that does not carry one: dP^-1 mod (p - 1), which must equal
// dQ^-1 mod (q - 1). Only reached when the exponent tried first fails the check.
bool DeriveE(const Ctx& c, Work& k) {
    mp_int p1, q1, dp, dq, ep, eq;
    if (mp_init_multi(&p1, &q1, &dp, &dq, &ep, &eq, NULL) != MP_OKAY) return false;
    bool ok = ToMp(&p1, k.p, c.np) && ToMp(&q1, k.q, c.nq) && ToMp(&dp, k.dP, c.expLimbs) &&
              ToMp(&dq, k.dQ, c.expLimbs) && mp_sub_d(&p1, 1, &p1) == MP_OKAY && mp_sub_d(&q1, 1, &q1) == MP_OKAY &&
              mp_invmod(&dp, &p1, &ep) == MP_OKAY && mp_invmod(&dq, &q1, &eq) == MP_OKAY && mp_cmp(&ep, &eq) == MP_EQ;
    if (ok) ok = FromMp(k.e, kMaxLimbs, &ep);
    mp_clear_multi(&p1, &q1, &dp, &dq, &ep, &eq, NULL);
    return ok;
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
    if (!mont::FromBytes(k.p, kPrimeLimbs, key.p, key.pLen) || !mont::FromBytes(k.q, kPrimeLimbs, key.q, key.qLen))
        return CRYPT_INVALID_ARG;
    c.np = mont::SignificantLimbs(k.p, kPrimeLimbs);
    c.nq = mont::SignificantLimbs(k.q, kPrimeLimbs);
    mont::Mul(k.n, k.p, kPrimeLimbs, k.q, kPrimeLimbs);
    c.nn = mont::SignificantLimbs(k.n, 2 * kPrimeLimbs);

    // An input not below p*q would be reduced first and give the result of another value.
    const uint8_t* value = in;
    const size_t valueLen = SkipZeros(value, inLen);
    if (valueLen > 8 * c.nn || c.nn == 0) return CRYPT_PK_INVALID_SIZE;
    mont::FromBytes(k.x, c.nn, value, valueLen);
    if (!mont::LessMask(k.x, k.n, c.nn)) return CRYPT_PK_INVALID_SIZE;

    c.expLimbs = c.np > c.nq ? c.np : c.nq;
    if (!c.P.Init(k.p, c.np) || !c.Q.Init(k.q, c.nq) || !mont::FromBytes(k.dP, c.expLimbs, key.dP, key.dPLen) ||
        !mont::FromBytes(k.dQ, c.expLimbs, key.dQ, key.dQLen) || !mont::FromBytes(k.qInv, c.np, key.qInv, key.qInvLen))
        return CRYPT_INVALID_ARG;
    if (*outLen < inLen) return CRYPT_BUFFER_OVERFLOW;
    c.ifma = mont::ActivePath() == mont::Path::Ifma && c.pair.Init(c.P, c.Q);
    Reduce(c.P, k.xp, k.x, c.nn);
    Reduce(c.Q, k.xq, k.x, c.nn);

    if (!mont::FromBytes(k.e, kMaxLimbs, key.e, key.eLen)) return CRYPT_INVALID_ARG;
    const bool keyHasE = mont::SignificantLimbs(k.e, kMaxLimbs) != 0;
    if (!keyHasE) k.e[0] = 65537;
    int rc = Attempt(c, k);
    if (rc == CRYPT_ERROR) {
        // Either a fault or an exponent that does not belong to dP and dQ: try the exponent
        // the key's own parts give, unless it is the one that just failed.
        std::memcpy(k.c, k.e, sizeof(k.e));
        if (DeriveE(c, k) && !mont::EqualMask(k.c, k.e, kMaxLimbs)) rc = Attempt(c, k);
    }
    if (rc != CRYPT_OK) return rc;
    if (!mont::ToBytes(out, inLen, k.s, c.nn)) return CRYPT_BUFFER_OVERFLOW;
    *outLen = inLen;
    return CRYPT_OK;
}
