#pragma once
#include "linux/BaseObject.h"
#include "linux/Pkcs_UserMutex.h"

// The two process-wide locks that the PKCS#11 and Crypt interfaces share. Both are built while
// the library loads, right after the handle registry (their handles are fixed by that order, see
// BaseObject.cpp), and live until it unloads. They sit here, beside the registry and the named
// locks they are made of, because both interfaces take them and the registry builds them.
//
// Lock order, outer to inner: the named lock, then g_p11_cs, then the locks of the lower
// layers (slot and session lists, device and application locks, the registry lock).

// Serialises the PKCS#11 functions within the process (recursive).
extern CCriticalSectionObject g_p11_cs;
// Serialises initialisation, token information, session opening and log-in of the PKCS#11
// interface, and the container opening and log-in of the Crypt interface, across processes:
// the named lock "vortan_global_cryptoapi", re-entrant per thread.
extern CMutexObject g_vortan_global_cryptoapi_mutex;

// Holds g_p11_cs for a scope.
class CP11ModuleLock {
public:
    CP11ModuleLock() { g_p11_cs.lock(0); }
    ~CP11ModuleLock() { g_p11_cs.unlock(); }
    CP11ModuleLock(const CP11ModuleLock&) = delete;
    CP11ModuleLock& operator=(const CP11ModuleLock&) = delete;
};

// Holds the shared named lock for a scope, waiting for it without limit. A thread that holds
// it already takes it once more. Held() is false only when the lock file could not be opened.
class CP11NamedLock {
public:
    CP11NamedLock() : m_held(g_vortan_global_cryptoapi_mutex.lock(static_cast<unsigned long>(-1)) == 0) {}
    // Gives up after waiting `retries` + 1 seconds; Held() then is false.
    explicit CP11NamedLock(unsigned long retries) : m_held(g_vortan_global_cryptoapi_mutex.lock(retries) == 0) {}
    ~CP11NamedLock() {
        if (m_held) g_vortan_global_cryptoapi_mutex.unlock();
    }
    CP11NamedLock(const CP11NamedLock&) = delete;
    CP11NamedLock& operator=(const CP11NamedLock&) = delete;

    bool Held() const { return m_held; }

private:
    bool m_held;
};
