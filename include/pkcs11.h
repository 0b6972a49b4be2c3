/* PKCS#11 v2.x interface of token-lib, for callers in C and C++.
 *
 * The module's binary interface differs from the common 64-bit layout: every CK_ULONG-like
 * quantity (counts, lengths, flags, slot ids, handles, mechanism and attribute types, result
 * codes) is a 32-bit unsigned integer, pointers keep their native size, and every record is
 * packed to one byte. A caller must be built against this header (or with the same layout):
 *
 *   CK_INFO 72 bytes, CK_SLOT_INFO 104, CK_TOKEN_INFO 160, CK_SESSION_INFO 16,
 *   CK_MECHANISM_INFO 12, CK_MECHANISM 16, CK_ATTRIBUTE 16, CK_C_INITIALIZE_ARGS 44,
 *   CK_FUNCTION_LIST 546 (version 2.0, then the 68 functions in the standard order).
 *
 * The library is meant to be loaded with dlopen; C_GetFunctionList is the entry point. */
#ifndef TOKEN_PKCS11_H
#define TOKEN_PKCS11_H

#include <stdint.h>

#define CK_PTR *
#define CK_DEFINE_FUNCTION(returnType, name) returnType name
#define CK_DECLARE_FUNCTION(returnType, name) returnType name
#define CK_DECLARE_FUNCTION_POINTER(returnType, name) returnType(CK_PTR name)
#define CK_CALLBACK_FUNCTION(returnType, name) returnType(CK_PTR name)
#ifndef NULL_PTR
#define NULL_PTR 0
#endif

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)

#include "pkcs11t.h"

typedef struct CK_FUNCTION_LIST CK_FUNCTION_LIST;
typedef CK_FUNCTION_LIST CK_PTR CK_FUNCTION_LIST_PTR;
typedef CK_FUNCTION_LIST_PTR CK_PTR CK_FUNCTION_LIST_PTR_PTR;

#include "pkcs11f.h"

/* Prototypes. */
#define CK_PKCS11_DECLARE_(name, params) extern CK_DECLARE_FUNCTION(CK_RV, name) params;
CK_PKCS11_FUNCTIONS(CK_PKCS11_DECLARE_)
#undef CK_PKCS11_DECLARE_

/* Pointer types CK_C_Initialize ... CK_C_WaitForSlotEvent. */
#define CK_PKCS11_POINTER_TYPE_(name, params) typedef CK_DECLARE_FUNCTION_POINTER(CK_RV, CK_##name) params;
CK_PKCS11_FUNCTIONS(CK_PKCS11_POINTER_TYPE_)
#undef CK_PKCS11_POINTER_TYPE_

struct CK_FUNCTION_LIST {
    CK_VERSION version;
#define CK_PKCS11_MEMBER_(name, params) CK_##name name;
    CK_PKCS11_FUNCTIONS(CK_PKCS11_MEMBER_)
#undef CK_PKCS11_MEMBER_
};

#pragma pack(pop)

#ifdef __cplusplus
}
#endif

#endif /* TOKEN_PKCS11_H */
