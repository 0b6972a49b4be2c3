#pragma once
#include <cstddef>

#include "include/pkcs11.h"

// An RSA key object as the RSA mechanisms use it. The session supplies it bound to a key handle;
// the object behind the handle is looked up again at every call, so that a key destroyed after
// the operation began is noticed.
class IP11RsaKey {
public:
    virtual ~IP11RsaKey() = default;

    // k, the modulus length in bytes (CKA_MODULUS_BITS / 8). CKR_OBJECT_HANDLE_INVALID when the
    // object is gone; CKR_KEY_TYPE_INCONSISTENT when it has no attributes or no size.
    virtual CK_RV ModulusLength(size_t* k) = 0;
    // The raw public operation of a public-key object, or the raw private operation of a
    // private-key object, on k bytes into k bytes (`in` and `out` may be the same buffer).
    // CKR_KEY_TYPE_INCONSISTENT for an object of another class; the key object's code otherwise.
    virtual CK_RV PublicOperation(const CK_BYTE* in, CK_BYTE* out) = 0;
    virtual CK_RV PrivateOperation(const CK_BYTE* in, CK_BYTE* out) = 0;
};
