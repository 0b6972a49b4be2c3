#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "emu/mass1/Mass1CardCrypto.h"

// The emulated key's public-key arithmetic and its session-key ciphers, from OpenSSL's libcrypto
// (RSA, SM2, SM3, SM4), so that the host code and the card check each other. Numbers are
// big-endian byte strings; SM2 numbers and coordinates are 32 bytes.
namespace mass1emu {

// --- RSA (e = 65537) ---
struct RsaCrt {
    Bytes n, p, q, dp, dq, qinv;  // n of k bytes, the others of k/2 bytes
};
// A new key of `bits` (1024 or 2048) with every field left-padded to its width.
bool RsaGenerate(unsigned bits, RsaCrt& key);
// The product of the primes, `k` bytes.
Bytes RsaModulus(const Bytes& p, const Bytes& q, size_t k);
// m^65537 mod n; false when the input is not below n.
bool RsaPublic(const Bytes& n, const Bytes& in, Bytes& out);
// The private operation by the Chinese remainder theorem with exactly the components given;
// false when the input is not below p * q.
bool RsaPrivateCrt(const RsaCrt& key, const Bytes& in, Bytes& out);
// The data of a PKCS#1 v1.5 type 2 block of k bytes; false when the block is malformed.
bool Pkcs1Type2Data(const Bytes& block, Bytes& data);

// --- SM2 ---
struct Sm2Key {
    Bytes d;     // empty for a public key
    Bytes x, y;  // empty when only d is known (filled by Sm2Complete)
};
bool Sm2Generate(Sm2Key& key);
// Fills x and y from d.
bool Sm2Complete(Sm2Key& key);
// r || s over the 32-byte hash e.
bool Sm2SignHash(const Sm2Key& key, const Bytes& e, Bytes& rs);
bool Sm2VerifyHash(const Sm2Key& key, const Bytes& e, const Bytes& rs);
// C1 || C2 || C3 (X, Y, C, HASH).
bool Sm2Encrypt(const Sm2Key& key, const Bytes& plain, Bytes& raw);
bool Sm2Decrypt(const Sm2Key& key, const Bytes& raw, Bytes& plain);
// GM/T 0009 DER ciphertext (as OpenSSL gives and takes it) to and from X || Y || C || HASH.
bool Sm2DerToRaw(const Bytes& der, Bytes& raw);
bool Sm2RawToDer(const Bytes& raw, Bytes& der);
// Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA).
Bytes Sm2Z(const Bytes& id, const Bytes& x, const Bytes& y);
// The shared key of the SM2 key exchange of GM/T 0003, `klen` bytes: own static private key d,
// own ephemeral pair (r, R), peer's static P and ephemeral R', the sponsor's Z (zA) and the
// responder's Z (zB). Both sides get the same key.
bool Sm2KeyExchange(const Bytes& d, const Bytes& r, const Bytes& rx, const Bytes& px, const Bytes& py,
                    const Bytes& peerRx, const Bytes& peerRy, const Bytes& zA, const Bytes& zB, size_t klen,
                    Bytes& key);
Bytes Sm3(const Bytes& data);

// --- session-key ciphers in ECB over whole 16-byte blocks ---
bool Sm4Ecb(const Bytes& key16, const Bytes& data, bool encrypt, Bytes& out);
// SM1 and SSF33 have no public definition. The emulated key stands in for each with its own
// placeholder block cipher (AES-128 under the key XORed with a per-algorithm mask): a round
// trip through the key works, the values are not those of the real algorithms.
bool PlaceholderSm1Ecb(const Bytes& key16, const Bytes& data, bool encrypt, Bytes& out);
bool PlaceholderSsf33Ecb(const Bytes& key16, const Bytes& data, bool encrypt, Bytes& out);

}  // namespace mass1emu
