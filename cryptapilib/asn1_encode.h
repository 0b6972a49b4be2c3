#pragma once
#include <vector>

#include "util/base_types.h"
#include "util/export.h"

// The DER codec exported by token-lib: one encoder and one decoder per ASN.1 type.
//
// Encoders: content longer than 0xFFFFFF octets gives 2, no memory 3; a null content or a null
// output address is a size query (the whole element's size is stored, 0 returned). The buffer
// comes from malloc and the caller frees it.
// Decoders: `avail` is the number of octets available from `in` on; they return 4 for a null
// input, 5 for a wrong tag (before any length octet is read), 1 for an unsupported length form
// or an element that runs past `avail`. Outputs are stored only on success (the context number
// excepted: it is stored as soon as the tag is accepted). The content pointer points into `in`.
//
// The PKCS#11 module has its own functions under some of the same names (non-constant pointers,
// PKCS#11 result codes): see cryptapilib/p11_der.h.

TOKEN_C_EXPORT int ber_encode_BOOLEAN(BYTE** out, ULONG* outLen, const BYTE* content, ULONG len);
TOKEN_C_EXPORT int ber_encode_INTEGER(BYTE** out, ULONG* outLen, const BYTE* content, ULONG len);
TOKEN_C_EXPORT int ber_encode_BIT_STRING(BYTE** out, ULONG* outLen, const BYTE* content, ULONG len);
TOKEN_C_EXPORT int ber_encode_OCTET_STRING(BYTE** out, ULONG* outLen, const BYTE* content, ULONG len);
TOKEN_C_EXPORT int ber_encode_OID(BYTE** out, ULONG* outLen, const BYTE* content, ULONG len);
TOKEN_C_EXPORT int ber_encode_UTF8String(BYTE** out, ULONG* outLen, const BYTE* content, ULONG len);
TOKEN_C_EXPORT int ber_encode_PrintableString(BYTE** out, ULONG* outLen, const BYTE* content, ULONG len);
TOKEN_C_EXPORT int ber_encode_UTCTime(BYTE** out, ULONG* outLen, const BYTE* content, ULONG len);
TOKEN_C_EXPORT int ber_encode_BmpString(BYTE** out, ULONG* outLen, const BYTE* content, ULONG len);
TOKEN_C_EXPORT int ber_encode_SEQUENCE(BYTE** out, ULONG* outLen, const BYTE* content, ULONG len);
TOKEN_C_EXPORT int ber_encode_SET(BYTE** out, ULONG* outLen, const BYTE* content, ULONG len);
// Writes the constructed tag A0 + n; n outside 0..15 gives 5.
TOKEN_C_EXPORT int ber_encode_CONTEXT(int n, BYTE** out, ULONG* outLen, const BYTE* content, ULONG len);

TOKEN_C_EXPORT int ber_decode_BOOLEAN(const BYTE* in, ULONG avail, const BYTE** content, ULONG* contentLen,
                                      ULONG* totalLen);
TOKEN_C_EXPORT int ber_decode_INTEGER(const BYTE* in, ULONG avail, const BYTE** content, ULONG* contentLen,
                                      ULONG* totalLen);
// The content reported starts with the unused-bits octet.
TOKEN_C_EXPORT int pass_bit_string(const BYTE* in, ULONG avail, const BYTE** content, ULONG* contentLen,
                                   ULONG* totalLen);
TOKEN_C_EXPORT int ber_decode_OCTET_STRING(const BYTE* in, ULONG avail, const BYTE** content, ULONG* contentLen,
                                           ULONG* totalLen);
TOKEN_C_EXPORT int ber_decode_OCET(const BYTE* in, ULONG avail, const BYTE** content, ULONG* contentLen,
                                   ULONG* totalLen);
TOKEN_C_EXPORT int ber_decode_OID(const BYTE* in, ULONG avail, const BYTE** content, ULONG* contentLen,
                                  ULONG* totalLen);
TOKEN_C_EXPORT int ber_decode_UTF8_STRING(const BYTE* in, ULONG avail, const BYTE** content, ULONG* contentLen,
                                          ULONG* totalLen);
TOKEN_C_EXPORT int ber_decode_PRINTABLE_STRING(const BYTE* in, ULONG avail, const BYTE** content, ULONG* contentLen,
                                               ULONG* totalLen);
TOKEN_C_EXPORT int ber_decode_UTCTime(const BYTE* in, ULONG avail, const BYTE** content, ULONG* contentLen,
                                      ULONG* totalLen);
TOKEN_C_EXPORT int ber_decode_BMP_STRING(const BYTE* in, ULONG avail, const BYTE** content, ULONG* contentLen,
                                         ULONG* totalLen);
TOKEN_C_EXPORT int ber_decode_SEQUENCE(const BYTE* in, ULONG avail, const BYTE** content, ULONG* contentLen,
                                       ULONG* totalLen);
TOKEN_C_EXPORT int ber_decode_SET(const BYTE* in, ULONG avail, const BYTE** content, ULONG* contentLen,
                                  ULONG* totalLen);
// Accepts [0]..[15] in primitive (80-8F) and constructed (A0-AF) form.
TOKEN_C_EXPORT int ber_decode_CONTEXT(int* n, const BYTE* in, ULONG avail, const BYTE** content, ULONG* contentLen,
                                      ULONG* totalLen);

// Appends one whole element to a vector. The result is the encoder's code; on failure nothing
// is appended. Exported from token-lib with the codec (decorated names).
class CAsn1Encode {
public:
    TOKEN_EXPORT static int Asn1EncodeBoolean(std::vector<BYTE>& out, const BYTE* content, int len);
    TOKEN_EXPORT static int Asn1EncodeInteger(std::vector<BYTE>& out, const BYTE* content, int len);
    TOKEN_EXPORT static int Asn1EncodeBitString(std::vector<BYTE>& out, const BYTE* content, int len);
    TOKEN_EXPORT static int Asn1EncodeOCTETString(std::vector<BYTE>& out, const BYTE* content, int len);
    TOKEN_EXPORT static int Asn1EncodeOID(std::vector<BYTE>& out, const BYTE* content, int len);
    TOKEN_EXPORT static int Asn1EncodeUTF8String(std::vector<BYTE>& out, const BYTE* content, int len);
    TOKEN_EXPORT static int Asn1EncodePRINTABLEString(std::vector<BYTE>& out, const BYTE* content, int len);
    TOKEN_EXPORT static int Asn1EncodeUTCTime(std::vector<BYTE>& out, const BYTE* content, int len);
    TOKEN_EXPORT static int Asn1EncodeBMPString(std::vector<BYTE>& out, const BYTE* content, int len);
    TOKEN_EXPORT static int Asn1EncodeSequence(std::vector<BYTE>& out, const BYTE* content, int len);
    TOKEN_EXPORT static int Asn1EncodeSet(std::vector<BYTE>& out, const BYTE* content, int len);
    TOKEN_EXPORT static int Asn1EncodeContext(int n, std::vector<BYTE>& out, const BYTE* content, int len);
    // Any single-octet tag (GeneralizedTime, IA5String ... have no operation of their own).
    static int Asn1EncodeTagged(BYTE tag, std::vector<BYTE>& out, const BYTE* content, int len);
};

// Decodes one element at the start of the input and appends its content octets to the vector.
// The result is the decoder's code; the vector is unchanged on failure. Exported from token-lib
// with the codec (decorated names).
class CAsn1Decode {
public:
    TOKEN_EXPORT static int Asn1DecodeInteger(std::vector<BYTE>& out, const BYTE* in, int avail);
    TOKEN_EXPORT static int Asn1DecodeSequence(std::vector<BYTE>& out, const BYTE* in, int avail);
    TOKEN_EXPORT static int Asn1DecodeSet(std::vector<BYTE>& out, const BYTE* in, int avail);
    TOKEN_EXPORT static int Asn1DecodeOID(std::vector<BYTE>& out, const BYTE* in, int avail);
    TOKEN_EXPORT static int Asn1DecodeOCTETString(std::vector<BYTE>& out, const BYTE* in, int avail);
    // The appended content starts with the unused-bits octet.
    TOKEN_EXPORT static int Asn1DecodeBitString(std::vector<BYTE>& out, const BYTE* in, int avail);
    TOKEN_EXPORT static int Asn1DecodeCtx(int& n, std::vector<BYTE>& out, const BYTE* in, int avail);
};
