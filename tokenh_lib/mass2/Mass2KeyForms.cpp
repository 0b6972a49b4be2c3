/*
 * Writes SKF key and cipher blobs in the compact big-endian forms Mass2 commands carry, and reads
 * card answers back into blobs. Each value sits right-aligned in a fixed field and only its last
 * BitLen/8 bytes cross the boundary, so EccBytes and RsaBytes bound that length before any offset
 * is taken. Readers gather every part into temporaries first, so a short answer leaves the
 * destination as it was.
 */
#include "tokenh_lib/mass2/Mass2KeyForms.h"

#include <cstring>

#include "tokenh_lib/mass2/Mass2Command.h"
#include "util/SecureMemory.h"

namespace mass2cmd {

int EccBytes(uint32_t bits) {
    size_t n = bits / 8;
    // A bit length that is not whole bytes is cut down: 259 bits gives 32, while 520 bits gives
    // 65, past the field, so -1.
    return n <= kEccField ? static_cast<int>(n) : -1;
}

int RsaBytes(uint32_t bits) {
    if (bits == 0 || bits % 8 || bits / 8 > kRsaField) return -1;
    return static_cast<int>(bits / 8);
}

bool PutEccPublicKey(Bytes& b, const Struct_ECCPUBLICKEYBLOB& key) {
    int n = EccBytes(key.BitLen);
    if (n < 0) return false;
    ByteWriter(b).writeU32BE(key.BitLen);
    // With n = 32 the copy starts 32 bytes into the 64-byte coordinate, past its leading zeros.
    PutBytes(b, key.XCoordinate + kEccField - n, static_cast<size_t>(n));
    PutBytes(b, key.YCoordinate + kEccField - n, static_cast<size_t>(n));
    return true;
}

bool PutEccPrivateKey(Bytes& b, const Struct_ECCPRIVATEKEYBLOB& key) {
    int n = EccBytes(key.BitLen);
    if (n < 0) return false;
    ByteWriter(b).writeU32BE(key.BitLen);
    PutBytes(b, key.PrivateKey + kEccField - n, static_cast<size_t>(n));
    return true;
}

bool PutRsaPublicKey(Bytes& b, const Struct_RSAPUBLICKEYBLOB& key) {
    int n = RsaBytes(key.BitLen);
    if (n < 0) return false;
    ByteWriter(b).writeU32BE(key.BitLen);
    PutBytes(b, key.Modulus + kRsaField - n, static_cast<size_t>(n));
    // The 4 exponent bytes go whole, whatever the modulus length.
    PutBytes(b, key.PublicExponent, sizeof(key.PublicExponent));
    return true;
}

// n is used as given: the caller keeps it at most kEccField, and Cipher must hold CipherLen bytes.
void PutCipherRecord(Bytes& b, const Struct_ECCCIPHERBLOB& cipher, size_t n) {
    PutBytes(b, cipher.XCoordinate + kEccField - n, n);
    PutBytes(b, cipher.YCoordinate + kEccField - n, n);
    PutBytes(b, cipher.HASH, sizeof(cipher.HASH));
    ByteWriter(b).writeU32BE(cipher.CipherLen);
    PutBytes(b, cipher.Cipher, cipher.CipherLen);
}

bool ReadCipherImage(ByteReader& r, Bytes& image) {
    uint32_t bits = 0, cipherLength = 0;
    if (!r.readU32BE(bits)) return false;
    int n = EccBytes(bits);
    if (n < 0) return false;
    const size_t size = static_cast<size_t>(n);
    Bytes x, y, hash, cipher;
    if (!r.readBytes(x, size) || !r.readBytes(y, size) || !r.readBytes(hash, 32) || !r.readU32BE(cipherLength) ||
        !r.readBytes(cipher, cipherLength))
        return false;
    // Laid out as the blob: X at 0, Y at 64, HASH at 128, CipherLen at 160. For example, n = 32
    // and L = 16 give 180 bytes, with X at 32..63.
    Bytes built(kCipherHeader + static_cast<size_t>(cipherLength), 0);
    if (size) {
        std::memcpy(built.data() + kEccField - size, x.data(), size);
        std::memcpy(built.data() + 2 * kEccField - size, y.data(), size);
    }
    std::memcpy(built.data() + 128, hash.data(), hash.size());
    // Host order, since CipherLen is read as a native field wherever the image is used as a blob.
    std::memcpy(built.data() + 160, &cipherLength, 4);  // host order
    if (cipherLength) std::memcpy(built.data() + kCipherHeader, cipher.data(), cipherLength);
    image.swap(built);
    // The temporary copy of the cipher bytes is wiped before it is freed; image holds its own
    // copy.
    SecureWipe(cipher.data(), cipher.size());
    return true;
}

bool ReadEccPublicKey(ByteReader& r, Struct_ECCPUBLICKEYBLOB* key) {
    uint32_t bits = 0;
    if (!r.readU32BE(bits)) return false;
    int n = EccBytes(bits);
    if (n < 0) return false;
    const size_t size = static_cast<size_t>(n);
    Bytes x, y;
    if (!r.readBytes(x, size) || !r.readBytes(y, size)) return false;
    key->BitLen = bits;
    // Cleared first, so a value shorter than 64 bytes leaves zeros ahead of it.
    std::memset(key->XCoordinate, 0, sizeof(key->XCoordinate));
    std::memset(key->YCoordinate, 0, sizeof(key->YCoordinate));
    if (size) {
        std::memcpy(key->XCoordinate + kEccField - size, x.data(), size);
        std::memcpy(key->YCoordinate + kEccField - size, y.data(), size);
    }
    return true;
}

bool ReadLengthPrefixed(ByteReader& r, Bytes& out) {
    uint32_t p = 0;
    Bytes bytes;
    // P may be as large as 2^32 - 1; readBytes fails when fewer bytes remain, and out is then left
    // untouched.
    if (!r.readU32BE(p) || !r.readBytes(bytes, p)) return false;
    out.insert(out.end(), bytes.begin(), bytes.end());
    SecureWipe(bytes.data(), bytes.size());
    return true;
}

}  // namespace mass2cmd
