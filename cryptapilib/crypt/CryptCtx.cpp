/*
 * Implements the Crypt context. It records the four values an open named and the SKF handles it
 * obtained, lets later opens find a completed context by those values, and compares the cached
 * PIN. It also passes handshake state from a ClientHello to its ClientAuth under its own mutex.
 */
#include "cryptapilib/crypt/CryptCtx.h"

#include <cstring>

#include "cryptapilib/crypt/CryptSkf.h"
#include "include/cryptapi.h"
#include "include/skf.h"
#include "linux/CallerReferences.h"

namespace {

const char* OrEmpty(const char* text) { return text ? text : ""; }

}  // namespace

CCryptCtx::~CCryptCtx() {
    using cryptskf::Handle;
    // The context's handles were opened for the Crypt interface, whichever thread lets it go.
    const CCallerScope crypt(HandleCaller::CryptInterface);
    // Closed innermost first: the container, then the application that holds it, then the device
    // connection.
    if (m_hContainer) SKF_CloseContainer(Handle(m_hContainer));
    if (m_hApp) SKF_CloseApplication(Handle(m_hApp));
    if (m_hDev) SKF_DisConnectDev(Handle(m_hDev));
    m_cachedPin.clear();
}

bool CCryptCtx::Compare(const char* containerPath, const char* providerName, uint32_t providerType,
                        uint32_t flags) const {
    // Both sides treat a null text as "", so an open with a null provider name matches one made
    // with "".
    return m_containerPath == OrEmpty(containerPath) && m_providerName == OrEmpty(providerName) &&
           m_providerType == providerType && m_flags == flags;
}

CObjectRef<CCryptCtx> CCryptCtx::FindByName(const char* containerPath, const char* providerName, uint32_t providerType,
                                            uint32_t flags) {
    std::vector<CObjectRef<CCryptCtx>> found = CBaseObject::CollectHeld<CCryptCtx>(
        [&](CCryptCtx* ctx) {
            // A forked child opens contexts of its own: its parent's hold its parent's objects.
            return ctx->IsOpened() && ctx->MadeByThisProcess() &&
                   ctx->Compare(containerPath, providerName, providerType, flags);
        },
        true);
    // When several contexts match, the first one collected is returned.
    return found.empty() ? CObjectRef<CCryptCtx>() : std::move(found.front());
}

int CCryptCtx::Resolve(const void* handle, CObjectRef<CCryptCtx>& ctx) {
    ctx = CObjectRef<CCryptCtx>::FromHandle(reinterpret_cast<uintptr_t>(handle));
    return ctx ? CRYPT_OK : CRYPT_ERR_INVALID_HANDLE;
}

void CCryptCtx::SetOpened(const char* containerPath, const char* providerName, uint32_t providerType, uint32_t flags,
                          uintptr_t hDev, uintptr_t hApp, uintptr_t hContainer) {
    m_containerPath = OrEmpty(containerPath);
    m_providerName = OrEmpty(providerName);
    m_providerType = providerType;
    m_flags = flags;
    m_hDev = hDev;
    m_hApp = hApp;
    m_hContainer = hContainer;
    // The release store publishes the fields above. A thread that reads true through IsOpened's
    // acquire load also sees them, and FindByName's Compare depends on that.
    m_opened.store(true, std::memory_order_release);
}

bool CCryptCtx::CachedPinEquals(const char* pin) const {
    // An empty cache never matches, not even an empty PIN.
    if (pin == nullptr || m_cachedPin.empty()) return false;
    const size_t n = std::strlen(pin);
    // The lengths are compared first; the byte comparison then takes the same time wherever the
    // PIN differs.
    return n == m_cachedPin.size() && ConstantTimeEqual(pin, m_cachedPin.data(), n);
}

void CCryptCtx::CachePin(const char* pin) {
    m_cachedPin.assign(reinterpret_cast<const uint8_t*>(pin), pin ? std::strlen(pin) : 0);
}

void CCryptCtx::SetHandshakeState(const CHandshakeClientState& state) {
    std::lock_guard<std::mutex> guard(m_handshakeLock);
    m_handshake = state;
}

CHandshakeClientState CCryptCtx::TakeHandshakeState() {
    std::lock_guard<std::mutex> guard(m_handshakeLock);
    CHandshakeClientState taken = m_handshake;
    m_handshake.Clear();
    return taken;
}

void CCryptCtx::RestoreHandshakeState(const CHandshakeClientState& state) {
    std::lock_guard<std::mutex> guard(m_handshakeLock);
    // A state is put back only while the held one has version 0, so a state stored by a newer
    // SetHandshakeState is kept.
    if (m_handshake.version == 0) m_handshake = state;
}
