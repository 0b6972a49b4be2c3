#pragma once
#include <pthread.h>

#include <atomic>
#include <chrono>

// Recursive in-process mutex. Each Lock needs one Unlock.
class CKeyCriticalSection {
public:
    CKeyCriticalSection();
    ~CKeyCriticalSection();
    CKeyCriticalSection(const CKeyCriticalSection&) = delete;
    CKeyCriticalSection& operator=(const CKeyCriticalSection&) = delete;

    int Lock();
    // Takes the lock, waiting until `deadline` at most: true when the calling thread holds it. In a
    // child process, a lock that a thread of its parent held at the fork is never let go (that
    // thread is not in the child): false at once, without a wait.
    bool LockUntil(std::chrono::steady_clock::time_point deadline);
    int Unlock();

    // In a child process just forked: free, whoever held it in the parent. (A recursive mutex
    // remembers its holder's thread id, which the thread that forked no longer has in the child,
    // so not even that thread could let go of it there.) For a lock whose data is whole in the
    // child whoever held it: one that guards an object a parent's thread may have left half
    // changed stays as it is (LockUntil then refuses it in the child).
    void ResetInForkedChild();

private:
    void Init();
    // The calling thread has just taken the mutex.
    void Taken();

    // kNoHolder, or the fork generation (util/ForkHandlers.h) of the process whose thread holds
    // the mutex: a holder of another generation is a thread of a parent process.
    static constexpr unsigned kNoHolder = ~0u;
    pthread_mutex_t m_mutex;
    std::atomic<unsigned> m_holderGeneration{kNoHolder};
    std::atomic<pthread_t> m_holder{};
    unsigned m_depth = 0;  // the holder's nested locks, changed by the holder only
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
