#pragma once
#include "algrithm/skf_blobs.h"
#include "util/base_types.h"

// RSA key pairs made in software (LibTomCrypt's rsa_make_key with public exponent 65537), primes
// drawn from the core's secure random source, written into GM/T 0016 key blobs.
class CRSAKeyGen {
public:
    CRSAKeyGen() = delete;

    // A key of `bits` bits (a multiple of 16, at most 2048: what the blobs hold). Results are
    // LibTomCrypt error numbers: 0 on success, CRYPT_INVALID_KEYSIZE for a size the blobs cannot
    // hold or LibTomCrypt refuses, CRYPT_INVALID_ARG for a null blob. The public blob gets AlgID
    // 0x00010000, BitLen, the modulus and the exponent; the private blob the same and the primes,
    // their exponents and the coefficient, each right-aligned in its cleared field. The private
    // exponent is not written (the CRT parts carry the private operation).
    static ULONG Generate(unsigned int bits, Struct_RSAPUBLICKEYBLOB* publicKey, Struct_RSAPRIVATEKEYBLOB* privateKey);
};
