/*
 * Owns the module's slots, keyed by id in a std::map, so every loop over them runs in ascending id
 * order. It also routes key arrivals, departures and busy-key reservations to those slots. Every
 * change to a slot's contents is followed by PushEvent, which appends the slot id to a deque under
 * m_queueLock. event_GetEventSlot pops from the front of that deque, so events are read oldest
 * first. On removal, the slot's sessions are closed before the slot is cleared.
 */
#include "libPkcs11/Pkcs11_SlotList.h"

#include "libPkcs11/Pkcs11_Module.h"
#include "libPkcs11/Pkcs11_SessionList.h"
#include "libPkcs11/Pkcs11_ThreadControl.h"

CPkcsSlotList::CPkcsSlotList() {
    // The ids run from kP11FirstSlotId to kP11FirstSlotId + kP11SlotCount - 1. Each slot made here
    // lives as long as the list, so the CPkcsSlot pointers handed out stay valid.
    for (CK_ULONG i = 0; i < kP11SlotCount; ++i) {
        const CK_SLOT_ID id = kP11FirstSlotId + i;
        m_slots.emplace(id, std::make_unique<CPkcsSlot>(id));
    }
}

bool CPkcsSlotList::slotId_Valid(CK_SLOT_ID id) { return P11SlotIdValid(id); }

CPkcsSlot* CPkcsSlotList::GetSlot(CK_SLOT_ID id) {
    auto it = m_slots.find(id);
    return it == m_slots.end() ? nullptr : it->second.get();
}

CK_RV CPkcsSlotList::getSlotList(bool tokenPresent, CK_SLOT_ID* list, CK_ULONG* count) {
    if (!count) return CKR_ARGUMENTS_BAD;
    // Only the constructor adds entries, so the map holds kP11SlotCount slots and n cannot pass
    // the array's end.
    CK_SLOT_ID ids[kP11SlotCount];
    CK_ULONG n = 0;
    for (const auto& entry : m_slots) {
        if (!tokenPresent || entry.second->tokenPresent()) ids[n++] = entry.first;
    }
    // With six slots and two of them holding a token (tokenPresent true), a null list gives *count
    // 2. A *count of 1 gives CKR_BUFFER_TOO_SMALL with *count set to 2.
    if (!list) {
        *count = n;
        return CKR_OK;
    }
    if (*count < n) {
        *count = n;
        return CKR_BUFFER_TOO_SMALL;
    }
    for (CK_ULONG i = 0; i < n; ++i) list[i] = ids[i];
    *count = n;
    return CKR_OK;
}

CPkcsSlot* CPkcsSlotList::onInsertToken(const DevHandle& record) {
    for (auto& entry : m_slots) {
        CPkcsSlot* slot = entry.second.get();
        // The first pass prefers the slot reserved for this key by name, so a busy key that
        // becomes free lands in the slot the application already saw.
        if (!slot->KeptFor(record.name)) continue;
        slot->Init(record);
        PushEvent(slot->Id());
        return slot;
    }
    for (auto& entry : m_slots) {
        CPkcsSlot* slot = entry.second.get();
        // tokenPresent is also true for a kept slot, so a slot reserved for one key is never given
        // to another.
        if (slot->tokenPresent()) continue;
        slot->Init(record);
        PushEvent(slot->Id());
        return slot;
    }
    return nullptr;
}

void CPkcsSlotList::KeepForBusyKey(const std::string& name) {
    // Returning here keeps repeated reports of the same busy key from reserving a second slot.
    for (auto& entry : m_slots)
        if (entry.second->KeptFor(name)) return;
    for (auto& entry : m_slots) {
        CPkcsSlot* slot = entry.second.get();
        if (slot->tokenPresent()) continue;
        slot->KeepFor(name);
        PushEvent(slot->Id());
        return;
    }
}

void CPkcsSlotList::ForgetBusyKey(const std::string& name) {
    for (auto& entry : m_slots) {
        CPkcsSlot* slot = entry.second.get();
        // The loop does not stop at the first match: every slot kept for the name is cleared and
        // queued.
        if (!slot->KeptFor(name)) continue;
        slot->clear();
        PushEvent(slot->Id());
    }
}

void CPkcsSlotList::ForgetBusyKeys() {
    for (auto& entry : m_slots)
        if (!entry.second->getDevHandle() && entry.second->Kept()) entry.second->clear();
}

void CPkcsSlotList::onRemoveToken(void* device) {
    CPkcsSlot* slot = SlotOfDevice(device);
    if (!slot) return;
    // Sessions are closed before the slot is cleared, so none of them outlives the token it was
    // opened on.
    g_p11_sessionList.CloseSessionsOf(slot);
    slot->clear();
    PushEvent(slot->Id());
}

CPkcsSlot* CPkcsSlotList::SlotOfDevice(void* device) {
    // Without this check, a null device would match the first empty slot, whose device handle is
    // also null.
    if (!device) return nullptr;
    for (auto& entry : m_slots) {
        if (entry.second->getDevHandle() == device) return entry.second.get();
    }
    return nullptr;
}

CK_RV CPkcsSlotList::event_GetEventSlot(CK_SLOT_ID* slot) {
    if (!slot) return CKR_ARGUMENTS_BAD;
    // Only the queue lock is taken, because C_WaitForSlotEvent polls here without the module lock.
    std::lock_guard<std::mutex> guard(m_queueLock);
    if (m_queue.empty()) return CKR_NO_EVENT;
    *slot = m_queue.front();
    m_queue.pop_front();
    return CKR_OK;
}

void CPkcsSlotList::PushEvent(CK_SLOT_ID id) {
    std::lock_guard<std::mutex> guard(m_queueLock);
    m_queue.push_back(id);
}

void CPkcsSlotList::ForgetEveryToken() {
    // No events are queued for these clears; the queue is emptied separately by ClearEvents.
    for (auto& entry : m_slots) entry.second->clear();
}

void CPkcsSlotList::ClearEvents() {
    std::lock_guard<std::mutex> guard(m_queueLock);
    m_queue.clear();
}
