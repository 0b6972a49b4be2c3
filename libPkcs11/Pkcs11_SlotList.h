#pragma once
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "include/pkcs11.h"
#include "libPkcs11/Pkcs11_Slot.h"

struct DevHandle;

// The module's six slots (ids 0x100 to 0x105, made when the library loads and kept until it
// unloads) and the slot-event queue that C_WaitForSlotEvent reads. Slots change only under the
// module lock; the queue has its own lock, because C_WaitForSlotEvent takes no module lock.
class CPkcsSlotList {
public:
    CPkcsSlotList();
    CPkcsSlotList(const CPkcsSlotList&) = delete;
    CPkcsSlotList& operator=(const CPkcsSlotList&) = delete;

    static bool slotId_Valid(CK_SLOT_ID id);
    // Null for an id that is not one of the six.
    CPkcsSlot* GetSlot(CK_SLOT_ID id);

    // The ids in ascending order, all six or only those holding a token, with the PKCS#11 length
    // protocol (null list: the count; short list: CKR_BUFFER_TOO_SMALL with the count).
    CK_RV getSlotList(bool tokenPresent, CK_SLOT_ID* list, CK_ULONG* count);

    // The slot kept for the key (KeepForBusyKey), else the first empty slot, takes the key and its
    // id joins the queue; with no such slot nothing happens. Returns the slot, or null.
    CPkcsSlot* onInsertToken(const DevHandle& record);
    // The first empty slot is kept for the key `name`, which another program held while the module
    // started (CPkcsSlot::KeepFor), and its id joins the queue; nothing when none is empty or one
    // is kept for it already.
    void KeepForBusyKey(const std::string& name);
    // The slot kept for that key, if any, is emptied (the key went, or will not be connected); its
    // id joins the queue.
    void ForgetBusyKey(const std::string& name);
    // Every slot kept for a busy key is emptied (C_Finalize).
    void ForgetBusyKeys();
    // The slot holding the device: its sessions are closed, it is emptied and its id joins the
    // queue. Nothing when no slot holds it.
    void onRemoveToken(void* device);
    // The slot holding the device, or null.
    CPkcsSlot* SlotOfDevice(void* device);

    // The oldest queued id, removed from the queue: CKR_NO_EVENT when the queue is empty,
    // CKR_ARGUMENTS_BAD for a null output.
    CK_RV event_GetEventSlot(CK_SLOT_ID* slot);
    void PushEvent(CK_SLOT_ID id);
    // Drops queued events (C_Initialize starts with the events of its own start-up only).
    void ClearEvents();
    // In a child process that starts the module afresh: every slot is emptied, as the parent's
    // tokens are no longer the module's (nothing is sent to a key).
    void ForgetEveryToken();

    // In a child process just forked: the queue's lock is free, whoever held it in the parent.
    void ResetInForkedChild() { new (&m_queueLock) std::mutex(); }

private:
    std::map<CK_SLOT_ID, std::unique_ptr<CPkcsSlot>> m_slots;
    std::mutex m_queueLock;
    std::deque<CK_SLOT_ID> m_queue;
};

extern CPkcsSlotList& g_p11_slotlist;
