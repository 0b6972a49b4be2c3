/*
 * A recursive pthread mutex that also records which thread holds it and that thread's fork
 * generation. Taken records the holder on the outermost lock only, and Unlock clears the record
 * when the depth returns to zero. Because of this record, LockUntil in a forked child can refuse
 * at once a lock that a parent's thread held. ResetInForkedChild reinitialises every field, so the
 * child starts with a free lock.
 */
#include "linux/KeyCriticalSection.h"

#include <algorithm>
#include <ctime>

#include "util/ForkHandlers.h"

CKeyCriticalSection::CKeyCriticalSection() { Init(); }

void CKeyCriticalSection::Init() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    m_holderGeneration.store(kNoHolder);
    m_holder.store(pthread_t{});
    m_depth = 0;
}

CKeyCriticalSection::~CKeyCriticalSection() { pthread_mutex_destroy(&m_mutex); }

void CKeyCriticalSection::Taken() {
    // Nested takes by the holder only raise the depth. The thread and generation are written once,
    // by the outermost take.
    if (m_depth++ > 0) return;
    m_holder.store(pthread_self());
    m_holderGeneration.store(forkhandlers::Generation());
}

int CKeyCriticalSection::Lock() {
    const int rc = pthread_mutex_lock(&m_mutex);
    if (rc == 0) Taken();
    return rc;
}

bool CKeyCriticalSection::LockUntil(std::chrono::steady_clock::time_point deadline) {
    if (pthread_mutex_trylock(&m_mutex) == 0) {
        Taken();
        return true;
    }
    const unsigned holder = m_holderGeneration.load();
    // The trylock failed. If the holder belongs to another fork generation, it is a parent's
    // thread that never releases the lock in this child, so waiting could only time out.
    if (holder != kNoHolder && holder != forkhandlers::Generation()) return false;
    // pthread_mutex_timedlock counts on the wall clock (the one timed lock the thread sanitizers
    // follow): the deadline's distance from now, on it.
    const auto left =
        std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
    // Turns the steady-clock time that remains into an absolute wall-clock time. For example, an
    // until of 1000.25 s since the epoch gives tv_sec 1000 and tv_nsec 250000000.
    const auto until = std::chrono::system_clock::now().time_since_epoch() +
                       std::chrono::duration_cast<std::chrono::system_clock::duration>(left);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(until);
    timespec at{};
    at.tv_sec = static_cast<time_t>(seconds.count());
    at.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(until - seconds).count());
    if (pthread_mutex_timedlock(&m_mutex, &at) != 0) return false;
    Taken();
    return true;
}

int CKeyCriticalSection::Unlock() {
    // Only the holder keeps the count (another thread's unlock fails, changing nothing).
    const bool holder = pthread_equal(m_holder.load(), pthread_self()) &&
                        m_holderGeneration.load() == forkhandlers::Generation() && m_depth > 0;
    // The record is cleared while the mutex is still held, so the next thread's Taken always
    // writes after this clear.
    if (holder && --m_depth == 0) {
        m_holderGeneration.store(kNoHolder);
        m_holder.store(pthread_t{});
    }
    return pthread_mutex_unlock(&m_mutex);
}

void CKeyCriticalSection::ResetInForkedChild() { Init(); }
