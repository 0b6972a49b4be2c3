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

    // In a child process just forked: free, whoever held it in the parent. (A recursive mutex
    // remembers its holder's thread id, which the thread that forked no longer has in the child,
    // so not even that thread could let go of it there.)
    void ResetInForkedChild();

private:
    void Init();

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
