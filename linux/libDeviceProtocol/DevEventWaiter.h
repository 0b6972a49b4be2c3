#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "util/base_types.h"

// Event kinds reported by the hot-plug wait.
enum : unsigned int {
    DEV_EVENT_INSERTED = 1,  // a key of a supported family was plugged in
    DEV_EVENT_REMOVED = 2,   // a USB SCSI-generic node went away
};

// One owner's hot-plug wait. Each caller that waits for insertions and removals (the SKF
// interface, the PKCS#11 event thread) owns one waiter, so that its cancel ends its own waits and
// no one else's.
//
//   Arm()     allows waits to run (a wait on a waiter that was never armed returns at once).
//   Cancel()  disarms the waiter and leaves a pending cancel: a running wait ends within one poll
//             period (kPollPeriodMs); when no wait is running, the next wait to begin ends at once, even if
//             Arm() was called in between. The wait that ends consumes the pending cancel.
//   Wait()    never re-arms a cancelled waiter.
//
// Several threads may wait on one waiter at once; a cancel ends all of them. Each wait has its own
// uevent socket and its own memory of the SCSI-generic node last announced.
class CDevEventWaiter {
public:
    // How often a running wait looks for a cancel: short enough that a cancel ends it within half
    // a second even on a busy machine.
    static constexpr int kPollPeriodMs = 250;
    static constexpr size_t kNameCapacity = 64;

    CDevEventWaiter() = default;
    CDevEventWaiter(const CDevEventWaiter&) = delete;
    CDevEventWaiter& operator=(const CDevEventWaiter&) = delete;

    void Arm();
    void Cancel();
    bool IsArmed() const;

    // Blocks until a supported key is inserted (event 1), a USB SCSI-generic node is removed
    // (event 2) or the wait is cancelled. On an event, writes "/dev/<node>" NUL-terminated into
    // name (capacity nameCapacity), its length without the NUL into *length, the kind into *event,
    // and returns 0. Cancelled or not armed: returns 0 and writes nothing. A uevent socket that
    // cannot be created, bound, polled or read gives -errno (as unsigned); such a failure is
    // reported only after one poll period (or a cancel), so that a caller that simply waits again
    // does not spin.
    ULONG Wait(char* name, size_t nameCapacity, unsigned int* length, unsigned int* event);

    // The waiter behind the process-wide sg_waitforevent_init / sg_waitfordevevent /
    // sg_cancelfordevevent functions and CSkfDevEvent.
    static CDevEventWaiter& Default();

private:
    bool ShouldStop();  // consumes a pending cancel; requires m_mutex
    bool StopRequested();
    ULONG Fail(int err);

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_armed = false;
    bool m_cancelPending = false;
};

// What one kernel uevent message says about SCSI-generic and disk nodes of USB devices.
struct UeventNotice {
    enum Kind { kNone, kAddScsiGeneric, kAddDisk, kRemoveScsiGeneric } kind = kNone;
    char node[64] = {};  // node name for kAddScsiGeneric and kRemoveScsiGeneric (e.g. "sg3")
};
// Reads the first line ("action@devpath") of a received message of length bytes.
UeventNotice ParseUevent(const char* message, size_t length);
