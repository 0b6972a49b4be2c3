#pragma once
#include <functional>
#include <optional>

#include "include/pkcs11.h"
#include "util/SecureMemory.h"

// What a mechanism needs of a key object, read by the session from the object's attributes
// when an operation starts. An attribute the object lacks stays empty; the mechanism decides
// what that means (usually CKR_KEY_TYPE_INCONSISTENT).
struct P11KeyMaterial {
    // One 16-byte block of the on-key SSF33 cipher on the key object's device, with the key's
    // value: encrypt or decrypt `in` into `out`. Its result is the device's code.
    using DeviceBlock =
        std::function<CK_RV(bool encrypt, const SecureBytes& key, const CK_BYTE in[16], CK_BYTE out[16])>;

    std::optional<CK_OBJECT_CLASS> objectClass;  // CKA_CLASS
    std::optional<CK_KEY_TYPE> keyType;          // CKA_KEY_TYPE
    std::optional<SecureBytes> value;            // CKA_VALUE
    DeviceBlock deviceBlock;                     // empty for an object without a device
};
