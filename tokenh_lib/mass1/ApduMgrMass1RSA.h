#pragma once
#include <cstdint>
#include <vector>

#include "algrithm/skf_blobs.h"
#include "tokenh_lib/device/ApduContext.h"
#include "util/base_types.h"

// The entry to every RSA operation on a Mass1 key. A key lives in a key file of the current
// directory, named by its 16-bit identifier, or in the card's temporary key slot, named by 0; its
// size (1024 or 2048 bits; anything else is 0x0A000003) chooses the command group. Key files are
// created here before a key is imported into them. Signing and verification pad on the host
// (PKCS#1 v1.5 type 1); the re-envelope opens a wrapped session key and deciphers with it.
// Public keys read from the card carry e = 65537. Before a key file is deleted and made again,
// imports check the key's size and form, and generation its arguments and the user's right, so
// that a refused operation leaves the stored key. Callers hold the device lock for a whole
// operation: the composed ones are command sequences on the card's current directory, temporary
// slot and envelope session key.
class CApduMgrMass1RSA {
public:
    CApduMgrMass1RSA() = delete;

    static ULONG GenerateKeyPair(ApduContext* ctx, uint16_t fid, ULONG bits, Struct_RSAPUBLICKEYBLOB* pub);
    static ULONG RSAGenerateKey(ApduContext* ctx, ULONG bits, uint16_t fid, Struct_RSAPUBLICKEYBLOB* pub);
    static ULONG RSA_TMP_GenerateKeyPair(ApduContext* ctx, ULONG bits);
    static ULONG RSA_TMP_ExportPub(ApduContext* ctx, ULONG bits, Struct_RSAPUBLICKEYBLOB* pub);
    static ULONG RSA_TMP_ExportPrv(ApduContext* ctx, ULONG bits, Struct_RSAPRIVATEKEYBLOB* prv);
    // Overwrites the private components of the temporary slot (the key put or made there for one
    // operation must not stay readable).
    static ULONG RSA_TMP_ClearPrv(ApduContext* ctx, ULONG bits);
    // A key file's private key never leaves the card (0x0A000003).
    static ULONG ExportPrv(ApduContext* ctx, uint16_t fid, ULONG bits, Struct_RSAPRIVATEKEYBLOB* prv);
    static ULONG ExportPub(ApduContext* ctx, uint16_t fid, ULONG bits, Struct_RSAPUBLICKEYBLOB* pub);
    static ULONG RSA_ExportPub(ApduContext* ctx, ULONG bits, uint16_t fid, Struct_RSAPUBLICKEYBLOB* pub);
    static ULONG RSA_ExportN(ApduContext* ctx, ULONG bits, uint16_t fid, std::vector<unsigned char>& out);

    static ULONG ImportPub(ApduContext* ctx, uint16_t fid, const Struct_RSAPUBLICKEYBLOB* pub);
    static ULONG RSA_ImportPub(ApduContext* ctx, uint16_t fid, const Struct_RSAPUBLICKEYBLOB* pub);
    static ULONG RSA_ImportPub(ApduContext* ctx, const Struct_RSAPUBLICKEYBLOB* pub);
    static ULONG RSA_Import_Modulus(ApduContext* ctx, ULONG bits, const BYTE* modulus, ULONG length);
    static ULONG RSA_TMP_ImportPub(ApduContext* ctx, const Struct_RSAPUBLICKEYBLOB* pub);
    static ULONG ImportPrv(ApduContext* ctx, uint16_t fid, const Struct_RSAPRIVATEKEYBLOB* prv);
    static ULONG RSA_ImportPrv(ApduContext* ctx, uint16_t fid, const Struct_RSAPRIVATEKEYBLOB* prv);
    static ULONG RSA_ImportPrv(ApduContext* ctx, const Struct_RSAPRIVATEKEYBLOB* prv);
    static ULONG RSA_TMP_ImportPrv(ApduContext* ctx, const Struct_RSAPRIVATEKEYBLOB* prv);

    // One raw block of the modulus length through the public (Encrypt) or private (Decrypt) key.
    static ULONG RSA_Encrypt(ApduContext* ctx, ULONG bits, uint16_t fid, const BYTE* in, ULONG inLength, BYTE* out,
                             ULONG* outLength);
    static ULONG RSA_Decrypt(ApduContext* ctx, ULONG bits, uint16_t fid, const BYTE* in, ULONG inLength, BYTE* out,
                             ULONG* outLength);
    // PKCS#1 v1.5 signature (type 1 block formed here) and its check against the whole block.
    static ULONG RSA_Sign(ApduContext* ctx, ULONG bits, uint16_t fid, const BYTE* data, ULONG dataLength,
                          BYTE* signature, ULONG* signatureLength);
    static ULONG RSA_Verify(ApduContext* ctx, ULONG bits, uint16_t fid, const BYTE* data, ULONG dataLength,
                            const BYTE* signature, ULONG signatureLength);

    // The card unwraps a session key with the key file's private key and keeps it.
    static ULONG RSA_DigitalDeEnvelope(ApduContext* ctx, ULONG bits, uint16_t fid, const BYTE* wrapped, ULONG length,
                                       std::vector<unsigned char>& out);
    // Deciphers `data` with the session key of the last envelope opening (algorithm by its GM/T
    // 0006 identifier: 0x101 SM1-ECB, 0x201 SSF33-ECB, 0x401 SM4-ECB).
    static ULONG RSA_DecryptWithEnvelope(ApduContext* ctx, ULONG algId, ULONG bits, const BYTE* data, ULONG length,
                                         std::vector<unsigned char>& out);
    static ULONG RSA_DigitalReEnvelope(ApduContext* ctx, ULONG algId, ULONG bits, uint16_t fid, const BYTE* wrapped,
                                       ULONG wrappedLength, const BYTE* data, ULONG dataLength,
                                       std::vector<unsigned char>& out);
};
