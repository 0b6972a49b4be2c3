#include "cryptapilib/crypt/CryptCtx.h"

#include <cstring>

#include "include/cryptapi.h"

namespace {

const char* OrEmpty(const char* text) { return text ? text : ""; }

}  // namespace

CCryptCtx::~CCryptCtx() {
    // The SKF handles are closed by the opening side once the SKF container exports exist; the
    // cached PIN is wiped by its own buffer.
    m_cachedPin.clear();
}

bool CCryptCtx::Compare(const char* containerPath, const char* providerName, uint32_t providerType,
                        uint32_t flags) const {
    return m_containerPath == OrEmpty(containerPath) && m_providerName == OrEmpty(providerName) &&
           m_providerType == providerType && m_flags == flags;
}

CObjectRef<CCryptCtx> CCryptCtx::FindByName(const char* containerPath, const char* providerName,
                                            uint32_t providerType, uint32_t flags) {
    CKeyCriticalSectionGuard guard(CBaseObject::m_cs);
    for (CBaseObject* obj : CBaseObject::m_listObj) {
        auto* ctx = dynamic_cast<CCryptCtx*>(obj);
        if (ctx == nullptr || !ctx->IsOpened() || !ctx->Compare(containerPath, providerName, providerType, flags))
            continue;
        if (ctx->TryAddRef()) return CObjectRef<CCryptCtx>(ctx);
    }
    return CObjectRef<CCryptCtx>();
}

int CCryptCtx::Resolve(const void* handle, CObjectRef<CCryptCtx>& ctx) {
    ctx = CObjectRef<CCryptCtx>::FromHandle(reinterpret_cast<uintptr_t>(handle));
    return ctx ? CRYPT_OK : CRYPT_ERR_INVALID_HANDLE;
}

void CCryptCtx::SetOpened(const char* containerPath, const char* providerName, uint32_t providerType,
                          uint32_t flags, uintptr_t hDev, uintptr_t hApp, uintptr_t hContainer) {
    m_containerPath = OrEmpty(containerPath);
    m_providerName = OrEmpty(providerName);
    m_providerType = providerType;
    m_flags = flags;
    m_hDev = hDev;
    m_hApp = hApp;
    m_hContainer = hContainer;
    m_opened.store(true, std::memory_order_release);
}

bool CCryptCtx::CachedPinEquals(const char* pin) const {
    if (pin == nullptr || m_cachedPin.empty()) return false;
    const size_t n = std::strlen(pin);
    return n == m_cachedPin.size() && ConstantTimeEqual(pin, m_cachedPin.data(), n);
}

void CCryptCtx::CachePin(const char* pin) {
    m_cachedPin.assign(reinterpret_cast<const uint8_t*>(pin), pin ? std::strlen(pin) : 0);
}
