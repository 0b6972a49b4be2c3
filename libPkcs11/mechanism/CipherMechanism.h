#pragma once
#include "include/pkcs11.h"

// One running encryption or decryption with one mechanism and key. Outputs follow the PKCS#11
// length protocol: a null output asks for the length (CKR_OK and the length, nothing is
// processed); a buffer that is too short gives CKR_BUFFER_TOO_SMALL with the needed length and
// processes nothing. A null input or output-length pointer gives CKR_ARGUMENTS_BAD.
class IP11CipherMechanism {
public:
    virtual ~IP11CipherMechanism() = default;

    virtual CK_RV Encrypt(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) = 0;
    virtual CK_RV EncryptUpdate(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) = 0;
    virtual CK_RV EncryptFinal(CK_BYTE* out, CK_ULONG* outLen) = 0;
    virtual CK_RV Decrypt(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) = 0;
    virtual CK_RV DecryptUpdate(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) = 0;
    virtual CK_RV DecryptFinal(CK_BYTE* out, CK_ULONG* outLen) = 0;
};
