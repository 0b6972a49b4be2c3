#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tokendesk/Semaphore.h"

class CDevice;
class CDeviceControl;

// Keeps the device list in step with key insertions and removals while the window is open.
// One watcher thread waits for device events; each event gets a short worker (insertions are
// probed off the GUI thread); the workers hand their result to two long-lived consumers through
// two one-slot mailboxes, each guarded by a "full" and a "free" semaphore; the consumers change
// the device list, which announces each change to the window through a queued signal.
//
// An SKF library whose wait listens only while it runs announces to no one the keys plugged or
// pulled while the watcher handles an event: after each event the watcher brings the list in line
// with the keys present (SKF_EnumDev), starting an insertion for each present key that is neither
// listed nor being probed and a removal for each listed key that is gone. (This library keeps
// such events for the next wait; a key found both ways is probed twice and listed once.)
//
// Stop() (also run by the destructor) cancels the wait, wakes every thread blocked on a mailbox
// and joins all threads, the workers included. Each event is numbered: a probe whose key was
// reported removed after its insertion stops before its next key call and is never listed.
class CHotPlugWatcher {
public:
    // Capacity of an event's device name, without its NUL.
    static constexpr size_t kNameCapacity = 260;
    // Pause after a failed wait, doubled on each further failure up to the longest.
    static constexpr std::chrono::milliseconds kFirstBackOff{100};
    static constexpr std::chrono::milliseconds kLongestBackOff{5000};

    explicit CHotPlugWatcher(CDeviceControl& devices);
    ~CHotPlugWatcher();
    CHotPlugWatcher(const CHotPlugWatcher&) = delete;
    CHotPlugWatcher& operator=(const CHotPlugWatcher&) = delete;

    // Starts the watcher and the two consumers; a thread that cannot be started is reported on
    // the debugging output. Returns the number of threads that could not be started. Runs once.
    int ThreadStart();
    // Ends and joins every thread; a no-op when nothing runs. Must not run on a worker thread.
    void Stop();

private:
    enum class Change { kInsert, kRemove };

    void WatchThread();
    // Numbers the change and starts its worker; false when the worker could not be started.
    bool Dispatch(Change change, const std::string& name);
    // Starts the changes that bring the list in line with the keys present.
    void Resync();
    // A probe or a removal of `name` has ended (requires m_eventMutex).
    static void Finished(std::map<std::string, int>& inFlight, const std::string& name);
    void WatchThread_InsertDevice(const std::string& name, uint64_t eventNumber);
    void WatchThread_RemoveDevice1(const std::string& name);
    void WatchThread_DeviceControlInserted();
    void WatchThread_DeviceControlRemoved();

    bool StartWorker(std::function<void()> job);
    // Sleeps for `pause` unless Stop() comes first; false when stopping.
    bool SleepUnlessStopped(std::chrono::milliseconds pause);
    // True when a removal of `name` was reported after the event numbered `eventNumber`.
    bool RemovedSinceLocked(const std::string& name, uint64_t eventNumber) const;
    bool RemovedSince(const std::string& name, uint64_t eventNumber);

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    CDeviceControl& m_devices;
    bool m_started = false;
    std::atomic<bool> m_stop{false};
    std::mutex m_stopMutex;
    std::condition_variable m_stopCv;
    bool m_watcherDone = false;  // under m_stopMutex

    std::thread m_watcher;
    std::thread m_insertConsumer;
    std::thread m_removeConsumer;
    std::mutex m_workersMutex;
    std::list<Worker> m_workers;

    // Insert mailbox: one probed device with its event number.
    CSemaphore m_semInserted0{0};
    CSemaphore m_semInserted1{1};
    std::unique_ptr<CDevice> m_pDevInserted;
    uint64_t m_insertedEvent = 0;
    // Remove mailbox: one device name, NUL-terminated.
    CSemaphore m_semRemoved0{0};
    CSemaphore m_semRemoved1{1};
    char m_bufDeviceRemoved[kNameCapacity + 1] = {};

    // Event numbers: the last one handed out and, per device name, that of its latest removal;
    // and per device name, the probes and the removals started and not finished yet.
    mutable std::mutex m_eventMutex;
    uint64_t m_lastEvent = 0;
    std::map<std::string, uint64_t> m_lastRemoval;
    std::map<std::string, int> m_probing;
    std::map<std::string, int> m_removing;
};
