#pragma once
#include <cstdint>

#include "include/cryptapi.h"
#include "util/base_types.h"

// PKCS#7 EnvelopedData with one recipient: the content enciphered in SM4-CBC (PKCS#5 padding,
// a random IV carried in the algorithm's parameters) under a session key of the SKF layer that
// is wrapped for the recipient certificate's RSA key; opened with the container's exchange key.
class CCrypt_EnvelopData {
public:
    CCrypt_EnvelopData() = delete;
    // The recipient certificate's parser code, 57 when its key is not RSA, 23 for an encryption
    // algorithm other than 1026, else the SKF codes; the DER written with the buffer protocol.
    // signAlg, time and flags are not used.
    static int L_Crypt_EnvelopData(void* hProv, const BYTE* data, ULONG dataLen, uint32_t encAlg,
                                   const BYTE* recipientCert, ULONG recipientCertLen, uint32_t signAlg,
                                   const DATE_TIME* time, uint32_t flags, BYTE* out, ULONG* outLen);
};

class CCrypt_VerifyEnvelopedData {
public:
    CCrypt_VerifyEnvelopedData() = delete;
    // Opens the RecipientInfo addressed to the caller's certificate: `cert` when given, else the
    // container's encryption certificate (105 when no RecipientInfo names it). 0x0A000003 for
    // content not enciphered with SM4-CBC. A wrapped key that does not open and a content whose
    // padding is wrong give one and the same code (10), after the same work, so that a caller
    // cannot tell which failed. The plaintext goes out with the buffer protocol, its length
    // stored in every case where it is known. encData and encDataLen are not used.
    static int L_Crypt_VerifyEnvelopedData(void* hProv, const BYTE* enveloped, ULONG envelopedLen, const BYTE* encData,
                                           ULONG encDataLen, const BYTE* cert, ULONG certLen, BYTE* out, ULONG* outLen);
};
