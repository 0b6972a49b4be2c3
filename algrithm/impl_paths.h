#pragma once
// The code paths of one algorithm and the choice between them, the one way every algorithm here
// picks its code: each path is a record of the algorithm's own type (`Impl`) with at least a
// `name` and an `available()` that reads the processor's features (cpu_features.h); the portable
// path, the reference, runs everywhere; the others are those compiled in for this processor
// family, slowest first. A path is usable when the processor offers its instructions and it agrees
// with the portable code in the algorithm's self-test; the path in use is the fastest usable one,
// or one that a test or benchmark forces by name.
//
// An ImplPaths is a namespace-scope object, initialised before any code runs (its constructor
// only stores addresses), so that calls through it need no guard: Active() is one load. The
// choice is made at the first call: each thread that gets there before it is published makes it
// again (the self-tests have no effects), so no thread ever waits for another, not even in a
// child forked in the middle.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// Where the compiler can check it, an ImplPaths must indeed be initialised before any code runs.
#if defined(__clang__)
#define IMPL_PATHS_CONSTINIT [[clang::require_constant_initialization]]
#else
#define IMPL_PATHS_CONSTINIT
#endif

template <typename Impl>
class ImplPaths {
public:
    // `arch` holds `archCount` paths (read at the first call, so they may be defined in other
    // files); `selfTest` tells whether a path gives the portable code's results.
    constexpr ImplPaths(const Impl& portable, const Impl* const* arch, const size_t& archCount,
                        bool (*selfTest)(const Impl&))
        : m_portable(&portable), m_arch(arch), m_archCount(&archCount), m_selfTest(selfTest) {}
    ImplPaths(const ImplPaths&) = delete;
    ImplPaths& operator=(const ImplPaths&) = delete;

    const Impl& Active() {
        const Impl* active = m_active.load(std::memory_order_acquire);
        return active ? *active : Choose();
    }

    // Every path compiled in, portable first.
    std::vector<const Impl*> All() const {
        std::vector<const Impl*> all;
        for (size_t i = 0; i < Count(); ++i) all.push_back(At(i));
        return all;
    }
    // The paths this processor runs, fastest last.
    std::vector<const Impl*> Usable() {
        const uint32_t usable = UsableMask();
        std::vector<const Impl*> list;
        for (size_t i = 0; i < Count(); ++i)
            if (usable & (1u << i)) list.push_back(At(i));
        return list;
    }
    // Whether the self-test accepts a path (tests show that it rejects a faulty one).
    bool PassesSelfTest(const Impl& impl) const { return m_selfTest(impl); }

    // Uses the named path from now on. False when the name is unknown or the processor cannot run
    // the path; the path in use stays then. Objects set up before (keys, moduli) may keep the path
    // they were set up on.
    bool Select(const char* name) {
        if (!name) return false;
        for (const Impl* impl : Usable()) {
            if (std::strcmp(impl->name, name) == 0) {
                m_active.store(impl, std::memory_order_release);
                return true;
            }
        }
        return false;
    }
    // Back to the fastest usable path.
    void SelectBest() { m_active.store(Best(), std::memory_order_release); }
    // Works out again which paths the processor runs, after a benchmark or test withheld features
    // (cpu_features::WithholdX86), and uses the fastest of them.
    void Reconsider() {
        m_usable.store(0, std::memory_order_release);
        SelectBest();
    }

private:
    static constexpr size_t kMaxPaths = 32;  // one bit each in the usable mask

    size_t Count() const { return 1 + *m_archCount; }
    const Impl* At(size_t i) const { return i == 0 ? m_portable : m_arch[i - 1]; }

    // Bit i set when path i is usable; the portable path's bit marks the mask as made.
    uint32_t UsableMask() {
        uint32_t usable = m_usable.load(std::memory_order_acquire);
        if (usable) return usable;
        usable = 1;
        for (size_t i = 1; i < Count() && i < kMaxPaths; ++i)
            if (At(i)->available() && m_selfTest(*At(i))) usable |= 1u << i;
        m_usable.store(usable, std::memory_order_release);
        return usable;
    }

    const Impl* Best() {
        const uint32_t usable = UsableMask();
        size_t best = 0;
        for (size_t i = 0; i < Count() && i < kMaxPaths; ++i)
            if (usable & (1u << i)) best = i;
        return At(best);
    }

    // The first call: the best path, unless a path was forced meanwhile.
    __attribute__((noinline)) const Impl& Choose() {
        const Impl* expected = nullptr;
        m_active.compare_exchange_strong(expected, Best(), std::memory_order_acq_rel);
        return *m_active.load(std::memory_order_acquire);
    }

    const Impl* m_portable;
    const Impl* const* m_arch;
    const size_t* m_archCount;
    bool (*m_selfTest)(const Impl&);
    std::atomic<uint32_t> m_usable{0};
    std::atomic<const Impl*> m_active{nullptr};
};
