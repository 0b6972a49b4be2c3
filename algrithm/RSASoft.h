#pragma once
#include <vector>

#include "algrithm/skf_blobs.h"
#include "util/base_types.h"

struct Rsa_key;  // LibTomCrypt's RSA key record (rsa_key)

// Raw RSA in software on GM/T 0016 key blobs (no padding added or removed). Results are
// LibTomCrypt error numbers, 0 (CRYPT_OK) on success; nothing is appended on failure.
class CRSASoft {
public:
    CRSASoft() = delete;

    // in^e mod N with N and e from the blob. An input not below N (N itself included, as RFC 8017
    // has it) is CRYPT_PK_INVALID_SIZE. Appends exactly the byte length of N.
    static ULONG RSA_Encrypt(const Struct_RSAPUBLICKEYBLOB* key, const unsigned char* in, int inLen,
                             std::vector<unsigned char>& out);
    // The private operation by the Chinese remainder theorem from p, q, dP, dQ and qInv (the
    // blob's Modulus and PrivateExponent are not used), blinded, in constant time and checked
    // with the public exponent (RsaCrt.h). An input not below p*q is CRYPT_PK_INVALID_SIZE; an
    // input longer than 2048 bytes, or shorter than the result, CRYPT_BUFFER_OVERFLOW; parts that
    // are not an RSA key CRYPT_INVALID_ARG; a result that fails its check CRYPT_ERROR. Appends
    // exactly inLen bytes (the result right-aligned).
    static ULONG RSA_Decrypt(const Struct_RSAPRIVATEKEYBLOB* key, const unsigned char* in, int inLen,
                             std::vector<unsigned char>& out);
};

// The exponentiation behind CRSASoft, with the conventions of LibTomCrypt's rsa_exptmod
// (`which` PK_PUBLIC or PK_PRIVATE; *outLen is the room on entry, the bytes written on return),
// except that the result always takes inLen bytes, right-aligned. The private path is
// RsaCrtPrivate over p, q, dP, dQ, qP and e.
int rsa_exptmod1(const unsigned char* in, unsigned long inLen, unsigned char* out, unsigned long* outLen, int which,
                 Rsa_key* key);
