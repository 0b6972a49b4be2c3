/*
 * Implements the object model's upper-layer calls by forwarding each one to the SKF interface.
 * Symmetric work goes straight to the SKF_ exports, while external-key operations and key
 * agreement go to the CMgrDevice and CMgrContainerKeyAgreement managers inside Guarded. Handles
 * cross this interface as uintptr_t and are cast back to the handle or pointer type each callee
 * takes. Calls that hand out a handle fill the caller's slot only on SAR_OK, so a failure leaves
 * it as it was. InstallUpperLayerCalls registers a single object that is never destroyed.
 */
#include "tokenh_lib/skf/SkfUpperLayerCalls.h"

#include <new>

#include "include/skf.h"
#include "tokenh_lib/skf/MgrContainerKeyAgreement.h"
#include "tokenh_lib/skf/MgrDevice.h"
#include "tokenh_lib/skf/SkfManager.h"
#include "util/ErrorCodes.h"

namespace skf {

namespace {
// One block of the 16-byte ciphers: both the shortest key accepted and the exact data length that
// SymmECB sends.
constexpr uint32_t kBlock = 16;
}  // namespace

uint32_t SkfUpperLayerCalls::SymmECB(uintptr_t device, uint32_t algId, bool encrypt, const unsigned char* key,
                                     uint32_t keyLength, const unsigned char in[16], unsigned char out[16]) {
    // Only a key shorter than a block is refused; a 32-byte key passes with keyLength 32. The data
    // are always exactly one 16-byte block, from in to out.
    if (!key || keyLength < kBlock) return SAR_INVALIDPARAMERR;
    return SKF_SymmECB(reinterpret_cast<DEVHANDLE>(device), algId, encrypt ? TRUE : FALSE, key, keyLength, kBlock, in,
                       out);
}

uint32_t SkfUpperLayerCalls::SetSymmKey(uintptr_t device, const unsigned char* key, uint32_t keyLength, uint32_t algId,
                                        uintptr_t* keyHandle) {
    // SKF_SetSymmKey takes no key length, so the length is checked here. A null key or handle slot
    // is refused before the device is touched.
    if (!key || !keyHandle || keyLength < kBlock) return SAR_INVALIDPARAMERR;
    HANDLE made = nullptr;
    const uint32_t rc = SKF_SetSymmKey(reinterpret_cast<HANDLE>(device), key, algId, &made);
    // On failure, *keyHandle keeps whatever the caller had in it.
    if (rc == SAR_OK) *keyHandle = reinterpret_cast<uintptr_t>(made);
    return rc;
}

uint32_t SkfUpperLayerCalls::CloseHandle(uintptr_t handle) { return SKF_CloseHandle(reinterpret_cast<HANDLE>(handle)); }

uint32_t SkfUpperLayerCalls::ExtECCEncrypt(uintptr_t device, const Struct_ECCPUBLICKEYBLOB* publicKey,
                                           const unsigned char* plain, uint32_t plainLength,
                                           Struct_ECCCIPHERBLOB* cipher) {
    // The result code is whatever Guarded returns around the manager call; the device goes in as
    // the raw pointer the manager takes.
    return Guarded([&] {
        return CMgrDevice::ExtECCEncrypt(reinterpret_cast<void*>(device), publicKey, plain, plainLength, cipher);
    });
}

uint32_t SkfUpperLayerCalls::ExtRSAPubKeyOperation(uintptr_t device, const Struct_RSAPUBLICKEYBLOB* publicKey,
                                                   const unsigned char* in, uint32_t inLength, unsigned char* out,
                                                   uint32_t* outLength) {
    return Guarded([&] {
        return CMgrDevice::ExtRSAPubKeyOperation(reinterpret_cast<void*>(device), publicKey, in, inLength, out,
                                                 outLength);
    });
}

uint32_t SkfUpperLayerCalls::GenerateAgreementDataWithECC(uint8_t role, uintptr_t container, uint32_t keySpec,
                                                          uint32_t algId, Struct_ECCPUBLICKEYBLOB* tempPublicKey,
                                                          const unsigned char* id, uint32_t idLength,
                                                          uintptr_t* agreement) {
    // Checked before the manager runs, so a null slot never starts an agreement.
    if (!agreement) return SAR_INVALIDPARAMERR;
    void* made = nullptr;
    const uint32_t rc = Guarded([&] {
        return CMgrContainerKeyAgreement::GenerateAgreementDataWithECC(
            role, reinterpret_cast<void*>(container), keySpec, algId, tempPublicKey, id, idLength, &made);
    });
    // made is converted with HandleValue and stored only on success; on failure, *agreement is
    // left alone.
    if (rc == SAR_OK) *agreement = HandleValue(made);
    return rc;
}

uint32_t SkfUpperLayerCalls::GenerateKeyWithECC(uintptr_t agreement, const Struct_ECCPUBLICKEYBLOB* sponsorPublicKey,
                                                const Struct_ECCPUBLICKEYBLOB* sponsorTempPublicKey,
                                                const unsigned char* sponsorId, uint32_t sponsorIdLength,
                                                uintptr_t* keyHandle) {
    if (!keyHandle) return SAR_INVALIDPARAMERR;
    void* made = nullptr;
    const uint32_t rc = Guarded([&] {
        return CMgrContainerKeyAgreement::GenerateKeyWithECC(reinterpret_cast<void*>(agreement), sponsorPublicKey,
                                                             sponsorTempPublicKey, sponsorId, sponsorIdLength, &made);
    });
    // As with the agreement, the session key's handle reaches the caller only on SAR_OK.
    if (rc == SAR_OK) *keyHandle = HandleValue(made);
    return rc;
}

void InstallUpperLayerCalls() {
    // Never destroyed: the object model may call up from other objects' destructors at exit.
    // Built in static storage rather than on the heap, so that a program that unloads the
    // library does not see it as memory lost.
    alignas(SkfUpperLayerCalls) static unsigned char s_storage[sizeof(SkfUpperLayerCalls)];
    // A function-local static is initialised once, so repeated installs register the same object
    // rather than constructing another in the storage.
    static SkfUpperLayerCalls* const s_calls = new (s_storage) SkfUpperLayerCalls();
    SetUpperLayerCalls(s_calls);
}

}  // namespace skf
