#include "linux/SharedLocks.h"

#include "util/ErrorCodes.h"

uint32_t LockOneKey(CReentrantNamedLock& key, unsigned long count) {
    const auto deadline = Pkcs_UserMutex0::DeadlineFor(count);
    CMutexObject& shared = g_vortan_global_cryptoapi_mutex;
    // A shared lock this thread let go for an earlier key and could not take back in time is
    // taken back first: nothing runs under it without its file lock.
    if (shared.OwnedByCaller() && !shared.TakeBackFromOtherProcesses(deadline)) return ERR_NAMED_LOCK_TIMEOUT;
    if (key.TryLock() == 0) return 0;
    if (!shared.LetOtherProcessesIn()) return key.LockUntil(deadline);
    // The shared lock is let go while the key is waited for. Holding the key while waiting for
    // the shared lock in turn would close a circle (its holder may wait, through a lock of its
    // own process, for this key): the shared lock is waited for only while no key is held, and
    // the key is taken again afterwards, if it is free then.
    for (;;) {
        const uint32_t rc = key.LockUntil(deadline);
        if (rc == 0 && shared.TryTakeBackFromOtherProcesses()) return 0;
        if (rc == 0) key.Unlock();
        // The caller gets the shared lock back as it held it, whatever becomes of the key: waited
        // for as long as a wait for it may last, and when that is not enough, taken back by the
        // caller's next lock (above) or let go by its unlock.
        if (!shared.TakeBackFromOtherProcesses(Pkcs_UserMutex0::DeadlineFor(kLockWaitForever)))
            return ERR_NAMED_LOCK_TIMEOUT;
        if (rc != 0) return rc;
        if (key.TryLock() == 0) return 0;
        if (Pkcs_UserMutex0::Clock::now() >= deadline) return ERR_NAMED_LOCK_TIMEOUT;
        shared.LetOtherProcessesIn();
    }
}
