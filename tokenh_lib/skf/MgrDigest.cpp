/*
 * Starts and runs hash objects for the SKF digest calls. DigestInit resolves the device handle,
 * has the device's hash factory make an object, starts it and only then hands its handle to the
 * caller. Do, DoUpdate and DoFinal resolve that handle to a hash object and pass the call straight
 * through, without a lock.
 */
#include "tokenh_lib/skf/MgrDigest.h"

#include <memory>

#include "tokenh_lib/device/FactoryHashBase.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/hash/ObjectHash.h"
#include "tokenh_lib/skf/SkfManager.h"
#include "util/ErrorCodes.h"

using skf::WithObject;

uint32_t CMgrDigest::DigestInit(void* device, uint32_t algId, const Struct_ECCPUBLICKEYBLOB* publicKey,
                                const unsigned char* id, uint32_t idLength, void** hashHandle) {
    // A null output pointer is refused before the device handle is even looked up.
    if (!hashHandle) return SAR_INVALIDPARAMERR;
    return WithObject<CUKeyBase>(device, [&](CUKeyBase& d) -> uint32_t {
        FactoryHashBase* factory = d.GetFactoryHash();
        if (!factory) return SAR_MEMORYERR;
        // Not counted yet: a failed start deletes it directly.
        std::unique_ptr<ObjectHashBase> hash(factory->Create());
        if (!hash) return SAR_MEMORYERR;
        // On a failed start the unique_ptr deletes the object and *hashHandle is left untouched.
        const uint32_t rc = hash->DigestInit(algId, publicKey, id, idLength);
        if (rc != SAR_OK) return rc;
        // The reference is taken and counted as the caller's only after a successful start;
        // release then hands ownership to the handle.
        hash->AddRef();
        hash->CountCallerReference();
        *hashHandle = skf::HandleOf(hash.release());
        return SAR_OK;
    });
}

uint32_t CMgrDigest::Do(void* hash, const unsigned char* data, uint32_t length, unsigned char* out,
                        uint32_t* outLength) {
    // Do is the one-shot form, and DoUpdate and DoFinal the streaming form, of the same object.
    return WithObject<ObjectHashBase>(hash, [&](ObjectHashBase& h) { return h.Digest(data, length, out, outLength); });
}

uint32_t CMgrDigest::DoUpdate(void* hash, const unsigned char* data, uint32_t length) {
    return WithObject<ObjectHashBase>(hash, [&](ObjectHashBase& h) { return h.DigestUpdate(data, length); });
}

uint32_t CMgrDigest::DoFinal(void* hash, unsigned char* out, uint32_t* outLength) {
    return WithObject<ObjectHashBase>(hash, [&](ObjectHashBase& h) { return h.DigestFinal(out, outLength); });
}
