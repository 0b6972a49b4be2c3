// A host may fork while one of its threads is inside the library. The child, where that thread is
// not, must find each of the library's process-wide locks usable: the handle registry, the
// logger and the PKCS#11 module lock. Each case has a thread of the parent hold the lock while
// the process forks, for a fifth of a second, and the child make a call that takes it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "include/pkcs11.h"
#include "libPkcs11/Pkcs11_ModuleLock.h"
#include "linux/BaseObject.h"
#include "util/InfoLog.h"

namespace {

// A destination whose Line() keeps the logger's lock for as long as the holding thread is asked
// to (any other thread, and the child, pass straight through).
class HoldingSink : public tokenlog::ILineSink {
public:
    void OnLine(const char*, int, const char*, size_t) override {
        if (std::this_thread::get_id() != m_holder) return;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_holding = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_release; });
    }
    void Hold() {
        m_holder = std::this_thread::get_id();
        tokenlog::WriteInfo(__FILE__, __LINE__, "held");
    }
    void WaitUntilHolding() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_holding; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_release = true;
        m_changed.notify_all();
    }

private:
    std::thread::id m_holder;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_holding = false;
    bool m_release = false;
};

struct Lock {
    const char* name;
    std::function<void()> take;     // in the holding thread
    std::function<void()> letGo;    // in the holding thread, after the hold
    std::function<void()> inChild;  // the child's call that takes the lock
};

// Forks while a thread holds the lock (`waitUntilHeld` tells when, for a lock whose taking does not
// return while it is held); true when the child's call came back.
bool ChildGetsThrough(const Lock& lock, const std::function<void()>& waitUntilHeld) {
    std::atomic<bool> held{false};
    std::thread holder([&] {
        lock.take();
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        lock.letGo();
    });
    if (waitUntilHeld)
        waitUntilHeld();
    else
        while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(5);  // a child that waits for ever is ended here
        lock.inChild();
        ::_exit(0);
    }
    holder.join();
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ForkedChild, FindsEveryProcessWideLockOfTheLibraryUsable) {
    const Lock cases[] = {
        {"handle registry", [] { CBaseObject::m_cs.Lock(); }, [] { CBaseObject::m_cs.Unlock(); },
         [] { (void)CBaseObject::FindInstanceByHandle(0x01000100); }},
        {"PKCS#11 module lock", [] { g_p11_cs.lock(0); }, [] { g_p11_cs.unlock(); },
         [] {
             CK_ULONG count = 0;
             (void)C_GetSlotList(CK_FALSE, nullptr, &count);
         }},
    };
    for (const Lock& lock : cases) EXPECT_TRUE(ChildGetsThrough(lock, nullptr)) << lock.name;

    // The logger: a thread is inside a line (its destination holds it there).
    HoldingSink sink;
    tokenlog::AddSink(&sink);
    const Lock logger{"logger", [&] { sink.Hold(); }, [] {}, [] { tokenlog::WriteInfo(__FILE__, __LINE__, "child"); }};
    std::thread releaser([&] {
        sink.WaitUntilHolding();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        sink.Release();
    });
    EXPECT_TRUE(ChildGetsThrough(logger, [&] { sink.WaitUntilHolding(); })) << logger.name;
    releaser.join();
    tokenlog::RemoveSink(&sink);
}

}  // namespace
