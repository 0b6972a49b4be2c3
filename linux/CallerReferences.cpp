#include "linux/CallerReferences.h"

#include <cstddef>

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
    while (n > 0) {
        if (held.compare_exchange_weak(n, n - 1)) return true;
    }
    return false;
}

bool CCallerReferences::Held() const { return m_held[Index(CCallerScope::Current())].load() > 0; }
