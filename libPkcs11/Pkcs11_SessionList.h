#pragma once
#include <mutex>
#include <new>
#include <vector>

#include "include/pkcs11.h"

class CPkcsBase;
class CPkcsSession;
class CPkcsSlot;

// The open sessions, in opening order. Sessions are made and destroyed only here; the list holds
// the one reference of each. Callers hold the module lock (a session found here is used after the
// list's own lock is released, so sessions are destroyed only under the module lock too).
class CPkcsSessionList {
public:
    CPkcsSessionList() = default;
    ~CPkcsSessionList();
    CPkcsSessionList(const CPkcsSessionList&) = delete;
    CPkcsSessionList& operator=(const CPkcsSessionList&) = delete;

    // CKR_ARGUMENTS_BAD for a null output, CKR_SLOT_ID_INVALID, CKR_TOKEN_NOT_PRESENT,
    // CKR_SESSION_PARALLEL_NOT_SUPPORTED without CKF_SERIAL_SESSION, CKR_SESSION_READ_WRITE_SO_EXISTS
    // for a read-only session while the SO is logged in on the slot.
    CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_SESSION_HANDLE* session);
    // CKR_SESSION_HANDLE_INVALID for a handle of no open session. The slot's last session closed
    // ends the module's log-in on the slot (CPkcsSlot::LastSessionClosed), as does the last one of
    // CloseAllSession and CloseSessionsOf.
    CK_RV CloseSession(CK_SESSION_HANDLE session);
    // CKR_SLOT_ID_INVALID for an id that is not one of the six.
    CK_RV CloseAllSession(CK_SLOT_ID slot);
    void CloseSessionsOf(CPkcsSlot* slot);
    void CloseEverySession();
    // In a child process that starts the module afresh: the sessions its parent opened are no
    // longer the module's. They are not closed (closing may send commands to the key, whose
    // objects and log-in belong to the parent): they stay in the child's memory, out of reach.
    void ForgetEverySession();

    // Null for a handle of no open session (0 included), and in a forked child for a session
    // its parent opened (whose calls then answer CKR_SESSION_HANDLE_INVALID).
    CPkcsSession* GetSession(CK_SESSION_HANDLE handle);
    bool sessionExistRO(const CPkcsSlot* slot);
    CK_ULONG sessionCount(const CPkcsSlot* slot);
    // The session whose own objects include `object`, or null (a token object).
    CPkcsSession* OwnerOf(const CPkcsBase* object);

    // In a child process just forked: the list's lock is free, whoever held it in the parent.
    void ResetInForkedChild() { new (&m_lock) std::recursive_mutex(); }

private:
    std::recursive_mutex m_lock;
    std::vector<CPkcsSession*> m_sessions;
};

extern CPkcsSessionList& g_p11_sessionList;
