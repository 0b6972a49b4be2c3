#pragma once
#include "tokenh_lib/key/ECCKeyBehaviours.h"

class CApduMass0Base;
class CPkcsBase;

// SM2 on a Mass0 key with the key held in the object's value file.
class BehavorECCPubMass0 : public IBehavorECCPub {
public:
    BehavorECCPubMass0(CPkcsBase* key, CApduMass0Base* mass) : m_key(key), m_mass(mass) {}
    ULONG Encrypt(const BYTE* data, ULONG length, Struct_ECCCIPHERBLOB* cipher) override;
    ULONG Verify(const BYTE* data, ULONG length, Struct_ECCSIGNATUREBLOB* signature) override;

private:
    CPkcsBase* m_key;
    CApduMass0Base* m_mass;
};

class BehavorECCPrvMass0 : public IBehavorECCPrv {
public:
    BehavorECCPrvMass0(CPkcsBase* key, CApduMass0Base* mass) : m_key(key), m_mass(mass) {}
    ULONG Decrypt(Struct_ECCCIPHERBLOB* cipher, BYTE* out, ULONG* outLength) override;
    ULONG Sign(const BYTE* data, ULONG length, Struct_ECCSIGNATUREBLOB* signature) override;
    // Writes the private key file (rights 0x11, 0x11).
    ULONG Import(const Struct_ECCPRIVATEKEYBLOB* privateKey) override;
    // Decrypts the envelope's session key with this key (0x0A000010 unless it is 16 bytes) and
    // deciphers the private key on the device from the last 32 bytes of cbEncryptedPriKey, in
    // 16-byte blocks until ulBits / 8 bytes are done. 0x0A000006 for a null envelope or output;
    // 0x0A000010 for an ulBits that is not 128 or 256 (the field holds no more).
    ULONG DeEnvelope(const SKF_ENVELOPEDKEYBLOB* envelope, Struct_ECCPRIVATEKEYBLOB* privateKey) override;
    ULONG ECC_KeyExchange(BYTE role, Struct_ECCPUBLICKEYBLOB* ownPublic, Struct_ECCPUBLICKEYBLOB* ownTempPublic,
                          Struct_ECCPRIVATEKEYBLOB* ownTempPrivate, const BYTE* ownId, ULONG ownIdLength,
                          Struct_ECCPUBLICKEYBLOB* peerPublic, Struct_ECCPUBLICKEYBLOB* peerTempPublic,
                          const BYTE* peerId, ULONG peerIdLength, std::vector<BYTE>& out) override;

private:
    CPkcsBase* m_key;
    CApduMass0Base* m_mass;
};
