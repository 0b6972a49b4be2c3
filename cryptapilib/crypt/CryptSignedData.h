#pragma once
#include <cstdint>

#include "cryptapilib/pkcs7/Asn1P7SignedData.h"
#include "include/cryptapi.h"
#include "util/base_types.h"

// PKCS#7 SignedData made with a context's signing key and checked with a signer's certificate:
// SHA-1 (6) or MD5 (5) with RSA, no authenticated attributes, the content (when embedded) as the
// bytes inside the inner contentInfo's [0].
class CCrypt_SignData {
public:
    CCrypt_SignData() = delete;

    // Fills `message` (flags: CRYPT_SIGN_EMBED_CONTENT, CRYPT_SIGN_EMBED_CERT, CRYPT_SIGN_NO_SIGNER,
    // CRYPT_SIGN_HASH). The container's signing certificate is read and parsed for every flag
    // combination: its code, or the parser's, ends the call. 57 for an algorithm other than 5 and
    // 6 when a signer is made. `time` is not used.
    static int L_Crypt_SignData(void* hProv, const BYTE* data, ULONG dataLen, uint32_t signAlg, const DATE_TIME* time,
                                uint32_t flags, CAsn1P7SignedData& message);
    // The same, written to the caller's buffer (null: size only; short: 8 with the size).
    static int L_Crypt_SignData(void* hProv, const BYTE* data, ULONG dataLen, uint32_t signAlg, const DATE_TIME* time,
                                uint32_t flags, BYTE* out, ULONG* outLen);
};

class CCrypt_VerifySignedData {
public:
    CCrypt_VerifySignedData() = delete;

    // Checks the first SignerInfo's signature over the content: the message's own content or, when
    // it has none, `data` (111 when neither). When the message has a content (an empty one too)
    // and the caller gives data, the data must be that content, or the octets of the one OCTET
    // STRING it is, and the signature is checked over them: else 112. The signer's certificate
    // is the caller's `cert` when one is given (the one the caller trusts), else the message's
    // first certificate, which the trusted CA must have issued and which must be valid now
    // (CCrypt_GetCertStatus::CheckTrust: 63 when not, 113 when no CA is trusted), else the
    // context's signing certificate. 10 for a message without a usable SignerInfo or a
    // certificate without modulus, issuer or serial number; 105 when the certificate is not the
    // SignerInfo's; 57 for a digest other than SHA-1 or MD5 or a signature algorithm other than
    // rsaEncryption. With CRYPT_SIGN_HASH the content is the hash.
    static int L_Crypt_VerifySignedData(void* hProv, const BYTE* signedData, ULONG signedDataLen, uint32_t flags,
                                        const BYTE* data, ULONG dataLen, const BYTE* cert, ULONG certLen);
};
