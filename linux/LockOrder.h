#pragma once
// The order of the library's outer locks, checked as threads take them.
//
// Every thread takes them outer to inner: the shared named lock (linux/SharedLocks.h), then the
// PKCS#11 module lock (libPkcs11/Pkcs11_ModuleLock.h), then the locks of the lower layers. Two
// threads that took two of them in opposite orders would wait for each other, until the named
// lock's bound ends the wait with a busy answer. The guards of these locks report here: in the
// test builds (TOKEN_ASSERTIONS) a thread that waits for a lock while it holds one of an inner
// rank ends the process with a line on standard error that names both, so that any test that
// takes them out of order fails; elsewhere nothing is checked. Taking again a lock the thread
// holds waits for nothing and is always in order.
namespace lockorder {

enum Rank : int {
    kSharedNamedLock = 1,
    kP11ModuleLock = 2,
};

#ifdef TOKEN_LOCK_ORDER_CHECKS
// Before the calling thread waits for `lock`, of `rank`.
void Taking(const void* lock, Rank rank) noexcept;
// After it let go of `lock` (one Released for each Taking).
void Released(const void* lock) noexcept;
#else
inline void Taking(const void*, Rank) noexcept {}
inline void Released(const void*) noexcept {}
#endif

// Reports a lock for the life of a scope: Taking when made, Released when it ends. A guard keeps
// one as its first member, so that the check comes before the wait and the report after the lock
// is let go.
class CTaking {
public:
    CTaking(const void* lock, Rank rank) noexcept : m_lock(lock) { Taking(lock, rank); }
    ~CTaking() { Released(m_lock); }
    CTaking(const CTaking&) = delete;
    CTaking& operator=(const CTaking&) = delete;

private:
    const void* m_lock;
};

}  // namespace lockorder
