#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <pthread.h>

#include "linux/BaseObject.h"

// Exclusive lock shared by every process (and every thread) that uses the same name: an
// advisory flock on "/tmp/vortan_flock_" + name, retried once a second.
class Pkcs_UserMutex0 {
public:
    explicit Pkcs_UserMutex0(const char* name);
    ~Pkcs_UserMutex0();
    Pkcs_UserMutex0(const Pkcs_UserMutex0&) = delete;
    Pkcs_UserMutex0& operator=(const Pkcs_UserMutex0&) = delete;

    // Takes the lock; `count` is the number of one-second retries (all bits set: wait for ever).
    // 0 on success, 4 when the retries are used up or the lock file could not be opened.
    int Lock(unsigned long count);
    // 0, or -1 when the system call fails.
    int UnLock();

    const char* Name() const { return m_name; }
    bool IsOpen() const { return m_fd >= 0; }

    // Test seam: the pause between two attempts (one second in the shipped library).
    static void SetRetryIntervalForTest(unsigned microseconds);

private:
    char m_name[128];
    int m_fd;
    // Excludes the other threads of this process: a flock held through one descriptor does not.
    std::mutex m_threadGate;
};

// A named lock taken re-entrantly per thread: the owning thread may lock again and must unlock
// as often. Not a handle object; device objects keep one as their lock record.
class CReentrantNamedLock {
public:
    explicit CReentrantNamedLock(const char* name);
    CReentrantNamedLock(const CReentrantNamedLock&) = delete;
    CReentrantNamedLock& operator=(const CReentrantNamedLock&) = delete;

    // 0, or 4 when the named lock cannot be taken within `count` retries.
    uint32_t Lock(unsigned long count);
    // 0; 0xFFFFFFFF when the calling thread does not own the lock (nothing changes then).
    uint32_t Unlock();
    bool OwnedByCaller() const;
    const char* Name() const { return m_lock.Name(); }

private:
    Pkcs_UserMutex0 m_lock;
    std::atomic<pthread_t> m_owner;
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

private:
    CReentrantNamedLock m_lock;
};
