#include "linux/SharedLocks.h"

uint32_t LockOneKey(CReentrantNamedLock& key, unsigned long count) {
    if (key.TryLock() == 0) return 0;
    CMutexObject& shared = g_vortan_global_cryptoapi_mutex;
    if (!shared.LetOtherProcessesIn()) return key.Lock(count);
    // The shared lock is let go while the key is waited for. Holding the key while waiting for
    // the shared lock in turn would close a circle (its holder may wait, through a lock of its
    // own process, for this key): the shared lock is waited for only while no key is held, and
    // the key is taken again afterwards, if it is free then.
    for (;;) {
        const uint32_t rc = key.Lock(count);
        if (rc != 0) {
            shared.TakeBackFromOtherProcesses();
            return rc;
        }
        if (shared.TryTakeBackFromOtherProcesses()) return 0;
        key.Unlock();
        shared.TakeBackFromOtherProcesses();
        if (key.TryLock() == 0) return 0;
        shared.LetOtherProcessesIn();
    }
}
