/*
 * Generates RSA key pairs with LibTomCrypt's rsa_make_key, which draws its random bytes through a
 * stateless PRNG descriptor that reads SecureRandomFill and is registered once per process.
 * Generate checks the size, makes the key, then copies the modulus and exponent into both blobs
 * and the CRT numbers into the private blob through the CUtilRSA converters. Byte copies of the
 * private numbers are wiped after conversion. AlgID and BitLen are set only after every conversion
 * succeeded.
 */
#include "algrithm/RSAKeyGen.h"

#include <mutex>
#include <vector>

#include <tomcrypt.h>

#include "algrithm/LtcMath.h"
#include "algrithm/UtilRSA.h"
#include "util/SecureMemory.h"
#include "util/SecureRandom.h"

namespace {

constexpr ULONG kAlgRsa = 0x00010000;
constexpr unsigned int kMaxBits = MAX_RSA_MODULUS_LEN * 8;

// A LibTomCrypt PRNG that reads the core's secure random source and keeps no state of its own.
int SourceStart(prng_state*) { return CRYPT_OK; }
int SourceAddEntropy(const unsigned char*, unsigned long, prng_state*) { return CRYPT_OK; }
int SourceReady(prng_state*) { return CRYPT_OK; }
unsigned long SourceRead(unsigned char* out, unsigned long outlen, prng_state*) {
    // A failed fill reports zero bytes rather than a partial count, so the caller cannot take
    // unfilled bytes as random.
    return SecureRandomFill(out, outlen) ? outlen : 0;
}
int SourceDone(prng_state*) { return CRYPT_OK; }
int SourceExport(unsigned char*, unsigned long* outlen, prng_state*) {
    // There is no state to save, so an export writes nothing and reports length 0.
    if (outlen) *outlen = 0;
    return CRYPT_OK;
}
int SourceImport(const unsigned char*, unsigned long, prng_state*) { return CRYPT_OK; }
int SourceTest() { return CRYPT_OK; }

const ltc_prng_descriptor kSecureSource = {"token-secure-random", 0,          SourceStart, SourceAddEntropy,
                                           SourceReady,           SourceRead, SourceDone,  SourceExport,
                                           SourceImport,          SourceTest};

// The PRNG index of the secure source, registered once per process; -1 when registration failed.
int SecureSourceIndex() {
    static int index = -1;
    static std::once_flag once;
    // call_once makes concurrent first callers wait; if register_prng fails, every later call
    // returns the same -1.
    std::call_once(once, [] { index = register_prng(&kSecureSource); });
    return index;
}

// Big-endian bytes of a LibTomCrypt number, without leading zeros.
std::vector<unsigned char> NumberBytes(void* n) {
    std::vector<unsigned char> out(ltc_mp.unsigned_size(n));
    // A zero number has size 0, and the empty vector's buffer must not be written.
    if (!out.empty()) ltc_mp.unsigned_write(n, out.data());
    return out;
}

// Converts one private number with the given CUtilRSA routine, wiping its byte copy whether or not
// the conversion succeeded.
bool Put(bool (*convert)(const BYTE*, ULONG, ULONG, Struct_RSAPRIVATEKEYBLOB*), void* n, unsigned int bits,
         Struct_RSAPRIVATEKEYBLOB* prv) {
    std::vector<unsigned char> b = NumberBytes(n);
    bool ok = convert(b.data(), static_cast<ULONG>(b.size()), bits, prv);
    SecureWipe(b.data(), b.size());
    return ok;
}

}  // namespace

ULONG CRSAKeyGen::Generate(unsigned int bits, Struct_RSAPUBLICKEYBLOB* publicKey,
                           Struct_RSAPRIVATEKEYBLOB* privateKey) {
    if (!publicKey || !privateKey) return CRYPT_INVALID_ARG;
    // Two primes of bits/16 bytes each make a modulus of exactly `bits` bits.
    if (bits == 0 || bits % 16 || bits > kMaxBits) return CRYPT_INVALID_KEYSIZE;
    LtcUseTomMath();
    int prng = SecureSourceIndex();
    if (prng < 0) return CRYPT_INVALID_PRNG;

    rsa_key key;
    prng_state state;  // the source keeps nothing in it
    // The size is in bytes: 2048 bits gives 256. The state is left uninitialised because the
    // source never reads it.
    int err = rsa_make_key(&state, prng, static_cast<int>(bits / 8), 65537, &key);
    if (err != CRYPT_OK) return static_cast<ULONG>(err);

    std::vector<unsigned char> n = NumberBytes(key.N), e = NumberBytes(key.e);
    // The chain stops at the first failed conversion, which can leave the blobs partly written.
    bool ok = CUtilRSA::ConvertBufMToPub(n.data(), static_cast<ULONG>(n.size()), bits, publicKey) &&
              CUtilRSA::ConvertBufEToPub(e.data(), static_cast<ULONG>(e.size()), publicKey) &&
              CUtilRSA::ConvertBufMToPrv(n.data(), static_cast<ULONG>(n.size()), bits, privateKey) &&
              CUtilRSA::ConvertBufEToPrv(e.data(), static_cast<ULONG>(e.size()), privateKey) &&
              Put(&CUtilRSA::ConvertBufPToPrv, key.p, bits, privateKey) &&
              Put(&CUtilRSA::ConvertBufQToPrv, key.q, bits, privateKey) &&
              Put(&CUtilRSA::ConvertBufDPToPrv, key.dP, bits, privateKey) &&
              Put(&CUtilRSA::ConvertBufDQToPrv, key.dQ, bits, privateKey) &&
              Put(&CUtilRSA::ConvertBufUToPrv, key.qP, bits, privateKey);
    // The key is freed on both paths, before the result is judged.
    rsa_free(&key);
    if (!ok) return CRYPT_ERROR;
    publicKey->AlgID = privateKey->AlgID = kAlgRsa;
    publicKey->BitLen = privateKey->BitLen = bits;
    return CRYPT_OK;
}
