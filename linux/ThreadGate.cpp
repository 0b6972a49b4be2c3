#include "linux/ThreadGate.h"

#include <algorithm>
#include <thread>

constexpr std::chrono::microseconds CThreadGate::kWatch;

bool CThreadGate::TryTake() {
    bool free = false;
    return m_held.compare_exchange_strong(free, true);
}

bool CThreadGate::TryEnter() { return TryTake(); }

void CThreadGate::Join(Place& place) {
    std::lock_guard<std::mutex> lock(m_mutex);
    place.m_next = nullptr;
    // Counted before the gate is looked at: a holder letting go meanwhile sees a waiter coming.
    ++m_waiters;
    if (!m_first && TryTake()) {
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
    // The holder let go while this thread was joining the line.
    if (m_first != &place || !TryTake()) return false;
    PopFirst();
    place.m_granted = true;
    return true;
}

bool CThreadGate::Watch(Place& place, Clock::time_point until) {
    const Clock::time_point end = std::min(until, Clock::now() + kWatch);
    while (!place.m_granted.load() && m_held.load()) {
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
            // Next in line: the holder is likely to hand over soon. Once a watch has run out, the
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
            // The new first watches, and takes the gate if the holder let go meanwhile.
            if (m_first) m_first->m_wake.notify_one();
        }
        if (m_last == p) m_last = before;
        --m_waiters;
        break;
    }
    return false;
}

void CThreadGate::Exit() {
    if (m_waiters.load() == 0) {
        // Nobody waits: no lock taken. A waiter that comes now finds the gate free (it counts
        // itself before it looks), or is seen here and handed the gate below.
        m_held.store(false);
        if (m_waiters.load() == 0) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_first) m_first->m_wake.notify_one();
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    Place* first = m_first;
    if (!first) {
        // A waiter is still joining: it takes the gate itself.
        m_held.store(false);
        return;
    }
    PopFirst();
    first->m_granted = true;
    // Notified under the mutex: the waiter's place (and its condition variable) may end as soon
    // as it has the gate.
    first->m_wake.notify_one();
}
