#include "tokenh_lib/skf/MgrApplication.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tokenh_lib/app/ApplicationBase.h"
#include "tokenh_lib/skf/SkfManager.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

using skf::WithLocked;

namespace {

// A caller's PIN as the strategies get it: at most kPinCopyMax characters of the given length,
// NUL-terminated, wiped when the call ends.
class PinCopy {
public:
    PinCopy(const char* pin, uint32_t length) {
        const size_t n = std::min<size_t>(length, CMgrApplication::kPinCopyMax);
        // A NUL inside the given length ends the text there (the rest of the copy stays zero).
        if (n) std::memcpy(m_text, pin, strnlen(pin, n));
    }
    ~PinCopy() { SecureWipe(m_text, sizeof(m_text)); }
    PinCopy(const PinCopy&) = delete;
    PinCopy& operator=(const PinCopy&) = delete;
    const char* c_str() const { return m_text; }

private:
    char m_text[CMgrApplication::kPinCopyMax + 1] = {};
};

// The strategy an operation runs through; an application without one does not offer it.
template <class S, class F>
uint32_t Through(S* strategy, F&& op) {
    return strategy ? op(*strategy) : SAR_NOTSUPPORTYETERR;
}

template <class F>
uint32_t PinOperation(void* app, F&& op) {
    return WithLocked<CApplicationBase>(app, [&](CApplicationBase& a) { return Through(a.GetBehavorPIN(), op); });
}

template <class F>
uint32_t FileOperation(void* app, F&& op) {
    return WithLocked<CApplicationBase>(app, [&](CApplicationBase& a) { return Through(a.GetBehavorFile(), op); });
}

}  // namespace

uint32_t CMgrApplication::CloseApp(void* app) {
    CObjectRef<CApplicationBase> found = CObjectRef<CApplicationBase>::FromHandle(skf::HandleValue(app));
    if (!found) return SAR_INVALIDHANDLEERR;
    // The caller's reference; the lookup's goes with `found`, and the last one closes the
    // application.
    found->Release();
    return SAR_OK;
}

uint32_t CMgrApplication::ChangePIN(void* app, uint32_t type, const char* oldPin, uint32_t oldPinLength,
                                    const char* newPin, uint32_t newPinLength, uint32_t* retryCount) {
    if (!oldPin || !newPin || !retryCount) return SAR_INVALIDPARAMERR;
    PinCopy oldCopy(oldPin, oldPinLength);
    PinCopy newCopy(newPin, newPinLength);
    return PinOperation(app, [&](IBehavorAppPIN& pin) {
        return pin.ChangePIN(type, oldCopy.c_str(), newCopy.c_str(), retryCount);
    });
}

uint32_t CMgrApplication::GetPINInfo(void* app, uint32_t type, uint32_t* maxRetryCount, uint32_t* remainRetryCount,
                                     uint8_t* defaultPin) {
    if (!maxRetryCount || !remainRetryCount || !defaultPin) return SAR_INVALIDPARAMERR;
    return PinOperation(app, [&](IBehavorAppPIN& pin) {
        return pin.GetPINInfo(type, maxRetryCount, remainRetryCount, reinterpret_cast<char*>(defaultPin));
    });
}

uint32_t CMgrApplication::VerifyPIN(void* app, uint32_t type, const char* pin, uint32_t pinLength,
                                    uint32_t* retryCount) {
    if (!pin || !retryCount) return SAR_INVALIDPARAMERR;
    PinCopy copy(pin, pinLength);
    return PinOperation(app, [&](IBehavorAppPIN& p) { return p.VerifyPIN(type, copy.c_str(), retryCount); });
}

uint32_t CMgrApplication::UnblockPIN(void* app, const char* adminPin, uint32_t adminPinLength,
                                     const char* newUserPin, uint32_t newUserPinLength, uint32_t* retryCount) {
    if (!adminPin || !newUserPin || !retryCount) return SAR_INVALIDPARAMERR;
    PinCopy adminCopy(adminPin, adminPinLength);
    PinCopy newCopy(newUserPin, newUserPinLength);
    return PinOperation(app, [&](IBehavorAppPIN& pin) {
        return pin.UnblockPIN(adminCopy.c_str(), newCopy.c_str(), retryCount);
    });
}

uint32_t CMgrApplication::ClearSecureState(void* app) {
    return PinOperation(app, [](IBehavorAppPIN& pin) { return pin.ClearSecureState(); });
}

uint32_t CMgrApplication::GetDeviceRight(void* app) {
    return WithLocked<CApplicationBase>(app, [](CApplicationBase& a) {
        return Through(a.GetBehavorApp(), [](IBehavorApp& b) { return b.GetDeviceRight(); });
    });
}

uint32_t CMgrApplication::FileEnum(void* app, char* names, uint32_t* size) {
    if (!size) return SAR_INVALIDPARAMERR;
    return FileOperation(app, [&](IBehavorAppFile& f) { return f.FileEnum(names, size); });
}

uint32_t CMgrApplication::FileCreate(void* app, const char* name, uint32_t size, uint32_t readRights,
                                     uint32_t writeRights) {
    if (!name) return SAR_INVALIDPARAMERR;
    return FileOperation(app, [&](IBehavorAppFile& f) { return f.FileCreate(name, size, readRights, writeRights); });
}

uint32_t CMgrApplication::FileDelete(void* app, const char* name) {
    if (!name) return SAR_INVALIDPARAMERR;
    return FileOperation(app, [&](IBehavorAppFile& f) { return f.FileDelete(name); });
}

uint32_t CMgrApplication::FileGetInfo(void* app, const char* name, Struct_FILEATTRIBUTE* info) {
    if (!name || !info) return SAR_INVALIDPARAMERR;
    return FileOperation(app, [&](IBehavorAppFile& f) { return f.FileGetInfo(name, info); });
}

uint32_t CMgrApplication::FileRead(void* app, const char* name, uint32_t offset, uint32_t size, unsigned char* out,
                                   uint32_t* outLength) {
    if (!name || !outLength) return SAR_INVALIDPARAMERR;
    return FileOperation(app, [&](IBehavorAppFile& f) { return f.FileRead(name, offset, size, out, outLength); });
}

uint32_t CMgrApplication::FileWrite(void* app, const char* name, uint32_t offset, const unsigned char* data,
                                    uint32_t length) {
    if (!name || (!data && length)) return SAR_INVALIDPARAMERR;
    // The file strategy takes a writable buffer; the caller's bytes are read-only to us.
    std::vector<unsigned char> copy(data, data + length);
    return FileOperation(app, [&](IBehavorAppFile& f) { return f.FileWrite(name, offset, copy.data(), length); });
}
