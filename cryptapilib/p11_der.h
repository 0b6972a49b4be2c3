#pragma once
#include "cryptapilib/ck_attribute.h"
#include "util/base_types.h"
#include "util/export.h"

// DER helpers of the PKCS#11 side, with PKCS#11 result codes: CKR_OK, CKR_HOST_MEMORY (an encoder
// cannot allocate), CKR_FUNCTION_FAILED (null input, wrong tag, bad or overrunning length, content
// over 0xFFFFFF octets, inconsistent structure), CKR_DEVICE_MEMORY (build_attribute cannot allocate).
//
// Seven of these functions are exported under the names of the general DER codec
// (ber_decode_SEQUENCE ...) with non-constant pointers: see p11_der_exports.h. Inside the library
// they are called by the names below only.
namespace p11der {

CK_RV DecodeSequence(const BYTE* in, ULONG avail, const BYTE** content, ULONG* contentLen, ULONG* totalLen);
CK_RV DecodeInteger(const BYTE* in, ULONG avail, const BYTE** content, ULONG* contentLen, ULONG* totalLen);
CK_RV DecodeOctetString(const BYTE* in, ULONG avail, const BYTE** content, ULONG* contentLen, ULONG* totalLen);
// BIT STRING: the content reported starts after the unused-bits octet; an empty content fails.
CK_RV PassBitString(const BYTE* in, ULONG avail, const BYTE** content, ULONG* contentLen, ULONG* totalLen);

CK_RV EncodeSequence(BYTE** out, ULONG* outLen, const BYTE* content, ULONG len);
CK_RV EncodeInteger(BYTE** out, ULONG* outLen, const BYTE* content, ULONG len);
CK_RV EncodeOctetString(BYTE** out, ULONG* outLen, const BYTE* content, ULONG len);

// PrivateKeyInfo with the length of the key octets as well.
CK_RV DecodePrivateKeyInfo(const BYTE* in, ULONG avail, const BYTE** algContent, ULONG* algLen, const BYTE** keyContent,
                           ULONG* keyLen);

}  // namespace p11der

// One allocation holding the record and, right after it, the value; released with free.
TOKEN_C_EXPORT CK_RV build_attribute(CK_ATTRIBUTE_TYPE type, const BYTE* value, CK_ULONG len, CK_ATTRIBUTE** out);
// Removes the value's leading 00 octets in place.
TOKEN_C_EXPORT CK_RV remove_leading_zeros(CK_ATTRIBUTE* attr);

// PKCS#1 RSAPrivateKey (two-prime, version 0) from eight attributes, each value an unsigned
// big-endian number. A null output address is a size query.
TOKEN_C_EXPORT CK_RV ber_encode_RSAPrivateKey(BYTE** out, CK_ULONG* outLen, const CK_ATTRIBUTE* modulus,
                                              const CK_ATTRIBUTE* publicExponent, const CK_ATTRIBUTE* privateExponent,
                                              const CK_ATTRIBUTE* prime1, const CK_ATTRIBUTE* prime2,
                                              const CK_ATTRIBUTE* exponent1, const CK_ATTRIBUTE* exponent2,
                                              const CK_ATTRIBUTE* coefficient);
// Eight attributes (CKA_MODULUS ... CKA_COEFFICIENT) from a two-prime RSAPrivateKey; each value is
// the INTEGER content unchanged (a sign octet stays). Outputs are stored only on success; the
// caller frees each record.
TOKEN_C_EXPORT CK_RV ber_decode_RSAPrivateKey(const BYTE* in, CK_ULONG avail, CK_ATTRIBUTE** modulus,
                                              CK_ATTRIBUTE** publicExponent, CK_ATTRIBUTE** privateExponent,
                                              CK_ATTRIBUTE** prime1, CK_ATTRIBUTE** prime2, CK_ATTRIBUTE** exponent1,
                                              CK_ATTRIBUTE** exponent2, CK_ATTRIBUTE** coefficient);

// PKCS#8 PrivateKeyInfo { version 0, AlgorithmIdentifier (ready DER), OCTET STRING key }.
TOKEN_C_EXPORT CK_RV ber_encode_PrivateKeyInfo(BYTE** out, CK_ULONG* outLen, const BYTE* algId, CK_ULONG algIdLen,
                                               const BYTE* key, CK_ULONG keyLen);
// Stores the AlgorithmIdentifier's content and the key octets' start (pointers into in).
TOKEN_C_EXPORT CK_RV ber_decode_PrivateKeyInfo(const BYTE* in, CK_ULONG avail, BYTE** algContent, CK_ULONG* algLen,
                                               BYTE** keyContent);

// Item of a certificate: type 0 the serialNumber element, 2 the issuer Name, 4 the subject Name,
// any other the RSA modulus without its sign octet. dstLen holds the capacity on entry.
// Returns 1 when the item was copied, 0 otherwise.
TOKEN_C_EXPORT int cert_x509_get_param(const BYTE* cert, ULONG certLen, ULONG type, BYTE* dst, ULONG* dstLen);
TOKEN_C_EXPORT int cert_x509_get_modulus(const BYTE* cert, ULONG certLen, BYTE* dst, ULONG* dstLen);

// DER constants. The *WithRSAEncryption objects are the digest AlgorithmIdentifiers that open a
// PKCS#1 DigestInfo.
TOKEN_C_EXPORT const BYTE ber_sha256WithRSAEncryption[15];
TOKEN_C_EXPORT const CK_ULONG ber_sha256WithRSAEncryptionLen;
TOKEN_C_EXPORT const BYTE ber_sha1WithRSAEncryption[11];
TOKEN_C_EXPORT const CK_ULONG ber_sha1WithRSAEncryptionLen;
TOKEN_C_EXPORT const BYTE ber_md5WithRSAEncryption[14];
TOKEN_C_EXPORT const CK_ULONG ber_md5WithRSAEncryptionLen;
TOKEN_C_EXPORT const BYTE ber_md4WithRSAEncryption[14];
TOKEN_C_EXPORT const CK_ULONG ber_md4WithRSAEncryptionLen;
TOKEN_C_EXPORT const BYTE ber_md2WithRSAEncryption[14];
TOKEN_C_EXPORT const CK_ULONG ber_md2WithRSAEncryptionLen;
TOKEN_C_EXPORT const BYTE ber_rsaEncryption[11];
TOKEN_C_EXPORT const CK_ULONG ber_rsaEncryptionLen;
TOKEN_C_EXPORT const BYTE ber_idDSA[9];
TOKEN_C_EXPORT const CK_ULONG ber_idDSALen;
TOKEN_C_EXPORT const BYTE ber_AlgIdRSAEncryption[15];
