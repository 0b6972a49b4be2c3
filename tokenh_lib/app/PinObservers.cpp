#include "tokenh_lib/app/PinObservers.h"

namespace {

template <class Entry, class I>
void RemoveFirst(std::vector<Entry>& list, I* observer) {
    auto it = std::find_if(list.begin(), list.end(), [observer](const Entry& e) { return e.observer == observer; });
    if (it != list.end()) list.erase(it);
}

}  // namespace

size_t CPinObservers::AddVerify(CBaseObject* holder, IVerifyPIN* observer) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_verify.push_back({holder, observer});
    return m_verify.size();
}

size_t CPinObservers::AddClear(CBaseObject* holder, IClearSecureState* observer) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_clear.push_back({holder, observer});
    return m_clear.size();
}

void CPinObservers::RemoveVerify(IVerifyPIN* observer) {
    std::lock_guard<std::mutex> guard(m_mutex);
    RemoveFirst(m_verify, observer);
}

void CPinObservers::RemoveClear(IClearSecureState* observer) {
    std::lock_guard<std::mutex> guard(m_mutex);
    RemoveFirst(m_clear, observer);
}

size_t CPinObservers::VerifyCount() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_verify.size();
}

template <class I>
std::vector<std::pair<CObjectRef<CBaseObject>, I*>> CPinObservers::Held(const std::vector<Entry<I>>& list) const {
    std::vector<std::pair<CObjectRef<CBaseObject>, I*>> held;
    std::lock_guard<std::mutex> guard(m_mutex);
    // An observer leaves the list before it is freed, and leaving takes this mutex: every entry
    // is still there while it is held.
    held.reserve(list.size());
    for (const Entry<I>& e : list) {
        if (e.holder->TryAddRef()) held.emplace_back(CObjectRef<CBaseObject>(e.holder), e.observer);
    }
    return held;
}

uint32_t CPinObservers::NotifyVerify(unsigned type, const char* PIN, unsigned* retryCount) const {
    // The references go after the walk, outside the mutex: the last one may destroy an observer,
    // which then leaves the list.
    for (auto& [holder, observer] : Held(m_verify)) {
        if (uint32_t rc = observer->VerifyPIN(type, PIN, retryCount)) return rc;
    }
    return 0;
}

uint32_t CPinObservers::NotifyClear() const {
    for (auto& [holder, observer] : Held(m_clear)) {
        if (uint32_t rc = observer->ClearSecureState()) return rc;
    }
    return 0;
}
