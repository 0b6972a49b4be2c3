#pragma once
#include <cstddef>

#include "util/base_types.h"

// The GM/T 0016 key records. They cross the library boundary by address, so their layout is an
// external interface, fixed byte for byte: 32-bit integers in host byte order, numbers big-endian
// and right-aligned in fixed-width fields (leading bytes zero). Every field falls on its natural
// 4-byte alignment, so the records need no packing; the ECC cipher blob keeps its 3 bytes of tail
// padding (168 bytes), which is its size inside the enveloped key blob.

#define MAX_RSA_MODULUS_LEN 256
#define MAX_RSA_EXPONENT_LEN 4
#define ECC_MAX_XCOORDINATE_BITS_LEN 512
#define ECC_MAX_YCOORDINATE_BITS_LEN 512
#define ECC_MAX_MODULUS_BITS_LEN 512

struct Struct_RSAPUBLICKEYBLOB {
    ULONG AlgID;
    ULONG BitLen;
    BYTE Modulus[MAX_RSA_MODULUS_LEN];
    BYTE PublicExponent[MAX_RSA_EXPONENT_LEN];
};

struct Struct_RSAPRIVATEKEYBLOB {
    ULONG AlgID;
    ULONG BitLen;
    BYTE Modulus[MAX_RSA_MODULUS_LEN];
    BYTE PublicExponent[MAX_RSA_EXPONENT_LEN];
    BYTE PrivateExponent[MAX_RSA_MODULUS_LEN];
    BYTE Prime1[MAX_RSA_MODULUS_LEN / 2];
    BYTE Prime2[MAX_RSA_MODULUS_LEN / 2];
    BYTE Prime1Exponent[MAX_RSA_MODULUS_LEN / 2];
    BYTE Prime2Exponent[MAX_RSA_MODULUS_LEN / 2];
    BYTE Coefficient[MAX_RSA_MODULUS_LEN / 2];
};

struct Struct_ECCPUBLICKEYBLOB {
    ULONG BitLen;
    BYTE XCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE YCoordinate[ECC_MAX_YCOORDINATE_BITS_LEN / 8];
};

struct Struct_ECCPRIVATEKEYBLOB {
    ULONG BitLen;
    BYTE PrivateKey[ECC_MAX_MODULUS_BITS_LEN / 8];
};

struct Struct_ECCSIGNATUREBLOB {
    BYTE r[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE s[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
};

// SM2 ciphertext C1 (X, Y), C3 (HASH) and C2 (Cipher). The record declares one byte of Cipher; a
// longer C2 occupies 164 + CipherLen bytes, and whoever provides the record provides the room.
struct Struct_ECCCIPHERBLOB {
    BYTE XCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE YCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE HASH[32];
    ULONG CipherLen;
    BYTE Cipher[1];
};

// An ECC private key enciphered under a symmetric key that is itself SM2-enciphered.
struct SKF_ENVELOPEDKEYBLOB {
    ULONG Version;
    ULONG ulSymmAlgID;
    ULONG ulBits;
    BYTE cbEncryptedPriKey[64];
    Struct_ECCPUBLICKEYBLOB PubKey;
    Struct_ECCCIPHERBLOB ECCCipherBlob;
};

// The names GM/T 0016 gives these records.
typedef Struct_RSAPUBLICKEYBLOB RSAPUBLICKEYBLOB, *PRSAPUBLICKEYBLOB;
typedef Struct_RSAPRIVATEKEYBLOB RSAPRIVATEKEYBLOB, *PRSAPRIVATEKEYBLOB;
typedef Struct_ECCPUBLICKEYBLOB ECCPUBLICKEYBLOB, *PECCPUBLICKEYBLOB;
typedef Struct_ECCPRIVATEKEYBLOB ECCPRIVATEKEYBLOB, *PECCPRIVATEKEYBLOB;
typedef Struct_ECCSIGNATUREBLOB ECCSIGNATUREBLOB, *PECCSIGNATUREBLOB;
typedef Struct_ECCCIPHERBLOB ECCCIPHERBLOB, *PECCCIPHERBLOB;
typedef SKF_ENVELOPEDKEYBLOB ENVELOPEDKEYBLOB, *PENVELOPEDKEYBLOB;

static_assert(sizeof(Struct_RSAPUBLICKEYBLOB) == 268, "RSA public key blob layout");
static_assert(offsetof(Struct_RSAPUBLICKEYBLOB, AlgID) == 0, "RSA public key blob layout");
static_assert(offsetof(Struct_RSAPUBLICKEYBLOB, BitLen) == 4, "RSA public key blob layout");
static_assert(offsetof(Struct_RSAPUBLICKEYBLOB, Modulus) == 8, "RSA public key blob layout");
static_assert(offsetof(Struct_RSAPUBLICKEYBLOB, PublicExponent) == 264, "RSA public key blob layout");

static_assert(sizeof(Struct_RSAPRIVATEKEYBLOB) == 1164, "RSA private key blob layout");
static_assert(offsetof(Struct_RSAPRIVATEKEYBLOB, AlgID) == 0, "RSA private key blob layout");
static_assert(offsetof(Struct_RSAPRIVATEKEYBLOB, BitLen) == 4, "RSA private key blob layout");
static_assert(offsetof(Struct_RSAPRIVATEKEYBLOB, Modulus) == 8, "RSA private key blob layout");
static_assert(offsetof(Struct_RSAPRIVATEKEYBLOB, PublicExponent) == 264, "RSA private key blob layout");
static_assert(offsetof(Struct_RSAPRIVATEKEYBLOB, PrivateExponent) == 268, "RSA private key blob layout");
static_assert(offsetof(Struct_RSAPRIVATEKEYBLOB, Prime1) == 524, "RSA private key blob layout");
static_assert(offsetof(Struct_RSAPRIVATEKEYBLOB, Prime2) == 652, "RSA private key blob layout");
static_assert(offsetof(Struct_RSAPRIVATEKEYBLOB, Prime1Exponent) == 780, "RSA private key blob layout");
static_assert(offsetof(Struct_RSAPRIVATEKEYBLOB, Prime2Exponent) == 908, "RSA private key blob layout");
static_assert(offsetof(Struct_RSAPRIVATEKEYBLOB, Coefficient) == 1036, "RSA private key blob layout");

static_assert(sizeof(Struct_ECCPUBLICKEYBLOB) == 132, "ECC public key blob layout");
static_assert(offsetof(Struct_ECCPUBLICKEYBLOB, XCoordinate) == 4, "ECC public key blob layout");
static_assert(offsetof(Struct_ECCPUBLICKEYBLOB, YCoordinate) == 68, "ECC public key blob layout");

static_assert(sizeof(Struct_ECCPRIVATEKEYBLOB) == 68, "ECC private key blob layout");
static_assert(offsetof(Struct_ECCPRIVATEKEYBLOB, PrivateKey) == 4, "ECC private key blob layout");

static_assert(sizeof(Struct_ECCSIGNATUREBLOB) == 128, "ECC signature blob layout");
static_assert(offsetof(Struct_ECCSIGNATUREBLOB, s) == 64, "ECC signature blob layout");

static_assert(sizeof(Struct_ECCCIPHERBLOB) == 168, "ECC cipher blob layout");
static_assert(offsetof(Struct_ECCCIPHERBLOB, YCoordinate) == 64, "ECC cipher blob layout");
static_assert(offsetof(Struct_ECCCIPHERBLOB, HASH) == 128, "ECC cipher blob layout");
static_assert(offsetof(Struct_ECCCIPHERBLOB, CipherLen) == 160, "ECC cipher blob layout");
static_assert(offsetof(Struct_ECCCIPHERBLOB, Cipher) == 164, "ECC cipher blob layout");

static_assert(sizeof(SKF_ENVELOPEDKEYBLOB) == 376, "enveloped key blob layout");
static_assert(offsetof(SKF_ENVELOPEDKEYBLOB, ulSymmAlgID) == 4, "enveloped key blob layout");
static_assert(offsetof(SKF_ENVELOPEDKEYBLOB, ulBits) == 8, "enveloped key blob layout");
static_assert(offsetof(SKF_ENVELOPEDKEYBLOB, cbEncryptedPriKey) == 12, "enveloped key blob layout");
static_assert(offsetof(SKF_ENVELOPEDKEYBLOB, PubKey) == 76, "enveloped key blob layout");
static_assert(offsetof(SKF_ENVELOPEDKEYBLOB, ECCCipherBlob) == 208, "enveloped key blob layout");
static_assert(offsetof(SKF_ENVELOPEDKEYBLOB, ECCCipherBlob) + offsetof(Struct_ECCCIPHERBLOB, CipherLen) == 368,
              "enveloped key blob layout");
