#include "libPkcs11/Pkcs11_RsaKeyObject.h"

#include <cstring>

#include "tokenh_lib/app/AppKeyLock.h"
#include "tokenh_lib/app/ApplicationBase.h"
#include "tokenh_lib/container/ContainerBase.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/key/ObjectKeyPrvRSA.h"
#include "tokenh_lib/key/ObjectKeyPubRSA.h"
#include "tokenh_lib/mass0/ContainerMass0.h"
#include "tokenh_lib/mass1/StorageMass1.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/skf/SkfManager.h"
#include "util/ErrorCodes.h"
#include "util/InfoLog.h"
#include "util/SecureMemory.h"

namespace {

// The modulus length in bytes of a key object: CKA_MODULUS_BITS, else the length of CKA_MODULUS.
CK_RV ModulusBytes(const CPkcsBase& key, size_t* k) {
    const CAttributeList* list = key.GetAttrList();
    if (!list) return CKR_KEY_TYPE_INCONSISTENT;
    CK_ULONG bits = 0;
    if (list->HasAttribute(CKA_MODULUS_BITS)) {
        bits = list->GetUlongAttr(CKA_MODULUS_BITS);
    } else if (const CAttribute* modulus = list->FindAttribute(CKA_MODULUS)) {
        bits = 8 * modulus->GetAttrLen();
    }
    // The object model's keys go up to 2048 bits; what the key objects cannot hold is refused here.
    if (bits == 0 || bits % 8 != 0 || bits > 8 * MAX_RSA_MODULUS_LEN) return CKR_KEY_TYPE_INCONSISTENT;
    *k = bits / 8;
    return CKR_OK;
}

// The key specification (0 exchange, 1 signing) under which the container holds the private key;
// false when it holds it under neither.
bool HeldAs(CObjectContainerBase& container, const CPkcsBase* key, ULONG* keySpec) {
    for (ULONG spec : {0ul, 1ul}) {
        if (container.getContainerPrvKey(spec) == key) {
            *keySpec = spec;
            return true;
        }
    }
    return false;
}

}  // namespace

CK_RV CP11RsaKeyObject::ModulusLength(size_t* k) {
    CObjectRef<CPkcsBase> key = CObjectRef<CPkcsBase>::FromHandle(m_handle);
    if (!key) return CKR_OBJECT_HANDLE_INVALID;
    return ModulusBytes(*key.get(), k);
}

CK_RV CP11RsaKeyObject::PublicOperation(const CK_BYTE* in, CK_BYTE* out) { return Operation(false, in, out); }

CK_RV CP11RsaKeyObject::PrivateOperation(const CK_BYTE* in, CK_BYTE* out) { return Operation(true, in, out); }

CK_RV CP11RsaKeyObject::Operation(bool privateKey, const CK_BYTE* in, CK_BYTE* out) {
    CObjectRef<CPkcsBase> key = CObjectRef<CPkcsBase>::FromHandle(m_handle);
    if (!key) return CKR_OBJECT_HANDLE_INVALID;
    auto* prv = dynamic_cast<CObjectKeyPrvRSABase*>(key.get());
    auto* pub = dynamic_cast<CObjectKeyPubRSABase*>(key.get());
    if (privateKey ? !prv : !pub) return CKR_KEY_TYPE_INCONSISTENT;
    size_t k = 0;
    if (CK_RV rv = ModulusBytes(*key.get(), &k)) return rv;

    // Built apart so that `in` and `out` may be the same buffer and a failure writes nothing.
    SecureBytes result(k);
    ULONG resultLen = static_cast<ULONG>(k);
    auto run = [&]() -> uint32_t {
        return privateKey ? prv->Decrypt(in, static_cast<ULONG>(k), result.data(), &resultLen)
                          : pub->Encrypt(in, static_cast<ULONG>(k), result.data(), &resultLen);
    };
    // A key of an application is used under the key's lock, as the SKF layer uses it, and only
    // while the key still holds it as this process knows it: the key itself, not one another
    // caller stored since in its place (its container checks it, and lets go of it when it is
    // gone).
    uint32_t rc;
    if (CApplicationBase* app = ApplicationOf(key.get())) {
        CObjectRef<CObjectContainerBase> container = CObjectContainerBase::HolderOf(key.get());
        if (container) {
            CObjectLockGuard locked(*container.get());
            rc = locked.result();
            if (rc == SAR_OK) rc = container->CheckMember(key.get());
            // Gone, or of a pair being replaced: no key to use.
            if (rc == SAR_FILE_NOT_EXIST || rc == SAR_CONTAINER_NOT_EXISTS || rc == SAR_KEYNOTFOUNTERR)
                return CKR_KEY_HANDLE_INVALID;
            // The private operation is the container's, as SKF runs it: a family whose card keeps
            // the private key (Mass2) addresses it by container and key specification, not by key
            // object. A failure is read as SKF reads it: the card may answer so for a container
            // that has gone meanwhile.
            ULONG spec = 0;
            if (rc == SAR_OK && privateKey && HeldAs(*container.get(), key.get(), &spec)) {
                rc = container->PerformRSADecrypt(spec, in, static_cast<ULONG>(k), result.data(), &resultLen);
                if (rc != SAR_OK) rc = container->FailedOnKey(rc);
                if (rc == SAR_CONTAINER_NOT_EXISTS) return CKR_KEY_HANDLE_INVALID;
            } else if (rc == SAR_OK) {
                rc = run();
            }
        } else {
            CAppKeyLock held(app);
            rc = held.result();
            if (rc == SAR_OK) rc = key->Verify();
            if (rc == SAR_FILE_NOT_EXIST) return CKR_KEY_HANDLE_INVALID;
            // A key the key still holds as known, but marked as being replaced in place: its key
            // file may already hold the new key.
            if (rc == SAR_OK && (BeingReplacedMass1(key.get()) || CObjectContainerMass0::BeingReplaced(key.get())))
                return CKR_KEY_HANDLE_INVALID;
            if (rc == SAR_OK) rc = run();
        }
    } else {
        const CUKeyBase* device = key->GetUKey();
        rc = device ? skf::WithLocked<CUKeyBase>(
                          skf::HandleOf(device), [&](CUKeyBase&) { return run(); }, SAR_INVALIDHANDLEERR)
                    : run();
    }
    if (rc != SAR_OK) {
        // The function's result is the PKCS#11 code of this one; the layer's own code says why.
        TOKEN_LOG_INFO << "The RSA " << (privateKey ? "private" : "public") << "-key operation with object "
                       << static_cast<unsigned long>(m_handle) << " failed: " << tokenlog::Hex(rc);
        return rc;
    }
    if (resultLen != k) return CKR_FUNCTION_FAILED;
    std::memcpy(out, result.data(), k);
    return CKR_OK;
}
