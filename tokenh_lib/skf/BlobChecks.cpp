/*
 * Each check runs BitsFit on the declared bit length, then LeadingBytesZero on every field that
 * length covers. A record passes only when each number sits right-aligned within the stated width.
 */
#include "tokenh_lib/skf/BlobChecks.h"

#include "tokenh_lib/key/EnvelopeBlocks.h"

namespace skf {

namespace {

constexpr uint32_t kMaxRsaBits = MAX_RSA_MODULUS_LEN * 8;
constexpr uint32_t kMaxEccBits = ECC_MAX_XCOORDINATE_BITS_LEN;

// For example, 256 bits in a 512-bit field passes, while 0, 255 (not whole bytes) or 520 (wider
// than the field) fail.
bool BitsFit(uint32_t bits, uint32_t fieldBits) { return bits != 0 && bits % 8 == 0 && bits <= fieldBits; }

bool LeadingBytesZero(const BYTE* field, size_t width, size_t used) {
    // Walks the leading width-minus-used bytes. With width 64 and used 32 it checks bytes 0 to 31;
    // when used is at or above width it checks none and returns true.
    for (size_t i = 0; i + used < width; ++i) {
        if (field[i] != 0) return false;
    }
    return true;
}

}  // namespace

bool RsaPublicBlobFits(const Struct_RSAPUBLICKEYBLOB& key) {
    return BitsFit(key.BitLen, kMaxRsaBits) && LeadingBytesZero(key.Modulus, sizeof(key.Modulus), key.BitLen / 8);
}

bool RsaPrivateBlobFits(const Struct_RSAPRIVATEKEYBLOB& key) {
    // A multiple of 16 makes each prime half a whole number of bytes: 2048 bits gives 128-byte
    // primes, of which the leading field bytes beyond those 128 must be zero.
    if (!BitsFit(key.BitLen, kMaxRsaBits) || key.BitLen % 16 != 0) return false;
    const size_t half = key.BitLen / 16;
    return LeadingBytesZero(key.Prime1, sizeof(key.Prime1), half) &&
           LeadingBytesZero(key.Prime2, sizeof(key.Prime2), half);
}

bool EccPublicBlobFits(const Struct_ECCPUBLICKEYBLOB& key) {
    // This is only used after BitsFit has passed, because of the short-circuit, so it is at most
    // the field width in bytes.
    const size_t used = key.BitLen / 8;
    return BitsFit(key.BitLen, kMaxEccBits) && LeadingBytesZero(key.XCoordinate, sizeof(key.XCoordinate), used) &&
           LeadingBytesZero(key.YCoordinate, sizeof(key.YCoordinate), used);
}

bool EccPrivateBlobFits(const Struct_ECCPRIVATEKEYBLOB& key) {
    return BitsFit(key.BitLen, kMaxEccBits) && LeadingBytesZero(key.PrivateKey, sizeof(key.PrivateKey), key.BitLen / 8);
}

bool EnvelopeFits(const SKF_ENVELOPEDKEYBLOB& envelope) {
    // Both the envelope's own bit length and the public key record must pass, and the cipher
    // length must match the session key length exactly.
    return BitsFit(envelope.ulBits, kMaxEccBits) && EccPublicBlobFits(envelope.PubKey) &&
           envelope.ECCCipherBlob.CipherLen == kEnvelopeSessionKeyLength;
}

}  // namespace skf
