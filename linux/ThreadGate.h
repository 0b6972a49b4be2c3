#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// Admits one thread at a time, in the order the threads asked. The thread that lets go hands the
// gate straight to the first in line, so a thread that lets go and at once asks again comes after
// the others. The first in line watches the gate for a short while (kWatch) before it sleeps: a
// hand-over then does not wait for a sleeping thread to be scheduled. A waiter may look up from
// its wait (to log, or because its time is up) without losing its place.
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
        std::atomic<bool> m_granted{false};  // given the gate (and out of the line)
        Place* m_next = nullptr;
    };

    CThreadGate() = default;
    CThreadGate(const CThreadGate&) = delete;
    CThreadGate& operator=(const CThreadGate&) = delete;

    // Takes the gate when it is free (then nobody is in line).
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
    // The holder lets go: the first in line gets the gate.
    void Exit();

private:
    bool TryTake();
    // The gate for `place` when it was handed to it, or when it is first and the gate is free
    // (requires m_mutex).
    bool TakeTurn(Place& place);
    // Takes the first out of the line; the next one, now first, starts watching (requires m_mutex).
    void PopFirst();
    // Watches the gate without the mutex for a short while: true when it may be the caller's.
    bool Watch(Place& place, Clock::time_point until);
    bool WaitUntil(Place& place, const Clock::time_point* until);

    std::atomic<bool> m_held{false};
    // Threads in line or joining it; a holder that sees none lets go without the mutex.
    std::atomic<int> m_waiters{0};
    std::mutex m_mutex;  // guards the line
    Place* m_first = nullptr;
    Place* m_last = nullptr;
};
