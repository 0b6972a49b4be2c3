#pragma once
#include "include/pkcs11.h"
#include "libPkcs11/mechanism/RsaKey.h"

// An RSA key object of the object model behind a key handle, for the RSA mechanisms: the public
// operation of an RSA public-key object (on the host), the private operation of an RSA
// private-key object (on the key or on the host, as its family does it). Each call looks the
// handle up again (CKR_OBJECT_HANDLE_INVALID once the object is gone) and holds the device's lock
// while the operation runs. Used under the module lock.
class CP11RsaKeyObject : public IP11RsaKey {
public:
    explicit CP11RsaKeyObject(CK_OBJECT_HANDLE handle) : m_handle(handle) {}

    CK_RV ModulusLength(size_t* k) override;
    CK_RV PublicOperation(const CK_BYTE* in, CK_BYTE* out) override;
    CK_RV PrivateOperation(const CK_BYTE* in, CK_BYTE* out) override;

private:
    CK_RV Operation(bool privateKey, const CK_BYTE* in, CK_BYTE* out);

    CK_OBJECT_HANDLE m_handle;
};
