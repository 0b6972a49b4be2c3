#pragma once
#include "linux/BaseObject.h"

// The PKCS#11 module lock: serialises the PKCS#11 functions within the process (recursive). The
// Crypt interface takes it too, around its lookup and opening of contexts. Built while the library
// loads, in the place linux/LoadOrder.h gives it, and lives until the library unloads with no
// call inside it (util/UnloadDestroyed.h).
//
// Lock order, outer to inner: the shared named lock (linux/SharedLocks.h), then g_p11_cs, then
// the locks of the lower layers (slot and session lists, device and application locks, the
// registry lock).
extern CCriticalSectionObject& g_p11_cs;

// Holds g_p11_cs for a scope.
class CP11ModuleLock {
public:
    CP11ModuleLock() : m_lock(g_p11_cs) {}

private:
    CObjectLockGuard m_lock;
};

// Lets go of g_p11_cs for a scope inside the calling thread's one CP11ModuleLock and takes it back
// when the scope ends: C_Finalize stops and joins the event thread, which takes the module lock
// for each key it connects or removes, without holding it.
class CP11ModuleLockReleased {
public:
    CP11ModuleLockReleased() { g_p11_cs.unlock(); }
    ~CP11ModuleLockReleased() { g_p11_cs.lock(kLockWaitForever); }
    CP11ModuleLockReleased(const CP11ModuleLockReleased&) = delete;
    CP11ModuleLockReleased& operator=(const CP11ModuleLockReleased&) = delete;
};
