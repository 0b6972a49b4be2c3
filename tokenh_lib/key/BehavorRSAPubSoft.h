#pragma once
#include "tokenh_lib/key/RSAKeyBehaviours.h"

class CObjectKeyPubRSABase;

// The public operations of every RSA public key, in software over the key's exported blob.
class BehavorRSAPubSoft : public IBehavorRSAPub {
public:
    explicit BehavorRSAPubSoft(CObjectKeyPubRSABase* key) : m_key(key) {}

    // The raw operation data^e mod n into k = modulus-length bytes. 0x0A000006 for a null length
    // pointer; a null data pointer asks for k; a short output gets k and 0x0A000020.
    ULONG Encrypt(const BYTE* data, ULONG length, BYTE* out, ULONG* outLength) override;
    // A PKCS#1 v1.5 signature of exactly these bytes: the whole type-1 block is rebuilt from the
    // data and compared with the recovered block in constant time. 0x0A000006 for null or empty
    // data or signature; 0x0A000001 when the signature does not match (also for a signature that
    // is not k bytes and data too long for the block).
    ULONG Verify(const BYTE* data, ULONG length, const BYTE* signature, ULONG signatureLength) override;
    // The 268-byte public key blob, with the GM/T 0016 size protocol.
    ULONG ExportPublicKey(BYTE* out, ULONG* outLength) override;

private:
    CObjectKeyPubRSABase* m_key;
};
