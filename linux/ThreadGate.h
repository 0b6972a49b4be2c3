#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// Admits one thread at a time. Waiting threads queue in the order they asked; when the holder lets
// go, the first in line is woken at once (it watches the gate for a short while, kWatch, before it
// sleeps, so that a short hold is followed without a sleep). A thread that asks while the gate is
// free may take it before the first in line gets to it, so that a thread that lets go and asks
// again goes on without waiting for another thread to be scheduled; but only for a moment: once
// the first in line has waited kHandOverAfter, the holder hands the gate straight to it, and
// nobody can take it before. A waiter may look up from its wait (to log, or because its time is
// up) without losing its place.
//
//     CThreadGate::Place place;
//     if (!gate.TryEnter()) {
//         gate.Join(place);
//         while (!gate.Wait(place, until)) { ...; if (giving up && !gate.Leave(place)) return; }
//     }
//     ... gate.Exit();
class CThreadGate {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kHandOverAfter{1};
    static constexpr std::chrono::microseconds kWatch{50};

    // One waiting thread's place in line; lives on the waiter's stack while it waits.
    class Place {
    public:
        Place() = default;
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;

    private:
        friend class CThreadGate;
        std::condition_variable m_wake;
        Clock::time_point m_since;
        std::atomic<bool> m_granted{false};  // given the gate (and out of the line)
        Place* m_next = nullptr;
    };

    CThreadGate() = default;
    CThreadGate(const CThreadGate&) = delete;
    CThreadGate& operator=(const CThreadGate&) = delete;

    // Takes the gate when it is free (also before a first in line that was not handed it).
    bool TryEnter();
    // Joins the end of the line; when the gate is free it is taken at once instead (Wait then
    // returns true at once).
    void Join(Place& place);
    // Waits until the gate is the caller's (true) or `until` has come (false; the place is kept).
    bool Wait(Place& place, Clock::time_point until);
    // Waits without limit.
    void Wait(Place& place);
    // Gives up a place. True when the gate became the caller's meanwhile: it then holds it (and
    // passes it on with Exit if it does not want it).
    bool Leave(Place& place);
    // The holder lets go: the first in line is woken, or handed the gate when it has waited
    // kHandOverAfter.
    void Exit();

    // In a child process just forked: the threads that held or waited for the gate are not
    // there, so the gate is free and nobody is in line. Only the thread that forked runs then.
    void ResetInForkedChild();

private:
    bool TryTake();
    // The gate for `place` when it is its turn (requires m_mutex).
    bool TakeTurn(Place& place);
    // Takes the first out of the line; the next one, now first, starts watching (requires m_mutex).
    void PopFirst();
    // Watches the gate without the mutex for a short while: true when it may have become free.
    bool Watch(Place& place, Clock::time_point until);
    bool WaitUntil(Place& place, const Clock::time_point* until);

    std::atomic<bool> m_held{false};
    // Threads in line or joining it; a holder that sees none lets go without the mutex.
    std::atomic<int> m_waiters{0};
    std::mutex m_mutex;  // guards the line
    Place* m_first = nullptr;
    Place* m_last = nullptr;
};
