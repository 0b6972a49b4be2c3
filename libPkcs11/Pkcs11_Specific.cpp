// The exported PKCS#11 functions. Each holds its pass through the library's objects (CP11Pass),
// writes its entry line, takes the module's locks, refuses what it can refuse without a slot or
// session, hands the work to the class that does it and writes its exit line. The log lines are
// written from this file, so the log names it. (C_GetInfo, C_GetFunctionList and the
// dual-function updates reach no object of their own: they hold no pass.)
#include <chrono>
#include <thread>

#include "include/pkcs11.h"
#include "libPkcs11/Pkcs11_Log.h"
#include "libPkcs11/Pkcs11_Module.h"
#include "libPkcs11/Pkcs11_ModuleLock.h"
#include "libPkcs11/Pkcs11_Result.h"
#include "libPkcs11/Pkcs11_Session.h"
#include "libPkcs11/Pkcs11_SessionList.h"
#include "libPkcs11/Pkcs11_SlotList.h"
#include "libPkcs11/Pkcs11_ThreadControl.h"
#include "libPkcs11/mechanism/MechanismTable.h"
#include "linux/SharedLocks.h"
#include "util/ForkHandlers.h"
#include "util/InfoLog.h"
#include "util/export.h"

extern "C" TOKEN_EXPORT CK_RV C_Initialize(CK_VOID_PTR pInitArgs) try {
    const CP11Pass pass;
    CP11NamedLock named;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << "C_Initialize";
    if (!named.Held()) return CKR_FUNCTION_FAILED;
    // A child forked after its parent's C_Initialize starts the module afresh with its own.
    const bool parents = g_bInitialized && g_p11InitGeneration != forkhandlers::Generation();
    if (g_bInitialized && !parents) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    // The mutex callbacks and flags are not used: the module always locks with its own locks.
    if (pInitArgs && static_cast<CK_C_INITIALIZE_ARGS_PTR>(pInitArgs)->pReserved) return CKR_ARGUMENTS_BAD;
    if (parents) {
        g_bInitialized = false;
        P11ForgetParentsModule();
    }
    g_p11_slotlist.ClearEvents();
    // Without its event thread the module would never see a key come or go: it does not start.
    const CK_RV rv = g_p11_ThreadControl.Start() == 0 ? CKR_OK : CKR_FUNCTION_FAILED;
    if (rv == CKR_OK) {
        g_p11InitGeneration = forkhandlers::Generation();
        g_bInitialized = true;
    }
    TOKEN_LOG_INFO << CP11ExitLine("C_Initialize", rv).str();
    return rv;
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_Finalize(CK_VOID_PTR pReserved) try {
    const CP11Pass pass;
    CP11NamedLock named;
    {
        CP11ModuleLock cs;
        TOKEN_LOG_INFO << "C_Finalize";
        if (!named.Held()) return CKR_FUNCTION_FAILED;
        if (!g_bInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
        if (pReserved) return CKR_ARGUMENTS_BAD;
        g_bInitialized = false;
    }
    // The event thread takes the module lock for each key it connects or removes: it is stopped
    // and joined without that lock held, then the keys go (each under the module lock).
    const CK_RV rv = g_p11_ThreadControl.End();
    {
        CP11ModuleLock cs;
        g_p11_sessionList.CloseEverySession();
    }
    TOKEN_LOG_INFO << CP11ExitLine("C_Finalize", rv).str();
    return rv;
} catch (...) {
    return P11ExceptionResult();
}

// Takes no lock: it reads constants and the atomic initialised flag.
extern "C" TOKEN_EXPORT CK_RV C_GetInfo(CK_INFO_PTR pInfo) try {
    TOKEN_LOG_INFO << CP11EntryLine("C_GetInfo").CommaBeforeFirst().Arg("pInfo", pInfo).str();
    if (!g_bInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!pInfo) return CKR_ARGUMENTS_BAD;
    *pInfo = P11LibraryInfo();
    TOKEN_LOG_INFO << CP11ExitLine("C_GetInfo", CKR_OK).str();
    return CKR_OK;
} catch (...) {
    return P11ExceptionResult();
}

// The one function that works before C_Initialize.
extern "C" TOKEN_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) try {
    TOKEN_LOG_INFO << "C_GetFunctionList";
    if (!ppFunctionList) return CKR_ARGUMENTS_BAD;
    *ppFunctionList = P11FunctionList();
    TOKEN_LOG_INFO << CP11ExitLine("C_GetFunctionList", CKR_OK).str();
    return CKR_OK;
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList,
                                                 CK_ULONG_PTR pulCount) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_GetMechanismList")
                          .Arg("slotId", slotID)
                          .Arg("pMechanismList", pMechanismList)
                          .Arg("pulCount", pulCount)
                          .str();
    if (!g_bInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!pulCount) return CKR_ARGUMENTS_BAD;
    if (!P11SlotIdValid(slotID)) return CKR_SLOT_ID_INVALID;
    CK_RV rv = CP11MechanismTable::GetMechanismList(pMechanismList, pulCount);
    TOKEN_LOG_INFO << CP11ExitLine("C_GetMechanismList", rv).str();
    return rv;
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type,
                                                 CK_MECHANISM_INFO_PTR pInfo) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO
        << CP11EntryLine("C_GetMechanismInfo").Arg("slotId", slotID).Arg("type", type).Arg("pInfo", pInfo).str();
    if (!g_bInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!pInfo) return CKR_ARGUMENTS_BAD;
    if (!P11SlotIdValid(slotID)) return CKR_SLOT_ID_INVALID;
    CK_RV rv = CP11MechanismTable::GetMechanismInfo(type, pInfo);
    // Only an unknown mechanism is reported on exit.
    if (rv != CKR_OK) TOKEN_LOG_INFO << CP11ExitLine("C_GetMechanismInfo", rv).str();
    return rv;
} catch (...) {
    return P11ExceptionResult();
}

namespace {

// The caller's result for the work's result `raw` (P11Result), logged as the exit line.
CK_RV Exit(const char* name, CK_RV raw) {
    const CK_RV rv = P11Result(raw);
    TOKEN_LOG_INFO << CP11ExitLine(name, rv).str();
    return rv;
}

// Whether a call wrote its outputs: handles and sizes on success only; lengths, under the
// PKCS#11 length protocol, also when the buffer was too small (the length then is the one
// needed). Decided on the work's own result, before P11Result.
bool WroteOutputs(CK_RV raw) { return raw == CKR_OK; }
bool WroteLength(CK_RV raw) { return raw == CKR_OK || raw == CKR_BUFFER_TOO_SMALL; }

// Runs `op` on the open session `hSession`; CKR_SESSION_HANDLE_INVALID when there is none.
template <typename Op>
CK_RV WithSession(CK_SESSION_HANDLE hSession, Op op) {
    CPkcsSession* session = g_p11_sessionList.GetSession(hSession);
    if (!session) return CKR_SESSION_HANDLE_INVALID;
    return op(*session);
}

// The same for an export that checks nothing else first: the module must be initialised.
template <typename Op>
CK_RV OnSession(CK_SESSION_HANDLE hSession, Op op) {
    if (!g_bInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    return WithSession(hSession, op);
}

bool PinLengthOk(CK_ULONG length) { return length >= CPkcsSlot::kPinMin && length <= CPkcsSlot::kPinMax; }

const void* Fn(CK_NOTIFY notify) { return reinterpret_cast<const void*>(notify); }

}  // namespace

// --- slots and tokens ---

extern "C" TOKEN_EXPORT CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList,
                                            CK_ULONG_PTR pulCount) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_GetSlotList")
                          .RawChar("tokenPresent", tokenPresent)
                          .Arg("pSlotList", pSlotList)
                          .Arg("pulCount", pulCount)
                          .str();
    if (!g_bInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    return Exit("C_GetSlotList", g_p11_slotlist.getSlotList(tokenPresent != CK_FALSE, pSlotList, pulCount));
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_GetSlotInfo").Arg("slotId", slotID).Arg("pInfo", pInfo).str();
    if (!g_bInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    CPkcsSlot* slot = g_p11_slotlist.GetSlot(slotID);
    if (!slot) return CKR_SLOT_ID_INVALID;
    return Exit("C_GetSlotInfo", slot->GetInfo(pInfo));
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) try {
    const CP11Pass pass;
    CP11NamedLock named;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_GetTokenInfo").Arg("slotId", slotID).Arg("pInfo", pInfo).str();
    if (!named.Held()) return CKR_FUNCTION_FAILED;
    if (!g_bInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    CPkcsSlot* slot = g_p11_slotlist.GetSlot(slotID);
    if (!slot) return CKR_SLOT_ID_INVALID;
    return Exit("C_GetTokenInfo", slot->GetTokenInfo(pInfo));
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_InitToken(CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen,
                                          CK_UTF8CHAR_PTR pLabel) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_InitToken")
                          .Arg("slotId", slotID)
                          .Arg("pPin", pPin)
                          .Arg("ulPinLen", ulPinLen)
                          .Arg("pLabel", pLabel)
                          .str();
    if (!g_bInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!pPin || !pLabel) return CKR_ARGUMENTS_BAD;
    if (!PinLengthOk(ulPinLen)) return CKR_PIN_LEN_RANGE;
    CPkcsSlot* slot = g_p11_slotlist.GetSlot(slotID);
    if (!slot) return CKR_SLOT_ID_INVALID;
    if (g_p11_sessionList.sessionCount(slot) != 0) return CKR_SESSION_EXISTS;
    CK_RV rv = slot->initToken(pPin, ulPinLen);
    if (rv != CKR_OK) return P11Result(rv);
    return Exit("C_InitToken", slot->setLabel(pLabel));
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved) try {
    const CP11Pass pass;
    TOKEN_LOG_INFO
        << CP11EntryLine("C_WaitForSlotEvent").Arg("flags", flags).Arg("pSlot", pSlot).Arg("pRserved", pReserved).str();
    if (!g_bInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (pReserved) return CKR_ARGUMENTS_BAD;
    if (!pSlot) return CKR_ARGUMENTS_BAD;
    CK_RV rv;
    if (flags & CKF_DONT_BLOCK) {
        rv = g_p11_slotlist.event_GetEventSlot(pSlot);
    } else {
        for (;;) {
            rv = g_p11_slotlist.event_GetEventSlot(pSlot);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (rv != CKR_NO_EVENT) break;
            if (!g_bInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
        }
    }
    if (!g_bInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    return Exit("C_WaitForSlotEvent", rv);
} catch (...) {
    return P11ExceptionResult();
}

// --- sessions, log-in and PINs ---

extern "C" TOKEN_EXPORT CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication,
                                            CK_NOTIFY Notify, CK_SESSION_HANDLE_PTR phSession) try {
    const CP11Pass pass;
    CP11NamedLock named;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_OpenSession")
                          .Arg("slotID", slotID)
                          .Arg("flags", flags)
                          .Arg("pApplication", pApplication)
                          .Arg("Notify", Fn(Notify))
                          .Arg("phSession", phSession)
                          .str();
    if (!named.Held()) return CKR_FUNCTION_FAILED;
    if (!g_bInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!phSession) return CKR_ARGUMENTS_BAD;
    return Exit("C_OpenSession", g_p11_sessionList.OpenSession(slotID, flags, phSession));
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_CloseSession(CK_SESSION_HANDLE hSession) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_CloseSession").Arg("hSession", hSession).str();
    if (!g_bInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    return Exit("C_CloseSession", g_p11_sessionList.CloseSession(hSession));
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_CloseAllSessions(CK_SLOT_ID slotID) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_CloseAllSessions").Arg("slotID", slotID).str();
    if (!g_bInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    return Exit("C_CloseAllSessions", g_p11_sessionList.CloseAllSession(slotID));
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_GetSessionInfo").Arg("hSession", hSession).Arg("pInfo", pInfo).str();
    if (!g_bInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!pInfo) return CKR_ARGUMENTS_BAD;
    return WithSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        return Exit("C_GetSessionInfo", session.getSessionInfo(pInfo));
    });
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_GetOperationState(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState,
                                                  CK_ULONG_PTR pulOperationStateLen) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_GetOperationState")
                          .Arg("hSession", hSession)
                          .Arg("pOperationState", pOperationState)
                          .Arg("pulOperationStateLen", pulOperationStateLen)
                          .str();
    if (!g_bInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!pulOperationStateLen) return CKR_ARGUMENTS_BAD;
    if (!g_p11_sessionList.GetSession(hSession)) return CKR_SESSION_HANDLE_INVALID;
    return Exit("C_GetOperationState", CKR_FUNCTION_NOT_SUPPORTED);
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_SetOperationState(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState,
                                                  CK_ULONG ulOperationStateLen, CK_OBJECT_HANDLE hEncryptionKey,
                                                  CK_OBJECT_HANDLE hAuthenticationKey) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_SetOperationState")
                          .Arg("hSession", hSession)
                          .Arg("pOperationState", pOperationState)
                          .Arg("ulOperationStateLen", ulOperationStateLen)
                          .Arg("hEncryptionKey", hEncryptionKey)
                          .Arg("hAuthenticationKey", hAuthenticationKey)
                          .str();
    if (!g_bInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!pOperationState || ulOperationStateLen == 0) return CKR_ARGUMENTS_BAD;
    if (!g_p11_sessionList.GetSession(hSession)) return CKR_SESSION_HANDLE_INVALID;
    return Exit("C_SetOperationState", CKR_FUNCTION_NOT_SUPPORTED);
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin,
                                      CK_ULONG ulPinLen) try {
    const CP11Pass pass;
    CP11NamedLock named;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_Login")
                          .Arg("hSession", hSession)
                          .Arg("userType", userType)
                          .Arg("pPin", pPin)
                          .Arg("ulPinLen", ulPinLen)
                          .str();
    TOKEN_LOG_INFO << CP11EntryLine("C_Login").Masked("pPin").Line();
    if (!named.Held()) return CKR_FUNCTION_FAILED;
    if (!g_bInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!pPin) return CKR_PIN_INVALID;
    if (!PinLengthOk(ulPinLen)) return CKR_PIN_LEN_RANGE;
    return WithSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        const CK_RV rv = session.Slot()->login(userType, pPin, ulPinLen);
        if (rv != CKR_OK) return P11Result(rv);
        return Exit("C_Login", rv);
    });
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_Logout(CK_SESSION_HANDLE hSession) try {
    const CP11Pass pass;
    CP11NamedLock named;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_Logout").Arg("hSession", hSession).str();
    if (!named.Held()) return CKR_FUNCTION_FAILED;
    return OnSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        if (!session.Slot()) return CKR_SLOT_ID_INVALID;
        return Exit("C_Logout", session.Slot()->logout());
    });
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_InitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO
        << CP11EntryLine("C_InitPIN").Arg("hSession", hSession).Arg("pPin", pPin).Arg("ulPinLen", ulPinLen).str();
    if (!g_bInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (hSession == 0 || !pPin) return CKR_ARGUMENTS_BAD;
    if (!PinLengthOk(ulPinLen)) return CKR_PIN_LEN_RANGE;
    return WithSession(
        hSession, [&](CPkcsSession& session) -> CK_RV { return Exit("C_InitPIN", session.pinInit(pPin, ulPinLen)); });
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen,
                                       CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewLen) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_SetPIN")
                          .Arg("hSession", hSession)
                          .Arg("pOldPin", pOldPin)
                          .Arg("ulOldLen", ulOldLen)
                          .Arg("pNewPin", pNewPin)
                          .Arg("ulNewLen", ulNewLen)
                          .str();
    if (!g_bInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!pOldPin || !pNewPin || hSession == 0) return CKR_ARGUMENTS_BAD;
    if (!PinLengthOk(ulOldLen) || !PinLengthOk(ulNewLen)) return CKR_PIN_LEN_RANGE;
    return WithSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        return Exit("C_SetPIN", session.pinSet(pOldPin, ulOldLen, pNewPin, ulNewLen));
    });
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_SeedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_SeedRandom")
                          .Arg("hSession", hSession)
                          .Arg("pSeed", pSeed)
                          .Arg("ulSeedLen", ulSeedLen)
                          .str();
    return OnSession(hSession,
                     [&](CPkcsSession& session) -> CK_RV { return Exit("C_SeedRandom", session.randomSeed()); });
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData,
                                               CK_ULONG ulRandomLen) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_GenerateRandom")
                          .Arg("hSession", hSession)
                          .Arg("RandomData", RandomData)
                          .Arg("ulRandomLen", ulRandomLen)
                          .str();
    return OnSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        return Exit("C_GenerateRandom", session.randomGenerate(RandomData, ulRandomLen));
    });
} catch (...) {
    return P11ExceptionResult();
}

// The module runs no function in parallel with its caller: nothing to ask about or cancel.
extern "C" TOKEN_EXPORT CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE hSession) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << "C_GetFunctionStatus";
    if (!g_bInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    return g_p11_sessionList.GetSession(hSession) ? CKR_FUNCTION_NOT_PARALLEL : CKR_SESSION_HANDLE_INVALID;
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_CancelFunction(CK_SESSION_HANDLE hSession) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_CancelFunction").Arg("hSession", hSession).str();
    if (!g_bInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    return g_p11_sessionList.GetSession(hSession) ? CKR_FUNCTION_NOT_PARALLEL : CKR_SESSION_HANDLE_INVALID;
} catch (...) {
    return P11ExceptionResult();
}

// --- objects ---

extern "C" TOKEN_EXPORT CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                                             CK_OBJECT_HANDLE_PTR phObject) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_CreateObject")
                          .Arg("hSession", hSession)
                          .Arg("pTemplate", pTemplate)
                          .Arg("ulCount", ulCount)
                          .Arg("phObject", phObject)
                          .str();
    if (!g_bInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (hSession == 0) return CKR_SESSION_HANDLE_INVALID;
    if (!pTemplate || !phObject || ulCount == 0) return CKR_ARGUMENTS_BAD;
    return WithSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        const CK_RV raw = session.objectCreate(pTemplate, ulCount, phObject);
        const CK_RV rv = P11Result(raw);
        TOKEN_LOG_INFO << CP11ExitLine("C_CreateObject", rv).Out("*phObject", phObject, WroteOutputs(raw)).str();
        return rv;
    });
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_CopyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                           CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                                           CK_OBJECT_HANDLE_PTR phNewObject) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_CopyObject")
                          .Arg("hSession", hSession)
                          .Arg("hObject", hObject)
                          .Arg("pTemplate", pTemplate)
                          .Arg("ulCount", ulCount)
                          .Arg("phNewObject", phNewObject)
                          .str();
    if (!g_bInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (hSession == 0) return CKR_SESSION_HANDLE_INVALID;
    return WithSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        const CK_RV raw = session.objectCopy(hObject, pTemplate, ulCount, phNewObject);
        const CK_RV rv = P11Result(raw);
        TOKEN_LOG_INFO << CP11ExitLine("C_CopyObject", rv).Out("*phObject", phNewObject, WroteOutputs(raw)).str();
        return rv;
    });
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_DestroyObject").Arg("hSession", hSession).Arg("hObject", hObject).str();
    return OnSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        return Exit("C_DestroyObject", session.objectDestroy(hObject));
    });
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                              CK_ULONG_PTR pulSize) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_GetObjectSize")
                          .Arg("hSession", hSession)
                          .Arg("hObject", hObject)
                          .Arg("pulSize", pulSize)
                          .str();
    return OnSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        const CK_RV raw = session.objectGetSize(hObject, pulSize);
        const CK_RV rv = P11Result(raw);
        TOKEN_LOG_INFO << CP11ExitLine("C_GetObjectSize", rv).Out("*pulSize", pulSize, WroteOutputs(raw)).str();
        return rv;
    });
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                                  CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_GetAttributeValue")
                          .Arg("hSession", hSession)
                          .Arg("hObject", hObject)
                          .Arg("pTemplate", pTemplate)
                          .Arg("ulCount", ulCount)
                          .str();
    if (!g_bInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!pTemplate || ulCount == 0) return CKR_ARGUMENTS_BAD;
    return WithSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        return Exit("C_GetAttributeValue", session.attrGetValue(hObject, pTemplate, ulCount));
    });
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                                  CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_SetAttributeValue")
                          .Arg("hSession", hSession)
                          .Arg("hObject", hObject)
                          .Arg("pTemplate", pTemplate)
                          .Arg("ulCount", ulCount)
                          .str();
    return OnSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        return Exit("C_SetAttributeValue", session.attrSetValue(hObject, pTemplate, ulCount));
    });
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate,
                                                CK_ULONG ulCount) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_FindObjectsInit")
                          .Arg("hSession", hSession)
                          .Arg("pTemplate", pTemplate)
                          .Arg("ulCount", ulCount)
                          .str();
    return OnSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        return Exit("C_FindObjectsInit", session.objectFindInit(pTemplate, ulCount));
    });
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject,
                                            CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount) try {
    const CP11Pass pass;
    // Whatever the outcome, a caller never reads a count that was not written.
    if (pulObjectCount) *pulObjectCount = 0;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_FindObjects")
                          .Arg("hSession", hSession)
                          .Arg("phObject", phObject)
                          .Arg("ulMaxObjectCount", ulMaxObjectCount)
                          .Arg("pulObjectCount", pulObjectCount)
                          .str();
    return OnSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        const CK_RV raw = session.objectFindUpdate(phObject, ulMaxObjectCount, pulObjectCount);
        const CK_RV rv = P11Result(raw);
        // The first handle is shown only when one was written.
        const bool first = rv == CKR_OK && *pulObjectCount > 0;
        TOKEN_LOG_INFO << CP11ExitLine("C_FindObjects", rv)
                              .Out("*phObject", phObject, first)
                              .Out("*pulObjectCount", pulObjectCount, true)
                              .str();
        return rv;
    });
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_FindObjectsFinal").Arg("hSession", hSession).str();
    return OnSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        return Exit("C_FindObjectsFinal", session.objectFindFinal());
    });
} catch (...) {
    return P11ExceptionResult();
}

// --- key generation ---

extern "C" TOKEN_EXPORT CK_RV C_GenerateKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                            CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                                            CK_OBJECT_HANDLE_PTR phKey) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_GenerateKey")
                          .Arg("hSession", hSession)
                          .Arg("pMechanism", pMechanism)
                          .Arg("pTemplate", pTemplate)
                          .Arg("ulCount", ulCount)
                          .Arg("phKey", phKey)
                          .str();
    if (!g_bInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!pMechanism || !phKey || (!pTemplate && ulCount != 0)) return CKR_ARGUMENTS_BAD;
    return WithSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        const CK_RV raw = session.generateKey(pMechanism, pTemplate, ulCount, phKey);
        const CK_RV rv = P11Result(raw);
        TOKEN_LOG_INFO << CP11ExitLine("C_GenerateKey", rv).Out("*phKey", phKey, WroteOutputs(raw)).str();
        return rv;
    });
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                                CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                                                CK_ATTRIBUTE_PTR pPrivateKeyTemplate,
                                                CK_ULONG ulPrivateKeyAttributeCount, CK_OBJECT_HANDLE_PTR phPublicKey,
                                                CK_OBJECT_HANDLE_PTR phPrivateKey) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_GenerateKeyPair")
                          .Arg("hSession", hSession)
                          .Arg("pMechanism", pMechanism)
                          .Arg("pPublicKeyTemplate", pPublicKeyTemplate)
                          .Arg("ulPublicKeyAttributeCount", ulPublicKeyAttributeCount)
                          .Arg("pPrivateKeyTemplate", pPrivateKeyTemplate)
                          .Arg("ulPrivateKeyAttributeCount", ulPrivateKeyAttributeCount)
                          .Arg("phPublicKey", phPublicKey)
                          .Arg("phPrivateKey", phPrivateKey)
                          .str();
    return OnSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        const CK_RV raw =
            session.generateKeyPair(pMechanism, pPublicKeyTemplate, ulPublicKeyAttributeCount, pPrivateKeyTemplate,
                                    ulPrivateKeyAttributeCount, phPublicKey, phPrivateKey);
        const CK_RV rv = P11Result(raw);
        TOKEN_LOG_INFO << CP11ExitLine("C_GenerateKeyPair", rv)
                              .Out("*phPublicKey", phPublicKey, WroteOutputs(raw))
                              .Out("*phPrivateKey", phPrivateKey, WroteOutputs(raw))
                              .str();
        return rv;
    });
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_DeriveKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                          CK_OBJECT_HANDLE hBaseKey, CK_ATTRIBUTE_PTR pTemplate,
                                          CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_DeriveKey")
                          .Arg("hSession", hSession)
                          .Arg("pMechanism", pMechanism)
                          .Arg("hBaseKey", hBaseKey)
                          .Arg("pTemplate", pTemplate)
                          .Arg("ulAttributeCount", ulAttributeCount)
                          .Arg("phKey", phKey)
                          .str();
    if (!g_bInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!pMechanism || (!pTemplate && ulAttributeCount != 0)) return CKR_ARGUMENTS_BAD;
    if (!g_p11_sessionList.GetSession(hSession)) return CKR_SESSION_HANDLE_INVALID;
    return Exit("C_DeriveKey", CKR_FUNCTION_NOT_SUPPORTED);
} catch (...) {
    return P11ExceptionResult();
}

// --- encryption and decryption ---

extern "C" TOKEN_EXPORT CK_RV C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                            CK_OBJECT_HANDLE hKey) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_EncryptInit")
                          .Arg("hSession", hSession)
                          .Arg("pMechanism", pMechanism)
                          .Arg("hKey", hKey)
                          .str();
    if (!g_bInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (hSession == 0) return CKR_SESSION_HANDLE_INVALID;
    if (!pMechanism) return CKR_ARGUMENTS_BAD;
    return WithSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        return Exit("C_EncryptInit", session.encryptInit(pMechanism, hKey));
    });
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                                        CK_BYTE_PTR pEncryptedData, CK_ULONG_PTR pulEncryptedDataLen) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_Encrypt")
                          .Arg("hSession", hSession)
                          .Arg("pData", pData)
                          .Arg("ulDataLen", ulDataLen)
                          .Arg("pEncryptedData", pEncryptedData)
                          .Arg("pulEncryptedDataLen", pulEncryptedDataLen)
                          .str();
    if (!g_bInitialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (hSession == 0) return CKR_SESSION_HANDLE_INVALID;
    return WithSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        const CK_RV raw = session.encrypt(pData, ulDataLen, pEncryptedData, pulEncryptedDataLen);
        const CK_RV rv = P11Result(raw);
        TOKEN_LOG_INFO
            << CP11ExitLine("C_Encrypt", rv).Out("*pulEncryptedDataLen", pulEncryptedDataLen, WroteLength(raw)).str();
        return rv;
    });
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                                              CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_EncryptUpdate")
                          .Arg("hSession", hSession)
                          .Arg("pPart", pPart)
                          .Arg("ulPartLen", ulPartLen)
                          .Arg("pEncryptedPart", pEncryptedPart)
                          .Arg("pulEncryptedPartLen", pulEncryptedPartLen)
                          .str();
    return OnSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        const CK_RV raw = session.encryptUpdate(pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen);
        const CK_RV rv = P11Result(raw);
        TOKEN_LOG_INFO << CP11ExitLine("C_EncryptUpdate", rv)
                              .Out("*pulEncryptedPartLen", pulEncryptedPartLen, WroteLength(raw))
                              .str();
        return rv;
    });
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart,
                                             CK_ULONG_PTR pulLastEncryptedPartLen) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_EncryptFinal")
                          .Arg("hSession", hSession)
                          .Arg("pLastEncryptedPart", pLastEncryptedPart)
                          .Arg("pulLastEncryptedPartLen", pulLastEncryptedPartLen)
                          .str();
    return OnSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        const CK_RV raw = session.encryptFinal(pLastEncryptedPart, pulLastEncryptedPartLen);
        const CK_RV rv = P11Result(raw);
        TOKEN_LOG_INFO << CP11ExitLine("C_EncryptFinal", rv)
                              .Out("*pulLastEncryptedPartLen", pulLastEncryptedPartLen, WroteLength(raw))
                              .str();
        return rv;
    });
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                            CK_OBJECT_HANDLE hKey) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_DecryptInit")
                          .Arg("hSession", hSession)
                          .Arg("pMechanism", pMechanism)
                          .Arg("hKey", hKey)
                          .str();
    return OnSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        return Exit("C_DecryptInit", session.decryptInit(pMechanism, hKey));
    });
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData,
                                        CK_ULONG ulEncryptedDataLen, CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_Decrypt")
                          .Arg("hSession", hSession)
                          .Arg("pEncryptedData", pEncryptedData)
                          .Arg("ulEncryptedDataLen", ulEncryptedDataLen)
                          .Arg("pData", pData)
                          .Arg("pulDataLen", pulDataLen)
                          .str();
    return OnSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        const CK_RV raw = session.decrypt(pEncryptedData, ulEncryptedDataLen, pData, pulDataLen);
        const CK_RV rv = P11Result(raw);
        TOKEN_LOG_INFO << CP11ExitLine("C_Decrypt", rv).Out("*pulDataLen", pulDataLen, WroteLength(raw)).str();
        return rv;
    });
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,
                                              CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart,
                                              CK_ULONG_PTR pulPartLen) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_DecryptUpdate")
                          .Arg("hSession", hSession)
                          .Arg("pEncryptedPart", pEncryptedPart)
                          .Arg("ulEncryptedPartLen", ulEncryptedPartLen)
                          .Arg("pPart", pPart)
                          .Arg("pulPartLen", pulPartLen)
                          .str();
    return OnSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        const CK_RV raw = session.decryptUpdate(pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen);
        const CK_RV rv = P11Result(raw);
        TOKEN_LOG_INFO << CP11ExitLine("C_DecryptUpdate", rv).Out("*pulPartLen", pulPartLen, WroteLength(raw)).str();
        return rv;
    });
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart,
                                             CK_ULONG_PTR pulLastPartLen) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_DecryptFinal")
                          .Arg("hSession", hSession)
                          .Arg("pLastPart", pLastPart)
                          .Arg("pulLastPartLen", pulLastPartLen)
                          .str();
    return OnSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        const CK_RV raw = session.decryptFinal(pLastPart, pulLastPartLen);
        const CK_RV rv = P11Result(raw);
        TOKEN_LOG_INFO
            << CP11ExitLine("C_DecryptFinal", rv).Out("*pulLastPartLen", pulLastPartLen, WroteLength(raw)).str();
        return rv;
    });
} catch (...) {
    return P11ExceptionResult();
}

// --- digests ---

extern "C" TOKEN_EXPORT CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_DigestInit").Arg("hSession", hSession).Arg("pMechanism", pMechanism).str();
    return OnSession(
        hSession, [&](CPkcsSession& session) -> CK_RV { return Exit("C_DigestInit", session.digestInit(pMechanism)); });
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                                       CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_Digest")
                          .Arg("hSession", hSession)
                          .Arg("pData", pData)
                          .Arg("ulDataLen", ulDataLen)
                          .Arg("pDigest", pDigest)
                          .Arg("pulDigestLen", pulDigestLen)
                          .str();
    return OnSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        return Exit("C_Digest", session.digest(pData, ulDataLen, pDigest, pulDigestLen));
    });
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_DigestUpdate")
                          .Arg("hSession", hSession)
                          .Arg("pPart", pPart)
                          .Arg("ulPartLen", ulPartLen)
                          .str();
    return OnSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        return Exit("C_DigestUpdate", session.digestUpdate(pPart, ulPartLen));
    });
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_DigestKey(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_DigestKey").Arg("hSession", hSession).Arg("hKey", hKey).str();
    return OnSession(hSession,
                     [&](CPkcsSession& session) -> CK_RV { return Exit("C_DigestKey", session.digestKey(hKey)); });
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest,
                                            CK_ULONG_PTR pulDigestLen) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_DigestFinal")
                          .Arg("hSession", hSession)
                          .Arg("pDigest", pDigest)
                          .Arg("pulDigestLen", pulDigestLen)
                          .str();
    return OnSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        return Exit("C_DigestFinal", session.digestFinal(pDigest, pulDigestLen));
    });
} catch (...) {
    return P11ExceptionResult();
}

// --- signatures and verification ---

namespace {

// C_SignInit, C_SignRecoverInit, C_VerifyInit and C_VerifyRecoverInit.
CK_RV SignatureInit(const char* name, bool verify, bool recover, CK_SESSION_HANDLE hSession,
                    CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    CP11ModuleLock cs;
    TOKEN_LOG_INFO
        << CP11EntryLine(name).Arg("hSession", hSession).Arg("pMechanism", pMechanism).Arg("hKey", hKey).str();
    return OnSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        const CK_RV rv =
            verify ? session.verifyInit(pMechanism, hKey, recover) : session.signInit(pMechanism, hKey, recover);
        return Exit(name, rv);
    });
}

}  // namespace

extern "C" TOKEN_EXPORT CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                         CK_OBJECT_HANDLE hKey) try {
    const CP11Pass pass;
    return SignatureInit("C_SignInit", false, false, hSession, pMechanism, hKey);
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                                     CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_Sign")
                          .Arg("hSession", hSession)
                          .Arg("pData", pData)
                          .Arg("ulDataLen", ulDataLen)
                          .Arg("pSignature", pSignature)
                          .Arg("pulSignatureLen", pulSignatureLen)
                          .str();
    return OnSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        const CK_RV raw = session.sign(pData, ulDataLen, pSignature, pulSignatureLen);
        const CK_RV rv = P11Result(raw);
        TOKEN_LOG_INFO << CP11ExitLine("C_Sign", rv).Out("*pulSignatureLen", pulSignatureLen, WroteLength(raw)).str();
        return rv;
    });
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_SignUpdate")
                          .Arg("hSession", hSession)
                          .Arg("pPart", pPart)
                          .Arg("ulPartLen", ulPartLen)
                          .str();
    return OnSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        return Exit("C_SignUpdate", session.signUpdate(pPart, ulPartLen));
    });
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                                          CK_ULONG_PTR pulSignatureLen) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_SignFinal")
                          .Arg("hSession", hSession)
                          .Arg("pSignature", pSignature)
                          .Arg("pulSignatureLen", pulSignatureLen)
                          .str();
    return OnSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        const CK_RV raw = session.signFinal(pSignature, pulSignatureLen);
        const CK_RV rv = P11Result(raw);
        TOKEN_LOG_INFO
            << CP11ExitLine("C_SignFinal", rv).Out("*pulSignatureLen", pulSignatureLen, WroteLength(raw)).str();
        return rv;
    });
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_SignRecoverInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                                CK_OBJECT_HANDLE hKey) try {
    const CP11Pass pass;
    return SignatureInit("C_SignRecoverInit", false, true, hSession, pMechanism, hKey);
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_SignRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                                            CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_SignRecover")
                          .Arg("hSession", hSession)
                          .Arg("pData", pData)
                          .Arg("ulDataLen", ulDataLen)
                          .Arg("pSignature", pSignature)
                          .Arg("pulSignatureLen", pulSignatureLen)
                          .str();
    return OnSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        const CK_RV raw = session.signRecover(pData, ulDataLen, pSignature, pulSignatureLen);
        const CK_RV rv = P11Result(raw);
        TOKEN_LOG_INFO
            << CP11ExitLine("C_SignRecover", rv).Out("*pulSignatureLen", pulSignatureLen, WroteLength(raw)).str();
        return rv;
    });
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                           CK_OBJECT_HANDLE hKey) try {
    const CP11Pass pass;
    return SignatureInit("C_VerifyInit", true, false, hSession, pMechanism, hKey);
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                                       CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_Verify")
                          .Arg("hSession", hSession)
                          .Arg("pData", pData)
                          .Arg("ulDataLen", ulDataLen)
                          .Arg("pSignature", pSignature)
                          .Arg("ulSignatureLen", ulSignatureLen)
                          .str();
    return OnSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        return Exit("C_Verify", session.verify(pData, ulDataLen, pSignature, ulSignatureLen));
    });
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_VerifyUpdate")
                          .Arg("hSession", hSession)
                          .Arg("pPart", pPart)
                          .Arg("ulPartLen", ulPartLen)
                          .str();
    return OnSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        return Exit("C_VerifyUpdate", session.verifyUpdate(pPart, ulPartLen));
    });
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                                            CK_ULONG ulSignatureLen) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_VerifyFinal")
                          .Arg("hSession", hSession)
                          .Arg("pSignature", pSignature)
                          .Arg("ulSignatureLen", ulSignatureLen)
                          .str();
    return OnSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        return Exit("C_VerifyFinal", session.verifyFinal(pSignature, ulSignatureLen));
    });
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                                  CK_OBJECT_HANDLE hKey) try {
    const CP11Pass pass;
    return SignatureInit("C_VerifyRecoverInit", true, true, hSession, pMechanism, hKey);
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_VerifyRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                                              CK_ULONG ulSignatureLen, CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_VerifyRecover")
                          .Arg("hSession", hSession)
                          .Arg("pSignature", pSignature)
                          .Arg("ulSignatureLen", ulSignatureLen)
                          .Arg("pData", pData)
                          .Arg("pulDataLen", pulDataLen)
                          .str();
    return OnSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        return Exit("C_VerifyRecover", session.verifyRecover(pSignature, ulSignatureLen, pData, pulDataLen));
    });
} catch (...) {
    return P11ExceptionResult();
}

// --- dual-function updates ---
//
// Each runs its two steps as two separately locked calls. The second step runs only when the
// first produced output (a length query stops after the first).

extern "C" TOKEN_EXPORT CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                                                    CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen) try {
    CK_RV rv = C_EncryptUpdate(hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen);
    if (rv != CKR_OK || !pEncryptedPart) return rv;
    return C_DigestUpdate(hSession, pPart, ulPartLen);
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,
                                                    CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart,
                                                    CK_ULONG_PTR pulPartLen) try {
    CK_RV rv = C_DecryptUpdate(hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen);
    if (rv != CKR_OK || !pPart) return rv;
    return C_DigestUpdate(hSession, pPart, *pulPartLen);
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                                                  CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen) try {
    CK_RV rv = C_EncryptUpdate(hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen);
    if (rv != CKR_OK || !pEncryptedPart) return rv;
    return C_SignUpdate(hSession, pPart, ulPartLen);
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_DecryptVerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,
                                                    CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart,
                                                    CK_ULONG_PTR pulPartLen) try {
    CK_RV rv = C_DecryptUpdate(hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen);
    if (rv != CKR_OK || !pPart) return rv;
    return C_VerifyUpdate(hSession, pPart, *pulPartLen);
} catch (...) {
    return P11ExceptionResult();
}

// --- key wrapping ---

extern "C" TOKEN_EXPORT CK_RV C_WrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                        CK_OBJECT_HANDLE hWrappingKey, CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey,
                                        CK_ULONG_PTR pulWrappedKeyLen) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_WrapKey")
                          .Arg("hSession", hSession)
                          .Arg("pMechanism", pMechanism)
                          .Arg("hWrappingKey", hWrappingKey)
                          .Arg("hKey", hKey)
                          .Arg("pWrappedKey", pWrappedKey)
                          .Arg("pulWrappedKeyLen", pulWrappedKeyLen)
                          .str();
    return OnSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        return Exit("C_WrapKey", session.keyWrap(pMechanism, hWrappingKey, hKey, pWrappedKey, pulWrappedKeyLen));
    });
} catch (...) {
    return P11ExceptionResult();
}

extern "C" TOKEN_EXPORT CK_RV C_UnwrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                          CK_OBJECT_HANDLE hUnwrappingKey, CK_BYTE_PTR pWrappedKey,
                                          CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate,
                                          CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey) try {
    const CP11Pass pass;
    CP11ModuleLock cs;
    TOKEN_LOG_INFO << CP11EntryLine("C_UnwrapKey")
                          .Arg("hSession", hSession)
                          .Arg("pMechanism", pMechanism)
                          .Arg("hUnwrappingKey", hUnwrappingKey)
                          .Arg("pWrappedKey", pWrappedKey)
                          .Arg("ulWrappedKeyLen", ulWrappedKeyLen)
                          .Arg("pTemplate", pTemplate)
                          .Arg("ulAttributeCount", ulAttributeCount)
                          .Arg("phKey", phKey)
                          .str();
    return OnSession(hSession, [&](CPkcsSession& session) -> CK_RV {
        return Exit("C_UnwrapKey", session.keyUnWrap(pMechanism, hUnwrappingKey, pWrappedKey, ulWrappedKeyLen,
                                                     pTemplate, ulAttributeCount, phKey));
    });
} catch (...) {
    return P11ExceptionResult();
}
