/*
 * Exposes the DER codec as C-callable ber_encode_* and ber_decode_* functions and as static
 * members of CAsn1Encode and CAsn1Decode. Most of these bind a fixed tag to a local helper or to
 * an asn1der function. The C encoders pass straight to EncodeToHeap and share its size-query and
 * malloc rules, while the C decoders go through Decode and report pointers into the caller's
 * input. The vector forms take a signed int length: Append treats zero or a negative length as
 * empty content, and AppendDecoded treats a negative availability as none.
 */
#include "cryptapilib/asn1_encode.h"

#include "cryptapilib/asn1_der.h"

using namespace asn1der;

namespace {

// Each non-null output is filled only after ReadElement succeeds, so a failed decode leaves every
// output as it was; content points into in and is not copied.
int Decode(BYTE tag, const BYTE* in, ULONG avail, const BYTE** content, ULONG* contentLen, ULONG* totalLen) {
    if (in == nullptr) return DER_ERR_NULL;
    ByteReader r(in, avail);
    Element el;
    int rc = ReadElement(r, tag, el);
    if (rc != DER_OK) return rc;
    if (content) *content = el.content;
    if (contentLen) *contentLen = static_cast<ULONG>(el.contentLen);
    if (totalLen) *totalLen = static_cast<ULONG>(el.totalLen);
    return DER_OK;
}

// A non-positive avail becomes an empty reader, so ReadElement fails with DER_ERR_LENGTH and
// nothing is appended; on success only the content octets are copied to the end of out.
int AppendDecoded(BYTE tag, std::vector<BYTE>& out, const BYTE* in, int avail) {
    if (in == nullptr) return DER_ERR_NULL;
    ByteReader r(in, avail > 0 ? static_cast<size_t>(avail) : 0);
    Element el;
    int rc = ReadElement(r, tag, el);
    if (rc == DER_OK) out.insert(out.end(), el.content, el.content + el.contentLen);
    return rc;
}

// A zero or negative len writes an element with empty content, and content may then be null; tag
// 05 with len 0 gives 05 00. A positive len with null content fails with DER_ERR_NULL before
// anything is appended.
int Append(BYTE tag, std::vector<BYTE>& out, const BYTE* content, int len) {
    if (len <= 0) return AppendElement(out, tag, nullptr, 0);
    if (content == nullptr) return DER_ERR_NULL;
    return AppendElement(out, tag, content, static_cast<size_t>(len));
}

}  // namespace

// Each ber_encode_* function hands the caller's len unchanged to EncodeToHeap; with len 200 the
// element is the tag, 81 C8 and the content, so 203 is stored in outLen.
TOKEN_C_EXPORT int ber_encode_BOOLEAN(BYTE** out, ULONG* outLen, const BYTE* content, ULONG len) {
    return EncodeToHeap(TAG_BOOLEAN, content, len, out, outLen);
}
TOKEN_C_EXPORT int ber_encode_INTEGER(BYTE** out, ULONG* outLen, const BYTE* content, ULONG len) {
    return EncodeToHeap(TAG_INTEGER, content, len, out, outLen);
}
TOKEN_C_EXPORT int ber_encode_BIT_STRING(BYTE** out, ULONG* outLen, const BYTE* content, ULONG len) {
    return EncodeToHeap(TAG_BIT_STRING, content, len, out, outLen);
}
TOKEN_C_EXPORT int ber_encode_OCTET_STRING(BYTE** out, ULONG* outLen, const BYTE* content, ULONG len) {
    return EncodeToHeap(TAG_OCTET_STRING, content, len, out, outLen);
}
// The OID content is copied as given, already encoded; nothing checks its sub-identifiers.
TOKEN_C_EXPORT int ber_encode_OID(BYTE** out, ULONG* outLen, const BYTE* content, ULONG len) {
    return EncodeToHeap(TAG_OID, content, len, out, outLen);
}
TOKEN_C_EXPORT int ber_encode_UTF8String(BYTE** out, ULONG* outLen, const BYTE* content, ULONG len) {
    return EncodeToHeap(TAG_UTF8_STRING, content, len, out, outLen);
}
TOKEN_C_EXPORT int ber_encode_PrintableString(BYTE** out, ULONG* outLen, const BYTE* content, ULONG len) {
    return EncodeToHeap(TAG_PRINTABLE_STRING, content, len, out, outLen);
}
// The time text is copied without checking its format.
TOKEN_C_EXPORT int ber_encode_UTCTime(BYTE** out, ULONG* outLen, const BYTE* content, ULONG len) {
    return EncodeToHeap(TAG_UTC_TIME, content, len, out, outLen);
}
TOKEN_C_EXPORT int ber_encode_BmpString(BYTE** out, ULONG* outLen, const BYTE* content, ULONG len) {
    return EncodeToHeap(TAG_BMP_STRING, content, len, out, outLen);
}
TOKEN_C_EXPORT int ber_encode_SEQUENCE(BYTE** out, ULONG* outLen, const BYTE* content, ULONG len) {
    return EncodeToHeap(TAG_SEQUENCE, content, len, out, outLen);
}
TOKEN_C_EXPORT int ber_encode_SET(BYTE** out, ULONG* outLen, const BYTE* content, ULONG len) {
    return EncodeToHeap(TAG_SET, content, len, out, outLen);
}
TOKEN_C_EXPORT int ber_encode_CONTEXT(int n, BYTE** out, ULONG* outLen, const BYTE* content, ULONG len) {
    // Only the single-octet context tags A0..AF can be written.
    if (n < 0 || n > 15) return DER_ERR_TAG;
    // For example, n = 3 gives the tag A3.
    return EncodeToHeap(static_cast<BYTE>(TAG_CONTEXT + n), content, len, out, outLen);
}

TOKEN_C_EXPORT int ber_decode_BOOLEAN(const BYTE* in, ULONG avail, const BYTE** content, ULONG* contentLen,
                                      ULONG* totalLen) {
    return Decode(TAG_BOOLEAN, in, avail, content, contentLen, totalLen);
}
TOKEN_C_EXPORT int ber_decode_INTEGER(const BYTE* in, ULONG avail, const BYTE** content, ULONG* contentLen,
                                      ULONG* totalLen) {
    return Decode(TAG_INTEGER, in, avail, content, contentLen, totalLen);
}
// Decodes like the others; the value of the unused-bits octet is not checked.
TOKEN_C_EXPORT int pass_bit_string(const BYTE* in, ULONG avail, const BYTE** content, ULONG* contentLen,
                                   ULONG* totalLen) {
    return Decode(TAG_BIT_STRING, in, avail, content, contentLen, totalLen);
}
TOKEN_C_EXPORT int ber_decode_OCET(const BYTE* in, ULONG avail, const BYTE** content, ULONG* contentLen,
                                   ULONG* totalLen) {
    return Decode(TAG_OCTET_STRING, in, avail, content, contentLen, totalLen);
}
// Forwards to ber_decode_OCET, so both exported names decode identically.
TOKEN_C_EXPORT int ber_decode_OCTET_STRING(const BYTE* in, ULONG avail, const BYTE** content, ULONG* contentLen,
                                           ULONG* totalLen) {
    return ber_decode_OCET(in, avail, content, contentLen, totalLen);
}
TOKEN_C_EXPORT int ber_decode_OID(const BYTE* in, ULONG avail, const BYTE** content, ULONG* contentLen,
                                  ULONG* totalLen) {
    return Decode(TAG_OID, in, avail, content, contentLen, totalLen);
}
TOKEN_C_EXPORT int ber_decode_UTF8_STRING(const BYTE* in, ULONG avail, const BYTE** content, ULONG* contentLen,
                                          ULONG* totalLen) {
    return Decode(TAG_UTF8_STRING, in, avail, content, contentLen, totalLen);
}
TOKEN_C_EXPORT int ber_decode_PRINTABLE_STRING(const BYTE* in, ULONG avail, const BYTE** content, ULONG* contentLen,
                                               ULONG* totalLen) {
    return Decode(TAG_PRINTABLE_STRING, in, avail, content, contentLen, totalLen);
}
TOKEN_C_EXPORT int ber_decode_UTCTime(const BYTE* in, ULONG avail, const BYTE** content, ULONG* contentLen,
                                      ULONG* totalLen) {
    return Decode(TAG_UTC_TIME, in, avail, content, contentLen, totalLen);
}
TOKEN_C_EXPORT int ber_decode_BMP_STRING(const BYTE* in, ULONG avail, const BYTE** content, ULONG* contentLen,
                                         ULONG* totalLen) {
    return Decode(TAG_BMP_STRING, in, avail, content, contentLen, totalLen);
}
TOKEN_C_EXPORT int ber_decode_SEQUENCE(const BYTE* in, ULONG avail, const BYTE** content, ULONG* contentLen,
                                       ULONG* totalLen) {
    return Decode(TAG_SEQUENCE, in, avail, content, contentLen, totalLen);
}
TOKEN_C_EXPORT int ber_decode_SET(const BYTE* in, ULONG avail, const BYTE** content, ULONG* contentLen,
                                  ULONG* totalLen) {
    return Decode(TAG_SET, in, avail, content, contentLen, totalLen);
}
TOKEN_C_EXPORT int ber_decode_CONTEXT(int* n, const BYTE* in, ULONG avail, const BYTE** content, ULONG* contentLen,
                                      ULONG* totalLen) {
    // This needs its own body, rather than Decode, so that the context number can be reported.
    if (in == nullptr) return DER_ERR_NULL;
    ByteReader r(in, avail);
    Element el;
    // The value -1 means no tag was accepted, so a refused tag leaves *n untouched.
    int number = -1;
    int rc = ReadContextElement(r, number, el);
    // The number is stored once the tag is accepted, even when the length then fails.
    if (number >= 0 && n) *n = number;
    if (rc != DER_OK) return rc;
    if (content) *content = el.content;
    if (contentLen) *contentLen = static_cast<ULONG>(el.contentLen);
    if (totalLen) *totalLen = static_cast<ULONG>(el.totalLen);
    return DER_OK;
}

// Encoder members append to out rather than replace it, so successive calls can lay down a
// SEQUENCE's content in order before it is wrapped.
int CAsn1Encode::Asn1EncodeBoolean(std::vector<BYTE>& out, const BYTE* c, int len) {
    return Append(TAG_BOOLEAN, out, c, len);
}
int CAsn1Encode::Asn1EncodeInteger(std::vector<BYTE>& out, const BYTE* c, int len) {
    return Append(TAG_INTEGER, out, c, len);
}
int CAsn1Encode::Asn1EncodeBitString(std::vector<BYTE>& out, const BYTE* c, int len) {
    return Append(TAG_BIT_STRING, out, c, len);
}
int CAsn1Encode::Asn1EncodeOCTETString(std::vector<BYTE>& out, const BYTE* c, int len) {
    return Append(TAG_OCTET_STRING, out, c, len);
}
int CAsn1Encode::Asn1EncodeOID(std::vector<BYTE>& out, const BYTE* c, int len) { return Append(TAG_OID, out, c, len); }
int CAsn1Encode::Asn1EncodeUTF8String(std::vector<BYTE>& out, const BYTE* c, int len) {
    return Append(TAG_UTF8_STRING, out, c, len);
}
int CAsn1Encode::Asn1EncodePRINTABLEString(std::vector<BYTE>& out, const BYTE* c, int len) {
    return Append(TAG_PRINTABLE_STRING, out, c, len);
}
int CAsn1Encode::Asn1EncodeUTCTime(std::vector<BYTE>& out, const BYTE* c, int len) {
    return Append(TAG_UTC_TIME, out, c, len);
}
int CAsn1Encode::Asn1EncodeBMPString(std::vector<BYTE>& out, const BYTE* c, int len) {
    return Append(TAG_BMP_STRING, out, c, len);
}
int CAsn1Encode::Asn1EncodeSequence(std::vector<BYTE>& out, const BYTE* c, int len) {
    return Append(TAG_SEQUENCE, out, c, len);
}
int CAsn1Encode::Asn1EncodeSet(std::vector<BYTE>& out, const BYTE* c, int len) { return Append(TAG_SET, out, c, len); }
// The same 0..15 limit as ber_encode_CONTEXT, checked before Append so that out is not touched for
// a bad number.
int CAsn1Encode::Asn1EncodeContext(int n, std::vector<BYTE>& out, const BYTE* c, int len) {
    if (n < 0 || n > 15) return DER_ERR_TAG;
    return Append(static_cast<BYTE>(TAG_CONTEXT + n), out, c, len);
}
// Unlike Asn1EncodeContext, the tag byte is not checked; any value from 00 to FF is written as the
// single tag octet.
int CAsn1Encode::Asn1EncodeTagged(BYTE tag, std::vector<BYTE>& out, const BYTE* c, int len) {
    return Append(tag, out, c, len);
}

// Each decoder appends only the content, not the tag or the length; decoding 02 02 01 00 appends
// 01 00.
int CAsn1Decode::Asn1DecodeInteger(std::vector<BYTE>& out, const BYTE* in, int avail) {
    return AppendDecoded(TAG_INTEGER, out, in, avail);
}
int CAsn1Decode::Asn1DecodeSequence(std::vector<BYTE>& out, const BYTE* in, int avail) {
    return AppendDecoded(TAG_SEQUENCE, out, in, avail);
}
int CAsn1Decode::Asn1DecodeSet(std::vector<BYTE>& out, const BYTE* in, int avail) {
    return AppendDecoded(TAG_SET, out, in, avail);
}
int CAsn1Decode::Asn1DecodeOID(std::vector<BYTE>& out, const BYTE* in, int avail) {
    return AppendDecoded(TAG_OID, out, in, avail);
}
int CAsn1Decode::Asn1DecodeOCTETString(std::vector<BYTE>& out, const BYTE* in, int avail) {
    return AppendDecoded(TAG_OCTET_STRING, out, in, avail);
}
int CAsn1Decode::Asn1DecodeBitString(std::vector<BYTE>& out, const BYTE* in, int avail) {
    return AppendDecoded(TAG_BIT_STRING, out, in, avail);
}
// Unlike ber_decode_CONTEXT, n goes straight to ReadContextElement, so it is written once the tag
// is accepted even if the length then fails; out changes only on success.
int CAsn1Decode::Asn1DecodeCtx(int& n, std::vector<BYTE>& out, const BYTE* in, int avail) {
    if (in == nullptr) return DER_ERR_NULL;
    ByteReader r(in, avail > 0 ? static_cast<size_t>(avail) : 0);
    Element el;
    int rc = ReadContextElement(r, n, el);
    if (rc == DER_OK) out.insert(out.end(), el.content, el.content + el.contentLen);
    return rc;
}
