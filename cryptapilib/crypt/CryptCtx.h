#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "cryptapilib/handshake/Handshake.h"
#include "linux/BaseObject.h"
#include "util/SecureMemory.h"

// A Crypt context: one container of a key opened by path, with the SKF device, application and
// container handles it holds and the user PIN last verified through it. Opens with equal
// container path, provider name, provider type and flags share one context; its reference count
// is the number of opens not yet closed. Its destruction closes the container, the application
// and the device connection through the SKF exports.
class CCryptCtx : public CBaseObject {
public:
    CCryptCtx() = default;
    ~CCryptCtx() override;
    CCryptCtx(const CCryptCtx&) = delete;
    CCryptCtx& operator=(const CCryptCtx&) = delete;

    // Texts compared byte by byte (case-sensitive); a null text is the empty text.
    bool Compare(const char* containerPath, const char* providerName, uint32_t providerType, uint32_t flags) const;

    // The first live, completely opened context that compares equal, with one reference added
    // in the same step under the registry lock (so a concurrent last close cannot destroy it
    // before the caller holds it); empty when there is none. A forked child's parent's contexts
    // are not found there (CBaseObject::MadeByThisProcess).
    static CObjectRef<CCryptCtx> FindByName(const char* containerPath, const char* providerName, uint32_t providerType,
                                            uint32_t flags);

    // Resolves a context handle with a reference held for the call: 0, or 3 when the handle does
    // not name a Crypt context.
    static int Resolve(const void* handle, CObjectRef<CCryptCtx>& ctx);

    // Records the open's four values and the SKF handles; from then on FindByName matches it.
    void SetOpened(const char* containerPath, const char* providerName, uint32_t providerType, uint32_t flags,
                   uintptr_t hDev, uintptr_t hApp, uintptr_t hContainer);
    bool IsOpened() const { return m_opened.load(std::memory_order_acquire); }

    uintptr_t DeviceHandle() const { return m_hDev; }
    uintptr_t ApplicationHandle() const { return m_hApp; }
    uintptr_t ContainerHandle() const { return m_hContainer; }
    const std::string& ContainerPath() const { return m_containerPath; }

    // The cached PIN (guarded by the caller's lock); wiped on replacement, clearing and release.
    bool CachedPinEquals(const char* pin) const;
    void CachePin(const char* pin);
    void ClearCachedPin() { m_cachedPin.clear(); }
    bool HasCachedPin() const { return !m_cachedPin.empty(); }

    // What the client side of the hello-and-authentication exchange keeps from its ClientHello
    // to its ClientAuth, under the context's own lock. A ClientHello replaces it; a ClientAuth
    // takes it (so that one ClientHello answers one ServerHello) and puts it back only when it
    // merely gave a size, unless a newer ClientHello has replaced it in the meantime.
    void SetHandshakeState(const CHandshakeClientState& state);
    CHandshakeClientState TakeHandshakeState();
    void RestoreHandshakeState(const CHandshakeClientState& state);

private:
    std::string m_containerPath;
    std::string m_providerName;
    uint32_t m_providerType = 0;
    uint32_t m_flags = 0;
    uintptr_t m_hDev = 0;
    uintptr_t m_hApp = 0;
    uintptr_t m_hContainer = 0;
    SecureBytes m_cachedPin;
    mutable std::mutex m_handshakeLock;
    CHandshakeClientState m_handshake;
    // Set last, after the fields that FindByName compares.
    std::atomic<bool> m_opened{false};
};
