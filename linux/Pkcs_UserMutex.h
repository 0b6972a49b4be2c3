#pragma once
#include <pthread.h>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "linux/BaseObject.h"
#include "linux/ThreadGate.h"

// Exclusive lock shared by every process (and every thread) that uses the same name: an
// advisory flock on "/tmp/vortan_flock_" + name. Other programs that carry this core lock the
// same files, so the lock file and its flock are the lock; everything else here only decides how
// a waiter waits for it.
//
// Waiting is prompt and fair. The threads of one process wait in line at a CThreadGate, woken as
// soon as the holder lets go; a thread that lets go and at once asks again keeps the first in line
// out for a millisecond at most. A process waits for the lock file behind a second file,
// "/tmp/vortan_flock_" + name + ".queue", which it holds only while it waits: the process that
// lets go has to pass that queue before it can take the lock again, so the waiting process next in
// line takes it first. A wait without limit sleeps in the kernel, which wakes it when the file it
// waits for is let go; a bounded wait looks again every half millisecond.
//
// A flock belongs to the open file, which a child forked without exec shares with its parent. So
// every lock reopens its files in such a child (pthread_atfork): the child holds none of the
// locks its parent holds, waits for them as any other process does, and a parent's lock goes away
// with the parent. (Exec closes the files: they are opened close-on-exec.)
class Pkcs_UserMutex0 {
public:
    explicit Pkcs_UserMutex0(const char* name);
    ~Pkcs_UserMutex0();
    Pkcs_UserMutex0(const Pkcs_UserMutex0&) = delete;
    Pkcs_UserMutex0& operator=(const Pkcs_UserMutex0&) = delete;

    // Takes the lock, waiting at most count + 1 seconds (kLockWaitForever: without limit).
    // 0 on success, 4 when the time is up or the lock file could not be opened.
    int Lock(unsigned long count);
    // Takes the lock only when nobody holds it now; true when taken. Never waits.
    bool TryLock();
    // 0, or -1 when the system call fails.
    int UnLock();

    // For a holder about to wait for something else: other processes may take the lock meanwhile
    // (the file lock is let go), the other threads of this process still may not.
    void LetOtherProcessesIn();
    // Takes the file lock back after LetOtherProcessesIn, waiting without limit.
    void TakeBackFromOtherProcesses();
    // The same when the file lock is free now; false, and nothing changes, when it is not.
    bool TryTakeBackFromOtherProcesses();

    const char* Name() const { return m_name; }
    bool IsOpen() const { return m_fd >= 0; }

    // Test seam: the length of the second in which `count` is given (one second when shipped).
    static void SetRetryIntervalForTest(unsigned microseconds);
    // How many times this process is a child forked from the one before (0 in the first).
    static unsigned ForkGeneration();

private:
    class Waiting;
    class Registry;

    // Takes the flock of `fd` before the deadline of `waiting` (blocking without one).
    bool TakeFileLock(int fd, Waiting& waiting);
    // Opens both lock files (the child of a fork opens its own).
    void OpenFiles();
    void CloseFiles();

    char m_name[128];
    char m_path[160];       // "/tmp/vortan_flock_" + name
    char m_queuePath[168];  // the same + ".queue"
    int m_fd;               // the lock file
    int m_queueFd;          // where processes wait in turn; -1 when it could not be opened
    // Excludes the other threads of this process: a flock held through one descriptor does not.
    CThreadGate m_threads;
    // Every lock of the process, for the child of a fork (guarded by the registry's mutex).
    Pkcs_UserMutex0* m_prev = nullptr;
    Pkcs_UserMutex0* m_next = nullptr;
};

// A named lock taken re-entrantly per thread: the owning thread may lock again and must unlock
// as often. Not a handle object; device and application objects keep one as their lock record.
// Ownership belongs to a thread of one process: the child of a fork owns none of its parent's.
class CReentrantNamedLock {
public:
    explicit CReentrantNamedLock(const char* name);
    CReentrantNamedLock(const CReentrantNamedLock&) = delete;
    CReentrantNamedLock& operator=(const CReentrantNamedLock&) = delete;

    // The one record of this name in the process, made when none is alive: every object of one
    // key (each spelling of a PCIe slot has its device object) locks through the same record, so
    // that the lock is re-entrant for its holder whichever object it comes through.
    static std::shared_ptr<CReentrantNamedLock> Shared(const std::string& name);

    // 0, or 4 when the named lock cannot be taken within `count` retries.
    uint32_t Lock(unsigned long count);
    // 0 when the calling thread holds the lock now without having waited for it (it may have
    // held it already); 4, and nothing changes, when someone else holds it.
    uint32_t TryLock();
    // 0; 0xFFFFFFFF when the calling thread does not own the lock (nothing changes then).
    uint32_t Unlock();
    bool OwnedByCaller() const;
    const char* Name() const { return m_lock.Name(); }

    // For the owning thread about to wait for another lock: Pkcs_UserMutex0::LetOtherProcessesIn.
    // False, and nothing changes, when the calling thread does not own it.
    bool LetOtherProcessesIn();
    void TakeBackFromOtherProcesses();
    bool TryTakeBackFromOtherProcesses();

private:
    Pkcs_UserMutex0 m_lock;
    std::atomic<pthread_t> m_owner;
    std::atomic<unsigned> m_ownerGeneration;  // the fork generation of the owner's process
    std::atomic<int64_t> m_depth;
};

// Named lock with per-thread re-entrancy, shared through a handle.
class CMutexObject : public CBaseObject {
public:
    explicit CMutexObject(const char* name);
    ~CMutexObject() override;

    uint32_t lock(unsigned long count) override;
    uint32_t unlock() override;

    bool OwnedByCaller() const;
    bool LetOtherProcessesIn() { return m_lock.LetOtherProcessesIn(); }
    void TakeBackFromOtherProcesses() { m_lock.TakeBackFromOtherProcesses(); }
    bool TryTakeBackFromOtherProcesses() { return m_lock.TryTakeBackFromOtherProcesses(); }

private:
    CReentrantNamedLock m_lock;
};
