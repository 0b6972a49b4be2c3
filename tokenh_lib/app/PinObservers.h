#pragma once
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#include "linux/BaseObject.h"

// What an application tells its containers about PINs: a PIN was verified (type 0 administrator,
// 1 user), or the security state was cleared. Containers of the Mass0 and Mass3 families listen.
class IVerifyPIN {
public:
    virtual uint32_t VerifyPIN(unsigned type, const char* PIN, unsigned* retryCount) = 0;

protected:
    ~IVerifyPIN() = default;
};

class IClearSecureState {
public:
    virtual uint32_t ClearSecureState() = 0;

protected:
    ~IClearSecureState() = default;
};

// The two observer lists of an application, in the order observers were added. Observers are
// handle objects (the containers), not owned: a container adds itself when it is made and removes
// itself when it goes. A notification runs on a copy of a list that holds a reference on each
// observer whose count is above 0 (one being destroyed is passed over), so an observer may come or
// go while the others are told and none is destroyed during its call.
class CPinObservers {
public:
    // Each returns the list's new length. `observer` is a handle object with the interface.
    template <class O>
    size_t AddVerify(O* observer) {
        return AddVerify(static_cast<CBaseObject*>(observer), static_cast<IVerifyPIN*>(observer));
    }
    template <class O>
    size_t AddClear(O* observer) {
        return AddClear(static_cast<CBaseObject*>(observer), static_cast<IClearSecureState*>(observer));
    }
    size_t AddVerify(CBaseObject* holder, IVerifyPIN* observer);
    size_t AddClear(CBaseObject* holder, IClearSecureState* observer);
    // Remove the first entry equal to the pointer; nothing when absent.
    void RemoveVerify(IVerifyPIN* observer);
    void RemoveClear(IClearSecureState* observer);
    size_t VerifyCount() const;

    // Calls each observer in list order; the first non-zero result stops the walk and is
    // returned; 0 when all succeed or the list is empty.
    uint32_t NotifyVerify(unsigned type, const char* PIN, unsigned* retryCount) const;
    uint32_t NotifyClear() const;

private:
    template <class I>
    struct Entry {
        CBaseObject* holder;
        I* observer;
    };
    // The entries of `list` whose holder is alive, each with a reference held.
    template <class I>
    std::vector<std::pair<CObjectRef<CBaseObject>, I*>> Held(const std::vector<Entry<I>>& list) const;

    mutable std::mutex m_mutex;
    std::vector<Entry<IVerifyPIN>> m_verify;
    std::vector<Entry<IClearSecureState>> m_clear;
};
