#pragma once
#include <pthread.h>

// Recursive in-process mutex. Each Lock needs one Unlock.
class CKeyCriticalSection {
public:
    CKeyCriticalSection();
    ~CKeyCriticalSection();
    CKeyCriticalSection(const CKeyCriticalSection&) = delete;
    CKeyCriticalSection& operator=(const CKeyCriticalSection&) = delete;

    int Lock();
    int Unlock();

private:
    pthread_mutex_t m_mutex;
};

// Holds a CKeyCriticalSection for the lifetime of a scope.
class CKeyCriticalSectionGuard {
public:
    explicit CKeyCriticalSectionGuard(CKeyCriticalSection& cs) : m_cs(cs) { m_cs.Lock(); }
    ~CKeyCriticalSectionGuard() { m_cs.Unlock(); }
    CKeyCriticalSectionGuard(const CKeyCriticalSectionGuard&) = delete;
    CKeyCriticalSectionGuard& operator=(const CKeyCriticalSectionGuard&) = delete;

private:
    CKeyCriticalSection& m_cs;
};
