#ifndef TOKEN_CRYPTAPI_H
#define TOKEN_CRYPTAPI_H
/*
 * The Crypt interface of token-lib: signing, verification, PKCS#7 messages, certificate reading,
 * information and status, Base64 and the client/server hello-and-authentication exchange, each
 * working with one container of a key through a context opened by container path.
 *
 * Conventions:
 *  - Every function returns a 32-bit result code: 0 is success, the small CRYPT_ERR_* numbers
 *    below are the interface's own, and codes of the SKF layer (0x0A0000xx, 0x8A0000xx) and of
 *    the DER parser (1 to 5) pass through unchanged.
 *  - A context handle is a void* that names a context; no pointer to library memory is handed out.
 *    One closed or never opened (null included) gives CRYPT_ERR_INVALID_HANDLE.
 *  - Output buffers: a null buffer asks for the size, which is stored through the length pointer
 *    (capacity on entry, size on return); a buffer that is too small gives CRYPT_ERR_BUFFER_TOO_SMALL
 *    with the needed size stored.
 *  - Lengths and numbers are unsigned 32-bit unless the prototype says otherwise.
 *
 * Which functions answer which code. Every function may answer CRYPT_OK, CRYPT_ERR_NULL_ARGUMENT
 * and, for a failure inside the library, SAR_FAIL, SAR_MEMORYERR, SAR_UNKNOWNERR or
 * SAR_NOTSUPPORTYETERR (CRYPT_ERR_NOT_SUPPORTED); every function that takes a context (all but the
 * Base64 functions, Crypt_GetErrorMsg, GetCertInfo, Crypt_GetCertStatus, Crypt_FindUserCert)
 * CRYPT_ERR_INVALID_HANDLE; every function that talks to the key (Crypt_OpenDevice,
 * Crypt_OpenLoginIPGroup, Crypt_Login, Crypt_Logout, Crypt_ReadCert, Crypt_Hash, Crypt_Sign,
 * Crypt_SignHash, Crypt_VerifySign, Crypt_SignData, Crypt_VerifySignedData, Crypt_EnvelopData,
 * Crypt_VerifyEnvelopedData, Crypt_Encrypt, Crypt_Decrypt and the four exchange functions) the
 * codes of the SKF layer that skf.h lists; every function that reads DER (certificates, messages)
 * the DER parser's codes 1 (length), 2 (too long), 3 (no memory), 4 (null), 5 (tag). Beyond these:
 *   CRYPT_ERR_EMPTY_PIN         Crypt_Login
 *   CRYPT_ERR_BUFFER_TOO_SMALL  every function with an output buffer: Crypt_ReadCert, Crypt_Hash,
 *                               Crypt_Sign, Crypt_SignHash, Crypt_SignData, Crypt_EnvelopData,
 *                               Crypt_VerifyEnvelopedData, Crypt_Encrypt, Crypt_Decrypt, the Base64
 *                               functions, Crypt_GetErrorMsg, GetCertInfo, the four exchange
 *                               functions
 *   CRYPT_ERR_MALFORMED         Crypt_Base64StringToBinary, Crypt_VerifySignedData,
 *                               Crypt_VerifyEnvelopedData, the four exchange functions
 *   CRYPT_ERR_BASE64_FLAGS      Crypt_BinaryToBase64String
 *   CRYPT_ERR_HELLO_VERSION     Crypt_ServerHello, Crypt_ClientAuth
 *   CRYPT_ERR_HELLO_FLAGS       Crypt_ClientHello
 *   CRYPT_ERR_UNSUPPORTED       Crypt_EnvelopData, GetCertInfo, Crypt_GetCertStatus
 *   CRYPT_ERR_KEY_SPEC          Crypt_Sign, Crypt_SignHash
 *   CRYPT_ERR_ALGORITHM         Crypt_Hash, Crypt_Sign, Crypt_SignHash, Crypt_VerifySign,
 *                               Crypt_SignData, Crypt_VerifySignedData, Crypt_ReadCert (a container
 *                               that is not RSA), the exchange functions
 *   CRYPT_ERR_CERT_NUMBER       Crypt_ReadCert
 *   CRYPT_ERR_PEER_NOT_TRUSTED  Crypt_ClientAuth, Crypt_ServerAuth, Crypt_VerifySignedData
 *   CRYPT_ERR_SIGNER_MISMATCH   Crypt_VerifySignedData, Crypt_VerifyEnvelopedData, GetCertInfo,
 *                               the exchange functions
 *   CRYPT_ERR_NO_CONTENT        Crypt_VerifySignedData
 *   CRYPT_ERR_CONTENT_MISMATCH  Crypt_VerifySignedData
 *   CRYPT_ERR_SIGNER_UNKNOWN    Crypt_VerifySignedData
 *   CRYPT_ERR_NAME_NOT_TEXT     GetCertInfo
 *   CRYPT_ERR_CONTAINER_NOT_FOUND, CRYPT_ERR_NO_DEVICE  Crypt_OpenDevice, Crypt_OpenLoginIPGroup
 *   CRYPT_ERR_NOT_SUPPORTED     always Crypt_FindUserCert; Crypt_VerifyEnvelopedData (an
 *                               algorithm it does not take)
 *   SAR_GENRANDERR              Crypt_EnvelopData, Crypt_ClientHello, Crypt_ServerHello,
 *                               Crypt_ServerAuth
 *   SAR_INDATALENERR            Crypt_BinaryToBase64String, Crypt_Sign, Crypt_SignHash,
 *                               Crypt_Encrypt, Crypt_Decrypt, the exchange functions
 */
#include <stdint.h>

#if defined(__GNUC__)
#define CRYPTAPI_EXPORT __attribute__((visibility("default")))
#else
#define CRYPTAPI_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- result codes ---- */
#define CRYPT_OK 0
#define CRYPT_ERR_INVALID_HANDLE 3 /* the handle names no open Crypt context (also one closed as often as opened) */
/* Null PIN or buffer; also the busy code: a lock the function needs was held by another thread or
 * process, of any account, for 61 seconds (README, "In a program of its own"). */
#define CRYPT_ERR_NULL_ARGUMENT 4
#define CRYPT_ERR_EMPTY_PIN 7
#define CRYPT_ERR_BUFFER_TOO_SMALL 8 /* the needed size is stored */
#define CRYPT_ERR_MALFORMED 10       /* malformed message or failed integrity check */
#define CRYPT_ERR_BASE64_FLAGS 11    /* Base64 flag other than CRYPT_BASE64_FLAG */
#define CRYPT_ERR_HELLO_VERSION 12   /* ClientHello version other than 1 and 3 */
#define CRYPT_ERR_UNSUPPORTED 23     /* flag, certificate information number or algorithm */
#define CRYPT_ERR_KEY_SPEC 43        /* key specification other than CRYPT_KEYSPEC_SIGN */
#define CRYPT_ERR_ALGORITHM 57       /* algorithm, container type or key specification */
#define CRYPT_ERR_CERT_NUMBER 60     /* certificate number other than 0, 1, 2 */
#define CRYPT_ERR_PEER_NOT_TRUSTED                                                      \
    63                           /* the handshake peer's or a signed message's signer's \
                                    certificate was not issued by the trusted CA or is  \
                                    outside its validity */
#define CRYPT_ERR_HELLO_FLAGS 88 /* handshake flags outside 0 to 3 */
#define CRYPT_ERR_SIGNER_MISMATCH                                                                            \
    105                                           /* certificate issuer or serial differs from the signer's; \
                                                     also GetCertInfo on an empty serial number */
#define CRYPT_ERR_NO_CONTENT 111                  /* detached SignedData and no content given */
#define CRYPT_ERR_NOT_SUPPORTED 0x0A000003u       /* SKF code */
#define CRYPT_ERR_CONTAINER_NOT_FOUND 0x0A000034u /* SKF code: no application holds the container */
#define CRYPT_ERR_NO_DEVICE 0x8A000002u           /* no device to try */
/* The data the caller gives differ from the content the signed message carries (an empty content
 * included): the signature does not vouch for the caller's data. */
#define CRYPT_ERR_CONTENT_MISMATCH 112
/* The signer's certificate comes from the message (the caller gave none) and no CA is trusted to
 * vouch for it (README, "The trusted certificate authority"). */
#define CRYPT_ERR_SIGNER_UNKNOWN 113
/* A name's value is no text: it holds a NUL character, is of a string type the library does not
 * convert (only PrintableString, UTF8String and BMPString are), or its octets are no valid text
 * of their type (UTF-8, or UCS-2 for a BMPString). */
#define CRYPT_ERR_NAME_NOT_TEXT 114

/* ---- algorithm numbers ---- */
#define CRYPT_ALG_MD5_RSA 5    /* signature algorithm (dwSignAlgId) */
#define CRYPT_ALG_SHA1_RSA 6   /* signature algorithm */
#define CRYPT_ALG_MD5 528      /* hash algorithm (dwHashAlgId); refused by Crypt_Hash */
#define CRYPT_ALG_SHA1 544     /* hash algorithm */
#define CRYPT_ALG_SM4_CBC 1026 /* encryption algorithm of enveloped data (GM/T 0006 numbering) */

/* ---- key specifications ---- */
#define CRYPT_KEYSPEC_SIGN 2         /* the container's signing key */
#define CRYPT_KEYSPEC_CERTIFICATE 32 /* a public key given as a DER X.509 certificate */

/* ---- certificate numbers of Crypt_ReadCert ---- */
#define CRYPT_CERT_CA 0
#define CRYPT_CERT_ENCRYPTION 1
#define CRYPT_CERT_SIGNING 2

/* ---- flags of Crypt_SignData (bits) and Crypt_VerifySignedData (CRYPT_SIGN_HASH only) ---- */
#define CRYPT_SIGN_EMBED_CONTENT 0x01
#define CRYPT_SIGN_EMBED_CERT 0x02
#define CRYPT_SIGN_NO_SIGNER 0x04
#define CRYPT_SIGN_HASH 0x10 /* the input is a hash */

/* ---- Base64 ---- */
#define CRYPT_BASE64_FLAG 64

/* ---- certificate information numbers of GetCertInfo ---- */
#define CERT_INFO_SERIAL_NUMBER 1 /* upper-case hexadecimal text */
#define CERT_INFO_ISSUER_CN 9
#define CERT_INFO_NOT_BEFORE 21 /* UTCTime text without the final "Z" */
#define CERT_INFO_NOT_AFTER 22
#define CERT_INFO_SUBJECT_OU 25
#define CERT_INFO_SUBJECT_CN 27
#define CERT_INFO_EXT_5315_100_5_8 70  /* extension 1.3.6.1.4.1.5315.100.5.8 */
#define CERT_INFO_EXT_5315_100_5_11 71 /* extension 1.3.6.1.4.1.5315.100.5.11 */
#define CERT_INFO_EXT_86_11_7_3 83     /* extension 1.2.86.11.7.3 */
#define CERT_INFO_EXT_86_11_7_4 84     /* extension 1.2.86.11.7.4 */

/* ---- certificate status ---- */
#define CRYPT_CERT_STATUS_FLAG 1 /* the one flag Crypt_GetCertStatus accepts */
#define CRYPT_CERT_VALID 0
#define CRYPT_CERT_OUT_OF_VALIDITY 5 /* outside its validity period */
#define CRYPT_CERT_NOT_FROM_CA 63    /* not issued by the trusted CA (or none is trusted) */

/* ---- flags of Crypt_ClientHello ---- */
#define CRYPT_HELLO_V3 0
#define CRYPT_HELLO_V3_RANDOM 1
#define CRYPT_HELLO_V1 2
#define CRYPT_HELLO_V1_RANDOM 3

/* Signing time handed to Crypt_SignData and Crypt_EnvelopData; the library does not read it. */
typedef struct _DATE_TIME {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
} DATE_TIME;

/* ---- contexts and log-in ---- */
CRYPTAPI_EXPORT int Crypt_OpenDevice(void** phProv, const char* pszContainer, const char* pszProvider,
                                     uint32_t dwProvType, uint32_t dwFlags);
/* Opens pszContainer as Crypt_OpenDevice does with an empty provider, type 2050 and flags 0;
   the first three arguments are not read. */
CRYPTAPI_EXPORT int Crypt_OpenLoginIPGroup(const void* pReserved1, const void* pReserved2, const void* pReserved3,
                                           void** phProv, const char* pszContainer);
/* Closes one open of the context (opens with equal arguments share it); the last close ends
   its log-in and its SKF handles. A close beyond the opens answers CRYPT_ERR_INVALID_HANDLE and
   changes nothing. */
CRYPTAPI_EXPORT int Crypt_CloseDevice(void* hProv);
CRYPTAPI_EXPORT int Crypt_Login(void* hProv, const char* pPwd);
CRYPTAPI_EXPORT int Crypt_Logout(void* hProv);

/* ---- certificates, hashing, signing and verification ---- */
CRYPTAPI_EXPORT uint32_t Crypt_ReadCert(void* hProv, uint32_t dwCertNum, unsigned char* pbCert, uint32_t* pcbCert);
/* Not supported: always CRYPT_ERR_NOT_SUPPORTED. */
CRYPTAPI_EXPORT int Crypt_FindUserCert(void* hProv, const unsigned char* pbUserInfo, uint32_t cbUserInfo,
                                       uint32_t dwKeySpec, unsigned char* pbCert, uint32_t* pcbCert);
CRYPTAPI_EXPORT int Crypt_Hash(void* hProv, const unsigned char* pbData, uint32_t cbData, uint32_t dwHashAlgId,
                               unsigned char* pbHash, uint32_t* pcbHash);
CRYPTAPI_EXPORT int Crypt_Sign(void* hProv, const unsigned char* pbData, uint32_t cbData, uint32_t dwSignAlgId,
                               uint32_t dwKeySpec, unsigned char* pbSignature, uint32_t* pcbSignature);
CRYPTAPI_EXPORT int Crypt_SignHash(void* hProv, const unsigned char* pbHash, uint32_t cbHash, uint32_t dwSignAlgId,
                                   uint32_t dwKeySpec, unsigned char* pbSignature, uint32_t* pcbSignature);
/* pbPubKeyInfo is the signer's DER certificate (dwKeySpec CRYPT_KEYSPEC_CERTIFICATE). */
CRYPTAPI_EXPORT int Crypt_VerifySign(void* hProv, const unsigned char* pbData, uint32_t cbData, uint32_t dwSignAlgId,
                                     uint32_t dwKeySpec, const unsigned char* pbSignature, uint32_t cbSignature,
                                     const unsigned char* pbPubKeyInfo, uint32_t cbPubKeyInfo);

/* ---- PKCS#7 signed and enveloped messages ---- */
CRYPTAPI_EXPORT int Crypt_SignData(void* hProv, const unsigned char* pbData, uint32_t cbData, uint32_t dwSignAlgId,
                                   const DATE_TIME* signTime, uint32_t dwFlags, unsigned char* pbSignedData,
                                   uint32_t* pcbSignedData);
/* Checks the first SignerInfo of a PKCS#7 SignedData. The content is the message's own, or pbData
   for a detached message; when both are there, they must be equal (else CRYPT_ERR_CONTENT_MISMATCH).
   The signer's certificate is pbCert when given (the caller trusts it); else the message's first
   certificate, believed only when the trusted CA issued it and it is valid now, as
   Crypt_GetCertStatus says (else CRYPT_ERR_PEER_NOT_TRUSTED; CRYPT_ERR_SIGNER_UNKNOWN when no CA
   is trusted); else the context's own signing certificate. */
CRYPTAPI_EXPORT int Crypt_VerifySignedData(void* hProv, const unsigned char* pbSignedData, uint32_t cbSignedData,
                                           uint32_t dwFlags, const unsigned char* pbData, uint32_t cbData,
                                           const unsigned char* pbCert, uint32_t cbCert);
CRYPTAPI_EXPORT int Crypt_EnvelopData(void* hProv, const unsigned char* pbData, uint32_t cbData, uint32_t dwEncAlgId,
                                      const unsigned char* pbRecipientCert, uint32_t cbRecipientCert,
                                      uint32_t dwSignAlgId, const DATE_TIME* pTime, uint32_t dwFlags,
                                      unsigned char* pbEnvelopedData, uint32_t* pcbEnvelopedData);
CRYPTAPI_EXPORT int Crypt_VerifyEnvelopedData(void* hProv, const unsigned char* pbEnvelopedData,
                                              uint32_t cbEnvelopedData, const unsigned char* pbEncedData,
                                              uint32_t cbEncedData, const unsigned char* pbCert, uint32_t cbCert,
                                              unsigned char* pbData, uint32_t* pcbData);

/* ---- symmetric encryption with a caller's key on the context's device ---- */
/* dwAlgId is a GM/T 0006 algorithm number (CRYPT_ALG_SM4_CBC, ...); pbKey holds the algorithm's
   key length; pszIV is the IV as NUL-terminated bytes of at most 32 characters. */
CRYPTAPI_EXPORT int Crypt_Encrypt(void* hProv, uint32_t dwAlgId, const unsigned char* pbKey, const unsigned char* pbIn,
                                  uint32_t cbIn, unsigned char* pbOut, uint32_t* pcbOut, const char* pszIV);
CRYPTAPI_EXPORT int Crypt_Decrypt(void* hProv, uint32_t dwAlgId, const unsigned char* pbKey, const unsigned char* pbIn,
                                  uint32_t cbIn, unsigned char* pbOut, uint32_t* pcbOut, const char* pszIV);

/* ---- Base64 (RFC 4648 alphabet, "=" padding, no line breaks, no terminating NUL) ---- */
/* dwFlags must be CRYPT_BASE64_FLAG. */
CRYPTAPI_EXPORT int Crypt_BinaryToBase64String(const unsigned char* pbBinary, uint32_t cbBinary, uint32_t dwFlags,
                                               char* pszString, uint32_t* pcchString);
/* Refuses (CRYPT_ERR_MALFORMED) a character outside the alphabet and misplaced padding. */
CRYPTAPI_EXPORT int Crypt_Base64StringToBinary(const char* pszString, uint32_t cchString, unsigned char* pbBinary,
                                               uint32_t* pcbBinary);

/* ---- error text: "success" for 0, "Unknown" otherwise; needs nMsgLen of at least 8 ---- */
CRYPTAPI_EXPORT int Crypt_GetErrorMsg(int32_t nErrCode, char* pszMsg, int32_t nMsgLen);

/* ---- certificate information (CERT_INFO_*) of a DER certificate as UTF-8 text ----
   A null CertInfo asks for the size; the text is followed by a NUL when the buffer has room for
   it, and *OutDataLen receives the text's length without it. IntOutData is not used. A name
   (CERT_INFO_ISSUER_CN, CERT_INFO_SUBJECT_OU, CERT_INFO_SUBJECT_CN) whose value is no text answers
   CRYPT_ERR_NAME_NOT_TEXT with a length of 0, never a part of the name; an absent one is an empty
   text with CRYPT_OK. */
CRYPTAPI_EXPORT int GetCertInfo(int32_t nCertLen, const unsigned char* Cert, int32_t CertInfoNo, int32_t* IntOutData,
                                int32_t* OutDataLen, char* CertInfo);

/* ---- certificate status against the trusted CA and network time ----
   dwFlags must be CRYPT_CERT_STATUS_FLAG; on result 0, *pdwStatus is CRYPT_CERT_VALID,
   CRYPT_CERT_OUT_OF_VALIDITY or CRYPT_CERT_NOT_FROM_CA. hProv is not used. The time is the time
   server's only when it is synchronised and near the local clock (README, "Crypt verifications"). */
CRYPTAPI_EXPORT int Crypt_GetCertStatus(void* hProv, const unsigned char* pbCert, uint32_t cbCert, uint32_t dwFlags,
                                        uint32_t* pdwStatus);

/* The DER certificate of the CA built into the library (its length is in its DER header), which
   Crypt_GetCertStatus and the handshake trust unless the setting crypt.ca_cert names another; a
   DER NULL (05 00) when the build names no CA. */
CRYPTAPI_EXPORT extern const unsigned char ZEBCA_RSA[];

/* ---- client/server hello-and-authentication exchange ---- */
CRYPTAPI_EXPORT int Crypt_ClientHello(void* hProv, uint32_t dwFlags, unsigned char* pbClientHello,
                                      uint32_t* pcbClientHello);
CRYPTAPI_EXPORT int Crypt_ServerHello(void* hProv, const unsigned char* pbClientHello, uint32_t cbClientHello,
                                      unsigned char* pbServerHello, uint32_t* pcbServerHello,
                                      unsigned char* pbServerRandom, uint32_t* pcbServerRandom);
CRYPTAPI_EXPORT int Crypt_ClientAuth(void* hProv, const unsigned char* pbServerHello, uint32_t cbServerHello,
                                     unsigned char* pbClientAuth, uint32_t* pcbClientAuth);
CRYPTAPI_EXPORT int Crypt_ServerAuth(void* hProv, const unsigned char* pbClientAuth, uint32_t cbClientAuth,
                                     const unsigned char* pbServerRandom, uint32_t cbServerRandom,
                                     unsigned char* pbClientInfo, uint32_t* pcbClientInfo, unsigned char* pbSessionKey,
                                     uint32_t* pcbSessionKey);

#ifdef __cplusplus
}
#endif

#endif /* TOKEN_CRYPTAPI_H */
