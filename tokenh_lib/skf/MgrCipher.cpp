/*
 * Resolves SKF session-key handles and forwards each cipher call to the ObjectKeySessionBase
 * behind them through WithObject. WithObject looks the object up and checks its kind for the
 * duration of one call. SetSymmKey chooses a factory: the host factory when the handle names
 * nothing, or the device's own when it names a device. It then hands the caller a handle with one
 * counted caller reference. CloseHandle gives that reference back for session keys and for the
 * hash, MAC and agreement objects.
 */
#include "tokenh_lib/skf/MgrCipher.h"

#include "tokenh_lib/container/ObjectAgreement.h"
#include "tokenh_lib/device/FactoryKeySymmBase.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/factory/FactoryKeySymmMemory.h"
#include "tokenh_lib/hash/ObjectHash.h"
#include "tokenh_lib/mac/ObjectMac.h"
#include "tokenh_lib/session/ObjectKeySession.h"
#include "tokenh_lib/skf/SkfManager.h"
#include "util/ErrorCodes.h"

using skf::HandleOf;
using skf::WithObject;

uint32_t CMgrCipher::SetSymmKey(void* handle, const unsigned char* key, uint32_t algId, void** keyHandle) {
    if (!key || !keyHandle) return SAR_INVALIDPARAMERR;
    // A handle that names nothing asks for a host key; one that names a device, for the device's.
    CObjectRef<CBaseObject> found(CBaseObject::FindAndAddRef(skf::HandleValue(handle)));
    FactoryKeySymmBase* factory = &FactoryKeySymmMemory::Instance();
    if (found) {
        // Any other live object, such as an application or a container, is refused rather than
        // treated as no handle.
        CUKeyBase* device = dynamic_cast<CUKeyBase*>(found.get());
        if (!device) return SAR_INVALIDHANDLEERR;
        factory = device->GetFactoryKeySymm();
        // A device without a factory of its own gets no host key in its place.
        if (!factory) return SAR_MEMORYERR;
    }
    // The factory reads the key bytes itself; their count comes from algId, and nothing here
    // checks the buffer length.
    ObjectKeySessionBase* session = factory->Create(key, algId);
    if (!session) return SAR_MEMORYERR;
    // AddRef gives the handle its reference, and CountCallerReference marks it as the caller's.
    // That is the reference a later CloseHandle releases through ReleaseCallerReference.
    session->AddRef();
    session->CountCallerReference();
    *keyHandle = HandleOf(session);
    return SAR_OK;
}

uint32_t CMgrCipher::EncryptInit(void* key, const Struct_BLOCKCIPHERPARAM& param) {
    // param is passed through; mode, IV and padding checks belong to the key.
    return WithObject<ObjectKeySessionBase>(key, [&](ObjectKeySessionBase& k) { return k.EncryptInit(param); });
}

uint32_t CMgrCipher::Encrypt(void* key, const unsigned char* in, uint32_t inLength, unsigned char* out,
                             uint32_t* outLength) {
    return WithObject<ObjectKeySessionBase>(
        key, [&](ObjectKeySessionBase& k) { return k.Encrypt(in, inLength, out, outLength); });
}

uint32_t CMgrCipher::EncryptUpdate(void* key, const unsigned char* in, uint32_t inLength, unsigned char* out,
                                   uint32_t* outLength) {
    return WithObject<ObjectKeySessionBase>(
        key, [&](ObjectKeySessionBase& k) { return k.EncryptUpdate(in, inLength, out, outLength); });
}

uint32_t CMgrCipher::EncryptFinal(void* key, unsigned char* out, uint32_t* outLength) {
    return WithObject<ObjectKeySessionBase>(key,
                                            [&](ObjectKeySessionBase& k) { return k.EncryptFinal(out, outLength); });
}

uint32_t CMgrCipher::DecryptInit(void* key, const Struct_BLOCKCIPHERPARAM& param) {
    return WithObject<ObjectKeySessionBase>(key, [&](ObjectKeySessionBase& k) { return k.DecryptInit(param); });
}

uint32_t CMgrCipher::Decrypt(void* key, const unsigned char* in, uint32_t inLength, unsigned char* out,
                             uint32_t* outLength) {
    return WithObject<ObjectKeySessionBase>(
        key, [&](ObjectKeySessionBase& k) { return k.Decrypt(in, inLength, out, outLength); });
}

uint32_t CMgrCipher::DecryptUpdate(void* key, const unsigned char* in, uint32_t inLength, unsigned char* out,
                                   uint32_t* outLength) {
    return WithObject<ObjectKeySessionBase>(
        key, [&](ObjectKeySessionBase& k) { return k.DecryptUpdate(in, inLength, out, outLength); });
}

uint32_t CMgrCipher::DecryptFinal(void* key, unsigned char* out, uint32_t* outLength) {
    return WithObject<ObjectKeySessionBase>(key,
                                            [&](ObjectKeySessionBase& k) { return k.DecryptFinal(out, outLength); });
}

uint32_t CMgrCipher::CloseHandle(void* handle) {
    CObjectRef<CBaseObject> found(CBaseObject::FindAndAddRef(skf::HandleValue(handle)));
    // Closed already (a second close) or never opened: as the other closes answer it.
    if (!found) return SAR_INVALIDHANDLEERR;
    CBaseObject* obj = found.get();
    // Only these four kinds are closed here. Any other object answers SAR_INVALIDHANDLEERR and
    // keeps its references.
    const bool closesHere = dynamic_cast<ObjectKeySessionBase*>(obj) || dynamic_cast<ObjectHashBase*>(obj) ||
                            dynamic_cast<ObjectMacBase*>(obj) || dynamic_cast<CObjectAgreementBase*>(obj);
    if (!closesHere) return SAR_INVALIDHANDLEERR;
    // The lookup's reference goes with `found`.
    return obj->ReleaseCallerReference() ? SAR_OK : SAR_INVALIDHANDLEERR;
}
