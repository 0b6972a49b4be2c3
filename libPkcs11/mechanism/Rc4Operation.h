#pragma once
#include <memory>

#include <tomcrypt.h>

#include "include/pkcs11.h"
#include "libPkcs11/mechanism/CipherMechanism.h"
#include "libPkcs11/mechanism/KeyMaterial.h"

// CKM_RC4: the standard RC4 key schedule over the key's whole value, no keystream discarded.
// Encryption and decryption are the same operation; the keystream continues across calls.
class CP11Rc4Operation : public IP11CipherMechanism {
public:
    // CKR_MECHANISM_INVALID for another type; CKR_KEY_TYPE_INCONSISTENT unless the key is a
    // CKK_RC4 key with a value; CKR_MECHANISM_PARAM_INVALID for a parameter; CKR_KEY_SIZE_RANGE
    // for a value outside 5 to 256 bytes.
    static CK_RV Create(const CK_MECHANISM& mechanism, const P11KeyMaterial& key,
                        std::unique_ptr<CP11Rc4Operation>& out);

    ~CP11Rc4Operation() override;

    CK_RV Encrypt(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) override {
        return Crypt(in, inLen, out, outLen);
    }
    CK_RV EncryptUpdate(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) override {
        return Crypt(in, inLen, out, outLen);
    }
    CK_RV EncryptFinal(CK_BYTE* out, CK_ULONG* outLen) override { return Final(outLen); }
    CK_RV Decrypt(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) override {
        return Crypt(in, inLen, out, outLen);
    }
    CK_RV DecryptUpdate(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen) override {
        return Crypt(in, inLen, out, outLen);
    }
    CK_RV DecryptFinal(CK_BYTE* out, CK_ULONG* outLen) override { return Final(outLen); }

private:
    CP11Rc4Operation() = default;

    // The input combined with the next keystream bytes; output length = input length.
    CK_RV Crypt(const CK_BYTE* in, CK_ULONG inLen, CK_BYTE* out, CK_ULONG* outLen);
    // Nothing is held back: the final call writes nothing.
    CK_RV Final(CK_ULONG* outLen);

    rc4_state m_state{};
};
