/*
 * Packs the RSA public key record to one-byte alignment; the static asserts stop the build
 * whenever its 268-byte size or its field offsets differ from the record's layout.
 */
#pragma once
#include <cstddef>

#include "util/base_types.h"

// GM/T 0016 RSA public key record: numbers big-endian, right-aligned in their fields.
#ifndef TOKEN_STRUCT_RSAPUBLICKEYBLOB
#define TOKEN_STRUCT_RSAPUBLICKEYBLOB
#pragma pack(push, 1)
struct Struct_RSAPUBLICKEYBLOB {
    ULONG AlgID;
    ULONG BitLen;
    BYTE Modulus[256];
    BYTE PublicExponent[4];
};
#pragma pack(pop)
static_assert(sizeof(Struct_RSAPUBLICKEYBLOB) == 268, "RSA public key record is 268 bytes");
static_assert(offsetof(Struct_RSAPUBLICKEYBLOB, Modulus) == 8, "Modulus at 8");
static_assert(offsetof(Struct_RSAPUBLICKEYBLOB, PublicExponent) == 264, "PublicExponent at 264");
#endif
