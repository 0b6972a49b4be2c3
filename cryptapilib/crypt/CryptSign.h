#pragma once
#include <cstdint>

#include "util/base_types.h"

// Certificates of a context's container, hashing, and RSA signatures with PKCS#1 v1.5 DigestInfo
// encoding, through the SKF exports: hashes on the context's device, signatures with the
// container's signing key, verification with the key of a DER certificate. Output buffers follow
// the protocol of the SKF call that fills them (null: size only).

class CCrypt_ReadCert {
public:
    CCrypt_ReadCert() = delete;
    // Certificate 0 (the CA's), 1 (encryption) or 2 (signing) of the container; 60 for another.
    static int L_Crypt_ReadCert(void* hProv, uint32_t certNum, BYTE* cert, ULONG* certLen);
};

class CCrypt_Hash {
public:
    CCrypt_Hash() = delete;
    // SHA-1 (544) only: 57 for another algorithm, before the handle is looked at.
    static int L_Crypt_Hash(void* hProv, const BYTE* data, ULONG dataLen, uint32_t hashAlg, BYTE* hash, ULONG* hashLen);
};

class CCrypt_SignHash {
public:
    CCrypt_SignHash() = delete;
    // Signs DigestInfo + hash with the signing key (key specification 2, else 43) of an RSA
    // container (else 57); algorithm 5 or 6 (else 57).
    static int L_Crypt_SignHash(void* hProv, const BYTE* hash, ULONG hashLen, uint32_t signAlg, uint32_t keySpec,
                                BYTE* signature, ULONG* signatureLen);
};

class CCrypt_Sign {
public:
    CCrypt_Sign() = delete;
    // Hashes the data (so only algorithm 6 gets past the hash) and signs the hash.
    static int L_Crypt_Sign(void* hProv, const BYTE* data, ULONG dataLen, uint32_t signAlg, uint32_t keySpec,
                            BYTE* signature, ULONG* signatureLen);
};

class CCrypt_VerifySign {
public:
    CCrypt_VerifySign() = delete;
    // Hashes the data, then verifies as L_Crypt_VerifyHash.
    static int L_Crypt_VerifySign(void* hProv, const BYTE* data, ULONG dataLen, uint32_t signAlg, uint32_t keySpec,
                                  const BYTE* signature, ULONG signatureLen, const BYTE* cert, ULONG certLen);
    // Verifies a signature of DigestInfo + hash with the key of a DER certificate (key
    // specification 32, else 57) on a context of an RSA container (else 57).
    static int L_Crypt_VerifyHash(void* hProv, const BYTE* hash, ULONG hashLen, uint32_t signAlg, uint32_t keySpec,
                                  const BYTE* signature, ULONG signatureLen, const BYTE* cert, ULONG certLen);
};
