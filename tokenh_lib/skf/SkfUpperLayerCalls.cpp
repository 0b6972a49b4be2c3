#include "tokenh_lib/skf/SkfUpperLayerCalls.h"

#include "include/skf.h"
#include "util/ErrorCodes.h"

namespace skf {

namespace {
constexpr uint32_t kBlock = 16;
}  // namespace

uint32_t SkfUpperLayerCalls::SymmECB(uintptr_t device, uint32_t algId, bool encrypt, const unsigned char* key,
                                     uint32_t keyLength, const unsigned char in[16], unsigned char out[16]) {
    if (!key || keyLength < kBlock) return SAR_INVALIDPARAMERR;
    return SKF_SymmECB(reinterpret_cast<DEVHANDLE>(device), algId, encrypt ? TRUE : FALSE, key, keyLength, kBlock,
                       in, out);
}

uint32_t SkfUpperLayerCalls::SetSymmKey(uintptr_t device, const unsigned char* key, uint32_t keyLength,
                                        uint32_t algId, uintptr_t* keyHandle) {
    if (!key || !keyHandle || keyLength < kBlock) return SAR_INVALIDPARAMERR;
    HANDLE made = nullptr;
    const uint32_t rc = SKF_SetSymmKey(reinterpret_cast<HANDLE>(device), key, algId, &made);
    if (rc == SAR_OK) *keyHandle = reinterpret_cast<uintptr_t>(made);
    return rc;
}

void InstallUpperLayerCalls() {
    // Never destroyed: the object model may call up from other objects' destructors at exit.
    static SkfUpperLayerCalls* const s_calls = [] {
        auto* calls = new SkfUpperLayerCalls();
        SetUpperLayerCalls(calls);
        return calls;
    }();
    (void)s_calls;
}

}  // namespace skf
