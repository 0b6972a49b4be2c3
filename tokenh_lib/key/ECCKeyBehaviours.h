#pragma once
#include <vector>

#include "algrithm/skf_blobs.h"
#include "util/base_types.h"

// The SM2 operations an ECC key object hands to its behaviour. The public-key operations and the
// private-key operations of Mass0 and Mass1 keys run on the device with the key held in the
// key's value file.
class IBehavorECCPub {
public:
    virtual ~IBehavorECCPub() = default;
    virtual ULONG Encrypt(const BYTE* data, ULONG length, Struct_ECCCIPHERBLOB* cipher) = 0;
    virtual ULONG Verify(const BYTE* data, ULONG length, Struct_ECCSIGNATUREBLOB* signature) = 0;
};

class IBehavorECCPrv {
public:
    virtual ~IBehavorECCPrv() = default;
    // The plaintext has cipher->CipherLen bytes: a null output asks for the size, a short one gets
    // it and 0x0A000020.
    virtual ULONG Decrypt(Struct_ECCCIPHERBLOB* cipher, BYTE* out, ULONG* outLength) = 0;
    // Signs the given bytes (the 32-byte hash e of GM/T 0003).
    virtual ULONG Sign(const BYTE* data, ULONG length, Struct_ECCSIGNATUREBLOB* signature) = 0;
    // Writes the private key into the device.
    virtual ULONG Import(const Struct_ECCPRIVATEKEYBLOB* privateKey) = 0;
    // Opens an enveloped SM2 private key with this key.
    virtual ULONG DeEnvelope(const SKF_ENVELOPEDKEYBLOB* envelope, Struct_ECCPRIVATEKEYBLOB* privateKey) = 0;
    // The SM2 key exchange with this key as the static private key; the agreed key is appended.
    virtual ULONG ECC_KeyExchange(BYTE role, Struct_ECCPUBLICKEYBLOB* ownPublic, Struct_ECCPUBLICKEYBLOB* ownTempPublic,
                                  Struct_ECCPRIVATEKEYBLOB* ownTempPrivate, const BYTE* ownId, ULONG ownIdLength,
                                  Struct_ECCPUBLICKEYBLOB* peerPublic, Struct_ECCPUBLICKEYBLOB* peerTempPublic,
                                  const BYTE* peerId, ULONG peerIdLength, std::vector<BYTE>& out) = 0;
};
