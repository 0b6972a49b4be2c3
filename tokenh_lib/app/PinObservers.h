#pragma once
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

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

// The two observer lists of an application, in the order observers were added. Observers are not
// owned: a container adds itself when it is made and removes itself when it goes. The calls run
// on a copy of a list, so an observer may come or go while the others are told.
class CPinObservers {
public:
    // Each returns the list's new length.
    size_t AddVerify(IVerifyPIN* observer);
    size_t AddClear(IClearSecureState* observer);
    // Remove the first entry equal to the pointer; nothing when absent.
    void RemoveVerify(IVerifyPIN* observer);
    void RemoveClear(IClearSecureState* observer);
    size_t VerifyCount() const;

    // Calls each observer in list order; the first non-zero result stops the walk and is
    // returned; 0 when all succeed or the list is empty.
    uint32_t NotifyVerify(unsigned type, const char* PIN, unsigned* retryCount) const;
    uint32_t NotifyClear() const;

private:
    mutable std::mutex m_mutex;
    std::vector<IVerifyPIN*> m_verify;
    std::vector<IClearSecureState*> m_clear;
};
