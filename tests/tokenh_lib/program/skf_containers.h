/* Containers as a C caller of the shipped library uses them (skf_containers.c). */
#ifndef TOKEN_TEST_SKF_CONTAINERS_H
#define TOKEN_TEST_SKF_CONTAINERS_H

#include "skf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the caller hands in, and what each step gives back. The caller makes the inputs of the
 * second step with the public keys of the first. */
typedef struct SkfContainerWalk {
    /* in: an application whose user PIN is verified, and its device */
    DEVHANDLE dev;
    HAPPLICATION app;
    /* out of SkfContainerKeys: the containers "C-SM2" and "C-RSA" and their pairs */
    HCONTAINER sm2, rsa;
    ECCPUBLICKEYBLOB eccSign, eccExchange;
    RSAPUBLICKEYBLOB rsaSign, rsaExchange;
    /* in for SkfContainerUse */
    BYTE e[32];              /* the SM2 digest (SM3 with Z) to sign */
    BYTE digestInfo[51];     /* a SHA-256 DigestInfo to sign */
    const BYTE* certificate; /* DER */
    ULONG certificateLength;
    const ECCCIPHERBLOB* eccCipher; /* for the SM2 exchange key */
    BYTE rsaCipher[256];            /* PKCS#1 v1.5 for the RSA exchange key */
    BYTE wrappedKey[256];           /* a 16-byte SM4 key, PKCS#1 v1.5 for the RSA exchange key */
    BYTE iv[16];
    BYTE plain[32]; /* what the session key encrypts */
    BYTE macKey[16];
    /* out of SkfContainerUse */
    ECCSIGNATUREBLOB eccSignature;
    BYTE rsaSignature[256];
    ULONG rsaSignatureLength;
    BYTE certificateBack[2048];
    ULONG certificateBackLength;
    BYTE eccPlain[64];
    ULONG eccPlainLength;
    BYTE rsaPlain[256];
    ULONG rsaPlainLength;
    BYTE ecb[32], cbc[32]; /* plain under the unwrapped key */
    BYTE mac[16];          /* SM4 CBC-MAC of plain under macKey, the IV iv */
    BYTE sm3[32];          /* SM3 of plain */
    int agreed;            /* 1: two containers' agreed keys open each other's cipher text */
    char failed[160];      /* the first step that failed, with its code; empty when none */
} SkfContainerWalk;

/* Creates the containers and generates the SM2 and RSA-2048 pairs of both key specifications.
 * 0 when every step worked. */
int SkfContainerKeys(void* lib, SkfContainerWalk* walk);

/* Signs, imports and exports the certificate, decrypts, unwraps the session key and encrypts
 * in ECB and CBC, computes the MAC and the digest, lets two new containers agree on an SM2 key,
 * and closes the containers. 0 when every step worked. */
int SkfContainerUse(void* lib, SkfContainerWalk* walk);

#ifdef __cplusplus
}
#endif

#endif
