/*
 * Tracks, for each thread, which caller it currently works for, and uses that caller to pick a
 * counter or a bit. CCallerScope saves and restores the thread-local caller. CCallerReferences
 * keeps one atomic open count per caller. CCallerHolds keeps a bitmask of holders that is valid
 * only in the fork generation that wrote it.
 */
#include "linux/CallerReferences.h"

#include <cstddef>

#include "util/ForkHandlers.h"

namespace {

thread_local HandleCaller t_caller = HandleCaller::Program;

std::size_t Index(HandleCaller caller) { return static_cast<std::size_t>(caller); }

}  // namespace

CCallerScope::CCallerScope(HandleCaller caller) : m_outer(t_caller) { t_caller = caller; }

CCallerScope::~CCallerScope() { t_caller = m_outer; }

HandleCaller CCallerScope::Current() { return t_caller; }

void CCallerReferences::Count() { ++m_held[Index(CCallerScope::Current())]; }

bool CCallerReferences::Take() {
    std::atomic<int64_t>& held = m_held[Index(CCallerScope::Current())];
    int64_t n = held.load();
    // The compare-exchange loop stops the count from dropping below zero under races. A failed
    // weak exchange reloads n and tries again.
    while (n > 0) {
        if (held.compare_exchange_weak(n, n - 1)) return true;
    }
    return false;
}

bool CCallerReferences::Held() const { return m_held[Index(CCallerScope::Current())].load() > 0; }

uint8_t CCallerHolds::Bit(HandleCaller caller) { return static_cast<uint8_t>(1u << static_cast<unsigned>(caller)); }

uint8_t CCallerHolds::Holders() const {
    return m_generation.load() == forkhandlers::Generation() ? m_callers.load() : 0;
}

void CCallerHolds::NoteCurrent() {
    const unsigned generation = forkhandlers::Generation();
    // The first note made in a new fork generation clears the bits inherited from the parent
    // before it adds its own.
    if (m_generation.exchange(generation) != generation) m_callers.store(0);
    m_callers.fetch_or(Bit(CCallerScope::Current()));
}

bool CCallerHolds::ReleaseLeavesNone(uint8_t callers) {
    const uint8_t held = Holders();
    if ((held & callers) == 0) return false;
    m_callers.fetch_and(static_cast<uint8_t>(~callers));
    // For example, held 0b011 and callers 0b001 clears bit 0, but bit 1 still holds the state, so
    // it returns false.
    return (held & ~callers) == 0;
}

void CCallerHolds::Clear() { m_callers.store(0); }
