#pragma once
#include <memory>
#include <vector>

#include "algrithm/skf_blobs.h"
#include "tokenh_lib/key/RSAKeyBehaviours.h"
#include "tokenh_lib/object/PkcsBase.h"
#include "tokenh_lib/object/Property.h"
#include "util/ErrorCodes.h"

// An RSA private key of a container, held in CRT form: CKA_MODULUS, CKA_PUBLIC_EXPONENT,
// CKA_MODULUS_BITS and the five CRT parts (CKA_PRIME_1 p, CKA_PRIME_2 q, CKA_EXPONENT_1 dP,
// CKA_EXPONENT_2 dQ, CKA_COEFFICIENT qInv) as big-endian bytes. The private operations run through
// its behaviours (owned; either may be absent, which makes the operation not offered, 0x0A000003):
// on the key for Mass0 and Mass1, on the host over a private-key blob for the PCIe slot key and
// the software token.
class CObjectKeyPrvRSABase : public CBaseObjAppBase {
public:
    CObjectKeyPrvRSABase();
    ~CObjectKeyPrvRSABase() override;

    uint32_t GetObjectType() const override { return pkcsobj::kRSAPrivateKey; }

    // The raw private operation through the decryption behaviour.
    virtual ULONG Decrypt(const BYTE* data, ULONG length, BYTE* out, ULONG* outLength);
    // Writes the key into the device through the private-key behaviour.
    virtual ULONG ImportPrivateKey();
    // Opens a session-key envelope: the wrapped key (PKCS#1 v1.5 type 2 under this key) and data
    // enciphered with it in ECB mode; the plaintext is appended.
    virtual ULONG DeEnvelope(ULONG algId, const BYTE* wrappedKey, ULONG wrappedLength, const BYTE* data,
                             ULONG dataLength, std::vector<BYTE>& out);

    // CKA_MODULUS_BITS when present; else 8 x the length of CKA_MODULUS when present; else
    // 0xFFFFFFFF.
    ULONG GetModulusBits() const;
    // The key as a blob (the PrivateExponent field is left as the caller set it). 0x0A000003 when
    // a number is missing or empty; 0x0A000006 for a null blob or a number too long for its field.
    ULONG Export(Struct_RSAPRIVATEKEYBLOB* blob) const;
    // Stores the blob's numbers (not its private exponent). 0x0A000006 for a null blob or a
    // BitLen that is not a whole, even number of bytes up to 2048 bits.
    ULONG Import(const Struct_RSAPRIVATEKEYBLOB* blob);
    // The public part only.
    ULONG Import(const Struct_RSAPUBLICKEYBLOB* blob);
    // A PKCS#1 v1.5 type-1 signature of the caller's bytes (a DigestInfo or a hash): 0x0A000006
    // for null or empty data; 0x0A000002 when the key size is unknown; 0x0A000010 for data longer
    // than k - 11 bytes; else the private operation's result.
    ULONG SignData(const BYTE* data, ULONG length, BYTE* out, ULONG* outLength);
    // Opens an enveloped RSA private key (PKCS#1 RSAPrivateKey enciphered under a session key that
    // is wrapped for this key) into a blob whose BitLen is the opened key's own size.
    ULONG DeEnvelope(ULONG algId, const BYTE* wrappedKey, ULONG wrappedLength, const BYTE* data, ULONG dataLength,
                     Struct_RSAPRIVATEKEYBLOB* blob);
    // Empties the CRT parts (they stay present with length 0).
    ULONG ClearPrvateAttr();
    // The key as a PKCS#1 RSAPrivateKey in a new buffer the caller frees with free(). 6 when a
    // number is missing, including an empty private exponent (a key imported from a blob has
    // none); else the encoder's result.
    ULONG GetWrapData(BYTE** out, ULONG* outLength) const;
    // Stores the eight numbers of a PKCS#1 RSAPrivateKey; the decoder's result.
    ULONG UnWrapData(const BYTE* der, ULONG length);

    // Each takes ownership (a previous one is deleted).
    void SetBehavor(IBehavorRSAPrv* behaviour) { m_behaviour.reset(behaviour); }
    void SetBehavorDecrypt(IBehavorRSAPrvDecrypt* behaviour) { m_decrypt.reset(behaviour); }

private:
    std::unique_ptr<IBehavorRSAPrv> m_behaviour;
    std::unique_ptr<IBehavorRSAPrvDecrypt> m_decrypt;
};

template <class Property>
class CObjectKeyPrvRSAWithProperty : public CObjectKeyPrvRSABase {
public:
    CObjectKeyPrvRSAWithProperty(CApplicationBase* app, CUKeyBase* device) : m_app(app), m_device(device) {}
    CApplicationBase* GetApp() const override { return m_app; }
    CUKeyBase* GetUKey() const override { return m_device; }
    PropertyBase* GetProperty() override { return m_property.get(); }
    Property* GetPropertyRecord() const { return m_property.get(); }
    void SetProperty(Property* property) { m_property.reset(property); }

private:
    CApplicationBase* m_app;
    CUKeyBase* m_device;
    std::unique_ptr<Property> m_property;
};

class CObjectKeyPrvRSANoProperty : public CObjectKeyPrvRSABase {
public:
    CObjectKeyPrvRSANoProperty(CApplicationBase* app, CUKeyBase* device) : m_app(app), m_device(device) {}
    CApplicationBase* GetApp() const override { return m_app; }
    CUKeyBase* GetUKey() const override { return m_device; }
    // These families do not generate keys.
    ULONG GenRSAKeyPair(Struct_RSAPUBLICKEYBLOB*) { return SAR_NOTSUPPORTYETERR; }

private:
    CApplicationBase* m_app;
    CUKeyBase* m_device;
};
