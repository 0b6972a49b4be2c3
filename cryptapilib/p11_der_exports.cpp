// The PKCS#11 side's DER functions under their exported (decorated) names. Thin shims over
// p11der::; this unit deliberately does not see the general codec's declarations.
#include "cryptapilib/p11_der_exports.h"

#include "cryptapilib/p11_der.h"

namespace {

// Reinterprets the caller's BYTE** as the const BYTE** that the p11der decoders take, so they can
// store the content pointer straight into the caller's variable.
const BYTE** Out(BYTE** p) { return const_cast<const BYTE**>(p); }

}  // namespace

// Each decoder shim passes its arguments through unchanged and returns the p11der result code as
// it is. The non-constant input converts implicitly to const BYTE*.
TOKEN_EXPORT CK_RV ber_decode_SEQUENCE(BYTE* in, ULONG avail, BYTE** c, ULONG* cl, ULONG* tl) {
    return p11der::DecodeSequence(in, avail, Out(c), cl, tl);
}
TOKEN_EXPORT CK_RV ber_decode_INTEGER(BYTE* in, ULONG avail, BYTE** c, ULONG* cl, ULONG* tl) {
    return p11der::DecodeInteger(in, avail, Out(c), cl, tl);
}
TOKEN_EXPORT CK_RV ber_decode_OCTET_STRING(BYTE* in, ULONG avail, BYTE** c, ULONG* cl, ULONG* tl) {
    return p11der::DecodeOctetString(in, avail, Out(c), cl, tl);
}
TOKEN_EXPORT CK_RV pass_bit_string(BYTE* in, ULONG avail, BYTE** c, ULONG* cl, ULONG* tl) {
    return p11der::PassBitString(in, avail, Out(c), cl, tl);
}
// The encoder shims need no cast: the output BYTE** has the same type on both sides, and the
// content converts implicitly to a constant pointer.
TOKEN_EXPORT CK_RV ber_encode_SEQUENCE(BYTE** out, ULONG* outLen, BYTE* content, ULONG len) {
    return p11der::EncodeSequence(out, outLen, content, len);
}
TOKEN_EXPORT CK_RV ber_encode_INTEGER(BYTE** out, ULONG* outLen, BYTE* content, ULONG len) {
    return p11der::EncodeInteger(out, outLen, content, len);
}
TOKEN_EXPORT CK_RV ber_encode_OCTET_STRING(BYTE** out, ULONG* outLen, BYTE* content, ULONG len) {
    return p11der::EncodeOctetString(out, outLen, content, len);
}
