#pragma once
#include "cryptapilib/ck_attribute.h"
#include "util/base_types.h"
#include "util/export.h"

// The PKCS#11 side's DER functions as token-lib exports them: C++ functions (decorated symbols)
// that share their names with the general DER codec of asn1_encode.h and differ from it by
// non-constant pointers and PKCS#11 result codes. For callers outside the library only; code
// inside the library calls p11der:: (p11_der.h) or the codec, so that no call can pick the
// wrong set. Do not include this header together with asn1_encode.h.

TOKEN_EXPORT CK_RV ber_decode_SEQUENCE(BYTE* in, ULONG avail, BYTE** content, ULONG* contentLen, ULONG* totalLen);
TOKEN_EXPORT CK_RV ber_decode_INTEGER(BYTE* in, ULONG avail, BYTE** content, ULONG* contentLen, ULONG* totalLen);
TOKEN_EXPORT CK_RV ber_decode_OCTET_STRING(BYTE* in, ULONG avail, BYTE** content, ULONG* contentLen, ULONG* totalLen);
TOKEN_EXPORT CK_RV pass_bit_string(BYTE* in, ULONG avail, BYTE** content, ULONG* contentLen, ULONG* totalLen);
TOKEN_EXPORT CK_RV ber_encode_SEQUENCE(BYTE** out, ULONG* outLen, BYTE* content, ULONG len);
TOKEN_EXPORT CK_RV ber_encode_INTEGER(BYTE** out, ULONG* outLen, BYTE* content, ULONG len);
TOKEN_EXPORT CK_RV ber_encode_OCTET_STRING(BYTE** out, ULONG* outLen, BYTE* content, ULONG len);
