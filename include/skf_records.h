/* GM/T 0016 smart-key interface of token-lib: integer types, handles and records.
 *
 * The records cross the library boundary by address; their layouts are fixed byte for byte:
 * 32-bit integers in host byte order, big-endian numbers right-aligned in fixed-width fields
 * (leading bytes zero).
 *   Struct_DEVINFO           294 bytes (packed)
 *   Struct_FILEATTRIBUTE      44 bytes
 *   Struct_BLOCKCIPHERPARAM   44 bytes
 *   Struct_RSAPUBLICKEYBLOB  268 bytes
 *   Struct_RSAPRIVATEKEYBLOB 1164 bytes
 *   Struct_ECCPUBLICKEYBLOB  132 bytes
 *   Struct_ECCPRIVATEKEYBLOB  68 bytes
 *   Struct_ECCSIGNATUREBLOB  128 bytes
 *   Struct_ECCCIPHERBLOB     168 bytes (165 declared bytes and 3 bytes of tail padding)
 *   SKF_ENVELOPEDKEYBLOB     376 bytes
 * The layouts do not depend on the caller's packing settings. */
#ifndef TOKEN_SKF_RECORDS_H
#define TOKEN_SKF_RECORDS_H

#include <stdint.h>

/* Integer types of the interface. ULONG is 32 bits wide whatever the platform's long is; BOOL is
 * one byte (zero false, anything else true). */
typedef int32_t INT32;
typedef uint32_t UINT32;
typedef uint8_t BYTE;
typedef char CHAR;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef uint8_t BOOL;
typedef char* LPSTR;

/* Handles are pointer-sized values that carry a 32-bit handle number; they never hold a pointer
 * and no valid handle is 0. */
typedef void* HANDLE;
typedef HANDLE DEVHANDLE;
typedef HANDLE HAPPLICATION;
typedef HANDLE HCONTAINER;

#define MAX_RSA_MODULUS_LEN 256
#define MAX_RSA_EXPONENT_LEN 4
#define ECC_MAX_XCOORDINATE_BITS_LEN 512
#define ECC_MAX_YCOORDINATE_BITS_LEN 512
#define ECC_MAX_MODULUS_BITS_LEN 512
#define MAX_IV_LEN 32

#pragma pack(push, 1)

typedef struct Struct_VERSION {
    BYTE major;
    BYTE minor;
} VERSION;

/* The device information record as this library writes it: texts in fixed fields without a
 * guaranteed terminator. */
typedef struct Struct_DEVINFO {
    VERSION Version;
    CHAR Manufacturer[64];
    CHAR Issuer[64];
    CHAR Label[32];
    CHAR SerialNumber[32];
    VERSION HWVersion;
    VERSION FirmwareVersion;
    ULONG AlgSymCap;
    ULONG AlgAsymCap;
    ULONG AlgHashCap;
    ULONG DevAuthAlgId;
    ULONG TotalSpace;
    ULONG FreeSpace;
    ULONG MaxECCBufferSize;
    ULONG MaxBufferSize;
    BYTE Reserved[64];
} DEVINFO, *PDEVINFO;

typedef struct Struct_FILEATTRIBUTE {
    CHAR FileName[32];
    ULONG FileSize;
    ULONG ReadRights;
    ULONG WriteRights;
} FILEATTRIBUTE, *PFILEATTRIBUTE;

typedef struct Struct_BLOCKCIPHERPARAM {
    BYTE IV[MAX_IV_LEN];
    ULONG IVLen;
    ULONG PaddingType;
    ULONG FeedBitLen;
} BLOCKCIPHERPARAM, *PBLOCKCIPHERPARAM;

#pragma pack(pop)

/* The key blobs keep natural 4-byte alignment: every field already falls on it, and the ECC
 * cipher blob keeps its tail padding, which is its size inside the enveloped key blob. */
#pragma pack(push, 4)

typedef struct Struct_RSAPUBLICKEYBLOB {
    ULONG AlgID;
    ULONG BitLen;
    BYTE Modulus[MAX_RSA_MODULUS_LEN];
    BYTE PublicExponent[MAX_RSA_EXPONENT_LEN];
} RSAPUBLICKEYBLOB, *PRSAPUBLICKEYBLOB;

typedef struct Struct_RSAPRIVATEKEYBLOB {
    ULONG AlgID;
    ULONG BitLen;
    BYTE Modulus[MAX_RSA_MODULUS_LEN];
    BYTE PublicExponent[MAX_RSA_EXPONENT_LEN];
    BYTE PrivateExponent[MAX_RSA_MODULUS_LEN];
    BYTE Prime1[MAX_RSA_MODULUS_LEN / 2];
    BYTE Prime2[MAX_RSA_MODULUS_LEN / 2];
    BYTE Prime1Exponent[MAX_RSA_MODULUS_LEN / 2];
    BYTE Prime2Exponent[MAX_RSA_MODULUS_LEN / 2];
    BYTE Coefficient[MAX_RSA_MODULUS_LEN / 2];
} RSAPRIVATEKEYBLOB, *PRSAPRIVATEKEYBLOB;

typedef struct Struct_ECCPUBLICKEYBLOB {
    ULONG BitLen;
    BYTE XCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE YCoordinate[ECC_MAX_YCOORDINATE_BITS_LEN / 8];
} ECCPUBLICKEYBLOB, *PECCPUBLICKEYBLOB;

typedef struct Struct_ECCPRIVATEKEYBLOB {
    ULONG BitLen;
    BYTE PrivateKey[ECC_MAX_MODULUS_BITS_LEN / 8];
} ECCPRIVATEKEYBLOB, *PECCPRIVATEKEYBLOB;

typedef struct Struct_ECCSIGNATUREBLOB {
    BYTE r[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE s[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
} ECCSIGNATUREBLOB, *PECCSIGNATUREBLOB;

/* SM2 ciphertext C1 (X, Y), C3 (HASH) and C2 (Cipher). The record declares one byte of Cipher; a
 * longer C2 occupies 164 + CipherLen bytes, and whoever provides the record provides the room. */
typedef struct Struct_ECCCIPHERBLOB {
    BYTE XCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE YCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE HASH[32];
    ULONG CipherLen;
    BYTE Cipher[1];
} ECCCIPHERBLOB, *PECCCIPHERBLOB;

/* An ECC private key enciphered under a symmetric key that is itself SM2-enciphered. */
typedef struct SKF_ENVELOPEDKEYBLOB {
    ULONG Version;
    ULONG ulSymmAlgID;
    ULONG ulBits;
    BYTE cbEncryptedPriKey[64];
    ECCPUBLICKEYBLOB PubKey;
    ECCCIPHERBLOB ECCCipherBlob;
} ENVELOPEDKEYBLOB, *PENVELOPEDKEYBLOB;

#pragma pack(pop)

#endif /* TOKEN_SKF_RECORDS_H */
