#pragma once
#include "linux/BaseObject.h"
#include "linux/LockOrder.h"
#include "linux/Pkcs_UserMutex.h"

// The named lock that the PKCS#11 and Crypt interfaces share across processes, and the taking of
// a key's named lock under it. The lock is built while the library loads (its handle is fixed by
// that order, see linux/LoadOrder.h) and lives until it unloads; it sits here, beside the named
// locks it is made of, because the device and application layers take it as well.
//
// Lock order, outer to inner: the named lock, then the PKCS#11 module lock
// (libPkcs11/Pkcs11_ModuleLock.h), then the locks of the lower layers (slot and session lists,
// device and application locks, the registry lock). Every interface keeps it (the Crypt interface
// too: it takes the named lock before the module lock); the test builds check the first two
// (linux/LockOrder.h).

// Serialises initialisation, token information, session opening and log-in of the PKCS#11
// interface, and the container opening and log-in of the Crypt interface, across processes:
// the named lock "vortan_global_cryptoapi", re-entrant per thread.
extern CMutexObject& g_vortan_global_cryptoapi_mutex;

// Takes the named lock of one key (a device's or an application's record) for the calling
// thread, waiting at most `count` retries (kLockWaitForever: as long as a wait may last,
// kLongestLockWait); 0, or 4 when the time is up. A thread that holds the shared named lock does
// not keep every other process's PKCS#11 and Crypt calls waiting while it waits for one key: when
// the key's lock is not free at once, the shared lock is let go for other processes during the
// wait (this process's other threads stay out of it) and taken back once the key is held. No
// process holds the shared lock while it waits for a key, nor a key while it waits for the shared
// lock. (Taking the shared lock back is a wait of its own, as long as any wait may last; when
// another process keeps it longer, the result is 4 and the thread's next lock takes it back
// first.)
uint32_t LockOneKey(CReentrantNamedLock& key, unsigned long count);

// Holds the shared named lock for a scope, waiting for it at most kLongestLockWait (another
// process, of any account, may hold it for longer). A thread that holds it already takes it once
// more. Held() is false when the time was up or the lock file could not be opened: the caller then
// answers its interface's busy code.
class CP11NamedLock {
public:
    CP11NamedLock() : m_order(&Lock(), lockorder::kSharedNamedLock), m_lock(Lock()) {}
    // Gives up after waiting `retries` + 1 seconds (at most kLongestLockWait); Held() then is false.
    explicit CP11NamedLock(unsigned long retries)
        : m_order(&Lock(), lockorder::kSharedNamedLock), m_lock(Lock(), retries) {}

    bool Held() const { return m_lock.result() == 0; }

private:
    static CMutexObject& Lock() { return g_vortan_global_cryptoapi_mutex; }

    lockorder::CTaking m_order;  // first: checked before the wait, reported after the lock goes
    CObjectLockGuard m_lock;
};
