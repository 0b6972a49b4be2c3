#pragma once
#include <cstddef>
#include <cstdint>

#include "algrithm/skf_blobs.h"

// Checks of the GM/T 0016 key and cipher records a caller hands in, run before anything is copied
// out of them: the bit length must describe a number the record's fields can hold (whole bytes,
// no wider than the field), and the bytes of each right-aligned field above that length must be
// zero.
namespace skf {

// RSA: at most 2048 bits; the private blob's primes lie within half the bit length (the private
// operation uses the CRT parts).
bool RsaPublicBlobFits(const Struct_RSAPUBLICKEYBLOB& key);
bool RsaPrivateBlobFits(const Struct_RSAPRIVATEKEYBLOB& key);

// ECC: at most 512 bits; both coordinates, or the private value, within the bit length.
bool EccPublicBlobFits(const Struct_ECCPUBLICKEYBLOB& key);
bool EccPrivateBlobFits(const Struct_ECCPRIVATEKEYBLOB& key);

// An enveloped ECC key pair: the private key's bit length fits its 64-byte field, the public key
// fits its record, and the cipher blob carries exactly the 16-byte session key (the record has no
// room for more).
bool EnvelopeFits(const SKF_ENVELOPEDKEYBLOB& envelope);

}  // namespace skf
