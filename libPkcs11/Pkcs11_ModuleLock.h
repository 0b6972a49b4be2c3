#pragma once
#include "linux/BaseObject.h"
#include "linux/LockOrder.h"

// The PKCS#11 module lock: serialises the PKCS#11 functions within the process (recursive). The
// Crypt interface takes it too, around its lookup and opening of contexts. Built while the library
// loads, in the place linux/LoadOrder.h gives it, and lives until the library unloads with no
// call inside it (util/UnloadDestroyed.h).
//
// Lock order, outer to inner: the shared named lock (linux/SharedLocks.h), then g_p11_cs, then
// the locks of the lower layers (slot and session lists, device and application locks, the
// registry lock). A thread that holds g_p11_cs never waits for the named lock (the test builds
// check it, linux/LockOrder.h).
extern CCriticalSectionObject& g_p11_cs;

// Holds g_p11_cs for a scope.
class CP11ModuleLock {
public:
    CP11ModuleLock() : m_order(&g_p11_cs, lockorder::kP11ModuleLock), m_lock(g_p11_cs) {}

private:
    lockorder::CTaking m_order;  // first: checked before the wait, reported after the lock goes
    CObjectLockGuard m_lock;
};

// Lets go of g_p11_cs for a scope inside the calling thread's one CP11ModuleLock and takes it back
// when the scope ends: C_Finalize stops and joins the event thread, which takes the module lock
// for each key it connects or removes, without holding it.
class CP11ModuleLockReleased {
public:
    CP11ModuleLockReleased() {
        g_p11_cs.unlock();
        lockorder::Released(&g_p11_cs);
    }
    ~CP11ModuleLockReleased() {
        lockorder::Taking(&g_p11_cs, lockorder::kP11ModuleLock);
        g_p11_cs.lock(kLockWaitForever);
    }
    CP11ModuleLockReleased(const CP11ModuleLockReleased&) = delete;
    CP11ModuleLockReleased& operator=(const CP11ModuleLockReleased&) = delete;
};
