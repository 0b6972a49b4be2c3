#pragma once
#include <cstddef>

#include "util/base_types.h"

// The GM/T 0016 key records, defined once in the callers' header. They cross the library
// boundary by address, so their layout is an external interface, fixed byte for byte: 32-bit
// integers in host byte order, numbers big-endian and right-aligned in fixed-width fields (leading
// bytes zero). Every field falls on its natural 4-byte alignment; the ECC cipher blob keeps its 3
// bytes of tail padding (168 bytes), which is its size inside the enveloped key blob.
#include "include/skf_records.h"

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
