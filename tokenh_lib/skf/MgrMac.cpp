/*
 * Starts and runs MAC objects for the SKF MAC calls. MacInit resolves a session-key handle, has
 * its MAC factory make an object, starts it with the cipher parameters and only then hands out its
 * handle. The other three calls resolve that handle to a MAC object and forward the call to it,
 * without a lock.
 */
#include "tokenh_lib/skf/MgrMac.h"

#include <memory>

#include "tokenh_lib/mac/ObjectMac.h"
#include "tokenh_lib/session/ObjectKeySession.h"
#include "tokenh_lib/skf/SkfManager.h"
#include "util/ErrorCodes.h"

using skf::WithObject;

uint32_t CMgrMac::MacInit(void* key, const Struct_BLOCKCIPHERPARAM* param, void** macHandle) {
    // A null output pointer is refused before the key handle is looked up.
    if (!macHandle) return SAR_INVALIDPARAMERR;
    // SAR_INVALIDHANDLEERR is passed as the wrong-class code, so a handle of another class gets
    // the same answer as an unknown one.
    return WithObject<ObjectKeySessionBase>(
        key,
        [&](ObjectKeySessionBase& k) -> uint32_t {
            FactoryMacBase* factory = k.GetFactoryMac();
            if (!factory) return SAR_MEMORYERR;
            // Not counted yet: a failed start deletes it directly.
            std::unique_ptr<ObjectMacBase> mac(factory->Create());
            if (!mac) return SAR_MEMORYERR;
            // A failed start returns its code, and the unique_ptr deletes the object.
            const uint32_t rc = mac->MacInit(param);
            if (rc != SAR_OK) return rc;
            mac->AddRef();
            mac->CountCallerReference();
            *macHandle = skf::HandleOf(mac.release());
            return SAR_OK;
        },
        SAR_INVALIDHANDLEERR);
}

uint32_t CMgrMac::MacDo(void* mac, const unsigned char* data, uint32_t length, unsigned char* out,
                        uint32_t* outLength) {
    return WithObject<ObjectMacBase>(mac, [&](ObjectMacBase& m) { return m.MacDo(data, length, out, outLength); });
}

uint32_t CMgrMac::MacDoUpdate(void* mac, const unsigned char* data, uint32_t length) {
    return WithObject<ObjectMacBase>(mac, [&](ObjectMacBase& m) { return m.MacDoUpdate(data, length); });
}

uint32_t CMgrMac::MacDoFinal(void* mac, unsigned char* out, uint32_t* outLength) {
    return WithObject<ObjectMacBase>(mac, [&](ObjectMacBase& m) { return m.MacDoFinal(out, outLength); });
}
