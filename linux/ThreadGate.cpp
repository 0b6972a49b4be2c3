#include "linux/ThreadGate.h"

#include <algorithm>
#include <new>
#include <thread>

constexpr std::chrono::milliseconds CThreadGate::kHandOverAfter;
constexpr std::chrono::microseconds CThreadGate::kWatch;

bool CThreadGate::TryTake() {
    bool free = false;
    return m_held.compare_exchange_strong(free, true);
}

bool CThreadGate::TryEnter() { return TryTake(); }

void CThreadGate::Join(Place& place) {
    std::lock_guard<std::mutex> lock(m_mutex);
    place.m_next = nullptr;
    place.m_since = Clock::now();
    // Counted before the gate is looked at: a holder letting go meanwhile sees a waiter coming.
    ++m_waiters;
    if (TryTake()) {
        --m_waiters;
        place.m_granted = true;
        return;
    }
    place.m_granted = false;
    if (m_last) {
        m_last->m_next = &place;
    } else {
        m_first = &place;
    }
    m_last = &place;
}

void CThreadGate::PopFirst() {
    m_first = m_first->m_next;
    --m_waiters;
    if (m_first) {
        m_first->m_wake.notify_one();
    } else {
        m_last = nullptr;
    }
}

bool CThreadGate::TakeTurn(Place& place) {
    if (place.m_granted) return true;
    if (m_first != &place || !TryTake()) return false;
    // Its turn, the gate free, and nobody came in between.
    PopFirst();
    place.m_granted = true;
    return true;
}

bool CThreadGate::Watch(Place& place, Clock::time_point until) {
    const Clock::time_point end = std::min(until, Clock::now() + kWatch);
    while (m_held.load() && !place.m_granted.load()) {
        if (Clock::now() >= end) return false;
        std::this_thread::yield();
    }
    return true;
}

bool CThreadGate::WaitUntil(Place& place, const Clock::time_point* until) {
    std::unique_lock<std::mutex> lock(m_mutex);
    bool watched = false;
    for (;;) {
        if (TakeTurn(place)) return true;
        if (until && Clock::now() >= *until) return false;
        if (m_first == &place && !watched) {
            // First in line: the holder is likely to let go soon. Once a watch has run out, the
            // waiter sleeps until it is woken.
            lock.unlock();
            watched = !Watch(place, until ? *until : Clock::time_point::max());
            lock.lock();
            continue;
        }
        if (until) {
            place.m_wake.wait_until(lock, *until);
        } else {
            place.m_wake.wait(lock);
        }
        watched = false;
    }
}

bool CThreadGate::Wait(Place& place, Clock::time_point until) { return WaitUntil(place, &until); }

void CThreadGate::Wait(Place& place) { WaitUntil(place, nullptr); }

bool CThreadGate::Leave(Place& place) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (TakeTurn(place)) return true;
    Place* before = nullptr;
    for (Place* p = m_first; p; before = p, p = p->m_next) {
        if (p != &place) continue;
        if (before) {
            before->m_next = p->m_next;
        } else {
            m_first = p->m_next;
        }
        if (m_last == p) m_last = before;
        --m_waiters;
        break;
    }
    // The gate may be free, and the next in line not know it.
    if (m_first && !m_held.load()) m_first->m_wake.notify_one();
    return false;
}

void CThreadGate::Exit() {
    if (m_waiters.load() == 0) {
        // Nobody waits: no lock taken. A waiter that comes now finds the gate free (it counts
        // itself before it looks), or is seen here and woken below.
        m_held.store(false);
        if (m_waiters.load() == 0) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_first && !m_held.load()) m_first->m_wake.notify_one();
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    Place* first = m_first;
    if (!first) {
        // A waiter is still joining: it takes the gate itself.
        m_held.store(false);
        return;
    }
    if (Clock::now() - first->m_since >= kHandOverAfter) {
        // It has waited long enough: it gets the gate, whoever asks meanwhile.
        PopFirst();
        first->m_granted = true;
    } else {
        m_held.store(false);
    }
    // Notified under the mutex: the waiter's place (and its condition variable) may end as soon
    // as it has the gate.
    first->m_wake.notify_one();
}

void CThreadGate::ResetInForkedChild() {
    // Another thread may have held the mutex when the process forked; it never lets go in the
    // child, so the child starts from a new one.
    new (&m_mutex) std::mutex();
    m_first = nullptr;
    m_last = nullptr;
    m_waiters.store(0);
    m_held.store(false);
}
