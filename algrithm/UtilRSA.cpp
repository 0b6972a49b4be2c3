/*
 * Moves RSA key numbers between big-endian byte strings and the fixed fields of the RSA blob
 * records, through the blob_field helpers PutRight and TakeRight. Writing into a blob is bounded
 * only by the field's size: the `bits` parameters some setters take are unused, and BitLen is
 * neither read nor set. Reading out of a blob takes its byte count from BitLen, so BitLen must be
 * correct before any number is extracted.
 */
#include "algrithm/UtilRSA.h"

#include "algrithm/BlobField.h"
#include "util/Endian.h"

using blob_field::PutRight;
using blob_field::TakeRight;

namespace {

// The modulus field's capacity in bits; a BitLen above it would ask for more bytes than the
// modulus field holds.
constexpr ULONG kMaxRsaBits = MAX_RSA_MODULUS_LEN * 8;

// Full-size numbers (n) have BitLen/8 bytes, the CRT parts BitLen/16.
template <typename Blob>
INT32 TakeNumber(const Blob* blob, const BYTE* field, size_t width, ULONG divisor, BYTE* out, ULONG outLen) {
    // The count is BitLen / divisor with the remainder dropped. BitLen 2048 gives 256 bytes of
    // modulus and 128 of each CRT part, while BitLen 2047 gives 255 and 127.
    if (!blob || blob->BitLen > kMaxRsaBits) return -1;
    return TakeRight(field, width, blob->BitLen / divisor, out, outLen);
}

bool PutExponent(ULONG e, BYTE* field) {
    BYTE be[4];
    // e is written as four big-endian bytes and then placed at the end of the exponent field, so
    // 65537 becomes 00 01 00 01.
    StoreBE32(be, static_cast<uint32_t>(e));
    return PutRight(field, MAX_RSA_EXPONENT_LEN, be, sizeof(be));
}

}  // namespace

bool CUtilRSA::ConvertBufMToPub(const BYTE* buf, ULONG len, ULONG, Struct_RSAPUBLICKEYBLOB* pub) {
    // The length limit is the modulus field's size, not the key's: a 128-byte modulus is accepted
    // into a blob whose BitLen says 2048.
    return pub && PutRight(pub->Modulus, sizeof(pub->Modulus), buf, len);
}

bool CUtilRSA::ConvertBufMToPrv(const BYTE* buf, ULONG len, ULONG, Struct_RSAPRIVATEKEYBLOB* prv) {
    return prv && PutRight(prv->Modulus, sizeof(prv->Modulus), buf, len);
}

bool CUtilRSA::ConvertBufEToPub(const BYTE* buf, ULONG len, Struct_RSAPUBLICKEYBLOB* pub) {
    return pub && PutRight(pub->PublicExponent, sizeof(pub->PublicExponent), buf, len);
}

bool CUtilRSA::ConvertBufEToPub(ULONG e, Struct_RSAPUBLICKEYBLOB* pub) {
    return pub && PutExponent(e, pub->PublicExponent);
}

bool CUtilRSA::ConvertBufEToPrv(const BYTE* buf, ULONG len, Struct_RSAPRIVATEKEYBLOB* prv) {
    return prv && PutRight(prv->PublicExponent, sizeof(prv->PublicExponent), buf, len);
}

bool CUtilRSA::ConvertBufEToPrv(ULONG e, Struct_RSAPRIVATEKEYBLOB* prv) {
    return prv && PutExponent(e, prv->PublicExponent);
}

bool CUtilRSA::ConvertBufPrvEToPrv(const BYTE* buf, ULONG len, Struct_RSAPRIVATEKEYBLOB* prv) {
    return prv && PutRight(prv->PrivateExponent, sizeof(prv->PrivateExponent), buf, len);
}

bool CUtilRSA::ConvertBufDToPrv(const BYTE* buf, ULONG len, ULONG, Struct_RSAPRIVATEKEYBLOB* prv) {
    // D is stored in PrivateExponent, the same field ConvertBufPrvEToPrv fills.
    return ConvertBufPrvEToPrv(buf, len, prv);
}

bool CUtilRSA::ConvertBufPToPrv(const BYTE* buf, ULONG len, ULONG, Struct_RSAPRIVATEKEYBLOB* prv) {
    return prv && PutRight(prv->Prime1, sizeof(prv->Prime1), buf, len);
}

bool CUtilRSA::ConvertBufQToPrv(const BYTE* buf, ULONG len, ULONG, Struct_RSAPRIVATEKEYBLOB* prv) {
    return prv && PutRight(prv->Prime2, sizeof(prv->Prime2), buf, len);
}

bool CUtilRSA::ConvertBufDPToPrv(const BYTE* buf, ULONG len, ULONG, Struct_RSAPRIVATEKEYBLOB* prv) {
    return prv && PutRight(prv->Prime1Exponent, sizeof(prv->Prime1Exponent), buf, len);
}

bool CUtilRSA::ConvertBufDQToPrv(const BYTE* buf, ULONG len, ULONG, Struct_RSAPRIVATEKEYBLOB* prv) {
    return prv && PutRight(prv->Prime2Exponent, sizeof(prv->Prime2Exponent), buf, len);
}

bool CUtilRSA::ConvertBufUToPrv(const BYTE* buf, ULONG len, ULONG, Struct_RSAPRIVATEKEYBLOB* prv) {
    return prv && PutRight(prv->Coefficient, sizeof(prv->Coefficient), buf, len);
}

INT32 CUtilRSA::ConvertPubToBufM(const Struct_RSAPUBLICKEYBLOB* pub, BYTE* out, ULONG outLen) {
    return pub ? TakeNumber(pub, pub->Modulus, sizeof(pub->Modulus), 8, out, outLen) : -1;
}

INT32 CUtilRSA::ConvertPrvToBufM(const Struct_RSAPRIVATEKEYBLOB* prv, BYTE* out, ULONG outLen) {
    return prv ? TakeNumber(prv, prv->Modulus, sizeof(prv->Modulus), 8, out, outLen) : -1;
}

INT32 CUtilRSA::ConvertPrvToBufP(const Struct_RSAPRIVATEKEYBLOB* prv, BYTE* out, ULONG outLen) {
    return prv ? TakeNumber(prv, prv->Prime1, sizeof(prv->Prime1), 16, out, outLen) : -1;
}

INT32 CUtilRSA::ConvertPrvToBufQ(const Struct_RSAPRIVATEKEYBLOB* prv, BYTE* out, ULONG outLen) {
    return prv ? TakeNumber(prv, prv->Prime2, sizeof(prv->Prime2), 16, out, outLen) : -1;
}

INT32 CUtilRSA::ConvertPrvToBufDP(const Struct_RSAPRIVATEKEYBLOB* prv, BYTE* out, ULONG outLen) {
    return prv ? TakeNumber(prv, prv->Prime1Exponent, sizeof(prv->Prime1Exponent), 16, out, outLen) : -1;
}

INT32 CUtilRSA::ConvertPrvToBufDQ(const Struct_RSAPRIVATEKEYBLOB* prv, BYTE* out, ULONG outLen) {
    return prv ? TakeNumber(prv, prv->Prime2Exponent, sizeof(prv->Prime2Exponent), 16, out, outLen) : -1;
}

INT32 CUtilRSA::ConvertPrvToBufU(const Struct_RSAPRIVATEKEYBLOB* prv, BYTE* out, ULONG outLen) {
    return prv ? TakeNumber(prv, prv->Coefficient, sizeof(prv->Coefficient), 16, out, outLen) : -1;
}

INT32 CUtilRSA::ConvertPubToBufE(const Struct_RSAPUBLICKEYBLOB* pub, BYTE* out, ULONG outLen) {
    // The exponent is read as the whole field, leading zeros included, whatever BitLen says.
    return pub ? TakeRight(pub->PublicExponent, MAX_RSA_EXPONENT_LEN, MAX_RSA_EXPONENT_LEN, out, outLen) : -1;
}

INT32 CUtilRSA::ConvertPrvToBufE(const Struct_RSAPRIVATEKEYBLOB* prv, BYTE* out, ULONG outLen) {
    return prv ? TakeRight(prv->PublicExponent, MAX_RSA_EXPONENT_LEN, MAX_RSA_EXPONENT_LEN, out, outLen) : -1;
}
