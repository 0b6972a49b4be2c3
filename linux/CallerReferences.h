#pragma once
#include <atomic>
#include <cstdint>

// Who a thread works for when it opens or closes a handle: the program that calls the SKF
// interface (the default), the PKCS#11 module or the Crypt interface. The two interfaces built on
// the SKF layer open devices, applications and containers through it, beside the program's own
// calls on the same objects: a process has one object (and one handle) per key, application and
// container, which each caller opens and closes on its own account.
enum class HandleCaller : uint8_t { Program = 0, Pkcs11Module = 1, CryptInterface = 2 };

// Makes the calling thread work for `caller` while the scope lasts; the outer caller comes back
// at its end.
class CCallerScope {
public:
    explicit CCallerScope(HandleCaller caller);
    ~CCallerScope();
    CCallerScope(const CCallerScope&) = delete;
    CCallerScope& operator=(const CCallerScope&) = delete;

    static HandleCaller Current();

private:
    HandleCaller m_outer;
};

// The references that each caller holds on one object through the interfaces: one per open,
// connect or creation that handed the object's handle out, given back by the matching close.
class CCallerReferences {
public:
    // One more for the caller the thread works for.
    void Count();
    // One fewer for that caller; false, and nothing changes, when it holds none.
    bool Take();
    // Whether that caller holds one.
    bool Held() const;

private:
    static constexpr int kCallers = 3;
    std::atomic<int64_t> m_held[kCallers] = {};
};

// Which callers of this process hold one state, a log-in: one bit each. A child forked since
// holds none of its parent's (the state it finds is its parent's to end).
class CCallerHolds {
public:
    static uint8_t Bit(HandleCaller caller);
    static constexpr uint8_t kEveryCaller = 0x07;

    // The callers that hold it.
    uint8_t Holders() const;
    // The caller the thread works for holds it from now on.
    void NoteCurrent();
    // `callers` let theirs go: true when one of them held it and no other caller does now.
    bool ReleaseLeavesNone(uint8_t callers);
    // Nobody holds it any more.
    void Clear();

private:
    std::atomic<uint8_t> m_callers{0};
    std::atomic<unsigned> m_generation{0};
};
