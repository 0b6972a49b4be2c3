#pragma once
// The compact forms in which Mass2 commands carry keys, ciphertexts and signatures across the card
// boundary, and the readers of the card's answers in those forms. Every writer checks the blob's
// bit length against its field before it takes an offset from it; every reader checks the answer
// against the bytes received and the destination field before anything is written.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "algrithm/skf_blobs.h"
#include "util/ByteReader.h"

namespace mass2cmd {

using Bytes = std::vector<unsigned char>;

constexpr size_t kEccField = 64;       // an ECC coordinate, private key or signature half
constexpr size_t kRsaField = 256;      // an RSA modulus
constexpr size_t kCipherHeader = 164;  // the cipher blob up to its cipher bytes

// BitLen/8 of an ECC blob when it fits the 64-byte field, else -1.
int EccBytes(uint32_t bits);
// BitLen/8 of an RSA blob when the bit length is whole bytes, not 0 and at most 2048, else -1.
int RsaBytes(uint32_t bits);

// BitLen (4), then the last BitLen/8 bytes of X and of Y. False (nothing written) when BitLen/8
// exceeds the field.
bool PutEccPublicKey(Bytes& b, const Struct_ECCPUBLICKEYBLOB& key);
// BitLen (4), then the last BitLen/8 bytes of the private key.
bool PutEccPrivateKey(Bytes& b, const Struct_ECCPRIVATEKEYBLOB& key);
// BitLen (4), the last BitLen/8 bytes of the right-aligned modulus, the 4 exponent bytes.
bool PutRsaPublicKey(Bytes& b, const Struct_RSAPUBLICKEYBLOB& key);
// X and Y (the last n bytes of each field), HASH, CipherLen (4) and the cipher bytes.
void PutCipherRecord(Bytes& b, const Struct_ECCCIPHERBLOB& cipher, size_t n);

// A card cipher record with its bit length at the reader's position, as the cipher blob image
// (164 + L bytes: X and Y right-aligned in 64-byte fields, HASH, L in host order, the cipher).
bool ReadCipherImage(ByteReader& r, Bytes& image);
// Bit length (4), X and Y of bits/8 bytes each, read into a public key blob: BitLen set, the
// coordinate fields cleared and the values right-aligned. The blob is written only on success.
bool ReadEccPublicKey(ByteReader& r, Struct_ECCPUBLICKEYBLOB* key);
// A 4-byte length P and the P bytes after it, appended to `out`.
bool ReadLengthPrefixed(ByteReader& r, Bytes& out);

}  // namespace mass2cmd
