// The exported PKCS#11 functions. Each writes its entry line, takes the module's locks, refuses
// what it can refuse without a slot or session, hands the work to the class that does it and
// writes its exit line. The log lines are written from this file, so the log names it.
//
// C_GetFunctionList and C_GetInfo are exported. C_Initialize, C_Finalize, C_GetMechanismList
// and C_GetMechanismInfo are reached through the function list only until the slots exist.
#include <glog/logging.h>

#include "include/pkcs11.h"
#include "libPkcs11/Pkcs11_Locks.h"
#include "libPkcs11/Pkcs11_Log.h"
#include "libPkcs11/Pkcs11_Module.h"
#include "libPkcs11/mechanism/MechanismTable.h"
#include "util/export.h"

extern "C" CK_RV C_Initialize(CK_VOID_PTR pInitArgs) try {
    CP11NamedLock named;
    CP11ModuleLock cs;
    LOG(INFO) << "C_Initialize";
    if (!named.Held()) return CKR_FUNCTION_FAILED;
    if (g_bInitialized) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    // The mutex callbacks and flags are not used: the module always locks with its own locks.
    if (pInitArgs && static_cast<CK_C_INITIALIZE_ARGS_PTR>(pInitArgs)->pReserved) return CKR_ARGUMENTS_BAD;
    g_bInitialized = true;
    LOG(INFO) << CP11ExitLine("C_Initialize", CKR_OK).str();
    return CKR_OK;
} catch (...) {
    return P11ExceptionResult();
}

extern "C" CK_RV C_Finalize(CK_VOID_PTR pReserved) try {
    CP11NamedLock named;
    CP11ModuleLock cs;
    LOG(INFO) << "C_Finalize";
    if (!named.Held()) return CKR_FUNCTION_FAILED;
    if (!g_bInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (pReserved) return CKR_ARGUMENTS_BAD;
    g_bInitialized = false;
    LOG(INFO) << CP11ExitLine("C_Finalize", CKR_OK).str();
    return CKR_OK;
} catch (...) {
    return P11ExceptionResult();
}

// Takes no lock: it reads constants and the atomic initialised flag.
extern "C" TOKEN_EXPORT CK_RV C_GetInfo(CK_INFO_PTR pInfo) try {
    LOG(INFO) << CP11EntryLine("C_GetInfo").CommaBeforeFirst().Arg("pInfo", pInfo).str();
    if (!g_bInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!pInfo) return CKR_ARGUMENTS_BAD;
    *pInfo = P11LibraryInfo();
    LOG(INFO) << CP11ExitLine("C_GetInfo", CKR_OK).str();
    return CKR_OK;
} catch (...) {
    return P11ExceptionResult();
}

// The one function that works before C_Initialize.
extern "C" TOKEN_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) try {
    LOG(INFO) << "C_GetFunctionList";
    if (!ppFunctionList) return CKR_ARGUMENTS_BAD;
    *ppFunctionList = P11FunctionList();
    LOG(INFO) << CP11ExitLine("C_GetFunctionList", CKR_OK).str();
    return CKR_OK;
} catch (...) {
    return P11ExceptionResult();
}

extern "C" CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList,
                                    CK_ULONG_PTR pulCount) try {
    CP11ModuleLock cs;
    LOG(INFO) << CP11EntryLine("C_GetMechanismList")
                     .Arg("slotId", slotID)
                     .Arg("pMechanismList", pMechanismList)
                     .Arg("pulCount", pulCount)
                     .str();
    if (!g_bInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!pulCount) return CKR_ARGUMENTS_BAD;
    if (!P11SlotIdValid(slotID)) return CKR_SLOT_ID_INVALID;
    CK_RV rv = CP11MechanismTable::GetMechanismList(pMechanismList, pulCount);
    LOG(INFO) << CP11ExitLine("C_GetMechanismList", rv).str();
    return rv;
} catch (...) {
    return P11ExceptionResult();
}

extern "C" CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) try {
    CP11ModuleLock cs;
    LOG(INFO) << CP11EntryLine("C_GetMechanismInfo")
                     .Arg("slotId", slotID)
                     .Arg("type", type)
                     .Arg("pInfo", pInfo)
                     .str();
    if (!g_bInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!pInfo) return CKR_ARGUMENTS_BAD;
    if (!P11SlotIdValid(slotID)) return CKR_SLOT_ID_INVALID;
    CK_RV rv = CP11MechanismTable::GetMechanismInfo(type, pInfo);
    // Only an unknown mechanism is reported on exit.
    if (rv != CKR_OK) LOG(INFO) << CP11ExitLine("C_GetMechanismInfo", rv).str();
    return rv;
} catch (...) {
    return P11ExceptionResult();
}
