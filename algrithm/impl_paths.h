#pragma once
// The code paths of one algorithm and the choice between them: every path compiled in for this
// processor family (portable first), the ones this processor runs (those whose instructions it
// offers and that agree with the portable code in a self-test, fastest last), and the path in use:
// the fastest, or one that tests and benchmarks force by name.
#include <atomic>
#include <cstddef>
#include <cstring>
#include <vector>

template <typename Impl>
class ImplPaths {
public:
    ImplPaths(const Impl& portable, const Impl* const* arch, size_t archCount, bool (*passesSelfTest)(const Impl&)) {
        m_all.push_back(&portable);
        for (size_t i = 0; i < archCount; ++i) m_all.push_back(arch[i]);
        for (const Impl* impl : m_all)
            if (impl == &portable || (impl->available() && passesSelfTest(*impl))) m_usable.push_back(impl);
        m_active.store(m_usable.back(), std::memory_order_release);
    }
    ImplPaths(const ImplPaths&) = delete;
    ImplPaths& operator=(const ImplPaths&) = delete;

    const std::vector<const Impl*>& All() const { return m_all; }
    const std::vector<const Impl*>& Usable() const { return m_usable; }
    const Impl& Active() const { return *m_active.load(std::memory_order_acquire); }

    // False when the name is unknown or the processor lacks the path; the path in use stays then.
    bool Select(const char* name) {
        for (const Impl* impl : m_usable) {
            if (std::strcmp(impl->name, name) == 0) {
                m_active.store(impl, std::memory_order_release);
                return true;
            }
        }
        return false;
    }
    void SelectBest() { m_active.store(m_usable.back(), std::memory_order_release); }

private:
    std::vector<const Impl*> m_all;
    std::vector<const Impl*> m_usable;
    std::atomic<const Impl*> m_active{nullptr};
};
