#pragma once
#include "tokenh_lib/key/RSAKeyBehaviours.h"

class CApduMass0Base;
class CObjectKeyPrvRSABase;

// The private key of a Mass0 key lives in its private key file (the value file of its index
// record); the card does the private operation.
class BehavorRSAPrvMass0 : public IBehavorRSAPrv {
public:
    BehavorRSAPrvMass0(CObjectKeyPrvRSABase* key, CApduMass0Base* mass) : m_key(key), m_mass(mass) {}
    // Exports the key and writes its private key file (rights 0x11, 0x11).
    ULONG ImportPrivateKey() override;
    // Unwraps the session key with this key (a PKCS#1 v1.5 type-2 block: 0x0A000019 when its
    // header or padding is wrong, 0x0A000010 when the key is not 16 bytes) and deciphers the data,
    // which must be whole 16-byte blocks (0x0A000010), on the device.
    ULONG DeEnvelope(ULONG algId, const BYTE* wrappedKey, ULONG wrappedLength, const BYTE* data, ULONG dataLength,
                     std::vector<BYTE>& out) override;

private:
    CObjectKeyPrvRSABase* m_key;
    CApduMass0Base* m_mass;
};

class BehavorRSAPrvDecryptMass0 : public IBehavorRSAPrvDecrypt {
public:
    BehavorRSAPrvDecryptMass0(CObjectKeyPrvRSABase* key, CApduMass0Base* mass) : m_key(key), m_mass(mass) {}
    // The raw private operation on the card with the key's file. 0x0A000006 for a null length
    // pointer; 0x0A000002 when the key size is unknown; a null output asks for k; a short one gets
    // k and 0x0A000020.
    ULONG Decrypt(const BYTE* data, ULONG length, BYTE* out, ULONG* outLength) override;

private:
    CObjectKeyPrvRSABase* m_key;
    CApduMass0Base* m_mass;
};
