#include "tokenh_lib/app/PinObservers.h"

namespace {

template <class T>
void RemoveFirst(std::vector<T*>& list, T* item) {
    auto it = std::find(list.begin(), list.end(), item);
    if (it != list.end()) list.erase(it);
}

}  // namespace

size_t CPinObservers::AddVerify(IVerifyPIN* observer) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_verify.push_back(observer);
    return m_verify.size();
}

size_t CPinObservers::AddClear(IClearSecureState* observer) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_clear.push_back(observer);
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

uint32_t CPinObservers::NotifyVerify(unsigned type, const char* PIN, unsigned* retryCount) const {
    std::vector<IVerifyPIN*> list;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        list = m_verify;
    }
    for (IVerifyPIN* observer : list) {
        if (uint32_t rc = observer->VerifyPIN(type, PIN, retryCount)) return rc;
    }
    return 0;
}

uint32_t CPinObservers::NotifyClear() const {
    std::vector<IClearSecureState*> list;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        list = m_clear;
    }
    for (IClearSecureState* observer : list) {
        if (uint32_t rc = observer->ClearSecureState()) return rc;
    }
    return 0;
}
