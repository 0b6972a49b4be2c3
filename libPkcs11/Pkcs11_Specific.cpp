// The exported PKCS#11 functions. Each is one call of its shell (CP11Export, Pkcs11_Export.h):
// what it takes (the pass through the library's objects, the locks), its entry line, the checks
// it refuses a call with, and the work, which one class does. The shell writes the lines from
// this file, so the log names it. (C_GetInfo, C_GetFunctionList and the dual-function updates
// reach no object of their own: they hold no pass.)
#include <chrono>
#include <thread>

#include "include/pkcs11.h"
#include "libPkcs11/Pkcs11_Export.h"
#include "libPkcs11/Pkcs11_Log.h"
#include "libPkcs11/Pkcs11_Module.h"
#include "libPkcs11/Pkcs11_ModuleLock.h"
#include "libPkcs11/Pkcs11_Session.h"
#include "libPkcs11/Pkcs11_SessionList.h"
#include "libPkcs11/Pkcs11_SlotList.h"
#include "libPkcs11/Pkcs11_ThreadControl.h"
#include "libPkcs11/mechanism/MechanismTable.h"
#include "util/ForkHandlers.h"
#include "util/export.h"

namespace {

// Whether a call wrote its outputs: handles and sizes on success only; lengths, under the
// PKCS#11 length protocol, also when the buffer was too small (the length then is the one
// needed). Decided on the work's own result, before P11Result.
bool WroteOutputs(CK_RV raw) { return raw == CKR_OK; }
// For example, a 64-byte signature asked into a 32-byte buffer gives CKR_BUFFER_TOO_SMALL with the
// length set to 64, and that 64 is what the exit line shows.
bool WroteLength(CK_RV raw) { return raw == CKR_OK || raw == CKR_BUFFER_TOO_SMALL; }

// A result whose exit line shows the length `*length` the call wrote by the length protocol.
CP11Outcome WithLength(CK_RV raw, const char* param, const CK_ULONG* length) {
    // The flag says whether *length was written. After any other failure the exit line leaves out
    // a value the call never set.
    return CP11Outcome(raw).Out(param, length, WroteLength(raw));
}

// The exports of the form (hSession, input, its length, output, its length) and (hSession,
// output, its length): the names their entry line gives the buffers and lengths, and the output
// their exit line shows ("*" and the length's name; null: none).
struct InOutNames {
    const char* in;
    const char* inLen;
    const char* out;
    const char* outLen;
    // shown is null for C_Digest, C_DigestFinal and C_VerifyRecover, so their exit line carries no
    // output length.
    const char* shown;
};
struct OutNames {
    const char* out;
    const char* outLen;
    const char* shown;
};

// A null name gives a bare outcome holding only the result code. Otherwise the named length is
// shown under the WroteLength rule.
CP11Outcome Shown(const char* shown, CK_RV raw, const CK_ULONG* length) {
    return shown ? WithLength(raw, shown, length) : CP11Outcome(raw);
}

// The member-function pointer lets one body serve every (input, output) export: C_Encrypt,
// C_Decrypt, their updates, C_Digest, C_Sign and the recover calls. OnSession resolves the handle,
// and the lambda then runs the chosen work on that session.
CK_RV InOut(const CP11Export& shell, const InOutNames& n,
            CK_RV (CPkcsSession::*work)(const CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*), CK_SESSION_HANDLE hSession,
            CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out, CK_ULONG_PTR outLen) {
    return shell.OnSession(
        hSession, P11Args("hSession", hSession, n.in, in, n.inLen, inLen, n.out, out, n.outLen, outLen),
        [&](CPkcsSession& session) { return Shown(n.shown, (session.*work)(in, inLen, out, outLen), outLen); });
}

// This is the counterpart of InOut for the final steps, which only produce output: C_EncryptFinal,
// C_DecryptFinal, C_DigestFinal and C_SignFinal.
CK_RV Out(const CP11Export& shell, const OutNames& n, CK_RV (CPkcsSession::*work)(CK_BYTE*, CK_ULONG*),
          CK_SESSION_HANDLE hSession, CK_BYTE_PTR out, CK_ULONG_PTR outLen) {
    return shell.OnSession(hSession, P11Args("hSession", hSession, n.out, out, n.outLen, outLen),
                           [&](CPkcsSession& session) { return Shown(n.shown, (session.*work)(out, outLen), outLen); });
}

// C_DigestUpdate, C_SignUpdate and C_VerifyUpdate: one more part of the session's operation.
CK_RV PartUpdate(const CP11Export& shell, CK_RV (CPkcsSession::*update)(const CK_BYTE*, CK_ULONG),
                 CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    // An update writes nothing back to the caller, so the outcome carries only the result code.
    return shell.OnSession(hSession, P11Args("hSession", hSession, "pPart", pPart, "ulPartLen", ulPartLen),
                           [&](CPkcsSession& session) { return (session.*update)(pPart, ulPartLen); });
}

// C_SignInit, C_SignRecoverInit, C_VerifyInit and C_VerifyRecoverInit.
CK_RV SignatureInit(const CP11Export& shell, bool verify, bool recover, CK_SESSION_HANDLE hSession,
                    CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    // verify picks between the verify and sign calls; recover is passed through unchanged. The
    // four inits therefore differ only in these two flags.
    return shell.OnSession(
        hSession, P11Args("hSession", hSession, "pMechanism", pMechanism, "hKey", hKey), [&](CPkcsSession& session) {
            return verify ? session.verifyInit(pMechanism, hKey, recover) : session.signInit(pMechanism, hKey, recover);
        });
}

// Bounds are inclusive: 6 and 16 pass, while 5 or 17 give CKR_PIN_LEN_RANGE in the checks, before
// the slot's key is reached.
bool PinLengthOk(CK_ULONG length) { return length >= CPkcsSlot::kPinMin && length <= CPkcsSlot::kPinMax; }

// The callback is turned into a plain pointer only so that its address can be logged; it is never
// called.
const void* Fn(CK_NOTIFY notify) { return reinterpret_cast<const void*>(notify); }

}  // namespace

// The exports that are one call of the helpers above, written from their names: the export, the
// session's work, and the names the entry line gives the buffers and lengths and the exit line
// shows (InOutNames, OutNames). The C prototypes are those of include/pkcs11.h.
#define P11_IN_OUT_EXPORT(name, work, in, inLen, out, outLen, shown)                                                \
    extern "C" TOKEN_EXPORT CK_RV name(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pIn, CK_ULONG ulInLen,               \
                                       CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen) {                                  \
        return InOut(P11_EXPORT(#name, kP11Module), {in, inLen, out, outLen, shown}, &CPkcsSession::work, hSession, \
                     pIn, ulInLen, pOut, pulOutLen);                                                                \
    }
// Stringizing #name hands the export's own name to the shell, so each entry and exit line names
// the C function the caller invoked.
#define P11_OUT_EXPORT(name, work, out, outLen, shown)                                                         \
    extern "C" TOKEN_EXPORT CK_RV name(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen) { \
        return Out(P11_EXPORT(#name, kP11Module), {out, outLen, shown}, &CPkcsSession::work, hSession, pOut,   \
                   pulOutLen);                                                                                 \
    }
// The pPart and ulPartLen names are written in the macro itself, so all three part updates log the
// same argument names.
#define P11_PART_EXPORT(name, work)                                                                         \
    extern "C" TOKEN_EXPORT CK_RV name(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) { \
        return PartUpdate(P11_EXPORT(#name, kP11Module), &CPkcsSession::work, hSession, pPart, ulPartLen);  \
    }
// Each use fixes verify and recover for its export, for example C_VerifyRecoverInit as (true,
// true).
#define P11_SIGNATURE_INIT_EXPORT(name, verify, recover)                                                  \
    extern "C" TOKEN_EXPORT CK_RV name(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,           \
                                       CK_OBJECT_HANDLE hKey) {                                           \
        return SignatureInit(P11_EXPORT(#name, kP11Module), verify, recover, hSession, pMechanism, hKey); \
    }

// The check and the work are two lambdas handed to Run; they share the parents flag by reference.
extern "C" TOKEN_EXPORT CK_RV C_Initialize(CK_VOID_PTR pInitArgs) {
    // A child forked after its parent's C_Initialize starts the module afresh with its own.
    bool parents = false;
    // The flag set drops kP11Initialised from kP11Named, because this is the export that sets
    // g_bInitialized.
    return P11_EXPORT("C_Initialize", kP11Named & ~kP11Initialised)
        .Run(
            P11Args(),
            [&]() -> CK_RV {
                // When the flag is set but the generation differs from the one stored at start-up,
                // the module state belongs to the parent process. The call then goes on instead of
                // being refused.
                parents = g_bInitialized && g_p11InitGeneration != forkhandlers::Generation();
                // A second call in the same process, with no fork since the first, is refused.
                if (g_bInitialized && !parents) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
                // The mutex callbacks and flags are not used: the module always locks with its own
                // locks.
                if (pInitArgs && static_cast<CK_C_INITIALIZE_ARGS_PTR>(pInitArgs)->pReserved) return CKR_ARGUMENTS_BAD;
                return CKR_OK;
            },
            [&]() -> CK_RV {
                // The parent's module is dropped, with the flag cleared first, before the event
                // queue is reset and the event thread is started.
                if (parents) {
                    g_bInitialized = false;
                    P11ForgetParentsModule();
                }
                // The queue is cleared before Start, so events the new thread queues while
                // starting up are kept. Clearing after Start would lose them.
                g_p11_slotlist.ClearEvents();
                // Without its event thread the module would never see a key come or go: it does
                // not start.
                const CK_RV rv = g_p11_ThreadControl.Start() == 0 ? CKR_OK : CKR_FUNCTION_FAILED;
                // The generation and the flag are recorded only on success. A failed Start leaves
                // the module uninitialised, so a later C_Initialize tries again.
                if (rv == CKR_OK) {
                    g_p11InitGeneration = forkhandlers::Generation();
                    g_bInitialized = true;
                }
                return rv;
            });
}

extern "C" TOKEN_EXPORT CK_RV C_Finalize(CK_VOID_PTR pReserved) {
    return P11_EXPORT("C_Finalize", kP11Named)
        .Run(
            P11Args(), [&]() -> CK_RV { return pReserved ? CKR_ARGUMENTS_BAD : CKR_OK; },
            []() -> CK_RV {
                // The flag is cleared first, so a C_WaitForSlotEvent loop in another thread sees
                // it and returns CKR_CRYPTOKI_NOT_INITIALIZED.
                g_bInitialized = false;
                CK_RV rv;
                {
                    // The event thread takes the module lock for each key it connects or removes:
                    // it is stopped and joined without that lock held, then the keys go.
                    const CP11ModuleLockReleased released;
                    // The thread's stop result is what the call returns, even though the sessions
                    // are closed afterwards in any case.
                    rv = g_p11_ThreadControl.End();
                }
                // This runs after the CP11ModuleLockReleased scope has ended. Every session is
                // closed whatever End returned.
                g_p11_sessionList.CloseEverySession();
                return rv;
            });
}

// Takes no lock: it reads constants and the atomic initialised flag.
extern "C" TOKEN_EXPORT CK_RV C_GetInfo(CK_INFO_PTR pInfo) {
    // The entry line is built directly, with the pointer as the only argument. A null pInfo is
    // refused before anything is written.
    return P11_EXPORT("C_GetInfo", kP11Initialised)
        .Run([&] { return CP11EntryLine("C_GetInfo").CommaBeforeFirst().Arg("pInfo", pInfo); },
             [&]() -> CK_RV { return pInfo ? CKR_OK : CKR_ARGUMENTS_BAD; },
             [&]() -> CK_RV {
                 *pInfo = P11LibraryInfo();
                 return CKR_OK;
             });
}

// The one function that works before C_Initialize.
extern "C" TOKEN_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) {
    // A null pointer is refused; otherwise it receives the table from P11FunctionList.
    return P11_EXPORT("C_GetFunctionList", 0u)
        .Run(
            P11Args(), [&]() -> CK_RV { return ppFunctionList ? CKR_OK : CKR_ARGUMENTS_BAD; },
            [&]() -> CK_RV {
                *ppFunctionList = P11FunctionList();
                return CKR_OK;
            });
}

extern "C" TOKEN_EXPORT CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList,
                                                 CK_ULONG_PTR pulCount) {
    // The answer does not depend on the slot or on whether it holds a token; the id is only
    // checked to be one of the module's slots.
    return P11_EXPORT("C_GetMechanismList", kP11Module)
        .Run(
            P11Args("slotId", slotID, "pMechanismList", pMechanismList, "pulCount", pulCount),
            [&]() -> CK_RV {
                // pulCount is checked before the slot id, so a null count together with a bad id
                // answers CKR_ARGUMENTS_BAD.
                if (!pulCount) return CKR_ARGUMENTS_BAD;
                return P11SlotIdValid(slotID) ? CKR_OK : CKR_SLOT_ID_INVALID;
            },
            [&] { return CP11MechanismTable::GetMechanismList(pMechanismList, pulCount); });
}

extern "C" TOKEN_EXPORT CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type,
                                                 CK_MECHANISM_INFO_PTR pInfo) {
    // Only an unknown mechanism is reported on exit.
    return P11_EXPORT("C_GetMechanismInfo", kP11Module, P11ExitRule::kOnFailure)
        .Run(
            P11Args("slotId", slotID, "type", type, "pInfo", pInfo),
            [&]() -> CK_RV {
                // As in C_GetMechanismList, the null output is checked before the slot id.
                if (!pInfo) return CKR_ARGUMENTS_BAD;
                return P11SlotIdValid(slotID) ? CKR_OK : CKR_SLOT_ID_INVALID;
            },
            [&] { return CP11MechanismTable::GetMechanismInfo(type, pInfo); });
}

// --- slots and tokens ---

extern "C" TOKEN_EXPORT CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
    // Any nonzero CK_BBOOL counts as true, so a tokenPresent of 2 lists only the slots that hold a
    // token.
    return P11_EXPORT("C_GetSlotList", kP11Module)
        .Run(
            [&] {
                // The entry line is built by hand so that tokenPresent is logged through RawChar
                // as the byte the caller passed.
                return CP11EntryLine("C_GetSlotList")
                    .RawChar("tokenPresent", tokenPresent)
                    .Arg("pSlotList", pSlotList)
                    .Arg("pulCount", pulCount);
            },
            [&] { return g_p11_slotlist.getSlotList(tokenPresent != CK_FALSE, pSlotList, pulCount); });
}

extern "C" TOKEN_EXPORT CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
    // OnSlot resolves the slot id before the lambda runs, and the lambda gets the slot itself.
    return P11_EXPORT("C_GetSlotInfo", kP11Module)
        .OnSlot(slotID, P11Args("slotId", slotID, "pInfo", pInfo),
                [&](CPkcsSlot& slot) { return slot.GetInfo(pInfo); });
}

extern "C" TOKEN_EXPORT CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
    // The token fields come from the device record the slot read when its key was assigned.
    return P11_EXPORT("C_GetTokenInfo", kP11Named)
        .OnSlot(slotID, P11Args("slotId", slotID, "pInfo", pInfo),
                [&](CPkcsSlot& slot) { return slot.GetTokenInfo(pInfo); });
}

extern "C" TOKEN_EXPORT CK_RV C_InitToken(CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen,
                                          CK_UTF8CHAR_PTR pLabel) {
    return P11_EXPORT("C_InitToken", kP11Module)
        .OnSlot(
            slotID, P11Args("slotId", slotID, "pPin", pPin, "ulPinLen", ulPinLen, "pLabel", pLabel),
            [&]() -> CK_RV {
                // Null pointers are checked first, then the SO PIN length; the label's length is
                // not checked here.
                if (!pPin || !pLabel) return CKR_ARGUMENTS_BAD;
                return PinLengthOk(ulPinLen) ? CKR_OK : CKR_PIN_LEN_RANGE;
            },
            [&](CPkcsSlot& slot) -> CP11Outcome {
                // Refused with a session open on the slot; the exit line is written once the token
                // was initialised, with the label's result.
                if (g_p11_sessionList.sessionCount(&slot) != 0) return CP11Outcome::WithoutExitLine(CKR_SESSION_EXISTS);
                // The label is written only after initToken succeeded. Its result becomes the
                // call's result, even though the token has already been made again by then.
                const CK_RV rv = slot.initToken(pPin, ulPinLen);
                if (rv != CKR_OK) return CP11Outcome::WithoutExitLine(rv);
                return slot.setLabel(pLabel);
            });
}

// Takes no lock: it polls the slot-event queue under the slot list's own lock.
extern "C" TOKEN_EXPORT CK_RV C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved) {
    // The flags are kP11Pass and kP11Initialised, without the module-lock flags of the other
    // exports.
    return P11_EXPORT("C_WaitForSlotEvent", kP11Pass | kP11Initialised)
        .Run(
            P11Args("flags", flags, "pSlot", pSlot, "pRserved", pReserved),
            [&]() -> CK_RV { return pReserved || !pSlot ? CKR_ARGUMENTS_BAD : CKR_OK; },
            [&]() -> CP11Outcome {
                // A module finalised meanwhile answers without an exit line.
                const CP11Outcome finalised = CP11Outcome::WithoutExitLine(CKR_CRYPTOKI_NOT_INITIALIZED);
                CK_RV rv;
                // A non-blocking call polls once and answers CKR_NO_EVENT when the queue is empty.
                if (flags & CKF_DONT_BLOCK) {
                    rv = g_p11_slotlist.event_GetEventSlot(pSlot);
                } else {
                    // A blocking call polls every 20 ms. It leaves only when an event arrives or
                    // the module is finalised, and it has no timeout.
                    for (;;) {
                        rv = g_p11_slotlist.event_GetEventSlot(pSlot);
                        // The sleep comes before the break, so even an event that is already
                        // queued costs at least 20 ms.
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        if (rv != CKR_NO_EVENT) break;
                        // This is the way out that C_Finalize opens by clearing g_bInitialized
                        // before it stops the event thread.
                        if (!g_bInitialized) return finalised;
                    }
                }
                // Even after an event was taken from the queue, a module finalised in the meantime
                // answers not initialised.
                if (!g_bInitialized) return finalised;
                return rv;
            });
}

// --- sessions, log-in and PINs ---

extern "C" TOKEN_EXPORT CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication,
                                            CK_NOTIFY Notify, CK_SESSION_HANDLE_PTR phSession) {
    // Only phSession is checked here; OpenSession judges the slot id and the flags. pApplication
    // and Notify are only logged.
    return P11_EXPORT("C_OpenSession", kP11Named)
        .Run(
            P11Args("slotID", slotID, "flags", flags, "pApplication", pApplication, "Notify", Fn(Notify), "phSession",
                    phSession),
            [&]() -> CK_RV { return phSession ? CKR_OK : CKR_ARGUMENTS_BAD; },
            [&] { return g_p11_sessionList.OpenSession(slotID, flags, phSession); });
}

extern "C" TOKEN_EXPORT CK_RV C_CloseSession(CK_SESSION_HANDLE hSession) {
    // There are no checks of its own: the session list answers an unknown handle.
    return P11_EXPORT("C_CloseSession", kP11Module).Run(P11Args("hSession", hSession), [&] {
        return g_p11_sessionList.CloseSession(hSession);
    });
}

extern "C" TOKEN_EXPORT CK_RV C_CloseAllSessions(CK_SLOT_ID slotID) {
    // The session list resolves the slot id and closes every session on that slot.
    return P11_EXPORT("C_CloseAllSessions", kP11Module).Run(P11Args("slotID", slotID), [&] {
        return g_p11_sessionList.CloseAllSession(slotID);
    });
}

extern "C" TOKEN_EXPORT CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
    // The login state it reports comes from the slot's RecentUserType, which may be up to
    // kLoginStateAge old.
    return P11_EXPORT("C_GetSessionInfo", kP11Module)
        .OnSession(
            hSession, P11Args("hSession", hSession, "pInfo", pInfo),
            [&]() -> CK_RV { return pInfo ? CKR_OK : CKR_ARGUMENTS_BAD; },
            [&](CPkcsSession& session) { return session.getSessionInfo(pInfo); });
}

extern "C" TOKEN_EXPORT CK_RV C_GetOperationState(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState,
                                                  CK_ULONG_PTR pulOperationStateLen) {
    // The length pointer is still checked, so a null one answers CKR_ARGUMENTS_BAD rather than
    // CKR_FUNCTION_NOT_SUPPORTED.
    return P11_EXPORT("C_GetOperationState", kP11Module)
        .OnSession(
            hSession,
            P11Args("hSession", hSession, "pOperationState", pOperationState, "pulOperationStateLen",
                    pulOperationStateLen),
            [&]() -> CK_RV { return pulOperationStateLen ? CKR_OK : CKR_ARGUMENTS_BAD; },
            [](CPkcsSession&) { return CKR_FUNCTION_NOT_SUPPORTED; });
}

extern "C" TOKEN_EXPORT CK_RV C_SetOperationState(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState,
                                                  CK_ULONG ulOperationStateLen, CK_OBJECT_HANDLE hEncryptionKey,
                                                  CK_OBJECT_HANDLE hAuthenticationKey) {
    // As with C_GetOperationState, the arguments are still checked even though the function is not
    // supported: a null state or a zero length answers CKR_ARGUMENTS_BAD.
    return P11_EXPORT("C_SetOperationState", kP11Module)
        .OnSession(
            hSession,
            P11Args("hSession", hSession, "pOperationState", pOperationState, "ulOperationStateLen",
                    ulOperationStateLen, "hEncryptionKey", hEncryptionKey, "hAuthenticationKey", hAuthenticationKey),
            [&]() -> CK_RV { return !pOperationState || ulOperationStateLen == 0 ? CKR_ARGUMENTS_BAD : CKR_OK; },
            [](CPkcsSession&) { return CKR_FUNCTION_NOT_SUPPORTED; });
}

// The exit line only for a log-in that succeeded.
extern "C" TOKEN_EXPORT CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin,
                                      CK_ULONG ulPinLen) {
    // The entry lines, the checks and the work all go through OnSession, so the session handle is
    // resolved just as for the other session calls.
    return P11_EXPORT("C_Login", kP11Named, P11ExitRule::kOnSuccess)
        .OnSession(
            hSession,
            [&] {
                // The PIN's address, then a second line with the mask in its place: never its bytes.
                return CP11EntryLines{
                    P11Args("hSession", hSession, "userType", userType, "pPin", pPin, "ulPinLen", ulPinLen)
                        .Line("C_Login"),
                    CP11EntryLine("C_Login").Masked("pPin")};
            },
            [&]() -> CK_RV {
                // A null PIN answers CKR_PIN_INVALID here, while C_InitPIN and C_SetPIN answer
                // CKR_ARGUMENTS_BAD for it.
                if (!pPin) return CKR_PIN_INVALID;
                return PinLengthOk(ulPinLen) ? CKR_OK : CKR_PIN_LEN_RANGE;
            },
            [&](CPkcsSession& session) { return session.Slot()->login(userType, pPin, ulPinLen); });
}

extern "C" TOKEN_EXPORT CK_RV C_Logout(CK_SESSION_HANDLE hSession) {
    return P11_EXPORT("C_Logout", kP11Named)
        .OnSession(hSession, P11Args("hSession", hSession), [&](CPkcsSession& session) -> CP11Outcome {
            // A session without a slot answers without an exit line. The log-out is made on the
            // slot, so it concerns every session open on that slot.
            if (!session.Slot()) return CP11Outcome::WithoutExitLine(CKR_SLOT_ID_INVALID);
            return session.Slot()->logout();
        });
}

extern "C" TOKEN_EXPORT CK_RV C_InitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
    return P11_EXPORT("C_InitPIN", kP11Module)
        .OnSession(
            hSession, P11Args("hSession", hSession, "pPin", pPin, "ulPinLen", ulPinLen),
            [&]() -> CK_RV {
                // A zero handle answers CKR_ARGUMENTS_BAD here, while C_CreateObject and
                // C_EncryptInit answer CKR_SESSION_HANDLE_INVALID for it.
                if (hSession == 0 || !pPin) return CKR_ARGUMENTS_BAD;
                return PinLengthOk(ulPinLen) ? CKR_OK : CKR_PIN_LEN_RANGE;
            },
            [&](CPkcsSession& session) { return session.pinInit(pPin, ulPinLen); });
}

extern "C" TOKEN_EXPORT CK_RV C_SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen,
                                       CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewLen) {
    return P11_EXPORT("C_SetPIN", kP11Module)
        .OnSession(
            hSession,
            P11Args("hSession", hSession, "pOldPin", pOldPin, "ulOldLen", ulOldLen, "pNewPin", pNewPin, "ulNewLen",
                    ulNewLen),
            [&]() -> CK_RV {
                if (!pOldPin || !pNewPin || hSession == 0) return CKR_ARGUMENTS_BAD;
                // Both PINs must lie within 6 to 16 bytes. An 8-byte old PIN with a 20-byte new
                // one gives CKR_PIN_LEN_RANGE before the key is asked.
                return PinLengthOk(ulOldLen) && PinLengthOk(ulNewLen) ? CKR_OK : CKR_PIN_LEN_RANGE;
            },
            [&](CPkcsSession& session) { return session.pinSet(pOldPin, ulOldLen, pNewPin, ulNewLen); });
}

extern "C" TOKEN_EXPORT CK_RV C_SeedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen) {
    // randomSeed takes no arguments, so pSeed and ulSeedLen are only logged.
    return P11_EXPORT("C_SeedRandom", kP11Module)
        .OnSession(hSession, P11Args("hSession", hSession, "pSeed", pSeed, "ulSeedLen", ulSeedLen),
                   [](CPkcsSession& session) { return session.randomSeed(); });
}

extern "C" TOKEN_EXPORT CK_RV C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData,
                                               CK_ULONG ulRandomLen) {
    // There are no checks here; the buffer and its length go to randomGenerate as given.
    return P11_EXPORT("C_GenerateRandom", kP11Module)
        .OnSession(hSession, P11Args("hSession", hSession, "RandomData", RandomData, "ulRandomLen", ulRandomLen),
                   [&](CPkcsSession& session) { return session.randomGenerate(RandomData, ulRandomLen); });
}

// The module runs no function in parallel with its caller: nothing to ask about or cancel. Neither
// writes an exit line.
extern "C" TOKEN_EXPORT CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE hSession) {
    // The handle still goes through OnSession before the fixed answer is returned.
    return P11_EXPORT("C_GetFunctionStatus", kP11Module, P11ExitRule::kNever)
        .OnSession(hSession, P11Args(), [](CPkcsSession&) { return CKR_FUNCTION_NOT_PARALLEL; });
}

extern "C" TOKEN_EXPORT CK_RV C_CancelFunction(CK_SESSION_HANDLE hSession) {
    return P11_EXPORT("C_CancelFunction", kP11Module, P11ExitRule::kNever)
        .OnSession(hSession, P11Args("hSession", hSession), [](CPkcsSession&) { return CKR_FUNCTION_NOT_PARALLEL; });
}

// --- objects ---

extern "C" TOKEN_EXPORT CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                                             CK_OBJECT_HANDLE_PTR phObject) {
    return P11_EXPORT("C_CreateObject", kP11Module)
        .OnSession(
            hSession, P11Args("hSession", hSession, "pTemplate", pTemplate, "ulCount", ulCount, "phObject", phObject),
            [&]() -> CK_RV {
                // The handle is checked before the pointers, so a zero handle with a null template
                // answers CKR_SESSION_HANDLE_INVALID.
                if (hSession == 0) return CKR_SESSION_HANDLE_INVALID;
                return !pTemplate || !phObject || ulCount == 0 ? CKR_ARGUMENTS_BAD : CKR_OK;
            },
            [&](CPkcsSession& session) {
                const CK_RV raw = session.objectCreate(pTemplate, ulCount, phObject);
                // The new handle is shown only when objectCreate returned CKR_OK.
                return CP11Outcome(raw).Out("*phObject", phObject, WroteOutputs(raw));
            });
}

extern "C" TOKEN_EXPORT CK_RV C_CopyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                           CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                                           CK_OBJECT_HANDLE_PTR phNewObject) {
    return P11_EXPORT("C_CopyObject", kP11Module)
        .OnSession(hSession,
                   P11Args("hSession", hSession, "hObject", hObject, "pTemplate", pTemplate, "ulCount", ulCount,
                           "phNewObject", phNewObject),
                   [&](CPkcsSession& session) {
                       const CK_RV raw = session.objectCopy(hObject, pTemplate, ulCount, phNewObject);
                       // The handle is shown only on success.
                       return CP11Outcome(raw).Out("*phObject", phNewObject, WroteOutputs(raw));
                   });
}

extern "C" TOKEN_EXPORT CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject) {
    return P11_EXPORT("C_DestroyObject", kP11Module)
        .OnSession(hSession, P11Args("hSession", hSession, "hObject", hObject),
                   [&](CPkcsSession& session) { return session.objectDestroy(hObject); });
}

extern "C" TOKEN_EXPORT CK_RV C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                              CK_ULONG_PTR pulSize) {
    return P11_EXPORT("C_GetObjectSize", kP11Module)
        .OnSession(hSession, P11Args("hSession", hSession, "hObject", hObject, "pulSize", pulSize),
                   [&](CPkcsSession& session) {
                       const CK_RV raw = session.objectGetSize(hObject, pulSize);
                       // The size is shown only on success.
                       return CP11Outcome(raw).Out("*pulSize", pulSize, WroteOutputs(raw));
                   });
}

extern "C" TOKEN_EXPORT CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                                  CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    return P11_EXPORT("C_GetAttributeValue", kP11Module)
        .OnSession(
            hSession, P11Args("hSession", hSession, "hObject", hObject, "pTemplate", pTemplate, "ulCount", ulCount),
            [&]() -> CK_RV { return !pTemplate || ulCount == 0 ? CKR_ARGUMENTS_BAD : CKR_OK; },
            [&](CPkcsSession& session) { return session.attrGetValue(hObject, pTemplate, ulCount); });
}

extern "C" TOKEN_EXPORT CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                                  CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    return P11_EXPORT("C_SetAttributeValue", kP11Module)
        .OnSession(hSession,
                   P11Args("hSession", hSession, "hObject", hObject, "pTemplate", pTemplate, "ulCount", ulCount),
                   [&](CPkcsSession& session) { return session.attrSetValue(hObject, pTemplate, ulCount); });
}

extern "C" TOKEN_EXPORT CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate,
                                                CK_ULONG ulCount) {
    // The search state lives in the session until C_FindObjectsFinal.
    return P11_EXPORT("C_FindObjectsInit", kP11Module)
        .OnSession(hSession, P11Args("hSession", hSession, "pTemplate", pTemplate, "ulCount", ulCount),
                   [&](CPkcsSession& session) { return session.objectFindInit(pTemplate, ulCount); });
}

extern "C" TOKEN_EXPORT CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject,
                                            CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount) {
    // Whatever the outcome, a caller never reads a count that was not written.
    if (pulObjectCount) *pulObjectCount = 0;
    return P11_EXPORT("C_FindObjects", kP11Module)
        .OnSession(
            hSession,
            P11Args("hSession", hSession, "phObject", phObject, "ulMaxObjectCount", ulMaxObjectCount, "pulObjectCount",
                    pulObjectCount),
            [&](CPkcsSession& session) {
                // objectFindUpdate writes the count and up to ulMaxObjectCount handles.
                const CK_RV raw = session.objectFindUpdate(phObject, ulMaxObjectCount, pulObjectCount);
                // The first handle is shown only when one was written.
                const bool first = raw == CKR_OK && *pulObjectCount > 0;
                // The count is always shown, because it was zeroed before the call. The first
                // handle is shown only on success with at least one match, so a search that finds
                // nothing shows a count of 0 and no handle.
                return CP11Outcome(raw).Out("*phObject", phObject, first).Out("*pulObjectCount", pulObjectCount, true);
            });
}

extern "C" TOKEN_EXPORT CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
    // This ends the search that C_FindObjectsInit began on the session.
    return P11_EXPORT("C_FindObjectsFinal", kP11Module)
        .OnSession(hSession, P11Args("hSession", hSession),
                   [](CPkcsSession& session) { return session.objectFindFinal(); });
}

// --- key generation ---

extern "C" TOKEN_EXPORT CK_RV C_GenerateKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                            CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey) {
    return P11_EXPORT("C_GenerateKey", kP11Module)
        .OnSession(
            hSession,
            P11Args("hSession", hSession, "pMechanism", pMechanism, "pTemplate", pTemplate, "ulCount", ulCount, "phKey",
                    phKey),
            [&]() -> CK_RV {
                // A template may be null only with a zero count: (null, 0) passes, while (null, 3)
                // answers CKR_ARGUMENTS_BAD.
                return !pMechanism || !phKey || (!pTemplate && ulCount != 0) ? CKR_ARGUMENTS_BAD : CKR_OK;
            },
            [&](CPkcsSession& session) {
                const CK_RV raw = session.generateKey(pMechanism, pTemplate, ulCount, phKey);
                // The key handle is shown only on success.
                return CP11Outcome(raw).Out("*phKey", phKey, WroteOutputs(raw));
            });
}

extern "C" TOKEN_EXPORT CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                                CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                                                CK_ATTRIBUTE_PTR pPrivateKeyTemplate,
                                                CK_ULONG ulPrivateKeyAttributeCount, CK_OBJECT_HANDLE_PTR phPublicKey,
                                                CK_OBJECT_HANDLE_PTR phPrivateKey) {
    return P11_EXPORT("C_GenerateKeyPair", kP11Module)
        .OnSession(hSession,
                   P11Args("hSession", hSession, "pMechanism", pMechanism, "pPublicKeyTemplate", pPublicKeyTemplate,
                           "ulPublicKeyAttributeCount", ulPublicKeyAttributeCount, "pPrivateKeyTemplate",
                           pPrivateKeyTemplate, "ulPrivateKeyAttributeCount", ulPrivateKeyAttributeCount, "phPublicKey",
                           phPublicKey, "phPrivateKey", phPrivateKey),
                   [&](CPkcsSession& session) {
                       const CK_RV raw = session.generateKeyPair(pMechanism, pPublicKeyTemplate,
                                                                 ulPublicKeyAttributeCount, pPrivateKeyTemplate,
                                                                 ulPrivateKeyAttributeCount, phPublicKey, phPrivateKey);
                       // Both handles are shown only when generateKeyPair returned CKR_OK.
                       return CP11Outcome(raw)
                           .Out("*phPublicKey", phPublicKey, WroteOutputs(raw))
                           .Out("*phPrivateKey", phPrivateKey, WroteOutputs(raw));
                   });
}

extern "C" TOKEN_EXPORT CK_RV C_DeriveKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                          CK_OBJECT_HANDLE hBaseKey, CK_ATTRIBUTE_PTR pTemplate,
                                          CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey) {
    return P11_EXPORT("C_DeriveKey", kP11Module)
        .OnSession(
            hSession,
            P11Args("hSession", hSession, "pMechanism", pMechanism, "hBaseKey", hBaseKey, "pTemplate", pTemplate,
                    "ulAttributeCount", ulAttributeCount, "phKey", phKey),
            [&]() -> CK_RV {
                // The arguments are checked even though the call is not supported; phKey is not
                // among them.
                return !pMechanism || (!pTemplate && ulAttributeCount != 0) ? CKR_ARGUMENTS_BAD : CKR_OK;
            },
            [](CPkcsSession&) { return CKR_FUNCTION_NOT_SUPPORTED; });
}

// --- encryption and decryption ---

extern "C" TOKEN_EXPORT CK_RV C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                            CK_OBJECT_HANDLE hKey) {
    return P11_EXPORT("C_EncryptInit", kP11Module)
        .OnSession(
            hSession, P11Args("hSession", hSession, "pMechanism", pMechanism, "hKey", hKey),
            [&]() -> CK_RV {
                // A zero handle answers CKR_SESSION_HANDLE_INVALID, and a null mechanism answers
                // CKR_ARGUMENTS_BAD.
                if (hSession == 0) return CKR_SESSION_HANDLE_INVALID;
                return pMechanism ? CKR_OK : CKR_ARGUMENTS_BAD;
            },
            [&](CPkcsSession& session) { return session.encryptInit(pMechanism, hKey); });
}

// The expansion logs the buffers under their PKCS#11 names and shows *pulEncryptedDataLen under
// the length protocol.
P11_IN_OUT_EXPORT(C_Encrypt, encrypt, "pData", "ulDataLen", "pEncryptedData", "pulEncryptedDataLen",
                  "*pulEncryptedDataLen")

P11_IN_OUT_EXPORT(C_EncryptUpdate, encryptUpdate, "pPart", "ulPartLen", "pEncryptedPart", "pulEncryptedPartLen",
                  "*pulEncryptedPartLen")

P11_OUT_EXPORT(C_EncryptFinal, encryptFinal, "pLastEncryptedPart", "pulLastEncryptedPartLen",
               "*pulLastEncryptedPartLen")

extern "C" TOKEN_EXPORT CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                            CK_OBJECT_HANDLE hKey) {
    // There are no checks of its own; the mechanism goes to decryptInit as given.
    return P11_EXPORT("C_DecryptInit", kP11Module)
        .OnSession(hSession, P11Args("hSession", hSession, "pMechanism", pMechanism, "hKey", hKey),
                   [&](CPkcsSession& session) { return session.decryptInit(pMechanism, hKey); });
}

// The plaintext length *pulDataLen is shown on exit, written also when the buffer was too small.
P11_IN_OUT_EXPORT(C_Decrypt, decrypt, "pEncryptedData", "ulEncryptedDataLen", "pData", "pulDataLen", "*pulDataLen")

P11_IN_OUT_EXPORT(C_DecryptUpdate, decryptUpdate, "pEncryptedPart", "ulEncryptedPartLen", "pPart", "pulPartLen",
                  "*pulPartLen")

P11_OUT_EXPORT(C_DecryptFinal, decryptFinal, "pLastPart", "pulLastPartLen", "*pulLastPartLen")

// --- digests ---

extern "C" TOKEN_EXPORT CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism) {
    return P11_EXPORT("C_DigestInit", kP11Module)
        .OnSession(hSession, P11Args("hSession", hSession, "pMechanism", pMechanism),
                   [&](CPkcsSession& session) { return session.digestInit(pMechanism); });
}

// The digest length is not shown on exit.
P11_IN_OUT_EXPORT(C_Digest, digest, "pData", "ulDataLen", "pDigest", "pulDigestLen", nullptr)

P11_PART_EXPORT(C_DigestUpdate, digestUpdate)

extern "C" TOKEN_EXPORT CK_RV C_DigestKey(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey) {
    return P11_EXPORT("C_DigestKey", kP11Module)
        .OnSession(hSession, P11Args("hSession", hSession, "hKey", hKey),
                   [&](CPkcsSession& session) { return session.digestKey(hKey); });
}

// Like C_Digest, this shows no length on exit.
P11_OUT_EXPORT(C_DigestFinal, digestFinal, "pDigest", "pulDigestLen", nullptr)

// --- signatures and verification ---

P11_SIGNATURE_INIT_EXPORT(C_SignInit, false, false)

P11_IN_OUT_EXPORT(C_Sign, sign, "pData", "ulDataLen", "pSignature", "pulSignatureLen", "*pulSignatureLen")

P11_PART_EXPORT(C_SignUpdate, signUpdate)

P11_OUT_EXPORT(C_SignFinal, signFinal, "pSignature", "pulSignatureLen", "*pulSignatureLen")

P11_SIGNATURE_INIT_EXPORT(C_SignRecoverInit, false, true)

P11_IN_OUT_EXPORT(C_SignRecover, signRecover, "pData", "ulDataLen", "pSignature", "pulSignatureLen", "*pulSignatureLen")

P11_SIGNATURE_INIT_EXPORT(C_VerifyInit, true, false)

extern "C" TOKEN_EXPORT CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                                       CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
    // Both buffers and their lengths go to the session unchanged; the result is the only output.
    return P11_EXPORT("C_Verify", kP11Module)
        .OnSession(hSession,
                   P11Args("hSession", hSession, "pData", pData, "ulDataLen", ulDataLen, "pSignature", pSignature,
                           "ulSignatureLen", ulSignatureLen),
                   [&](CPkcsSession& session) { return session.verify(pData, ulDataLen, pSignature, ulSignatureLen); });
}

// Each part feeds the verification begun by C_VerifyInit.
P11_PART_EXPORT(C_VerifyUpdate, verifyUpdate)

extern "C" TOKEN_EXPORT CK_RV C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                                            CK_ULONG ulSignatureLen) {
    // This ends the multi-part verification with the signature to compare.
    return P11_EXPORT("C_VerifyFinal", kP11Module)
        .OnSession(hSession, P11Args("hSession", hSession, "pSignature", pSignature, "ulSignatureLen", ulSignatureLen),
                   [&](CPkcsSession& session) { return session.verifyFinal(pSignature, ulSignatureLen); });
}

// verify and recover are both true, which makes this call verifyInit with recovery.
P11_SIGNATURE_INIT_EXPORT(C_VerifyRecoverInit, true, true)

P11_IN_OUT_EXPORT(C_VerifyRecover, verifyRecover, "pSignature", "ulSignatureLen", "pData", "pulDataLen", nullptr)

// --- dual-function updates ---
//
// Each runs its two steps as two separately locked calls, and writes no lines of its own. The
// second step runs only when the first produced output (a length query stops after the first).

namespace {

// The second step of a dual-function update: C_DigestUpdate, C_SignUpdate or C_VerifyUpdate.
using P11PartUpdate = CK_RV (*)(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG);

// C_EncryptUpdate on the part, then `second` on the same plaintext part.
CK_RV EncryptThen(P11PartUpdate second, CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                  CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen) {
    // Each step is a full export call with its own lock and its own log lines. The second step
    // gets the plaintext part, not the encrypted output.
    return P11Guarded([&] {
        const CK_RV rv = C_EncryptUpdate(hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen);
        // Stopping when pEncryptedPart is null means a length query does not feed the part to the
        // digest or signature. Otherwise a caller who repeats the call with a buffer would feed
        // the same part twice.
        if (rv != CKR_OK || !pEncryptedPart) return rv;
        return second(hSession, pPart, ulPartLen);
    });
}

// C_DecryptUpdate on the part, then `second` on the decrypted output and its length.
CK_RV DecryptThen(P11PartUpdate second, CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,
                  CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen) {
    return P11Guarded([&] {
        // The second step gets the decrypted output, not the encrypted input.
        const CK_RV rv = C_DecryptUpdate(hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen);
        // As in EncryptThen, a failure or a length query ends the call after the first step.
        if (rv != CKR_OK || !pPart) return rv;
        // *pulPartLen is the length C_DecryptUpdate just wrote, which is the number of plaintext
        // bytes in pPart.
        return second(hSession, pPart, *pulPartLen);
    });
}

}  // namespace

extern "C" TOKEN_EXPORT CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                                                    CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen) {
    // The plaintext part is encrypted first and then digested.
    return EncryptThen(C_DigestUpdate, hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen);
}

extern "C" TOKEN_EXPORT CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,
                                                    CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart,
                                                    CK_ULONG_PTR pulPartLen) {
    // The part is decrypted first, and the plaintext is then digested.
    return DecryptThen(C_DigestUpdate, hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen);
}

extern "C" TOKEN_EXPORT CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                                                  CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen) {
    // The plaintext part is encrypted first and then added to the signature.
    return EncryptThen(C_SignUpdate, hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen);
}

extern "C" TOKEN_EXPORT CK_RV C_DecryptVerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,
                                                    CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart,
                                                    CK_ULONG_PTR pulPartLen) {
    // The part is decrypted first, and the plaintext is then fed to the verification.
    return DecryptThen(C_VerifyUpdate, hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen);
}

// --- key wrapping ---

extern "C" TOKEN_EXPORT CK_RV C_WrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                        CK_OBJECT_HANDLE hWrappingKey, CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey,
                                        CK_ULONG_PTR pulWrappedKeyLen) {
    // keyWrap's result goes out as it is, with no output shown on the exit line, not even
    // *pulWrappedKeyLen.
    return P11_EXPORT("C_WrapKey", kP11Module)
        .OnSession(hSession,
                   P11Args("hSession", hSession, "pMechanism", pMechanism, "hWrappingKey", hWrappingKey, "hKey", hKey,
                           "pWrappedKey", pWrappedKey, "pulWrappedKeyLen", pulWrappedKeyLen),
                   [&](CPkcsSession& session) {
                       return session.keyWrap(pMechanism, hWrappingKey, hKey, pWrappedKey, pulWrappedKeyLen);
                   });
}

extern "C" TOKEN_EXPORT CK_RV C_UnwrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                          CK_OBJECT_HANDLE hUnwrappingKey, CK_BYTE_PTR pWrappedKey,
                                          CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate,
                                          CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey) {
    // There are no checks of its own; every argument goes to keyUnWrap as given, and the new
    // handle is not shown on exit.
    return P11_EXPORT("C_UnwrapKey", kP11Module)
        .OnSession(hSession,
                   P11Args("hSession", hSession, "pMechanism", pMechanism, "hUnwrappingKey", hUnwrappingKey,
                           "pWrappedKey", pWrappedKey, "ulWrappedKeyLen", ulWrappedKeyLen, "pTemplate", pTemplate,
                           "ulAttributeCount", ulAttributeCount, "phKey", phKey),
                   [&](CPkcsSession& session) {
                       return session.keyUnWrap(pMechanism, hUnwrappingKey, pWrappedKey, ulWrappedKeyLen, pTemplate,
                                                ulAttributeCount, phKey);
                   });
}
