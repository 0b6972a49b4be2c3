#pragma once
#include "tokenh_lib/key/ECCKeyBehaviours.h"

class CPkcsBase;

// SM2 on a Mass1 key with the key held in the object's value file.
class BehavorECCPubMass1 : public IBehavorECCPub {
public:
    explicit BehavorECCPubMass1(CPkcsBase* key) : m_key(key) {}
    ULONG Encrypt(const BYTE* data, ULONG length, Struct_ECCCIPHERBLOB* cipher) override;
    ULONG Verify(const BYTE* data, ULONG length, Struct_ECCSIGNATUREBLOB* signature) override;

private:
    CPkcsBase* m_key;
};

class BehavorECCPrvMass1 : public IBehavorECCPrv {
public:
    explicit BehavorECCPrvMass1(CPkcsBase* key) : m_key(key) {}
    ULONG Decrypt(Struct_ECCCIPHERBLOB* cipher, BYTE* out, ULONG* outLength) override;
    ULONG Sign(const BYTE* data, ULONG length, Struct_ECCSIGNATUREBLOB* signature) override;
    // Sets CKA_ECC_BITS from the blob and writes the key into the value file.
    ULONG Import(const Struct_ECCPRIVATEKEYBLOB* privateKey) override;
    // The card opens the whole envelope.
    ULONG DeEnvelope(const SKF_ENVELOPEDKEYBLOB* envelope, Struct_ECCPRIVATEKEYBLOB* privateKey) override;
    ULONG ECC_KeyExchange(BYTE role, Struct_ECCPUBLICKEYBLOB* ownPublic, Struct_ECCPUBLICKEYBLOB* ownTempPublic,
                          Struct_ECCPRIVATEKEYBLOB* ownTempPrivate, const BYTE* ownId, ULONG ownIdLength,
                          Struct_ECCPUBLICKEYBLOB* peerPublic, Struct_ECCPUBLICKEYBLOB* peerTempPublic,
                          const BYTE* peerId, ULONG peerIdLength, std::vector<BYTE>& out) override;

private:
    CPkcsBase* m_key;
};
