/*
 * Each SKF application call is forwarded to the matching CApplicationBase operation. Pointer
 * arguments are checked first, and PINs are copied into wiped, NUL-terminated buffers. The call
 * then runs through OnKey, which resolves the handle and holds the application's lock for the
 * operation. The strategy's return code is passed back unchanged. CloseApp and EndCallerLogIn
 * resolve the handle themselves and take no lock here. ContainerCreateAndOpen re-enters
 * ContainerCreate, ContainerOpen and ContainerDelete inside its own hold.
 */
#include "tokenh_lib/skf/MgrApplication.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tokenh_lib/app/ApplicationBase.h"
#include "tokenh_lib/container/ContainerBase.h"
#include "tokenh_lib/skf/SkfManager.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace {

// A caller's PIN as the strategies get it: at most kPinCopyMax characters of the given length,
// NUL-terminated, wiped when the call ends.
class PinCopy {
public:
    PinCopy(const char* pin, uint32_t length) {
        // Never more than the given length, capped at kPinCopyMax. For example, a length of 200
        // copies at most 128 characters, and a length of 0 copies nothing, leaving an empty
        // string.
        const size_t n = std::min<size_t>(length, CMgrApplication::kPinCopyMax);
        // A NUL inside the given length ends the text there (the rest of the copy stays zero).
        if (n) std::memcpy(m_text, pin, strnlen(pin, n));
    }
    ~PinCopy() { SecureWipe(m_text, sizeof(m_text)); }
    PinCopy(const PinCopy&) = delete;
    PinCopy& operator=(const PinCopy&) = delete;
    const char* c_str() const { return m_text; }

private:
    // One byte past kPinCopyMax that is never written, so the text always ends in a NUL even at
    // full length.
    char m_text[CMgrApplication::kPinCopyMax + 1] = {};
};

// One operation of an application under its lock, from the application's directory.
template <class F>
uint32_t OnKey(void* app, F&& op) {
    // The lambda is passed on as an lvalue; each caller's lambda captures the PIN copies and
    // output pointers by reference, and these outlive the call.
    return skf::OnKey<CApplicationBase>(app, op);
}

}  // namespace

uint32_t CMgrApplication::CloseApp(void* app) {
    // The lookup holds its own reference, so the application stays alive through
    // ReleaseCallerReference and EndLogInOf even if that release was the last one.
    CObjectRef<CApplicationBase> found = CObjectRef<CApplicationBase>::FromHandle(skf::HandleValue(app));
    if (!found) return SAR_INVALIDHANDLEERR;
    // The caller's reference, when it holds one (the others belong to other callers and to what
    // the application serves); the lookup's goes with `found`, and the last one closes the
    // application.
    if (!found->ReleaseCallerReference()) return SAR_INVALIDHANDLEERR;
    // The caller's last handle goes: so does its log-in.
    if (!found->HeldByCaller()) (void)found->EndLogInOf(CCallerScope::Current());
    return SAR_OK;
}

uint32_t CMgrApplication::EndCallerLogIn(void* app) {
    CObjectRef<CApplicationBase> found = CObjectRef<CApplicationBase>::FromHandle(skf::HandleValue(app));
    if (!found) return SAR_INVALIDHANDLEERR;
    // The application's reference count is untouched: the caller's handle stays valid for later
    // calls.
    return found->EndLogInOf(CCallerScope::Current());
}

uint32_t CMgrApplication::ChangePIN(void* app, uint32_t type, const char* oldPin, uint32_t oldPinLength,
                                    const char* newPin, uint32_t newPinLength, uint32_t* retryCount) {
    // Both PINs and the retry counter are required; a null anywhere fails before anything is
    // copied or locked.
    if (!oldPin || !newPin || !retryCount) return SAR_INVALIDPARAMERR;
    // Copies are made before the lock is taken, so only they, and not the caller's buffers, reach
    // the strategy.
    PinCopy oldCopy(oldPin, oldPinLength);
    PinCopy newCopy(newPin, newPinLength);
    return OnKey(app, [&](CApplicationBase& a) {
        return a.PerformChangePIN(type, oldCopy.c_str(), newCopy.c_str(), retryCount);
    });
}

uint32_t CMgrApplication::GetPINInfo(void* app, uint32_t type, uint32_t* maxRetryCount, uint32_t* remainRetryCount,
                                     uint8_t* defaultPin) {
    // defaultPin is written as text by the strategy, so it must be a buffer even when the caller
    // does not want it.
    if (!maxRetryCount || !remainRetryCount || !defaultPin) return SAR_INVALIDPARAMERR;
    return OnKey(app, [&](CApplicationBase& a) {
        return a.PerformGetPINInfo(type, maxRetryCount, remainRetryCount, reinterpret_cast<char*>(defaultPin));
    });
}

uint32_t CMgrApplication::VerifyPIN(void* app, uint32_t type, const char* pin, uint32_t pinLength,
                                    uint32_t* retryCount) {
    if (!pin || !retryCount) return SAR_INVALIDPARAMERR;
    // The copy is wiped when the call returns, whatever the strategy's result.
    PinCopy copy(pin, pinLength);
    return OnKey(app, [&](CApplicationBase& a) { return a.PerformVerifyPIN(type, copy.c_str(), retryCount); });
}

uint32_t CMgrApplication::UnblockPIN(void* app, const char* adminPin, uint32_t adminPinLength, const char* newUserPin,
                                     uint32_t newUserPinLength, uint32_t* retryCount) {
    if (!adminPin || !newUserPin || !retryCount) return SAR_INVALIDPARAMERR;
    // The administrator PIN authorises the reset and the new user PIN replaces the old one; both
    // are capped and wiped like the other PINs.
    PinCopy adminCopy(adminPin, adminPinLength);
    PinCopy newCopy(newUserPin, newUserPinLength);
    return OnKey(
        app, [&](CApplicationBase& a) { return a.PerformUnBlockPIN(adminCopy.c_str(), newCopy.c_str(), retryCount); });
}

uint32_t CMgrApplication::ClearSecureState(void* app) {
    // Takes no arguments beyond the handle, so there are no pointer checks, only the handle
    // lookup.
    return OnKey(app, [](CApplicationBase& a) { return a.PerformClearSecureState(); });
}

uint32_t CMgrApplication::GetDeviceRight(void* app) {
    // This one result carries either the right or an error code, so a caller tells them apart by
    // value.
    return OnKey(app, [](CApplicationBase& a) { return a.PerformGetDeviceRight(); });
}

uint32_t CMgrApplication::FileEnum(void* app, char* names, uint32_t* size) {
    // names may be null (the strategy can then report the size needed); only the size pointer is
    // required.
    if (!size) return SAR_INVALIDPARAMERR;
    return OnKey(app, [&](CApplicationBase& a) { return a.PerformFileEnum(names, size); });
}

uint32_t CMgrApplication::FileCreate(void* app, const char* name, uint32_t size, uint32_t readRights,
                                     uint32_t writeRights) {
    if (!name) return SAR_INVALIDPARAMERR;
    // size and both rights are passed on without checking; their meaning is left to the strategy.
    return OnKey(app, [&](CApplicationBase& a) { return a.PerformFileCreate(name, size, readRights, writeRights); });
}

uint32_t CMgrApplication::FileDelete(void* app, const char* name) {
    if (!name) return SAR_INVALIDPARAMERR;
    return OnKey(app, [&](CApplicationBase& a) { return a.PerformFileDelete(name); });
}

uint32_t CMgrApplication::FileGetInfo(void* app, const char* name, Struct_FILEATTRIBUTE* info) {
    if (!name || !info) return SAR_INVALIDPARAMERR;
    return OnKey(app, [&](CApplicationBase& a) { return a.PerformFileGetInfo(name, info); });
}

uint32_t CMgrApplication::FileRead(void* app, const char* name, uint32_t offset, uint32_t size, unsigned char* out,
                                   uint32_t* outLength) {
    if (!name || !outLength) return SAR_INVALIDPARAMERR;
    // out may be null for a size query, as with the other output buffers; outLength is required.
    return OnKey(app, [&](CApplicationBase& a) { return a.PerformFileRead(name, offset, size, out, outLength); });
}

uint32_t CMgrApplication::FileWrite(void* app, const char* name, uint32_t offset, const unsigned char* data,
                                    uint32_t length) {
    // A null buffer is allowed only with length 0, and then the copy below is empty.
    if (!name || (!data && length)) return SAR_INVALIDPARAMERR;
    // The file strategy takes a writable buffer; the caller's bytes are read-only to us.
    std::vector<unsigned char> copy(data, data + length);
    // copy lives outside the lambda, so its data stays valid for the whole locked call.
    return OnKey(app, [&](CApplicationBase& a) { return a.PerformFileWrite(name, offset, copy.data(), length); });
}

uint32_t CMgrApplication::ContainerCreate(void* app, const char* name) {
    if (!name) return SAR_INVALIDPARAMERR;
    return OnKey(app, [&](CApplicationBase& a) { return a.PerformContainerCreate(name); });
}

uint32_t CMgrApplication::ContainerDelete(void* app, const char* name) {
    if (!name) return SAR_INVALIDPARAMERR;
    return OnKey(app, [&](CApplicationBase& a) { return a.PerformContainerDelete(name); });
}

uint32_t CMgrApplication::ContainerEnum(void* app, char* names, uint32_t* size) {
    if (!size) return SAR_INVALIDPARAMERR;
    return OnKey(app, [&](CApplicationBase& a) { return a.PerformContainerEnum(names, size); });
}

uint32_t CMgrApplication::ContainerOpen(void* app, const char* name, void** container) {
    if (!name || !container) return SAR_INVALIDPARAMERR;
    return OnKey(app, [&](CApplicationBase& a) { return a.PerformContainerOpen(name, container); });
}

uint32_t CMgrApplication::ContainerCreateAndOpen(void* app, const char* name, void** container) {
    // An empty name is refused here as well, since it could never be found by name afterwards.
    if (!name || !*name || !container) return SAR_INVALIDPARAMERR;
    return OnKey(app, [&](CApplicationBase& a) -> uint32_t {
        // A container of this name that is open already (in any letter case) exists.
        if (CObjectContainerBase::ContainerFindByName(a.GetSafeHandle(), name)) return SAR_FILE_ALREADY_EXIST;
        // The same locks again, which is allowed: they are re-entrant.
        uint32_t rc = ContainerCreate(app, name);
        if (rc != SAR_OK) return rc;
        // Opening gives *container its reference only on success.
        rc = ContainerOpen(app, name, container);
        // Removes the container just made, so a failed call leaves the application as it was. The
        // delete's own result is ignored so the open's error is reported.
        if (rc != SAR_OK) (void)ContainerDelete(app, name);
        return rc;
    });
}
