/*
 * Routes the operations the object model needs from the layers above through a replaceable table
 * of calls. UpperLayer answers the installed IUpperLayerCalls, or a file-local default that
 * implements SymmECB and SetSymmKey. The other entries have base-class bodies used by any
 * implementation that does not override them. Device entries resolve the handle to a CUKeyBase and
 * take the device lock before calling it. The two agreement entries forward through a second table
 * the container layer installs. Both table pointers are atomics, read on every call.
 */
#include "tokenh_lib/object/UpperLayerCalls.h"

#include <atomic>

#include <cstring>
#include <vector>

#include "algrithm/RSASoft.h"
#include "algrithm/skf_blobs.h"
#include "algrithm/sm4.h"
#include "linux/BaseObject.h"
#include "tokenh_lib/device/FactoryKeySymmBase.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/factory/FactoryKeySymmMemory.h"
#include "tokenh_lib/session/ObjectKeySession.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace {

// These have the same values as the cipher-class bits of symm_alg, but SymmECB compares them with
// the whole algId. So 0x401 matches none and gets SAR_KEYINFOTYPEERR.
constexpr uint32_t kAlgSM1 = 0x00000100;
constexpr uint32_t kAlgSSF33 = 0x00000200;
constexpr uint32_t kAlgSM4 = 0x00000400;

class DefaultUpperLayerCalls : public IUpperLayerCalls {
public:
    uint32_t SymmECB(uintptr_t device, uint32_t algId, bool encrypt, const unsigned char* key, uint32_t,
                     const unsigned char in[16], unsigned char out[16]) override {
        if (!key || !in || !out) return SAR_INVALIDPARAMERR;
        CObjectRef<CUKeyBase> dev = CObjectRef<CUKeyBase>::FromHandle(device);
        // The device handle must be valid even for SM4, which never reaches the device.
        if (!dev) return SAR_INVALIDHANDLEERR;
        // SM4 runs on the host with no device lock; the expanded key schedule is wiped before
        // returning.
        if (algId == kAlgSM4) {
            sm4_context ctx;
            if (encrypt)
                sm4_setkey_enc(&ctx, key);
            else
                sm4_setkey_dec(&ctx, key);
            sm4_crypt_ecb(&ctx, encrypt ? SM4_ENCRYPT : SM4_DECRYPT, 16, in, out);
            SecureWipe(&ctx, sizeof(ctx));
            return SAR_OK;
        }
        if (algId != kAlgSM1 && algId != kAlgSSF33) return SAR_KEYINFOTYPEERR;
        // SM1 and SSF33 go to the device, so the call waits for its lock; a failed lock returns
        // its own code.
        CObjectLockGuard lock(*dev.get());
        if (lock.result()) return lock.result();
        if (algId == kAlgSM1) return encrypt ? dev->PerformEnc_SM1(key, in, out) : dev->PerformDec_SM1(key, in, out);
        return encrypt ? dev->PerformEnc_SSF33(key, in, out) : dev->PerformDec_SSF33(key, in, out);
    }

    uint32_t SetSymmKey(uintptr_t device, const unsigned char* key, uint32_t keyLength, uint32_t algId,
                        uintptr_t* keyHandle) override {
        if (!key || !keyHandle || keyLength < 16) return SAR_INVALIDPARAMERR;
        // A handle that names no object is not an error here, and the host memory factory is used.
        // A handle to an object that is not a device is refused. `held` drops the reference
        // FindAndAddRef took when the call returns.
        CBaseObject* found = CBaseObject::FindAndAddRef(device);
        CObjectRef<CBaseObject> held(found);
        FactoryKeySymmBase* factory = &FactoryKeySymmMemory::Instance();
        if (found) {
            CUKeyBase* dev = dynamic_cast<CUKeyBase*>(found);
            if (!dev) return SAR_INVALIDHANDLEERR;
            factory = dev->GetFactoryKeySymm();
            if (!factory) return SAR_MEMORYERR;
        }
        ObjectKeySessionBase* session = factory->Create(key, algId);
        if (!session) return SAR_MEMORYERR;
        // The factory hands back a session with no reference. AddRef gives the caller the one that
        // CloseHandle later releases.
        session->AddRef();
        session->CountCallerReference();
        *keyHandle = session->GetSafeHandle();
        return SAR_OK;
    }
};

DefaultUpperLayerCalls g_default;

}  // namespace

uint32_t IUpperLayerCalls::MakeMass2SessionKey(uintptr_t device, uint16_t app, uint16_t con, uint32_t keyId,
                                               uint32_t algId, uintptr_t* keyHandle) {
    if (!keyHandle) return SAR_INVALIDPARAMERR;
    CObjectRef<CUKeyBase> dev = CObjectRef<CUKeyBase>::FromHandle(device);
    if (!dev) return SAR_INVALIDHANDLEERR;
    FactoryKeySymmBase* factory = dev->GetFactoryKeySymm();
    if (!factory) return SAR_NOTSUPPORTYETERR;
    // This is preset so that a factory that returns null without setting a code still yields
    // SAR_NOTSUPPORTYETERR.
    uint32_t rc = SAR_NOTSUPPORTYETERR;
    ObjectKeySessionBase* session = factory->CreateCardKey(app, con, keyId, algId, &rc);
    if (!session) return rc;
    session->AddRef();
    session->CountCallerReference();
    *keyHandle = session->GetSafeHandle();
    return SAR_OK;
}

uint32_t IUpperLayerCalls::CloseHandle(uintptr_t handle) {
    // This answers SAR_OK whatever the handle names, including nothing.
    CBaseObject::CloseHandle(handle);
    return SAR_OK;
}

uint32_t IUpperLayerCalls::ExtECCEncrypt(uintptr_t device, const Struct_ECCPUBLICKEYBLOB* publicKey,
                                         const unsigned char* plain, uint32_t plainLength,
                                         Struct_ECCCIPHERBLOB* cipher) {
    // A null `plain` is accepted only with zero length. The length bound keeps the int cast below
    // non-negative.
    if (!publicKey || !cipher || (!plain && plainLength) || plainLength > 0x7FFFFFFF) return SAR_INVALIDPARAMERR;
    CObjectRef<CUKeyBase> dev = CObjectRef<CUKeyBase>::FromHandle(device);
    if (!dev) return SAR_INVALIDHANDLEERR;
    CObjectLockGuard lock(*dev.get());
    if (lock.result()) return lock.result();
    return dev->PerformSM2_Encrypt(publicKey, plain, static_cast<int>(plainLength), cipher);
}

uint32_t IUpperLayerCalls::ExtRSAPubKeyOperation(uintptr_t, const Struct_RSAPUBLICKEYBLOB* publicKey,
                                                 const unsigned char* in, uint32_t inLength, unsigned char* out,
                                                 uint32_t* outLength) {
    if (!publicKey || !outLength) return SAR_INVALIDPARAMERR;
    const uint32_t bits = publicKey->BitLen;
    // BitLen must be a whole number of bytes and fit MAX_RSA_MODULUS_LEN; for example 1024 gives k
    // = 128.
    if (bits == 0 || bits % 8 || bits > 8 * MAX_RSA_MODULUS_LEN) return SAR_INVALIDPARAMERR;
    const size_t k = bits / 8;
    // The modulus is right-aligned in its field, so every byte before the last k must be zero.
    // With a 256-byte field and k = 128, bytes 0 to 127 must be zero.
    for (size_t i = 0; i + k < sizeof(publicKey->Modulus); ++i) {
        if (publicKey->Modulus[i]) return SAR_INVALIDPARAMERR;
    }
    // Size rules come before input checks, so a size query needs no input.
    if (!out) {
        *outLength = static_cast<uint32_t>(k);
        return SAR_OK;
    }
    if (*outLength < k) {
        *outLength = static_cast<uint32_t>(k);
        return SAR_BUFFER_TOO_SMALL;
    }
    if (!in || inLength == 0 || inLength > k) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> block(k, 0), result;
    // The input is right-aligned in a zeroed k-byte block: 5 bytes with k = 128 land at offset
    // 123.
    std::memcpy(block.data() + (k - inLength), in, inLength);
    // An input not below the modulus is refused by the arithmetic.
    uint32_t rc = CRSASoft::RSA_Encrypt(publicKey, block.data(), static_cast<int>(k), result) ? SAR_RSAENCERR : SAR_OK;
    // The arithmetic result may be shorter than k when it has leading zeros, so it is
    // right-aligned with zero fill. For example, 126 bytes get two leading zeros, and `out` always
    // receives exactly k bytes.
    if (rc == SAR_OK && result.size() > k) rc = SAR_FAIL;
    if (rc == SAR_OK) {
        std::memset(out, 0, k - result.size());
        std::memcpy(out + (k - result.size()), result.data(), result.size());
        *outLength = static_cast<uint32_t>(k);
    }
    SecureWipe(block.data(), block.size());
    return rc;
}

namespace {
// The container layer's agreement table stays null until SetContainerAgreementCalls runs.
std::atomic<const ContainerAgreementCalls*> g_agreement{nullptr};

}  // namespace

void SetContainerAgreementCalls(const ContainerAgreementCalls* calls) { g_agreement.store(calls); }

// Before the container layer has installed its agreement no container has been made, so no
// handle names a container or an agreement.
uint32_t IUpperLayerCalls::GenerateAgreementDataWithECC(uint8_t role, uintptr_t container, uint32_t keySpec,
                                                        uint32_t algId, Struct_ECCPUBLICKEYBLOB* tempPublicKey,
                                                        const unsigned char* id, uint32_t idLength,
                                                        uintptr_t* agreement) {
    const ContainerAgreementCalls* calls = g_agreement.load();
    // With no table installed, both agreement entries answer SAR_INVALIDPARAMERR.
    if (!calls) return SAR_INVALIDPARAMERR;
    return calls->agreementData(role, container, keySpec, algId, tempPublicKey, id, idLength, agreement);
}

uint32_t IUpperLayerCalls::GenerateKeyWithECC(uintptr_t agreement, const Struct_ECCPUBLICKEYBLOB* sponsorPublicKey,
                                              const Struct_ECCPUBLICKEYBLOB* sponsorTempPublicKey,
                                              const unsigned char* sponsorId, uint32_t sponsorIdLength,
                                              uintptr_t* keyHandle) {
    const ContainerAgreementCalls* calls = g_agreement.load();
    if (!calls) return SAR_INVALIDPARAMERR;
    return calls->generateKey(agreement, sponsorPublicKey, sponsorTempPublicKey, sponsorId, sponsorIdLength, keyHandle);
}

namespace {
std::atomic<IUpperLayerCalls*> g_installed{nullptr};

}  // namespace

IUpperLayerCalls& UpperLayer() {
    IUpperLayerCalls* calls = g_installed.load();
    // A null installed pointer means the default, so clearing the installation restores it.
    return calls ? *calls : g_default;
}

// The exchange returns the previous pointer atomically, so a scope can restore exactly what it
// replaced.
IUpperLayerCalls* SetUpperLayerCalls(IUpperLayerCalls* calls) { return g_installed.exchange(calls); }
