#pragma once
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "include/skf_records.h"
#include "linux/BaseObject.h"
#include "linux/libDeviceProtocol/DevEventWaiter.h"

// One connected key as the event thread keeps it: its SKF device handle and name, the name of the
// application opened last, the application and container handles it opened (each holding one
// reference, released when the key goes), and the key's device information read as it was
// connected (`info`, when `infoRead`).
struct DevHandle {
    void* device = nullptr;
    std::string name;
    std::string appName;
    std::vector<void*> apps;
    std::vector<void*> containers;
    Struct_DEVINFO info{};
    bool infoRead = false;
};

// The keys the PKCS#11 module has connected and the event thread that follows insertions and
// removals. Connecting and disconnecting change slots and close sessions, so they run under the
// module lock (g_p11_cs), which every caller of these operations takes first; the list has a lock
// of its own below it.
class CPkcsThread : public CBaseObject {
public:
    CPkcsThread() = default;
    ~CPkcsThread() override = default;

    // In a child process just forked: no lock of the thread's is held.
    void ResetInForkedChild();

    // Connects every key present (the device list of the SKF layer): first each key that is free
    // now, then the busy ones, waiting kListingWaitSeconds at most for them all; a key still busy,
    // or one that failed, is left to the event thread to try again. 0, or the listing's code.
    // Then lets the event thread start its loop (ListingDone).
    uint32_t ConnectAllDevice();
    // Connects the key, opens "Default" and "SAFE_APP" with their containers, records it and
    // gives it a slot. The key is connected and opened without the module lock, holding the key
    // throughout, which is waited for `waitSeconds` at most (0: taken only when free now): a busy
    // key answers 4 and keeps no caller of another key waiting longer. The module lock is taken to
    // record the key and give it a slot; a key recorded meanwhile under the name stays as it is.
    // On failure everything opened for it is closed again and the key is disconnected; the code
    // is returned.
    uint32_t InsertDevice(const char* name, int waitSeconds = kEventWaitSeconds);
    // InsertDevice; a key it could not connect is tried again by the event thread (a busy one
    // until it is free, one that failed a few times with growing pauses).
    void Connect(const char* name);
    // Lets the event thread into its loop (after the listing of C_Initialize, whose keys left to
    // it must be waiting there first).
    void ListingDone();
    // The names the event thread will try again.
    std::vector<std::string> PendingNames() const;
    // The key of that name (letter case ignored): its slot is emptied (its sessions closed) and
    // its containers, applications and device are closed. 0, also for an unknown name.
    uint32_t RemoveDevice(const char* name);
    uint32_t CloseAllDevice();
    // In a child process that starts the module afresh: the keys its parent connected are no
    // longer recorded. Their handles are not closed (that may send commands to the key, whose
    // applications the parent keeps open): they stay in the child's memory, out of reach.
    void ForgetEveryDevice();
    // Brings the records in line with the keys present: records of keys no longer listed are
    // removed, listed keys without a record are inserted.
    void Resync();

    // Records a container handle that a module operation opened on the key of `device`, so that
    // it is closed with the key. False when no record holds the device (the caller closes it).
    bool AdoptContainer(void* device, void* container);
    // Removes the container handle from the record of the key of `device` and closes it. False
    // when no record holds it.
    bool ForgetContainer(void* device, void* container);
    // The container handles recorded for the key of `device`.
    std::vector<void*> ContainersOf(void* device) const;
    // Closes the containers and applications recorded for the key of `device` (C_InitToken, before
    // the application is made again).
    void CloseApplicationsOf(void* device);
    // Opens the applications of the key of `device` and their containers again, as when the key
    // was inserted (C_InitToken, when the key refused to make the application again; a log-in on
    // a key none of whose applications opened then); the name of the application opened last,
    // empty when none opened. *openFailure, when given: why an application that may exist did not
    // open (the first failure other than the key saying it has no such application; 0 when none,
    // SAR_DEVICE_REMOVED when no record holds the device).
    std::string ReopenApplicationsOf(void* device, uint32_t* openFailure = nullptr);
    // Records an application handle opened on the key of `device` as the key's application.
    bool AdoptApplication(void* device, void* app, const char* name);
    size_t DeviceCount() const;

    // The event loop: waits on the thread's own hot-plug waiter and inserts or removes keys until
    // Stop(). A failing event source is retried after a growing pause, never in a tight loop, and
    // the keys present are then listed again.
    void Run();
    // Arms the waiter and opens the thread's socket, so that every event from then on reaches the
    // loop; called on the event thread before it reports that it started.
    void ArmWaiter();
    // Ends Run: a running wait ends within the waiter's poll period, a pause at once.
    void Stop();
    void ResetStop();

    // The longest pause after a failing event source.
    static constexpr int kMaxBackoffMs = 2000;
    // How long C_Initialize waits for the keys another thread or process holds, all together;
    // how long the event thread waits for one at a time.
    static constexpr int kListingWaitSeconds = 5;
    static constexpr int kEventWaitSeconds = 1;
    // How often a busy key is tried again; how many times, and after what first pause (doubling),
    // a key that failed to connect.
    static constexpr int kBusyRetryMs = 500;
    static constexpr int kFailedTries = 4;
    static constexpr int kFirstFailedRetryMs = 250;

private:
    // A key to try again: why (busy, or failed so many times) and when.
    struct Pending {
        std::string name;
        int failures = 0;
        std::chrono::steady_clock::time_point due;
    };

    bool HasRecord(const char* name) const;
    // An insertion announced for `name`: a key recorded under the name that still answers is the
    // one announced (the listing of C_Initialize connected it while the announcement was on its
    // way) and stays; one that no longer answers went away unseen and is replaced.
    void OnInserted(const char* name);
    // Keeps `name` to try again after InsertDevice answered `rc`.
    void AddPending(const std::string& name, uint32_t rc, int failuresBefore);
    void ForgetPending(const std::string& name);
    // Tries the pending keys that are due; the milliseconds until the next is due, -1 when none
    // is left.
    int InsertPending();
    // Until ListingDone or Stop.
    void WaitForListing();
    // Opens "Default" and "SAFE_APP" on the record's device with their containers, recording each
    // handle and the name of the application opened last. An application that does not open is
    // passed over (*openFailure, when given, keeps the first such failure other than the key
    // saying it has no such application); the first failure of its containers is returned, what
    // opened staying recorded.
    static uint32_t OpenApplications(DevHandle& record, uint32_t* openFailure = nullptr);
    // Closes the record's containers and applications and forgets them.
    static void CloseApplications(DevHandle& record);
    // Closes what the record holds (containers, applications, device).
    static void CloseRecord(const DevHandle& record);
    // Pauses up to `ms` milliseconds; false when Stop() came meanwhile.
    bool PauseUnlessStopped(int ms);

    std::list<DevHandle> m_devices;
    // A handle object, as the registry's first objects are made in a fixed order at load.
    mutable CCriticalSectionObject m_devicesLock;
    CDevEventWaiter m_waiter;
    std::atomic<bool> m_stop{false};
    std::mutex m_stopMutex;
    std::condition_variable m_stopCv;
    bool m_listed = false;  // guarded by m_stopMutex
    mutable std::mutex m_pendingMutex;
    std::vector<Pending> m_pending;
};

// The event thread's controller: starts the thread at C_Initialize and stops it at C_Finalize.
// Built at library load (its thread object takes one of the first handles of the process).
class CPkcsThreadControl {
public:
    CPkcsThreadControl() = default;
    // Stops a thread still running at unload.
    ~CPkcsThreadControl();

    // Called by C_Initialize with the module lock held: starts the event thread, waits until it
    // listens for hot-plug events, then connects the keys present, so that a key plugged at any
    // moment is either listed or announced to the thread. On failure to start the thread no key
    // is connected and the creation's error is returned.
    int Start();
    // Called by C_Finalize WITHOUT the module lock: cancels the thread's own wait and joins the
    // thread; then disconnects every key (closing their sessions) under the module lock. 0.
    int End();
    // Cancels and joins the thread only (the keys stay connected): for unload.
    void StopThread();
    // In a child process just forked: the event thread is not there (the keys its parent
    // connected stay connected), and no lock of the controller is held.
    void ResetInForkedChild();
    bool Running() const {
        std::lock_guard<std::mutex> guard(m_startStop);
        return m_running;
    }

    CPkcsThread& Thread() { return m_thread; }

    // Test seam for the thread creation (pthread_create by default).
    using CreateThreadFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static void SetCreateThreadForTest(CreateThreadFn fn);

private:
    static void* threadFunc(void* arg);

    CPkcsThread m_thread;
    mutable std::mutex m_startStop;  // guards m_tid and m_running
    pthread_t m_tid{};
    bool m_running = false;
};

extern CPkcsThreadControl& g_p11_ThreadControl;
