#pragma once
#include <cstddef>
#include <cstdint>

// The RSA private operation by the Chinese remainder theorem, on big-endian key parts.
//
// The input is blinded first (m * r^e, the result multiplied by r^-1 at the end; r is drawn from
// the secure random source, and squared for each later operation with the same key until a new
// one is drawn, RsaBlinding.h), the two half exponentiations run in constant time, and the
// result is checked (s^e = m mod p and mod q, so mod p*q) before it is handed out: a fault in one
// half never yields a result that would give away a prime. The public exponent comes from the
// key; when the key has none (0), 65537 is tried first, and when that or the key's own fails the
// check in both halves, e is derived from dP and dQ (modulo lcm(p - 1, q - 1), so any size of e
// comes back) and kept with the key's blinding factors, so that later operations take it at once.
// A check that fails in one half only is a fault, never retried with another exponent.
//
// No step's time or memory accesses depend on p, q, dP, dQ or qInv beyond what is public: the
// sizes of the parts, p*q, whether the parts are well formed, the outcome of the check and the
// result handed out (DeclarePublic.h names each).
struct RsaCrtKey {
    const uint8_t* p;
    size_t pLen;
    const uint8_t* q;
    size_t qLen;
    const uint8_t* dP;
    size_t dPLen;
    const uint8_t* dQ;
    size_t dQLen;
    const uint8_t* qInv;  // q^-1 mod p
    size_t qInvLen;
    const uint8_t* e;  // may be all zero
    size_t eLen;
};

// Results in LibTomCrypt's numbering: CRYPT_OK; CRYPT_PK_INVALID_SIZE for an input not below
// p*q; CRYPT_INVALID_ARG for parts that are not an RSA key this code takes (a prime even or above
// 1024 bits, an exponent or coefficient longer than the primes); CRYPT_BUFFER_OVERFLOW when
// *outLen is below inLen or the result has more significant bytes than inLen;
// CRYPT_ERROR_READPRNG when the random source fails; CRYPT_ERROR when the result check fails.
// On success the result is written right-aligned in inLen bytes and *outLen set to inLen; on
// failure nothing is written.
int RsaCrtPrivate(const RsaCrtKey& key, const uint8_t* in, size_t inLen, uint8_t* out, size_t* outLen);
