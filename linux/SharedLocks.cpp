#include "linux/SharedLocks.h"

uint32_t LockOneKey(CReentrantNamedLock& key, unsigned long count) {
    if (key.TryLock() == 0) return 0;
    // Taken back only once the wait is over, whatever its outcome.
    struct SharedLockAside {
        SharedLockAside() : let(g_vortan_global_cryptoapi_mutex.LetOtherProcessesIn()) {}
        ~SharedLockAside() {
            if (let) g_vortan_global_cryptoapi_mutex.TakeBackFromOtherProcesses();
        }
        SharedLockAside(const SharedLockAside&) = delete;
        SharedLockAside& operator=(const SharedLockAside&) = delete;
        const bool let;
    } aside;
    return key.Lock(count);
}
