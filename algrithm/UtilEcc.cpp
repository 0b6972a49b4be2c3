/*
 * Copies ECC key numbers, signature halves and ciphertexts between raw byte strings and the
 * fixed-width fields of the blob records. Each converter first turns a bit length into a byte
 * count n with BytesFor. It refuses the call when n exceeds the field it targets, so every later
 * copy stays inside that field. Key converters read n from the blob's own BitLen, so BitLen must
 * be set before a coordinate is written or read; signature and cipher converters take n from the
 * caller's `bits`.
 */
#include "algrithm/UtilEcc.h"

#include <cstddef>
#include <cstring>
#include <limits>

#include "algrithm/BlobField.h"

using blob_field::AppendRight;
using blob_field::PutRight;
using blob_field::TakeRight;

namespace {

constexpr size_t kField = ECC_MAX_XCOORDINATE_BITS_LEN / 8;   // 64-byte coordinate fields
constexpr size_t kHash = sizeof(Struct_ECCCIPHERBLOB::HASH);  // 32-byte HASH field

// n for a field of `width` bytes, or false when bits/8 does not fit it.
bool BytesFor(ULONG bits, size_t width, size_t& n) {
    // Integer division drops a partial byte: 256 bits give 32, 257 bits also give 32, and 520 bits
    // give 65, which a 64-byte field refuses.
    n = bits / 8;
    return n <= width;
}

// The first n bytes of the input, right-aligned in the field; the input must hold n bytes.
bool PutKeyNumber(ULONG bitLen, BYTE* field, const BYTE* buf, ULONG len) {
    size_t n;
    // A null `buf` passes only when n is 0. Bytes of `buf` past the first n are ignored, so a
    // 33-byte input with n = 32 writes only its first 32 bytes.
    if (!BytesFor(bitLen, kField, n) || len < n || (!buf && n)) return false;
    return PutRight(field, kField, buf, n);
}

INT32 TakeKeyNumber(ULONG bitLen, const BYTE* field, BYTE* out, ULONG outLen) {
    size_t n;
    if (!BytesFor(bitLen, kField, n)) return -1;
    return TakeRight(field, kField, n, out, outLen);
}

INT32 AppendKeyNumber(ULONG bitLen, const BYTE* field, std::vector<BYTE>& out) {
    size_t n;
    if (!BytesFor(bitLen, kField, n)) return -1;
    return AppendRight(field, kField, n, out);
}

// `len` bytes written from n bytes before the end of the half (right-aligned when len is n).
bool PutSignHalf(BYTE* half, const BYTE* buf, ULONG len, ULONG bits) {
    size_t n;
    // The checks come before the memset, so a refused call leaves the half untouched.
    if (!BytesFor(bits, kField, n) || len > n || (!buf && len)) return false;
    std::memset(half, 0, kField);
    // The bytes start at kField - n whatever `len` is, so a shorter value is not right-aligned:
    // with n = 32 and len = 31 they fill offsets 32 to 62, and offset 63 stays zero.
    if (len) std::memcpy(half + kField - n, buf, len);
    return true;
}

// C2 runs past the one declared byte of Cipher, into the room the record's provider gave it.
BYTE* CipherBytes(Struct_ECCCIPHERBLOB* c) {
    return reinterpret_cast<BYTE*>(c) + offsetof(Struct_ECCCIPHERBLOB, Cipher);
}
const BYTE* CipherBytes(const Struct_ECCCIPHERBLOB* c) {
    return reinterpret_cast<const BYTE*>(c) + offsetof(Struct_ECCCIPHERBLOB, Cipher);
}

}  // namespace

bool CUtilEcc::ConvertXToPub(const BYTE* buf, ULONG len, Struct_ECCPUBLICKEYBLOB* pub) {
    return pub && PutKeyNumber(pub->BitLen, pub->XCoordinate, buf, len);
}

bool CUtilEcc::ConvertYToPub(const BYTE* buf, ULONG len, Struct_ECCPUBLICKEYBLOB* pub) {
    return pub && PutKeyNumber(pub->BitLen, pub->YCoordinate, buf, len);
}

bool CUtilEcc::ConvertPToPrv(const BYTE* buf, ULONG len, Struct_ECCPRIVATEKEYBLOB* prv) {
    return prv && PutKeyNumber(prv->BitLen, prv->PrivateKey, buf, len);
}

INT32 CUtilEcc::ConvertPubToX(const Struct_ECCPUBLICKEYBLOB* pub, BYTE* out, ULONG outLen) {
    return pub ? TakeKeyNumber(pub->BitLen, pub->XCoordinate, out, outLen) : -1;
}

INT32 CUtilEcc::ConvertPubToY(const Struct_ECCPUBLICKEYBLOB* pub, BYTE* out, ULONG outLen) {
    return pub ? TakeKeyNumber(pub->BitLen, pub->YCoordinate, out, outLen) : -1;
}

INT32 CUtilEcc::ConvertPrvToP(const Struct_ECCPRIVATEKEYBLOB* prv, BYTE* out, ULONG outLen) {
    return prv ? TakeKeyNumber(prv->BitLen, prv->PrivateKey, out, outLen) : -1;
}

INT32 CUtilEcc::ConvertPubToX(const Struct_ECCPUBLICKEYBLOB* pub, std::vector<BYTE>& out) {
    return pub ? AppendKeyNumber(pub->BitLen, pub->XCoordinate, out) : -1;
}

INT32 CUtilEcc::ConvertPubToY(const Struct_ECCPUBLICKEYBLOB* pub, std::vector<BYTE>& out) {
    return pub ? AppendKeyNumber(pub->BitLen, pub->YCoordinate, out) : -1;
}

INT32 CUtilEcc::ConvertPrvToP(const Struct_ECCPRIVATEKEYBLOB* prv, std::vector<BYTE>& out) {
    return prv ? AppendKeyNumber(prv->BitLen, prv->PrivateKey, out) : -1;
}

bool CUtilEcc::ConvertBufToSign(const BYTE* raw, ULONG len, ULONG bits, Struct_ECCSIGNATUREBLOB* sig) {
    size_t n;
    // The blob is cleared only after every check passes. `raw` holds r in its first n bytes and s
    // in the next n, and any bytes beyond 2n are ignored.
    if (!sig || !BytesFor(bits, kField, n) || len < 2 * n || (!raw && n)) return false;
    std::memset(sig, 0, sizeof(*sig));
    return PutRight(sig->r, kField, raw, n) && PutRight(sig->s, kField, raw + n, n);
}

bool CUtilEcc::ConvertSignBufToR(const BYTE* buf, ULONG len, Struct_ECCSIGNATUREBLOB* sig, ULONG bits) {
    return sig && PutSignHalf(sig->r, buf, len, bits);
}

bool CUtilEcc::ConvertSignBufToS(const BYTE* buf, ULONG len, Struct_ECCSIGNATUREBLOB* sig, ULONG bits) {
    return sig && PutSignHalf(sig->s, buf, len, bits);
}

INT32 CUtilEcc::ConvertSignToBuf(const Struct_ECCSIGNATUREBLOB* sig, ULONG bits, BYTE* out, ULONG outLen) {
    size_t n;
    if (!sig || !BytesFor(bits, kField, n) || outLen < 2 * n || (!out && n)) return -1;
    TakeRight(sig->r, kField, n, out, n);
    TakeRight(sig->s, kField, n, out + n, n);
    return static_cast<INT32>(2 * n);
}

INT32 CUtilEcc::ConvertSignToBuf(const Struct_ECCSIGNATUREBLOB* sig, ULONG bits, std::vector<BYTE>& out) {
    size_t n;
    if (!sig || !BytesFor(bits, kField, n)) return -1;
    AppendRight(sig->r, kField, n, out);
    return AppendRight(sig->s, kField, n, out);
}

bool CUtilEcc::ConvertBufToCipher(const BYTE* raw, ULONG len, ULONG bits, Struct_ECCCIPHERBLOB* cipher) {
    size_t n;
    // n is bounded by the 32-byte HASH field rather than the 64-byte coordinates, because the hash
    // is copied with length n. `raw` must be non-null even when it would hold no bytes.
    if (!cipher || !raw || !BytesFor(bits, kHash, n) || len < 3 * n) return false;
    // Whatever remains after X, Y and HASH is C2. With 256 bits and len 100, n = 32 and c2 = 4, so
    // X is raw[0..32), Y raw[32..64), C2 raw[64..68) and HASH raw[68..100).
    const size_t c2 = len - 3 * n;
    PutRight(cipher->XCoordinate, kField, raw, n);
    PutRight(cipher->YCoordinate, kField, raw + n, n);
    cipher->CipherLen = static_cast<ULONG>(c2);
    if (c2) std::memcpy(CipherBytes(cipher), raw + 2 * n, c2);
    // Only n bytes of HASH are written; when n is below 32, the rest of the field keeps its
    // earlier contents.
    std::memcpy(cipher->HASH, raw + 2 * n + c2, n);
    return true;
}

INT32 CUtilEcc::ConvertCipherToBuf(const Struct_ECCCIPHERBLOB* cipher, ULONG bits, BYTE* out, ULONG outLen) {
    size_t n;
    if (!cipher || !out || !BytesFor(bits, kHash, n)) return -1;
    const size_t c2 = cipher->CipherLen;
    const size_t total = c2 + 3 * n;
    // Limiting total to INT32's maximum keeps the returned count from turning negative, and the
    // output must take the whole layout in one call.
    if (total > static_cast<size_t>(std::numeric_limits<INT32>::max()) || outLen < total) return -1;
    TakeRight(cipher->XCoordinate, kField, n, out, n);
    TakeRight(cipher->YCoordinate, kField, n, out + n, n);
    if (c2) std::memcpy(out + 2 * n, CipherBytes(cipher), c2);
    std::memcpy(out + 2 * n + c2, cipher->HASH, n);
    return static_cast<INT32>(total);
}

INT32 CUtilEcc::ConvertCipherXToBuf(const Struct_ECCCIPHERBLOB* cipher, ULONG bits, std::vector<BYTE>& out) {
    size_t n;
    // These two bound n by the 64-byte coordinate field, unlike the whole-cipher converters, which
    // bound it by HASH.
    if (!cipher || !BytesFor(bits, kField, n)) return -1;
    return AppendRight(cipher->XCoordinate, kField, n, out);
}

INT32 CUtilEcc::ConvertCipherYToBuf(const Struct_ECCCIPHERBLOB* cipher, ULONG bits, std::vector<BYTE>& out) {
    size_t n;
    if (!cipher || !BytesFor(bits, kField, n)) return -1;
    return AppendRight(cipher->YCoordinate, kField, n, out);
}
