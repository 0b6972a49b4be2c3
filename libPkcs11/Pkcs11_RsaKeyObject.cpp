#include "libPkcs11/Pkcs11_RsaKeyObject.h"

#include <cstring>

#include "include/skf_records.h"
#include "libPkcs11/Pkcs11_SkfCalls.h"
#include "libPkcs11/Pkcs11_SkfObjects.h"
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

}  // namespace

CK_RV CP11RsaKeyObject::ModulusLength(size_t* k) {
    CObjectRef<CPkcsBase> key = CObjectRef<CPkcsBase>::FromHandle(m_handle);
    if (!key) return CKR_OBJECT_HANDLE_INVALID;
    return ModulusBytes(*key.get(), k);
}

CK_RV CP11RsaKeyObject::PublicOperation(const CK_BYTE* in, CK_BYTE* out) { return Operation(false, in, out); }

CK_RV CP11RsaKeyObject::PrivateOperation(const CK_BYTE* in, CK_BYTE* out) { return Operation(true, in, out); }

CK_RV CP11RsaKeyObject::Operation(bool privateKey, const CK_BYTE* in, CK_BYTE* out) {
    size_t k = 0;
    if (CK_RV rv = ModulusLength(&k)) return rv;

    // Built apart so that `in` and `out` may be the same buffer and a failure writes nothing.
    SecureBytes result(k);
    uint32_t resultLen = static_cast<uint32_t>(k);
    // The key is used as the SKF layer uses a key it holds, and only while the key still holds it
    // as this process knows it: the key itself, not one another caller stored since in its place.
    p11skf::KeyUse use = p11skf::KeyUse::kNoObject;
    const uint32_t rc =
        p11skf::RSAKeyOperation(m_handle, privateKey, in, static_cast<uint32_t>(k), result.data(), &resultLen, &use);
    switch (use) {
    case p11skf::KeyUse::kNoObject: return CKR_OBJECT_HANDLE_INVALID;
    case p11skf::KeyUse::kWrongKind: return CKR_KEY_TYPE_INCONSISTENT;
    case p11skf::KeyUse::kRefused:
        // Gone, or of a pair being replaced: no key to use.
        if (rc == SAR_FILE_NOT_EXIST || rc == SAR_CONTAINER_NOT_EXISTS || rc == SAR_KEYNOTFOUNTERR)
            return CKR_KEY_HANDLE_INVALID;
        break;
    case p11skf::KeyUse::kRan:
        // The key's container went while the key was used (read as SKF reads the failure).
        if (privateKey && rc == SAR_CONTAINER_NOT_EXISTS) return CKR_KEY_HANDLE_INVALID;
        break;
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
