/*
 * Routes each RSA request on a Mass1 key to the command group for its size, obtained from
 * Mass1RsaCommandsFor; any size without a group gives SAR_NOTSUPPORTYETERR. The public entry
 * points split on the key identifier: 0 goes to the RSA_TMP_ methods for the temporary slot, and
 * any other identifier goes to the key-file methods. For imports, the key-file methods first check
 * the blob with CheckBeforeKeyFile and then create and select the file. Signing and verification
 * build the PKCS#1 type 1 block on the host and send one raw block through RSA_Decrypt or
 * RSA_Encrypt. The re-envelope runs two card commands in a fixed order, because the second relies
 * on the session key that the first leaves on the card.
 */
#include "tokenh_lib/mass1/ApduMgrMass1RSA.h"

#include <cstring>

#include "algrithm/Pkcs1Format.h"
#include "algrithm/UtilRSA.h"
#include "tokenh_lib/mass1/ApduMgrMass1.h"
#include "tokenh_lib/mass1/ApduMgrMass1RSASized.h"
#include "tokenh_lib/mass1/Mass1KeyCommon.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Work area of the host-side padding: room for any block the card could use.
constexpr size_t kWorkArea = 1024;

// File-type bytes passed to Mass1Key::CreateAndSelectKeyFile; 0x29 is also the value GenerateKey
// in the sized commands passes when it makes a private key file.
constexpr BYTE kPrivateKeyFile = 0x29, kPublicKeyFile = 0x2A;

// Key-file sizes for a key of `bits`: the five CRT components with their 2-byte headers, and the
// modulus with its header. 0 when the size does not fit a file.
uint16_t PrivateFileSize(ULONG bits) {
    // For 1024 bits this is 1024/16*5+10 = 64*5+10 = 330; for 2048 bits, 650. On the import path
    // only sizes that CheckBeforeKeyFile accepted arrive here, so the 0 result does not arise
    // there.
    unsigned long size = bits / 16 * 5 + 10;
    return size > 0xFFFF ? 0 : static_cast<uint16_t>(size);
}
uint16_t PublicFileSize(ULONG bits) {
    // 1024 bits give 128+2 = 130 bytes; 2048 bits give 256+2 = 258.
    unsigned long size = bits / 8 + 2;
    return size > 0xFFFF ? 0 : static_cast<uint16_t>(size);
}

// The two overloads let the template pick the public or the private form check by the blob's type.
bool Usable(const CMass1RsaCommands& cmds, const Struct_RSAPUBLICKEYBLOB* pub) { return cmds.PublicBlobUsable(pub); }
bool Usable(const CMass1RsaCommands& cmds, const Struct_RSAPRIVATEKEYBLOB* prv) { return cmds.PrivateBlobUsable(prv); }

// What an import into a key file must pass before the file is touched: a blob, a size the card
// has (else 0x0A000003), an identifier the commands can carry and a key of a usable form.
template <typename Blob>
ULONG CheckBeforeKeyFile(uint16_t fid, ULONG bits, const Blob* blob) {
    // The null check comes before the size lookup, so a missing blob is SAR_INVALIDPARAMERR even
    // though the callers then pass 0 as the size.
    if (!blob) return SAR_INVALIDPARAMERR;
    const CMass1RsaCommands* cmds = Mass1RsaCommandsFor(bits);
    if (!cmds) return SAR_NOTSUPPORTYETERR;
    // Identifier 0 names the temporary slot, not a file, so it is refused here. The form checks
    // require, for example, a 1024-bit modulus of exactly 128 bytes with its top bit set.
    if (fid == 0 || !cmds->FileIdFits(fid) || !Usable(*cmds, blob)) return SAR_INVALIDPARAMERR;
    return SAR_OK;
}

}  // namespace

// With identifier 0 the pair is made in the temporary slot and its public half is read back by a
// second command. Any other identifier generates straight into a key file.
ULONG CApduMgrMass1RSA::GenerateKeyPair(ApduContext* ctx, uint16_t fid, ULONG bits, Struct_RSAPUBLICKEYBLOB* pub) {
    if (fid != 0) return RSAGenerateKey(ctx, bits, fid, pub);
    ULONG rc = RSA_TMP_GenerateKeyPair(ctx, bits);
    if (rc != SAR_OK) return rc;
    return RSA_TMP_ExportPub(ctx, bits, pub);
}

ULONG CApduMgrMass1RSA::RSAGenerateKey(ApduContext* ctx, ULONG bits, uint16_t fid, Struct_RSAPUBLICKEYBLOB* pub) {
    const CMass1RsaCommands* cmds = Mass1RsaCommandsFor(bits);
    return cmds ? cmds->GenerateKey(ctx, fid, pub) : SAR_NOTSUPPORTYETERR;
}

ULONG CApduMgrMass1RSA::RSA_TMP_GenerateKeyPair(ApduContext* ctx, ULONG bits) {
    const CMass1RsaCommands* cmds = Mass1RsaCommandsFor(bits);
    return cmds ? cmds->TmpGenerateKeyPair(ctx) : SAR_NOTSUPPORTYETERR;
}

ULONG CApduMgrMass1RSA::RSA_TMP_ExportPub(ApduContext* ctx, ULONG bits, Struct_RSAPUBLICKEYBLOB* pub) {
    const CMass1RsaCommands* cmds = Mass1RsaCommandsFor(bits);
    return cmds ? cmds->TmpExportPub(ctx, pub) : SAR_NOTSUPPORTYETERR;
}

ULONG CApduMgrMass1RSA::RSA_TMP_ExportPrv(ApduContext* ctx, ULONG bits, Struct_RSAPRIVATEKEYBLOB* prv) {
    const CMass1RsaCommands* cmds = Mass1RsaCommandsFor(bits);
    return cmds ? cmds->TmpExportPrv(ctx, prv) : SAR_NOTSUPPORTYETERR;
}

ULONG CApduMgrMass1RSA::RSA_TMP_ClearPrv(ApduContext* ctx, ULONG bits) {
    const CMass1RsaCommands* cmds = Mass1RsaCommandsFor(bits);
    return cmds ? cmds->TmpOverwritePrivate(ctx) : SAR_NOTSUPPORTYETERR;
}

ULONG CApduMgrMass1RSA::ExportPrv(ApduContext* ctx, uint16_t fid, ULONG bits, Struct_RSAPRIVATEKEYBLOB* prv) {
    // Only the temporary slot's private key can be read out. Any key file is refused before the
    // card is asked anything.
    if (fid != 0) return SAR_NOTSUPPORTYETERR;
    return RSA_TMP_ExportPrv(ctx, bits, prv);
}

ULONG CApduMgrMass1RSA::ExportPub(ApduContext* ctx, uint16_t fid, ULONG bits, Struct_RSAPUBLICKEYBLOB* pub) {
    if (fid != 0) return RSA_ExportPub(ctx, bits, fid, pub);
    return RSA_TMP_ExportPub(ctx, bits, pub);
}

ULONG CApduMgrMass1RSA::RSA_ExportPub(ApduContext* ctx, ULONG bits, uint16_t fid, Struct_RSAPUBLICKEYBLOB* pub) {
    if (!pub) return SAR_INVALIDPARAMERR;
    Bytes modulus;
    ULONG rc = RSA_ExportN(ctx, bits, fid, modulus);
    if (rc != SAR_OK) return rc;
    // The modulus comes from the card; this bound keeps it within the blob's modulus field before
    // conversion. The exponent is always set to 65537, because the card does not report one.
    if (modulus.size() > MAX_RSA_MODULUS_LEN) return SAR_FAIL;
    pub->AlgID = 0x00010000;
    pub->BitLen = bits;
    CUtilRSA::ConvertBufEToPub(65537, pub);
    CUtilRSA::ConvertBufMToPub(modulus.data(), static_cast<ULONG>(modulus.size()), bits, pub);
    return SAR_OK;
}

ULONG CApduMgrMass1RSA::RSA_ExportN(ApduContext* ctx, ULONG bits, uint16_t fid, Bytes& out) {
    const CMass1RsaCommands* cmds = Mass1RsaCommandsFor(bits);
    return cmds ? cmds->ExportN(ctx, fid, out) : SAR_NOTSUPPORTYETERR;
}

ULONG CApduMgrMass1RSA::ImportPub(ApduContext* ctx, uint16_t fid, const Struct_RSAPUBLICKEYBLOB* pub) {
    if (fid != 0) return RSA_ImportPub(ctx, fid, pub);
    return RSA_TMP_ImportPub(ctx, pub);
}

ULONG CApduMgrMass1RSA::RSA_ImportPub(ApduContext* ctx, uint16_t fid, const Struct_RSAPUBLICKEYBLOB* pub) {
    // The key is checked before the file is re-created: a refused import leaves the old key.
    ULONG rc = CheckBeforeKeyFile(fid, pub ? pub->BitLen : 0, pub);
    if (rc != SAR_OK) return rc;
    // The file is sized from the blob's own bit length, already checked to be 1024 or 2048. The
    // overload called next writes the modulus into this newly created file.
    rc = Mass1Key::CreateAndSelectKeyFile(ctx, fid, kPublicKeyFile, PublicFileSize(pub->BitLen), 0xF0, 0x22);
    if (rc != SAR_OK) return rc;
    return RSA_ImportPub(ctx, pub);
}

ULONG CApduMgrMass1RSA::RSA_ImportPub(ApduContext* ctx, const Struct_RSAPUBLICKEYBLOB* pub) {
    if (!pub) return SAR_INVALIDPARAMERR;
    // The size is checked again because this overload can be called directly. ImportModulus then
    // refuses any modulus whose converted length is not exactly bits/8.
    if (!Mass1RsaCommandsFor(pub->BitLen)) return SAR_NOTSUPPORTYETERR;
    BYTE modulus[MAX_RSA_MODULUS_LEN];
    INT32 n = CUtilRSA::ConvertPubToBufM(pub, modulus, sizeof(modulus));
    if (n < 0) return SAR_INVALIDPARAMERR;
    return RSA_Import_Modulus(ctx, pub->BitLen, modulus, static_cast<ULONG>(n));
}

ULONG CApduMgrMass1RSA::RSA_Import_Modulus(ApduContext* ctx, ULONG bits, const BYTE* modulus, ULONG length) {
    const CMass1RsaCommands* cmds = Mass1RsaCommandsFor(bits);
    // false sends the modulus to the selected key file rather than to the temporary slot (0x80 in
    // P1).
    return cmds ? cmds->ImportModulus(ctx, modulus, length, false) : SAR_NOTSUPPORTYETERR;
}

ULONG CApduMgrMass1RSA::RSA_TMP_ImportPub(ApduContext* ctx, const Struct_RSAPUBLICKEYBLOB* pub) {
    if (!pub) return SAR_INVALIDPARAMERR;
    const CMass1RsaCommands* cmds = Mass1RsaCommandsFor(pub->BitLen);
    return cmds ? cmds->TmpImportPub(ctx, pub) : SAR_NOTSUPPORTYETERR;
}

ULONG CApduMgrMass1RSA::ImportPrv(ApduContext* ctx, uint16_t fid, const Struct_RSAPRIVATEKEYBLOB* prv) {
    if (fid != 0) return RSA_ImportPrv(ctx, fid, prv);
    return RSA_TMP_ImportPrv(ctx, prv);
}

ULONG CApduMgrMass1RSA::RSA_ImportPrv(ApduContext* ctx, uint16_t fid, const Struct_RSAPRIVATEKEYBLOB* prv) {
    // The key is checked before the file is re-created: a refused import leaves the old key.
    ULONG rc = CheckBeforeKeyFile(fid, prv ? prv->BitLen : 0, prv);
    if (rc != SAR_OK) return rc;
    // The private file is sized for the five CRT components with their headers: 330 bytes for a
    // 1024-bit key.
    rc = Mass1Key::CreateAndSelectKeyFile(ctx, fid, kPrivateKeyFile, PrivateFileSize(prv->BitLen), 0x22, 0x22);
    if (rc != SAR_OK) return rc;
    return RSA_ImportPrv(ctx, prv);
}

ULONG CApduMgrMass1RSA::RSA_ImportPrv(ApduContext* ctx, const Struct_RSAPRIVATEKEYBLOB* prv) {
    if (!prv) return SAR_INVALIDPARAMERR;
    const CMass1RsaCommands* cmds = Mass1RsaCommandsFor(prv->BitLen);
    // false writes each component into the selected file; RSA_TMP_ImportPrv makes the same call
    // with true to address the temporary slot instead.
    return cmds ? cmds->ImportPrv(ctx, prv, false) : SAR_NOTSUPPORTYETERR;
}

ULONG CApduMgrMass1RSA::RSA_TMP_ImportPrv(ApduContext* ctx, const Struct_RSAPRIVATEKEYBLOB* prv) {
    if (!prv) return SAR_INVALIDPARAMERR;
    const CMass1RsaCommands* cmds = Mass1RsaCommandsFor(prv->BitLen);
    return cmds ? cmds->ImportPrv(ctx, prv, true) : SAR_NOTSUPPORTYETERR;
}

ULONG CApduMgrMass1RSA::RSA_Encrypt(ApduContext* ctx, ULONG bits, uint16_t fid, const BYTE* in, ULONG inLength,
                                    BYTE* out, ULONG* outLength) {
    const CMass1RsaCommands* cmds = Mass1RsaCommandsFor(bits);
    if (!cmds) return SAR_NOTSUPPORTYETERR;
    // KeyOperation requires exactly bits/8 input bytes; a null out only reports that length.
    return cmds->KeyOperation(ctx, CMass1RsaCommands::kInsPublic, fid, in, inLength, out, outLength);
}

ULONG CApduMgrMass1RSA::RSA_Decrypt(ApduContext* ctx, ULONG bits, uint16_t fid, const BYTE* in, ULONG inLength,
                                    BYTE* out, ULONG* outLength) {
    const CMass1RsaCommands* cmds = Mass1RsaCommandsFor(bits);
    if (!cmds) return SAR_NOTSUPPORTYETERR;
    return cmds->KeyOperation(ctx, CMass1RsaCommands::kInsPrivate, fid, in, inLength, out, outLength);
}

ULONG CApduMgrMass1RSA::RSA_Sign(ApduContext* ctx, ULONG bits, uint16_t fid, const BYTE* data, ULONG dataLength,
                                 BYTE* signature, ULONG* signatureLength) {
    if (!data || dataLength == 0) return SAR_INVALIDPARAMERR;
    if (!Mass1RsaCommandsFor(bits)) return SAR_NOTSUPPORTYETERR;
    // k is the modulus length in bytes: 128 for 1024 bits, 256 for 2048.
    const int k = static_cast<int>(bits / 8);
    if (dataLength > kWorkArea) return SAR_INDATALENERR;
    // k is at most 256 here, so the 1024-byte work area always holds the block.
    BYTE block[kWorkArea] = {0};
    // Data of k - 2 bytes or more leave no room for the padding.
    if (pkcs1::Pad(1, data, dataLength, block, static_cast<size_t>(k), pkcs1::kNoMinPadding) != pkcs1::PadResult::kOk)
        return SAR_INDATALENERR;
    // The padded block goes through the private key. For example, a 35-byte digest on a 1024-bit
    // key gives 00 01, then 90 bytes of FF, then 00 and the 35 bytes (3+90+35 = 128). The block is
    // wiped whatever the card answered.
    ULONG rc = RSA_Decrypt(ctx, bits, fid, block, static_cast<ULONG>(k), signature, signatureLength);
    SecureWipe(block, sizeof(block));
    return rc;
}

ULONG CApduMgrMass1RSA::RSA_Verify(ApduContext* ctx, ULONG bits, uint16_t fid, const BYTE* data, ULONG dataLength,
                                   const BYTE* signature, ULONG signatureLength) {
    if (!data || dataLength == 0 || !signature || signatureLength == 0) return SAR_INVALIDPARAMERR;
    if (!Mass1RsaCommandsFor(bits)) return SAR_NOTSUPPORTYETERR;
    const int k = static_cast<int>(bits / 8);
    BYTE recovered[kWorkArea] = {0};
    ULONG recoveredLength = sizeof(recovered);
    // Applying the public key to the signature recovers the block. KeyOperation refuses a
    // signature that is not exactly k bytes, and the starting capacity of 1024 is never below k.
    ULONG rc = RSA_Encrypt(ctx, bits, fid, signature, signatureLength, recovered, &recoveredLength);
    if (rc != SAR_OK) return rc;
    // The whole recovered block must be the type 1 block of the data: 00 01 FF..FF 00 data. A
    // check of only the bytes after the first zero would let blocks with other padding through.
    BYTE expected[kWorkArea] = {0};
    // A wrong recovered length, data too long to pad, or a byte mismatch all collapse into
    // SAR_FAIL rather than an error code of their own.
    bool ok = dataLength <= kWorkArea && recoveredLength == static_cast<ULONG>(k) &&
              pkcs1::Pad(1, data, dataLength, expected, static_cast<size_t>(k), pkcs1::kNoMinPadding) ==
                  pkcs1::PadResult::kOk &&
              ConstantTimeEqual(expected, recovered, static_cast<size_t>(k));
    return ok ? SAR_OK : SAR_FAIL;
}

ULONG CApduMgrMass1RSA::RSA_DigitalDeEnvelope(ApduContext* ctx, ULONG bits, uint16_t fid, const BYTE* wrapped,
                                              ULONG length, Bytes& out) {
    const CMass1RsaCommands* cmds = Mass1RsaCommandsFor(bits);
    return cmds ? cmds->DigitalDeEnvelope(ctx, fid, wrapped, length, out) : SAR_NOTSUPPORTYETERR;
}

ULONG CApduMgrMass1RSA::RSA_DecryptWithEnvelope(ApduContext* ctx, ULONG algId, ULONG, const BYTE* data, ULONG length,
                                                Bytes& out) {
    BYTE selector = 0;
    if (!Mass1Key::EnvelopeSelector(algId, &selector)) return SAR_NOTSUPPORTYETERR;
    if (!data) return SAR_INVALIDPARAMERR;
    // The data travels in one short command, so only 1 to 255 bytes fit.
    if (length == 0 || length > 255) return SAR_INDATALENERR;
    Bytes plain;
    plain.reserve(CApduMgrMass1::kAnswerCapacity);
    // The answer is plain text, so this buffer is wiped when the method returns, after its bytes
    // have been copied to out.
    Mass1Key::WipeOnExit wipe(plain);
    ULONG rc =
        CApduMgrMass1::Transmit_Apdu(ctx, CApduMgrMass1::Command(0xA0, 0x88, selector, 0x00, data, length), plain);
    if (rc != SAR_OK) return rc;
    // ECB deciphers block for block: the answer is as long as the data. A shorter one, appended,
    // would shift every piece deciphered after it.
    if (plain.size() != length) return SAR_FAIL;
    // Appending lets a caller decipher a long message piece by piece into one vector.
    out.insert(out.end(), plain.begin(), plain.end());
    return SAR_OK;
}

ULONG CApduMgrMass1RSA::RSA_DigitalReEnvelope(ApduContext* ctx, ULONG algId, ULONG bits, uint16_t fid,
                                              const BYTE* wrapped, ULONG wrappedLength, const BYTE* data,
                                              ULONG dataLength, Bytes& out) {
    Bytes opened;
    opened.reserve(2 * CApduMgrMass1::kAnswerCapacity);
    Mass1Key::WipeOnExit wipe(opened);
    // The opening must run first, because the deciphering uses the session key the card keeps from
    // it. The unwrapped bytes returned here are not used and are wiped on exit.
    ULONG rc = RSA_DigitalDeEnvelope(ctx, bits, fid, wrapped, wrappedLength, opened);
    if (rc != SAR_OK) return rc;
    return RSA_DecryptWithEnvelope(ctx, algId, bits, data, dataLength, out);
}
