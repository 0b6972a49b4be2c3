#pragma once
#include <condition_variable>
#include <mutex>

// A counting semaphore that can be closed: Wait() returns false, at once and from then on, when
// the semaphore is closed, so that threads blocked on a hand-over can be ended.
class CSemaphore {
public:
    explicit CSemaphore(unsigned initial = 0) : m_count(initial) {}

    // True when a unit was taken, false when the semaphore is closed.
    bool Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_closed || m_count > 0; });
        if (m_closed) return false;
        --m_count;
        return true;
    }

    void Post() {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_count;
        m_cv.notify_one();
    }

    void Close() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_cv.notify_all();
    }

    void Reset(unsigned count) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_count = count;
        m_closed = false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    unsigned m_count;
    bool m_closed = false;
};
