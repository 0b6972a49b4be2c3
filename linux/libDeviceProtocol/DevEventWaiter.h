#pragma once
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "util/base_types.h"

// Event kinds reported by the hot-plug wait.
enum : unsigned int {
    DEV_EVENT_INSERTED = 1,  // a key of a supported family was plugged in
    DEV_EVENT_REMOVED = 2,   // a USB SCSI-generic node went away
};

// One owner's hot-plug wait. Each caller that waits for insertions and removals (the SKF
// interface, the PKCS#11 event thread) owns one waiter, so that its cancel ends its own waits and
// no one else's. Within a waiter, each thread that waits on it (from its first Arm() or Wait() on)
// is a waiting party of its own.
//
//   Arm()     allows waits to run (a wait on a waiter that was never armed returns at once).
//   Cancel()  disarms the waiter and ends every wait running on it within one poll period
//             (kPollPeriodMs). A party that is between two waits when the cancel comes keeps it
//             pending: its next wait ends at once, even if Arm() was called in between, so that a
//             cancel is not lost while a thread handles an event. A cancel that comes before any
//             thread has waited on the waiter is kept for the first one that does. A thread that
//             was no party when the cancel came is not touched by it: a stale cancel cannot end a
//             later wait of another thread.
//   Wait()    never re-arms a cancelled waiter.
//
// Several threads may wait on one waiter at once; a cancel ends all of them. Each waiting thread
// has its own uevent socket, opened at its first wait (or Listen()) and kept between its waits, so
// that an event that comes while the thread handles the last one is reported by its next wait,
// never lost. A cancel closes the sockets (events after it are for no one); so does a failing
// socket, whose next wait opens a new one. Each waiting thread also keeps its memory of the
// SCSI-generic node last announced.
struct WaitingThreadExit;

class CDevEventWaiter {
public:
    // How often a running wait looks for a cancel: short enough that a cancel ends it within half
    // a second even on a busy machine.
    static constexpr int kPollPeriodMs = 250;
    static constexpr size_t kNameCapacity = 64;
    // The waiting threads remembered at most; past it the longest known idle one is forgotten.
    static constexpr size_t kMaxParties = 64;

    CDevEventWaiter();
    // Closes the sockets; no wait may run.
    ~CDevEventWaiter();
    CDevEventWaiter(const CDevEventWaiter&) = delete;
    CDevEventWaiter& operator=(const CDevEventWaiter&) = delete;

    void Arm();
    void Cancel();
    bool IsArmed() const;

    // Around a fork of the process (registered by DevEventWaiter.cpp): a child forked while a
    // thread was inside a waiter finds every waiter whole and free.
    static void BeforeFork();
    static void AfterForkInParent();
    static void AfterForkInChild();
    // Opens and binds the calling thread's socket now, so that every event from here on is
    // reported by its waits (a thread that lists the keys present after this misses none).
    // 0, or -errno (as unsigned) when the socket cannot be created or bound; the next wait tries
    // again.
    ULONG Listen();

    // Blocks until a supported key is inserted (event 1), a USB SCSI-generic node is removed
    // (event 2) or the wait is cancelled. On an event, writes "/dev/<node>" NUL-terminated into
    // name (capacity nameCapacity), its length without the NUL into *length, the kind into *event,
    // and returns 0. Cancelled or not armed: returns 0 and writes nothing. A uevent socket that
    // cannot be created, bound, polled or read gives -errno (as unsigned); such a failure is
    // reported only after one poll period (or a cancel), so that a caller that simply waits again
    // does not spin. With `timeoutMs` at 0 or above the wait also ends (0, nothing written, the
    // socket kept) once that time has passed without an event.
    ULONG Wait(char* name, size_t nameCapacity, unsigned int* length, unsigned int* event, int timeoutMs = -1);

    // The waiter behind the process-wide sg_waitforevent_init / sg_waitfordevevent /
    // sg_cancelfordevevent functions and CSkfDevEvent.
    static CDevEventWaiter& Default();

private:
    // One thread that waits on this waiter.
    struct Party {
        uint64_t thread = 0;       // ThisThread() of the thread
        int running = 0;           // its waits running now
        bool cancelled = false;    // a cancel came while it was between two waits
        int socket = -1;           // its bound uevent socket, -1 when none
        uint64_t seam = 0;         // OsSeamGeneration() the socket was opened under
        pid_t process = 0;         // the process that opened it
        char remembered[64] = {};  // SCSI-generic node announced last, waiting for its disk
    };

    // A number for the calling thread, never given to another thread of the process.
    static uint64_t ThisThread();
    // The calling thread's party, added when missing (requires m_mutex).
    Party& PartyOfCaller();
    // A thread that waited on this waiter ends: its socket is closed (no one would read it).
    void ThreadEnds(uint64_t thread);
    friend struct WaitingThreadExit;
    // Gives the party a bound socket unless it has one; 0 or an errno (requires m_mutex).
    static int OpenSocket(Party& party);
    // Closes the party's socket, if any (requires m_mutex).
    static void CloseSocket(Party& party);
    // Ends a wait begun at cancel count `begun`, keeping what it remembered and closing the
    // socket after a failure or a cancel; a cancel that came while it found its event is kept for
    // the thread's next wait.
    void EndWait(uint64_t begun, bool reported, bool socketFailed, const char (&remembered)[64]);
    bool CancelledSince(uint64_t begun) const;
    // The wait itself, until an event, a failure, a cancel after cancel count `begun` or the
    // deadline (when `timed`).
    ULONG WaitUntilCancelled(int fd, uint64_t begun, bool timed, std::chrono::steady_clock::time_point deadline,
                             char (&remembered)[64], char* name, size_t nameCapacity, unsigned int* length,
                             unsigned int* event, bool* reported, bool* socketFailed);
    // A failing event source: reported after one poll period, or 0 when a cancel comes first.
    ULONG Fail(int err, uint64_t begun);

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_armed = false;
    uint64_t m_cancels = 0;  // cancels so far
    std::vector<Party> m_parties;
    // A cancel came before any thread waited: the first party takes it.
    bool m_cancelForFirst = false;
};

// What one kernel uevent message says about SCSI-generic and disk nodes of USB devices.
struct UeventNotice {
    enum Kind { kNone, kAddScsiGeneric, kAddDisk, kRemoveScsiGeneric } kind = kNone;
    char node[64] = {};  // node name for kAddScsiGeneric and kRemoveScsiGeneric (e.g. "sg3")
};
// Reads the first line ("action@devpath") of a received message of length bytes.
UeventNotice ParseUevent(const char* message, size_t length);
