#pragma once
#include <cstddef>
#include <cstdint>

// The few PKCS#11 types that the DER helpers of the PKCS#11 side use. PKCS#11 records of this
// library have a 4-byte CK_ULONG and 1-byte packing.
#ifndef TOKEN_CK_ATTRIBUTE_DEFINED
#define TOKEN_CK_ATTRIBUTE_DEFINED
typedef uint32_t CK_ULONG;
typedef CK_ULONG CK_RV;
typedef CK_ULONG CK_ATTRIBUTE_TYPE;
typedef void* CK_VOID_PTR;

#pragma pack(push, 1)
struct CK_ATTRIBUTE {
    CK_ATTRIBUTE_TYPE type;
    CK_VOID_PTR pValue;
    CK_ULONG ulValueLen;
};
#pragma pack(pop)
typedef CK_ATTRIBUTE* CK_ATTRIBUTE_PTR;
static_assert(sizeof(CK_ATTRIBUTE) == 4 + sizeof(void*) + 4, "packed CK_ATTRIBUTE");
#endif

#ifndef CKR_OK
#define CKR_OK 0x00000000UL
#define CKR_HOST_MEMORY 0x00000002UL
#define CKR_FUNCTION_FAILED 0x00000006UL
#define CKR_DEVICE_MEMORY 0x00000031UL
#endif

#ifndef CKA_MODULUS
#define CKA_MODULUS 0x00000120UL
#define CKA_PUBLIC_EXPONENT 0x00000122UL
#define CKA_PRIVATE_EXPONENT 0x00000123UL
#define CKA_PRIME_1 0x00000124UL
#define CKA_PRIME_2 0x00000125UL
#define CKA_EXPONENT_1 0x00000126UL
#define CKA_EXPONENT_2 0x00000127UL
#define CKA_COEFFICIENT 0x00000128UL
#endif
