#pragma once
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "linux/BaseObject.h"
#include "linux/libDeviceProtocol/DevEventWaiter.h"

// One connected key as the event thread keeps it: its SKF device handle and name, the name of the
// application opened last, and the application and container handles it opened (each holding one
// reference, released when the key goes).
struct DevHandle {
    void* device = nullptr;
    std::string name;
    std::string appName;
    std::vector<void*> apps;
    std::vector<void*> containers;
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

    // Connects every key present (the device list of the SKF layer). 0, or the listing's code.
    uint32_t ConnectAllDevice();
    // Connects the key, opens "Default" and "SAFE_APP" with their containers, records it and
    // gives it a slot. On failure everything opened for it is closed again and the key is
    // disconnected; the code is returned.
    uint32_t InsertDevice(const char* name);
    // The key of that name (letter case ignored): its slot is emptied (its sessions closed) and
    // its containers, applications and device are closed. 0, also for an unknown name.
    uint32_t RemoveDevice(const char* name);
    uint32_t CloseAllDevice();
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

private:
    bool HasRecord(const char* name) const;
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
    bool Running() const { return m_running; }

    CPkcsThread& Thread() { return m_thread; }

    // Test seam for the thread creation (pthread_create by default).
    using CreateThreadFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static void SetCreateThreadForTest(CreateThreadFn fn);

private:
    static void* threadFunc(void* arg);

    CPkcsThread m_thread;
    pthread_t m_tid{};
    bool m_running = false;
};

extern CPkcsThreadControl g_p11_ThreadControl;
