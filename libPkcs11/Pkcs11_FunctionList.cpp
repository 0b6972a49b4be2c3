/*
 * Builds the one CK_FUNCTION_LIST that P11FunctionList hands out, version 2.0 with 68 entries in
 * the standard order. Entries named with "::" point to the exported global functions. Entries
 * named with not_built:: point to file-local stubs that answer CKR_FUNCTION_NOT_SUPPORTED. The
 * table lives in static storage, so the pointer stays valid while the library is loaded.
 */
#include "include/pkcs11.h"
#include "libPkcs11/Pkcs11_Module.h"

namespace {

// Entries of the functions the module does not offer yet: they answer
// CKR_FUNCTION_NOT_SUPPORTED and are not exported under their names.
namespace not_built {
// Each stub takes the prototype the CK_PKCS11_FUNCTIONS list gives its name, so its address fits
// the table's slot. [[maybe_unused]] keeps the stubs the table does not take from raising
// warnings.
#define P11_NOT_BUILT_(name, params) \
    [[maybe_unused]] CK_RV name params { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_PKCS11_FUNCTIONS(P11_NOT_BUILT_)
#undef P11_NOT_BUILT_
}  // namespace not_built

CK_FUNCTION_LIST g_functionList = {
    {2, 0},
    ::C_Initialize,
    ::C_Finalize,
    ::C_GetInfo,
    ::C_GetFunctionList,
    ::C_GetSlotList,
    ::C_GetSlotInfo,
    ::C_GetTokenInfo,
    ::C_GetMechanismList,
    ::C_GetMechanismInfo,
    ::C_InitToken,
    ::C_InitPIN,
    ::C_SetPIN,
    ::C_OpenSession,
    ::C_CloseSession,
    ::C_CloseAllSessions,
    ::C_GetSessionInfo,
    ::C_GetOperationState,
    ::C_SetOperationState,
    ::C_Login,
    ::C_Logout,
    ::C_CreateObject,
    ::C_CopyObject,
    ::C_DestroyObject,
    ::C_GetObjectSize,
    ::C_GetAttributeValue,
    ::C_SetAttributeValue,
    ::C_FindObjectsInit,
    ::C_FindObjects,
    ::C_FindObjectsFinal,
    not_built::C_EncryptInit,
    not_built::C_Encrypt,
    not_built::C_EncryptUpdate,
    not_built::C_EncryptFinal,
    not_built::C_DecryptInit,
    not_built::C_Decrypt,
    not_built::C_DecryptUpdate,
    not_built::C_DecryptFinal,
    not_built::C_DigestInit,
    not_built::C_Digest,
    not_built::C_DigestUpdate,
    not_built::C_DigestKey,
    not_built::C_DigestFinal,
    not_built::C_SignInit,
    not_built::C_Sign,
    not_built::C_SignUpdate,
    not_built::C_SignFinal,
    not_built::C_SignRecoverInit,
    not_built::C_SignRecover,
    not_built::C_VerifyInit,
    not_built::C_Verify,
    not_built::C_VerifyUpdate,
    not_built::C_VerifyFinal,
    not_built::C_VerifyRecoverInit,
    not_built::C_VerifyRecover,
    not_built::C_DigestEncryptUpdate,
    not_built::C_DecryptDigestUpdate,
    not_built::C_SignEncryptUpdate,
    not_built::C_DecryptVerifyUpdate,
    ::C_GenerateKey,
    ::C_GenerateKeyPair,
    not_built::C_WrapKey,
    not_built::C_UnwrapKey,
    ::C_DeriveKey,
    ::C_SeedRandom,
    ::C_GenerateRandom,
    ::C_GetFunctionStatus,
    ::C_CancelFunction,
    ::C_WaitForSlotEvent,
};

// The size holds only if the header packs the structure, with no padding between the 2-byte
// version and the 68 pointers.
static_assert(sizeof(CK_FUNCTION_LIST) == 2 + 68 * sizeof(void*), "packed function list: version, 68 pointers");

}  // namespace

// Callers share this one table and must not free or change it.
CK_FUNCTION_LIST_PTR P11FunctionList() { return &g_functionList; }
