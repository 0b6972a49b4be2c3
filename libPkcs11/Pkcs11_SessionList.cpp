/*
 * Keeps the module's open sessions in a vector guarded by a recursive mutex, with the list holding
 * one reference on each session it opens. OpenSession checks the output pointer, slot, device and
 * flags before it allocates a session and appends it. The close paths take sessions out of the
 * vector under the lock, then release them after it is dropped. When a slot is left with no
 * session, they call the slot's LastSessionClosed. Lookups and counts scan the whole vector under
 * the same lock.
 */
#include "libPkcs11/Pkcs11_SessionList.h"

#include <algorithm>
#include <new>

#include "libPkcs11/Pkcs11_Session.h"
#include "libPkcs11/Pkcs11_SlotList.h"

namespace {

// The slot user type at which OpenSession refuses a read-only session.
constexpr CK_ULONG kRightSO = 1;

}  // namespace

// Releases every remaining session, but tells no slot that its last session closed.
CPkcsSessionList::~CPkcsSessionList() { CloseEverySession(); }

CK_RV CPkcsSessionList::OpenSession(CK_SLOT_ID slotId, CK_FLAGS flags, CK_SESSION_HANDLE* session) {
    if (!session) return CKR_ARGUMENTS_BAD;
    CPkcsSlot* slot = g_p11_slotlist.GetSlot(slotId);
    if (!slot) return CKR_SLOT_ID_INVALID;
    // A slot without a device handle answers whatever its NoKeyAnswer gives, before the flags are
    // looked at.
    if (!slot->getDevHandle()) return slot->NoKeyAnswer();
    if (!(flags & CKF_SERIAL_SESSION)) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    // Only read-only requests are refused here; a read-write session still opens while the slot's
    // user type is kRightSO.
    if (!(flags & CKF_RW_SESSION) && slot->getUserType() == kRightSO) return CKR_SESSION_READ_WRITE_SO_EXISTS;
    CPkcsSession* opened = new (std::nothrow) CPkcsSession(slot, flags);
    if (!opened) return CKR_HOST_MEMORY;
    // The reference is taken before the session enters the vector, so every session in m_sessions
    // carries the list's reference; the lock covers only the push_back.
    opened->AddRef();  // the list's
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_sessions.push_back(opened);
    *session = opened->Handle();
    return CKR_OK;
}

CK_RV CPkcsSessionList::CloseSession(CK_SESSION_HANDLE handle) {
    CPkcsSession* closing = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // Linear search; the first session with a matching handle is the one closed.
        auto it = std::find_if(m_sessions.begin(), m_sessions.end(),
                               [handle](const CPkcsSession* s) { return s->Handle() == handle; });
        if (it == m_sessions.end()) return CKR_SESSION_HANDLE_INVALID;
        closing = *it;
        m_sessions.erase(it);
    }
    // The slot is read before Release, since the list's reference may be the last one and the
    // session may be gone after it.
    CPkcsSlot* slot = closing->Slot();
    closing->Release();
    // Counted after the erase, so zero means the closed session was the slot's last; a session
    // without a slot skips the notice.
    if (slot && sessionCount(slot) == 0) slot->LastSessionClosed();
    return CKR_OK;
}

void CPkcsSessionList::CloseSessionsOf(CPkcsSlot* slot) {
    std::vector<CPkcsSession*> closing;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // stable_partition keeps the other slots' sessions at the front in opening order and moves
        // this slot's sessions behind `keep`.
        auto keep = std::stable_partition(m_sessions.begin(), m_sessions.end(),
                                          [slot](const CPkcsSession* s) { return s->Slot() != slot; });
        closing.assign(keep, m_sessions.end());
        m_sessions.erase(keep, m_sessions.end());
    }
    // Released outside the lock, each dropping the list's reference.
    for (CPkcsSession* s : closing) s->Release();
    // The slot is told only if something was closed, so calling this for a slot with no sessions
    // never calls LastSessionClosed.
    if (!closing.empty() && slot && sessionCount(slot) == 0) slot->LastSessionClosed();
}

CK_RV CPkcsSessionList::CloseAllSession(CK_SLOT_ID slotId) {
    CPkcsSlot* slot = g_p11_slotlist.GetSlot(slotId);
    if (!slot) return CKR_SLOT_ID_INVALID;
    CloseSessionsOf(slot);
    return CKR_OK;
}

void CPkcsSessionList::CloseEverySession() {
    std::vector<CPkcsSession*> closing;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // The swap empties m_sessions in one step, so the releases below run with the list already
        // empty and unlocked.
        closing.swap(m_sessions);
    }
    for (CPkcsSession* s : closing) s->Release();
}

void CPkcsSessionList::ForgetEverySession() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Swapping with a temporary frees the vector's storage without calling Release on any session;
    // the pointers are simply dropped.
    std::vector<CPkcsSession*>().swap(m_sessions);
}

CPkcsSession* CPkcsSessionList::GetSession(CK_SESSION_HANDLE handle) {
    // Handle 0 is answered without taking the lock.
    if (handle == 0) return nullptr;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (CPkcsSession* s : m_sessions) {
        // In a forked child a session of its parent's is none of the child's: the key's log-in
        // and objects behind it are the parent's, and so may be a thread in the middle of it.
        if (s->Handle() == handle) return s->MadeByThisProcess() ? s : nullptr;
    }
    return nullptr;
}

bool CPkcsSessionList::sessionExistRO(const CPkcsSlot* slot) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // True as soon as one session of the slot lacks read-write.
    return std::any_of(m_sessions.begin(), m_sessions.end(),
                       [slot](const CPkcsSession* s) { return s->Slot() == slot && !s->ReadWrite(); });
}

CK_ULONG CPkcsSessionList::sessionCount(const CPkcsSlot* slot) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return static_cast<CK_ULONG>(std::count_if(m_sessions.begin(), m_sessions.end(),
                                               [slot](const CPkcsSession* s) { return s->Slot() == slot; }));
}

CPkcsSession* CPkcsSessionList::OwnerOf(const CPkcsBase* object) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (CPkcsSession* s : m_sessions) {
        // Returns the first session, in opening order, whose object list contains the pointer.
        if (s->Objects().Contains(object)) return s;
    }
    return nullptr;
}
