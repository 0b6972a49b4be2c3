// The bounded wait for an in-process lock: a holder of this process is waited for until the
// deadline; in a forked child, a lock that a thread of the parent held at the fork (a thread the
// child does not have) is refused at once, and one that was free is taken.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "linux/KeyCriticalSection.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A thread that holds the lock until Release().
class Holder {
public:
    explicit Holder(CKeyCriticalSection& cs)
        : m_thread([this, &cs] {
              cs.Lock();
              m_held = true;
              while (!m_release) std::this_thread::sleep_for(milliseconds(1));
              cs.Unlock();
          }) {
        while (!m_held) std::this_thread::sleep_for(milliseconds(1));
    }
    ~Holder() {
        Release();
        m_thread.join();
    }
    void Release() { m_release = true; }

private:
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_release{false};
    std::thread m_thread;
};

// Runs `body` in a forked child; its exit status (-1 when it did not exit by itself).
template <class Body>
int InChild(Body body) {
    const pid_t child = fork();
    if (child == 0) {
        alarm(20);  // a child that waits for good is ended here
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(CriticalSection, WaitsForAHolderOfThisProcessUntilTheDeadline) {
    CKeyCriticalSection cs;
    {
        Holder holder(cs);
        const Clock::time_point start = Clock::now();
        EXPECT_FALSE(cs.LockUntil(start + milliseconds(100)));
        EXPECT_GE(Clock::now() - start, milliseconds(100));
        holder.Release();
        EXPECT_TRUE(cs.LockUntil(Clock::now() + std::chrono::seconds(20)));
    }
    // Re-entrant for its holder, without a wait even past the deadline.
    EXPECT_TRUE(cs.LockUntil(Clock::now() - milliseconds(1)));
    cs.Unlock();
    cs.Unlock();
    EXPECT_TRUE(cs.LockUntil(Clock::now()));
    cs.Unlock();
}

TEST(CriticalSection, AForkedChildRefusesALockAParentThreadHeldAtOnce) {
    CKeyCriticalSection held;
    CKeyCriticalSection free;
    Holder holder(held);
    const int status = InChild([&] {
        const Clock::time_point start = Clock::now();
        if (held.LockUntil(start + std::chrono::seconds(60))) return 1;
        if (Clock::now() - start > std::chrono::seconds(5)) return 2;
        if (!free.LockUntil(Clock::now() + std::chrono::seconds(5))) return 3;
        free.Unlock();
        return 0;
    });
    EXPECT_EQ(status, 0) << "1: taken, 2: waited, 3: a free lock refused, -1: waited for good";
    holder.Release();
}

}  // namespace
