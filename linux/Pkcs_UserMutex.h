#pragma once
#include <pthread.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "linux/BaseObject.h"
#include "linux/ThreadGate.h"

// The longest any wait for a named lock lasts: 61 seconds, the 61 attempts one second apart of a
// count of 60. The settings may make it shorter ("lock.longest_wait", whole seconds from 0); it is
// also the longest that all the waits of one exported call last together (linux/CallWaits.h).
constexpr std::chrono::seconds kLongestLockWait{61};

// Exclusive lock shared by every process (and every thread) that uses the same name: an
// advisory flock on "/tmp/vortan_flock_" + name, and for a key's lock a record lock on the key's
// own node as well (below). Other programs that carry this core lock the same files, so the lock
// file and its flock are the lock; everything else here only decides how a waiter waits for it.
//
// The lock files are everyone's: processes of every account that uses a key must exclude each
// other. So another account can hold a lock as long as it likes, and can make the file before
// anyone else does. A wait therefore never lasts longer than kLongestLockWait, whatever count the
// caller gives (the caller then answers its interface's busy code), and a lock file that exists
// is opened as it is, without O_CREAT: where fs.protected_regular is set, an O_CREAT open of a
// file that another account made in /tmp fails, though the file lets everyone lock it. A missing
// file is made with mode 0666 whatever the umask is; a symbolic link under the name is not
// followed (the lock is then not taken, as for a file that cannot be opened).
//
// Waiting is prompt and fair. The threads of one process wait in line at a CThreadGate, woken as
// soon as the holder lets go; a thread that lets go and at once asks again keeps the first in line
// out for a millisecond at most. A process waits for the lock file behind a second file,
// "/tmp/vortan_flock_" + name + ".queue", which it holds only while it waits: the process that
// lets go has to pass that queue before it can take the lock again, so the waiting process next in
// line takes it first. A waiting process looks at the file every half millisecond at first, less
// often the longer it has waited (every 16 ms at most).
//
// A flock belongs to the open file, which a child forked without exec shares with its parent. So
// every lock reopens its files in such a child (pthread_atfork): the child holds none of the
// locks its parent holds, waits for them as any other process does, and a parent's lock goes away
// with the parent. (Exec closes the files: they are opened close-on-exec.)
//
// A lock file in /tmp is only as firm as its owner lets it be: an account that made the file first
// (it is then that account's, in a folder where everyone may make files) may remove it and make
// another under the same name at any time, and a process that opens the name afterwards locks the
// new file while a holder still holds the old one. So the lock of a key is also taken on something
// no account but root can replace: the key's own node (a KeyNode). The process takes the lock
// file, then an exclusive record lock (fcntl F_OFD_SETLK, which belongs to the open file as a
// flock does) on one byte of the node, opened anew for each hold (a key pulled out and plugged in
// again has a new node); the two are let go together. Every process that may drive the key can
// open its node, so two programs using one key exclude each other through it whoever made the
// lock files, and the lock files still order them as before (and keep them apart from programs
// that take the files only). A node that cannot be opened as the key's commands open it (no key
// there, no right to it) is not taken: nothing under the lock reaches the key through it either.
//
// A lock of another kind that must hold across processes and accounts (a marker of one key, say)
// is a Pkcs_UserMutex0 of a name of its own, or a CReentrantNamedLock where its holder may take it
// again; PathOf tells where its file is.
struct KeyNode {
    std::string path;   // the node the key's commands open; empty: the lock has no node
    unsigned byte = 0;  // the byte of the node locked (a node that serves several keys has several)
};

class Pkcs_UserMutex0 {
public:
    using Clock = std::chrono::steady_clock;

    explicit Pkcs_UserMutex0(const char* name, KeyNode node = KeyNode());
    ~Pkcs_UserMutex0();
    Pkcs_UserMutex0(const Pkcs_UserMutex0&) = delete;
    Pkcs_UserMutex0& operator=(const Pkcs_UserMutex0&) = delete;

    // When a wait of `count` one-second retries ends: count + 1 seconds from now, and never later
    // than LongestWait from now (kLockWaitForever: that long).
    static Clock::time_point DeadlineFor(unsigned long count);
    // The longest wait for one lock: kLongestLockWait, or less as the settings say
    // ("lock.longest_wait"; a value of the wrong form: 0, no wait), read once per process.
    static Clock::duration LongestWait() noexcept;

    // Takes the lock, waiting at most count + 1 seconds (see DeadlineFor). 0 on success, 4 when
    // the time is up or the lock file could not be opened.
    int Lock(unsigned long count) { return LockUntil(DeadlineFor(count)); }
    int LockUntil(Clock::time_point deadline);
    // Takes the lock only when nobody holds it now and no other process waits for it; true when
    // taken. Never waits.
    bool TryLock();
    // 0, or -1 when the system call fails.
    int UnLock();

    // For a holder about to wait for something else: other processes may take the lock meanwhile
    // (the file lock is let go), the other threads of this process still may not.
    void LetOtherProcessesIn();
    // Takes the file lock back after LetOtherProcessesIn, waiting until `deadline`; false when the
    // time is up (the file lock is then not held, and the other threads still kept out).
    bool TakeBackFromOtherProcesses(Clock::time_point deadline);
    // The same when the file lock is free now and no other process waits for it; false, and
    // nothing changes, when not.
    bool TryTakeBackFromOtherProcesses();

    const char* Name() const { return m_name; }
    bool IsOpen() const { return m_fd >= 0; }

    // Where the lock file of `name` is: "/tmp/vortan_flock_" + name.
    static std::string PathOf(const char* name);
    // Opens the file at `path` as a lock file is opened (one that exists as it is, a missing one
    // made for every account, never through a link); -1 when it cannot be. For the other files
    // every account shares beside the lock files.
    static int OpenShared(const std::string& path);

    // Test seams: the length of the second in which `count` is given (one second when shipped);
    // the longest wait (kLongestLockWait when shipped); the folder of the lock files (/tmp when
    // shipped; every lock of the process opens its files there anew, so call it while none is
    // held).
    static void SetRetryIntervalForTest(unsigned microseconds);
    static void SetLongestWaitForTest(Clock::duration longest);
    static void SetDirectoryForTest(const char* dir);
    // How many times this process is a child forked from the one before (0 in the first).
    static unsigned ForkGeneration();

private:
    class Waiting;
    class Registry;

    // Takes the flock of `fd`: with `waiting`, before its deadline; without, only when it is free
    // now.
    bool TakeFileLock(int fd, Waiting* waiting);
    // Takes the lock file in turn with the other processes: through the queue file, where a
    // process already waiting goes first, then the lock file itself and the key's node; the queue
    // file is let go again either way. `waiting` as for TakeFileLock.
    bool TakeInTurn(Waiting* waiting);
    // Takes the record lock on the key's node (true at once when the lock has none, or the node
    // cannot be opened); `waiting` as for TakeFileLock.
    bool TakeNode(Waiting* waiting);
    // 0 when the node's byte is now held (or there is nothing to hold), else the error.
    int TryTakeNode();
    // The record lock of `type` (F_WRLCK, F_UNLCK) on the node's byte through `fd`, without a wait.
    bool SetNodeByte(int fd, short type) const;
    void LetNodeGo();
    // Lets the lock file and the node go.
    int LetFileGo();
    // Sets the paths from the name and the folder of the lock files.
    void SetPaths();
    // Opens both lock files (the child of a fork opens its own).
    void OpenFiles();
    void CloseFiles();

    char m_name[128];
    std::string m_path;       // "/tmp/vortan_flock_" + name
    std::string m_queuePath;  // the same + ".queue"
    int m_fd;                 // the lock file
    int m_queueFd;            // where processes wait in turn; -1 when it could not be opened
    KeyNode m_node;
    int m_nodeFd = -1;  // the key's node while its byte is held
    // Excludes the other threads of this process: a flock held through one descriptor does not.
    CThreadGate m_threads;
    // Every lock of the process, for the child of a fork (guarded by the registry's mutex).
    Pkcs_UserMutex0* m_prev = nullptr;
    Pkcs_UserMutex0* m_next = nullptr;
};

// A named lock taken re-entrantly per thread: the owning thread may lock again and must unlock
// as often. Not a handle object; device and application objects keep one as their lock record.
// Ownership belongs to a thread of one process: the child of a fork owns none of its parent's.
//
// An owner that let other processes in (LetOtherProcessesIn) and could not take the file lock back
// within its time still owns the lock for this process's threads, but holds no file lock: its next
// Lock or TryLock takes the file lock back first, and fails (4) when it cannot, so that nothing runs
// under the lock without it.
class CReentrantNamedLock {
public:
    explicit CReentrantNamedLock(const char* name, KeyNode node = KeyNode());
    CReentrantNamedLock(const CReentrantNamedLock&) = delete;
    CReentrantNamedLock& operator=(const CReentrantNamedLock&) = delete;

    // The one record of this name in the process, made when none is alive: every object of one
    // key (each spelling of a PCIe slot has its device object) locks through the same record, so
    // that the lock is re-entrant for its holder whichever object it comes through. `node`: the
    // key's node, for a key's lock (a record made earlier keeps the node it was made with).
    static std::shared_ptr<CReentrantNamedLock> Shared(const std::string& name, const KeyNode& node = KeyNode());

    // 0, or 4 when the named lock cannot be taken within `count` retries (see
    // Pkcs_UserMutex0::DeadlineFor) or before `deadline`.
    uint32_t Lock(unsigned long count) { return LockUntil(Pkcs_UserMutex0::DeadlineFor(count)); }
    uint32_t LockUntil(Pkcs_UserMutex0::Clock::time_point deadline);
    // 0 when the calling thread holds the lock now without having waited for it (it may have
    // held it already); 4, and nothing changes, when someone else holds it.
    uint32_t TryLock();
    // 0; 0xFFFFFFFF when the calling thread does not own the lock (nothing changes then).
    uint32_t Unlock();
    bool OwnedByCaller() const;
    // The calling thread owns the lock and holds its file lock.
    bool HeldByCaller() const { return OwnedByCaller() && m_fileHeld.load(std::memory_order_relaxed); }
    const char* Name() const { return m_lock.Name(); }

    // For the owning thread about to wait for another lock: Pkcs_UserMutex0::LetOtherProcessesIn.
    // False, and nothing changes, when the calling thread does not own it.
    bool LetOtherProcessesIn();
    // For the owning thread: takes the file lock back (at once when it holds it); false when the
    // time is up.
    bool TakeBackFromOtherProcesses(Pkcs_UserMutex0::Clock::time_point deadline);
    bool TryTakeBackFromOtherProcesses();

private:
    Pkcs_UserMutex0 m_lock;
    std::atomic<pthread_t> m_owner;
    std::atomic<unsigned> m_ownerGeneration;  // the fork generation of the owner's process
    std::atomic<int64_t> m_depth;
    std::atomic<bool> m_fileHeld;  // the owner holds the file lock (not let go, or taken back)
};

// Named lock with per-thread re-entrancy, shared through a handle.
class CMutexObject : public CBaseObject {
public:
    explicit CMutexObject(const char* name);
    ~CMutexObject() override;

    uint32_t lock(unsigned long count) override;
    uint32_t unlock() override;

    bool OwnedByCaller() const;
    bool HeldByCaller() const { return m_lock.HeldByCaller(); }
    bool LetOtherProcessesIn() { return m_lock.LetOtherProcessesIn(); }
    bool TakeBackFromOtherProcesses(Pkcs_UserMutex0::Clock::time_point deadline) {
        return m_lock.TakeBackFromOtherProcesses(deadline);
    }
    bool TryTakeBackFromOtherProcesses() { return m_lock.TryTakeBackFromOtherProcesses(); }

private:
    CReentrantNamedLock m_lock;
};
