#pragma once
#include <cstdint>
#include <vector>

#include "algrithm/skf_blobs.h"
#include "tokenh_lib/device/ApduContext.h"
#include "util/base_types.h"

// Every SM2 command of a Mass1 key (CLA A0): key pairs generated, exported and imported in key
// files or in the card's temporary key slot (file identifier 0), signing, verification,
// encryption and decryption, the Z value, the key exchange and the opening of an enveloped key
// pair. The card does all SM2 arithmetic; the host moves keys and data in and out. Keys are 256
// bits; ciphertext travels as X || Y || C2 || HASH. Callers hold the device lock for each
// operation and for each sequence they build (import into the slot, then sign): the slot, the
// envelope session key and the selected file are card state shared by every user of the key.
// What the card would refuse is refused before an old key file is deleted: imports and
// generation into a key file check the key size (256 bits), the identifier (0 is the slot) and,
// for generation, that the session holds the user's right the key file asks for.
class CApduMgrMass1ECC {
public:
    CApduMgrMass1ECC() = delete;

    static ULONG GenerateKeyPair(ApduContext* ctx, uint16_t fid, ULONG bits, Struct_ECCPUBLICKEYBLOB* pub);
    static ULONG ECC_GenerateKeyPair(ApduContext* ctx, uint16_t fid, ULONG bits, Struct_ECCPUBLICKEYBLOB* pub);
    static ULONG ECC_TMP_GenerateKeyPair(ApduContext* ctx, ULONG bits);
    static ULONG ExportPub(ApduContext* ctx, uint16_t fid, ULONG bits, Struct_ECCPUBLICKEYBLOB* pub);
    static ULONG ECC_ExportPub(ApduContext* ctx, uint16_t fid, Struct_ECCPUBLICKEYBLOB* pub);
    static ULONG ECC_TMP_ExportPub(ApduContext* ctx, Struct_ECCPUBLICKEYBLOB* pub);
    // A key file's private key never leaves the card (0x0A000003).
    static ULONG ExportPrv(ApduContext* ctx, uint16_t fid, ULONG bits, Struct_ECCPRIVATEKEYBLOB* prv);
    static ULONG ECC_TMP_ExportPrv(ApduContext* ctx, Struct_ECCPRIVATEKEYBLOB* prv);
    // Replaces the key pair of the temporary slot by a fresh one that nobody holds, so that a
    // private key put or made there for one operation does not stay readable.
    static ULONG ECC_TMP_ClearPrv(ApduContext* ctx);

    static ULONG ImportPub(ApduContext* ctx, uint16_t fid, const Struct_ECCPUBLICKEYBLOB* pub);
    static ULONG ECC_ImportPub(ApduContext* ctx, uint16_t fid, const Struct_ECCPUBLICKEYBLOB* pub);
    static ULONG ECC_TMP_ImportPub(ApduContext* ctx, const Struct_ECCPUBLICKEYBLOB* pub);
    static ULONG ImportPrv(ApduContext* ctx, uint16_t fid, const Struct_ECCPRIVATEKEYBLOB* prv);
    static ULONG ECC_ImportPrv(ApduContext* ctx, uint16_t fid, const Struct_ECCPRIVATEKEYBLOB* prv);
    static ULONG ECC_TMP_ImportPrv(ApduContext* ctx, const Struct_ECCPRIVATEKEYBLOB* prv);

    // The data operations address the key of file `fid`; 0 is the temporary slot. The caller
    // computes the 32-byte hash that is signed or verified.
    static ULONG ECC_Sign(ApduContext* ctx, uint16_t fid, const BYTE* hash, ULONG hashLength,
                          Struct_ECCSIGNATUREBLOB* signature);
    static ULONG ECC_Verify(ApduContext* ctx, uint16_t fid, const BYTE* hash, ULONG hashLength,
                            const Struct_ECCSIGNATUREBLOB* signature);
    // 1 to 128 bytes; the cipher blob must have room for `length` bytes of C2.
    static ULONG ECC_Encrypt(ApduContext* ctx, uint16_t fid, const BYTE* data, ULONG length,
                             Struct_ECCCIPHERBLOB* cipher);
    // The plaintext has CipherLen bytes; a null output asks for the size (after the card has
    // decrypted), a short one gets 0x0A000020 with the size.
    static ULONG ECC_Decrypt(ApduContext* ctx, uint16_t fid, const Struct_ECCCIPHERBLOB* cipher, BYTE* out,
                             ULONG* outLength);

    // Z of GM/T 0003 for the public key in the temporary slot and the identifier, appended.
    static ULONG ECC_GetZ(ApduContext* ctx, const BYTE* id, ULONG idLength, std::vector<unsigned char>& out);
    static ULONG PreProcessing1(ApduContext* ctx, const Struct_ECCPUBLICKEYBLOB* pub, const BYTE* id, ULONG idLength,
                                std::vector<unsigned char>& out);
    // The SM2 key exchange with the private key of file `fid` (role 1 sponsor, 0 responder);
    // the agreed key, 16 bytes (any other answer is 0x0A000001), is appended.
    static ULONG ECC_KeyExchange(ApduContext* ctx, BYTE role, uint16_t fid, const Struct_ECCPUBLICKEYBLOB* ownPublic,
                                 const Struct_ECCPUBLICKEYBLOB* ownTempPublic,
                                 const Struct_ECCPRIVATEKEYBLOB* ownTempPrivate, const BYTE* ownId, ULONG ownIdLength,
                                 const Struct_ECCPUBLICKEYBLOB* peerPublic,
                                 const Struct_ECCPUBLICKEYBLOB* peerTempPublic, const BYTE* peerId, ULONG peerIdLength,
                                 std::vector<unsigned char>& out);

    // The card decrypts a session key with file `fid`'s private key and keeps it.
    static ULONG ECC_DigitalReEnvelope_DecryptKey(ApduContext* ctx, uint16_t fid, const Struct_ECCCIPHERBLOB* cipher);
    // Deciphers with that session key (algorithm by its GM/T 0006 identifier); answer appended.
    static ULONG ECC_DigitalReEnvelope_InternalAuth(ApduContext* ctx, ULONG algId, const std::vector<unsigned char>& in,
                                                    std::vector<unsigned char>& out);
    // Opens an enveloped key pair into `prv` (pass it cleared): its private key, exactly ulBits/8
    // bytes (any other answer is 0x0A000001), ends at the last byte of PrivateKey.
    static ULONG ECC_DigitalReEnvelope(ApduContext* ctx, uint16_t fid, const SKF_ENVELOPEDKEYBLOB* envelope,
                                       Struct_ECCPRIVATEKEYBLOB* prv);
};
