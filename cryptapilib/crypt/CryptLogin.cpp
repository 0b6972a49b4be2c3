#include "cryptapilib/crypt/CryptLogin.h"

#include "cryptapilib/crypt/CryptContainerLookup.h"
#include "cryptapilib/crypt/CryptCtx.h"
#include "cryptapilib/crypt/CryptSkf.h"
#include "include/cryptapi.h"
#include "include/skf.h"
#include "libPkcs11/Pkcs11_ModuleLock.h"
#include "linux/SharedLocks.h"
#include "util/ErrorCodes.h"

using cryptskf::Handle;

namespace {

constexpr ULONG kUserPin = 1;
// SKF_GetSecureState's answer for an application whose user PIN is verified.
constexpr ULONG kUserRight = 2;

void* HandleOf(const CCryptCtx& ctx) { return reinterpret_cast<void*>(ctx.GetSafeHandle()); }

}  // namespace

int CCrypt_OpenDevice::L_Crypt_OpenDevice0(void** phProv, const char* container, const char* provider,
                                           uint32_t provType, uint32_t flags) {
    if (phProv == nullptr) return CRYPT_ERR_NULL_ARGUMENT;
    CObjectRef<CCryptCtx> ctx = CCryptCtx::FindByName(container, provider, provType, flags);
    if (!ctx) {
        // The named lock before the section, in the order of the PKCS#11 functions: the lookup
        // takes it anyway, and a thread that held the section while it waited for the named lock
        // would wait for a PKCS#11 thread that holds the named lock and waits for the section.
        CP11NamedLock named(CCryptContainerLookup::kNamedLockRetries);
        if (!named.Held()) return CRYPT_ERR_NULL_ARGUMENT;
        CP11ModuleLock section;
        ctx = CCryptCtx::FindByName(container, provider, provType, flags);
        if (!ctx) {
            auto* fresh = new CCryptCtx;
            fresh->AddRef();
            CObjectRef<CCryptCtx> created(fresh);
            CCryptContainerLookup::Handles h;
            const int rc = CCryptContainerLookup::OpenContainerMutex(container, h);
            if (rc != CRYPT_OK) return rc;  // the new context goes with its only reference
            fresh->SetOpened(container, provider, provType, flags, h.device, h.application, h.container);
            ctx = std::move(created);
        }
    }
    // The reference taken by the find (or the creation) is the open's own, counted as the Crypt
    // interface's (CryptGuarded), so that a close gives back only one an open took.
    *phProv = HandleOf(*ctx.get());
    ctx->CountCallerReference();
    ctx.release();
    return CRYPT_OK;
}

int CCrypt_CloseDevice::L_Crypt_CloseDevice0(void* hProv) {
    CObjectRef<CCryptCtx> ctx;
    const int rc = CCryptCtx::Resolve(hProv, ctx);
    if (rc != CRYPT_OK) return rc;
    // The open's reference; the one of the lookup keeps it alive to the end. A context closed as
    // often as it was opened is closed: a further close takes nothing, which would be the
    // reference of another thread's call still at work on it.
    return ctx->ReleaseCallerReference() ? CRYPT_OK : CRYPT_ERR_INVALID_HANDLE;
}

int CCrypt_Login::L_Crypt_Login(void* hProv, const char* pin) {
    CObjectRef<CCryptCtx> ctx;
    const int rc = CCryptCtx::Resolve(hProv, ctx);
    if (rc != CRYPT_OK) return rc;
    if (pin == nullptr) return CRYPT_ERR_NULL_ARGUMENT;
    if (pin[0] == '\0') return CRYPT_ERR_EMPTY_PIN;
    void* hApp = Handle(ctx->ApplicationHandle());
    // The same PIN again: done when the key still holds the user's log-in. It may not (the key
    // was logged out elsewhere, plugged again, or its PIN changed); then the PIN is verified.
    if (ctx->CachedPinEquals(pin) && SKF_GetSecureState(hApp) == kUserRight) return CRYPT_OK;

    CP11NamedLock named(CCryptContainerLookup::kNamedLockRetries);
    if (!named.Held()) return CRYPT_ERR_NULL_ARGUMENT;
    ctx->ClearCachedPin();
    ULONG retries = 0;
    const ULONG verified = SKF_VerifyPIN(hApp, kUserPin, pin, &retries);
    if (verified == SAR_OK) ctx->CachePin(pin);
    return static_cast<int>(verified);
}

int CCrypt_Logout::L_Crypt_Logout(void* hProv) {
    CObjectRef<CCryptCtx> ctx;
    const int rc = CCryptCtx::Resolve(hProv, ctx);
    if (rc != CRYPT_OK) return rc;
    ctx->ClearCachedPin();
    return static_cast<int>(SKF_ClearSecureState(Handle(ctx->ApplicationHandle())));
}
