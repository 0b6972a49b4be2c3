/*
 * Runs SM2 key operations of 256 bits on a Mass1 card as commands of class 0xA0: making, importing
 * and exporting key pairs, signing, verifying, encrypting, decrypting, computing Z, agreeing a key
 * and re-enveloping a private key. Each public entry point dispatches on the file id: a nonzero
 * fid names a key file, and 0 names the card's temporary slot. The temporary slot is state shared
 * across calls. PreProcessing1 and the key exchange import public keys into it, so whatever pair
 * it held before is overwritten. Command buffers are wiped after sending, and buffers that hold
 * secrets are wiped on every return path.
 */
#include "tokenh_lib/mass1/ApduMgrMass1ECC.h"

#include <cstring>

#include "algrithm/UtilEcc.h"
#include "tokenh_lib/mass1/ApduMgrMass1.h"
#include "tokenh_lib/mass1/Mass1KeyCommon.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

using Mass1Key::High;
using Mass1Key::Low;
using Mass1Key::WipeOnExit;

namespace {

using Bytes = std::vector<unsigned char>;

constexpr ULONG kBits = 256;
// The byte length of each coordinate, private scalar, hash, signature half and Z value: 32.
constexpr size_t kN = kBits / 8;
// Every item the card stores or returns is framed as a tag byte, a blank byte and the value.
constexpr BYTE kTagX = 0x58, kTagY = 0x59, kTagD = 0x45, kBlank = 0x20;
// File types passed to Mass1Key when a private or a public key file is laid out.
constexpr BYTE kPrivateKeyFile = 0x29, kPublicKeyFile = 0x2A;
// The longest ciphertext one command carries: 96 + 154 + the 5 header bytes = 255.
constexpr ULONG kMaxCipherLen = 154;
// The key the exchange agrees on: one block-cipher key (SM1, SSF33, SM4).
constexpr size_t kAgreedKeyLength = 16;

// The size of a key before a key file is touched: the card holds 256-bit keys only. A size
// beyond any SM2 record is a bad argument.
ULONG CheckBits(ULONG bits) {
    if (bits > ECC_MAX_MODULUS_BITS_LEN) return SAR_INVALIDPARAMERR;
    return bits == kBits ? SAR_OK : SAR_NOTSUPPORTYETERR;
}

// A command with no data field. p3 is the answer length expected, or 0 when no answer is read.
std::vector<unsigned char> Header(BYTE ins, BYTE p1, BYTE p2, BYTE p3) { return {0xA0, ins, p1, p2, p3}; }

// The command may carry a private scalar or a temporary key, so it is wiped after Transmit_Apdu
// whatever the result.
ULONG Send(ApduContext* ctx, BYTE ins, BYTE p1, BYTE p2, const Bytes& data) {
    Bytes cmd = CApduMgrMass1::Command(0xA0, ins, p1, p2, data.data(), data.size());
    ULONG rc = CApduMgrMass1::Transmit_Apdu(ctx, cmd);
    SecureWipe(cmd.data(), cmd.size());
    return rc;
}

// The same as above, with the answer's data collected into out.
ULONG Send(ApduContext* ctx, BYTE ins, BYTE p1, BYTE p2, const Bytes& data, Bytes& out) {
    Bytes cmd = CApduMgrMass1::Command(0xA0, ins, p1, p2, data.data(), data.size());
    ULONG rc = CApduMgrMass1::Transmit_Apdu(ctx, cmd, out);
    SecureWipe(cmd.data(), cmd.size());
    return rc;
}

// Key file of a key of `bits`: the private scalar, or x and y, each with room for its header.
uint16_t PrivateFileSize(ULONG bits) { return static_cast<uint16_t>((bits / 8 + 1) * 2); }
// For 256 bits the private file is (32+1)*2 = 66 bytes and the public file (32+2)*2 = 68 bytes; 68
// is the size of the x and y answer.
uint16_t PublicFileSize(ULONG bits) { return static_cast<uint16_t>((bits / 8 + 2) * 2); }

// A0 94 P1 00 Lc: tag, blank, value.
ULONG WriteItem(ApduContext* ctx, BYTE p1, BYTE tag, const Bytes& value) {
    // Room for the whole item is reserved before the value goes in. The insert then stays in the
    // buffer that WipeOnExit clears, and no copy of a private value is left in a freed buffer.
    Bytes item{tag, kBlank};
    item.reserve(2 + value.size());
    WipeOnExit wipe(item);
    item.insert(item.end(), value.begin(), value.end());
    return Send(ctx, 0x94, p1, 0x00, item);
}

// Both coordinates are converted first, so a bad blob fails before any file is selected or
// written. With selectFid 0 nothing is selected and P1 alone addresses the item. If the y write
// fails, the file keeps only x.
ULONG WriteXY(ApduContext* ctx, const Struct_ECCPUBLICKEYBLOB* pub, BYTE p1x, BYTE p1y, uint16_t selectFid) {
    Bytes x, y;
    if (CUtilEcc::ConvertPubToX(pub, x) < 0 || CUtilEcc::ConvertPubToY(pub, y) < 0) return SAR_INVALIDPARAMERR;
    ULONG rc;
    if (selectFid && (rc = CApduMgrMass1::SelectFile(ctx, selectFid)) != SAR_OK) return rc;
    if ((rc = WriteItem(ctx, p1x, kTagX, x)) != SAR_OK) return rc;
    if (selectFid && (rc = CApduMgrMass1::SelectFile(ctx, selectFid)) != SAR_OK) return rc;
    return WriteItem(ctx, p1y, kTagY, y);
}

ULONG WriteD(ApduContext* ctx, const Struct_ECCPRIVATEKEYBLOB* prv, BYTE p1) {
    Bytes d;
    d.reserve(ECC_MAX_MODULUS_BITS_LEN / 8);
    WipeOnExit wipe(d);
    // A blob that does not convert returns before anything is sent.
    if (CUtilEcc::ConvertPrvToP(prv, d) < 0) return SAR_INVALIDPARAMERR;
    return WriteItem(ctx, p1, kTagD, d);
}

// The 68-byte public key answer of a key file: 58 20 x 59 20 y.
ULONG TakePublicAnswer(const Bytes& a, ULONG bits, Struct_ECCPUBLICKEYBLOB* pub) {
    // Exactly 4 + 64 = 68 bytes: x at offsets 2 to 33, tag Y at 34, the blank at 35, and y at 36
    // to 67.
    if (a.size() != 4 + 2 * kN || a[0] != kTagX || a[1] != kBlank || a[2 + kN] != kTagY || a[3 + kN] != kBlank)
        return SAR_FAIL;
    pub->BitLen = bits;
    if (!CUtilEcc::ConvertXToPub(a.data() + 2, kN, pub) || !CUtilEcc::ConvertYToPub(a.data() + 4 + kN, kN, pub))
        return SAR_FAIL;
    return SAR_OK;
}

// A0 14 P1 00 20: one bare 32-byte item of the temporary slot.
ULONG TmpExportItem(ApduContext* ctx, BYTE p1, Bytes& out) {
    // Le is 32. An answer of any other length is refused, even when the status is good.
    ULONG rc = CApduMgrMass1::Transmit_Apdu(ctx, Header(0x14, p1, 0x00, kN), out);
    if (rc != SAR_OK) return rc;
    return out.size() == kN ? SAR_OK : SAR_FAIL;
}

// x || y of a public key blob.
bool AppendXY(const Struct_ECCPUBLICKEYBLOB* pub, Bytes& out) {
    // x and then y are appended after whatever out already holds.
    return CUtilEcc::ConvertPubToX(pub, out) >= 0 && CUtilEcc::ConvertPubToY(pub, out) >= 0;
}

}  // namespace

// The temporary path does not look at bits; the pair is read back in two commands and reported as
// 256 bits.
ULONG CApduMgrMass1ECC::GenerateKeyPair(ApduContext* ctx, uint16_t fid, ULONG bits, Struct_ECCPUBLICKEYBLOB* pub) {
    if (fid != 0) return ECC_GenerateKeyPair(ctx, fid, bits, pub);
    ULONG rc = ECC_TMP_GenerateKeyPair(ctx, bits);
    if (rc != SAR_OK) return rc;
    return ECC_TMP_ExportPub(ctx, pub);
}

ULONG CApduMgrMass1ECC::ECC_GenerateKeyPair(ApduContext* ctx, uint16_t fid, ULONG bits, Struct_ECCPUBLICKEYBLOB* pub) {
    // What the key would refuse is refused before an old key file is deleted.
    if (!pub || fid == 0) return SAR_INVALIDPARAMERR;
    ULONG rc = CheckBits(bits);
    // Checked before CreateKeyFile, which replaces any old file at fid.
    if (rc == SAR_OK) rc = Mass1Key::CheckUserMayWriteKeyFiles(ctx);
    if (rc == SAR_OK) rc = Mass1Key::CreateKeyFile(ctx, fid, kPrivateKeyFile, PrivateFileSize(bits), 0x22, 0x22);
    if (rc != SAR_OK) return rc;
    Bytes answer;
    // INS 0x12 generates the pair into the key file and answers with its public half, which is
    // checked and converted here.
    rc = CApduMgrMass1::Transmit_Apdu(ctx, Header(0x12, High(fid), Low(fid), 0x00), answer);
    if (rc != SAR_OK) return rc;
    return TakePublicAnswer(answer, bits, pub);
}

// INS 0x14 with P1 0 makes a new pair in the temporary slot. The size argument is ignored.
ULONG CApduMgrMass1ECC::ECC_TMP_GenerateKeyPair(ApduContext* ctx, ULONG) {
    return CApduMgrMass1::Transmit_Apdu(ctx, Header(0x14, 0x00, 0x00, 0x00));
}

// The size argument is ignored. Both paths report 256 bits.
ULONG CApduMgrMass1ECC::ExportPub(ApduContext* ctx, uint16_t fid, ULONG, Struct_ECCPUBLICKEYBLOB* pub) {
    if (fid != 0) return ECC_ExportPub(ctx, fid, pub);
    return ECC_TMP_ExportPub(ctx, pub);
}

ULONG CApduMgrMass1ECC::ECC_ExportPub(ApduContext* ctx, uint16_t fid, Struct_ECCPUBLICKEYBLOB* pub) {
    if (!pub) return SAR_INVALIDPARAMERR;
    Bytes answer;
    // Le 0x44 asks for the 68-byte answer that TakePublicAnswer expects.
    ULONG rc = CApduMgrMass1::Transmit_Apdu(ctx, Header(0x16, High(fid), Low(fid), 0x44), answer);
    if (rc != SAR_OK) return rc;
    return TakePublicAnswer(answer, kBits, pub);
}

ULONG CApduMgrMass1ECC::ECC_TMP_ExportPub(ApduContext* ctx, Struct_ECCPUBLICKEYBLOB* pub) {
    if (!pub) return SAR_INVALIDPARAMERR;
    Bytes x, y;
    // Items 1 and 2 of the temporary slot are x and y. Each must come back as exactly 32 bytes.
    ULONG rc = TmpExportItem(ctx, 0x01, x);
    if (rc != SAR_OK) return rc;
    rc = TmpExportItem(ctx, 0x02, y);
    if (rc != SAR_OK) return rc;
    pub->BitLen = kBits;
    // Both lengths were already checked as 32, so the conversion results are not looked at.
    CUtilEcc::ConvertXToPub(x.data(), kN, pub);
    CUtilEcc::ConvertYToPub(y.data(), kN, pub);
    return SAR_OK;
}

ULONG CApduMgrMass1ECC::ExportPrv(ApduContext* ctx, uint16_t fid, ULONG, Struct_ECCPRIVATEKEYBLOB* prv) {
    // A private key is exported only from the temporary slot. A key file gives
    // SAR_NOTSUPPORTYETERR.
    if (fid != 0) return SAR_NOTSUPPORTYETERR;
    return ECC_TMP_ExportPrv(ctx, prv);
}

ULONG CApduMgrMass1ECC::ECC_TMP_ExportPrv(ApduContext* ctx, Struct_ECCPRIVATEKEYBLOB* prv) {
    if (!prv) return SAR_INVALIDPARAMERR;
    Bytes d;
    d.reserve(CApduMgrMass1::kAnswerCapacity);
    WipeOnExit wipe(d);
    // Item 3 of the temporary slot is the private scalar.
    ULONG rc = TmpExportItem(ctx, 0x03, d);
    if (rc != SAR_OK) return rc;
    prv->BitLen = kBits;
    CUtilEcc::ConvertPToPrv(d.data(), kN, prv);
    return SAR_OK;
}

// Clears the slot by generating a new pair over the old one.
ULONG CApduMgrMass1ECC::ECC_TMP_ClearPrv(ApduContext* ctx) { return ECC_TMP_GenerateKeyPair(ctx, kBits); }

ULONG CApduMgrMass1ECC::ImportPub(ApduContext* ctx, uint16_t fid, const Struct_ECCPUBLICKEYBLOB* pub) {
    if (fid != 0) return ECC_ImportPub(ctx, fid, pub);
    return ECC_TMP_ImportPub(ctx, pub);
}

ULONG CApduMgrMass1ECC::ECC_ImportPub(ApduContext* ctx, uint16_t fid, const Struct_ECCPUBLICKEYBLOB* pub) {
    if (!pub || fid == 0) return SAR_INVALIDPARAMERR;
    ULONG rc = CheckBits(pub->BitLen);
    if (rc != SAR_OK) return rc;
    // No CheckUserMayWriteKeyFiles is made here, unlike ECC_GenerateKeyPair. The file's access
    // bytes are 0xF0 and 0x22.
    rc = Mass1Key::CreateKeyFile(ctx, fid, kPublicKeyFile, PublicFileSize(pub->BitLen), 0xF0, 0x22);
    if (rc != SAR_OK) return rc;
    // P1 1 and 2 address x and y of the key file, which is selected before each item.
    return WriteXY(ctx, pub, 0x01, 0x02, fid);
}

ULONG CApduMgrMass1ECC::ECC_TMP_ImportPub(ApduContext* ctx, const Struct_ECCPUBLICKEYBLOB* pub) {
    if (!pub) return SAR_INVALIDPARAMERR;
    // P1 0x81 and 0x82 address the temporary slot, so no file is selected.
    return WriteXY(ctx, pub, 0x81, 0x82, 0);
}

ULONG CApduMgrMass1ECC::ImportPrv(ApduContext* ctx, uint16_t fid, const Struct_ECCPRIVATEKEYBLOB* prv) {
    if (fid != 0) return ECC_ImportPrv(ctx, fid, prv);
    return ECC_TMP_ImportPrv(ctx, prv);
}

ULONG CApduMgrMass1ECC::ECC_ImportPrv(ApduContext* ctx, uint16_t fid, const Struct_ECCPRIVATEKEYBLOB* prv) {
    if (!prv || fid == 0) return SAR_INVALIDPARAMERR;
    ULONG rc = CheckBits(prv->BitLen);
    if (rc != SAR_OK) return rc;
    // The new file is left selected, so the single write of item 3 needs no select of its own.
    rc = Mass1Key::CreateAndSelectKeyFile(ctx, fid, kPrivateKeyFile, PrivateFileSize(prv->BitLen), 0x22, 0x22);
    if (rc != SAR_OK) return rc;
    return WriteD(ctx, prv, 0x03);
}

ULONG CApduMgrMass1ECC::ECC_TMP_ImportPrv(ApduContext* ctx, const Struct_ECCPRIVATEKEYBLOB* prv) {
    if (!prv) return SAR_INVALIDPARAMERR;
    // P1 0x83 writes the scalar into the temporary slot.
    return WriteD(ctx, prv, 0x83);
}

ULONG CApduMgrMass1ECC::ECC_Sign(ApduContext* ctx, uint16_t fid, const BYTE* hash, ULONG hashLength,
                                 Struct_ECCSIGNATUREBLOB* signature) {
    // The hash must be exactly 32 bytes; the card is given nothing else to hash.
    if (!signature || !hash || hashLength != kN) return SAR_INVALIDPARAMERR;
    Bytes answer;
    // The answer is r || s, 64 bytes, which ConvertBufToSign puts into the blob.
    ULONG rc = Send(ctx, 0x98, High(fid), Low(fid), Bytes(hash, hash + kN), answer);
    if (rc != SAR_OK) return rc;
    if (answer.size() != 2 * kN) return SAR_FAIL;
    return CUtilEcc::ConvertBufToSign(answer.data(), 2 * kN, kBits, signature) ? SAR_OK : SAR_FAIL;
}

ULONG CApduMgrMass1ECC::ECC_Verify(ApduContext* ctx, uint16_t fid, const BYTE* hash, ULONG hashLength,
                                   const Struct_ECCSIGNATUREBLOB* signature) {
    if (!signature || !hash || hashLength != kN) return SAR_INVALIDPARAMERR;
    Bytes data(hash, hash + kN);
    // The data is hash || signature. A blob that does not convert is refused before sending.
    if (CUtilEcc::ConvertSignToBuf(signature, kBits, data) < 0) return SAR_INVALIDPARAMERR;
    // The card's status is the whole verdict: any code other than SAR_OK means the signature was
    // not accepted.
    return Send(ctx, 0x18, High(fid), Low(fid), data);
}

ULONG CApduMgrMass1ECC::ECC_Encrypt(ApduContext* ctx, uint16_t fid, const BYTE* data, ULONG length,
                                    Struct_ECCCIPHERBLOB* cipher) {
    // Plaintext of 1 to 128 bytes. For example, 20 bytes must come back as 96 + 20 = 116 bytes.
    if (length < 1 || length > 128 || !cipher || !data) return SAR_INVALIDPARAMERR;
    Bytes answer;
    ULONG rc = Send(ctx, 0x1C, High(fid), Low(fid), Bytes(data, data + length), answer);
    if (rc != SAR_OK) return rc;
    // C1 || C2 || C3 of exactly this plaintext: anything longer would not fit the caller's blob.
    if (answer.size() != 3 * kN + length) return SAR_FAIL;
    return CUtilEcc::ConvertBufToCipher(answer.data(), static_cast<ULONG>(answer.size()), kBits, cipher) ? SAR_OK
                                                                                                         : SAR_FAIL;
}

ULONG CApduMgrMass1ECC::ECC_Decrypt(ApduContext* ctx, uint16_t fid, const Struct_ECCCIPHERBLOB* cipher, BYTE* out,
                                    ULONG* outLength) {
    // The limit of 154 keeps raw at 96 + 154 = 250 bytes, within one command.
    if (!cipher || !outLength || cipher->CipherLen > kMaxCipherLen) return SAR_INVALIDPARAMERR;
    // The plaintext has the length of C2, so it is known before the card answers.
    const ULONG plainLength = cipher->CipherLen;
    BYTE raw[3 * kN + kMaxCipherLen];
    INT32 n = CUtilEcc::ConvertCipherToBuf(cipher, kBits, raw, sizeof(raw));
    if (n < 0) return SAR_INVALIDPARAMERR;
    Bytes answer;
    answer.reserve(CApduMgrMass1::kAnswerCapacity);
    WipeOnExit wipe(answer);
    ULONG rc = Send(ctx, 0x9C, High(fid), Low(fid), Bytes(raw, raw + n), answer);
    if (rc != SAR_OK) return rc;
    if (answer.size() != plainLength) return SAR_FAIL;
    // A null out is a length query: only the length is reported.
    if (!out) {
        *outLength = plainLength;
        return SAR_OK;
    }
    // The required length is reported along with SAR_BUFFER_TOO_SMALL, so the caller can retry
    // with a larger buffer.
    if (*outLength < plainLength) {
        *outLength = plainLength;
        return SAR_BUFFER_TOO_SMALL;
    }
    if (plainLength) std::memcpy(out, answer.data(), plainLength);
    *outLength = plainLength;
    return SAR_OK;
}

ULONG CApduMgrMass1ECC::ECC_GetZ(ApduContext* ctx, const BYTE* id, ULONG idLength, Bytes& out) {
    // The ID travels as one command's data, so it is limited to 1 to 255 bytes.
    if (!id || idLength == 0 || idLength > 255) return SAR_INVALIDPARAMERR;
    Bytes z;
    ULONG rc = Send(ctx, 0x0D, 0x00, 0x00, Bytes(id, id + idLength), z);
    if (rc != SAR_OK) return rc;
    if (z.size() != kN) return SAR_FAIL;
    // The 32-byte Z is appended after whatever out already holds; out is not cleared.
    out.insert(out.end(), z.begin(), z.end());
    return SAR_OK;
}

ULONG CApduMgrMass1ECC::PreProcessing1(ApduContext* ctx, const Struct_ECCPUBLICKEYBLOB* pub, const BYTE* id,
                                       ULONG idLength, Bytes& out) {
    // The public key goes into the temporary slot just before its Z is asked for.
    ULONG rc = ECC_TMP_ImportPub(ctx, pub);
    if (rc != SAR_OK) return rc;
    return ECC_GetZ(ctx, id, idLength, out);
}

ULONG CApduMgrMass1ECC::ECC_KeyExchange(ApduContext* ctx, BYTE role, uint16_t fid,
                                        const Struct_ECCPUBLICKEYBLOB* ownPublic,
                                        const Struct_ECCPUBLICKEYBLOB* ownTempPublic,
                                        const Struct_ECCPRIVATEKEYBLOB* ownTempPrivate, const BYTE* ownId,
                                        ULONG ownIdLength, const Struct_ECCPUBLICKEYBLOB* peerPublic,
                                        const Struct_ECCPUBLICKEYBLOB* peerTempPublic, const BYTE* peerId,
                                        ULONG peerIdLength, Bytes& out) {
    if (!ownPublic || !ownTempPublic || !ownTempPrivate || !peerPublic || !peerTempPublic) return SAR_INVALIDPARAMERR;
    Bytes zOwn, zPeer;
    // Own Z first, then the peer's. Each call overwrites the temporary public key, so the peer's
    // key is what remains there.
    ULONG rc = PreProcessing1(ctx, ownPublic, ownId, ownIdLength, zOwn);
    if (rc != SAR_OK) return rc;
    rc = PreProcessing1(ctx, peerPublic, peerId, peerIdLength, zPeer);
    if (rc != SAR_OK) return rc;

    Bytes ownXY, ownTempXY, peerXY, peerTempXY, tempD;
    tempD.reserve(ECC_MAX_MODULUS_BITS_LEN / 8);
    WipeOnExit wipe(tempD);
    if (!AppendXY(ownPublic, ownXY) || !AppendXY(ownTempPublic, ownTempXY) || !AppendXY(peerPublic, peerXY) ||
        !AppendXY(peerTempPublic, peerTempXY) || CUtilEcc::ConvertPrvToP(ownTempPrivate, tempD) < 0)
        return SAR_INVALIDPARAMERR;
    // Steps P1 1 to 7 send these values in this fixed order. The own temporary private scalar goes
    // at step 2.
    const Bytes* steps[] = {&ownXY, &tempD, &ownTempXY, &peerXY, &peerTempXY, &zOwn, &zPeer};
    for (BYTE i = 0; i < 7; ++i) {
        rc = Send(ctx, 0x1E, static_cast<BYTE>(i + 1), 0x00, *steps[i]);
        if (rc != SAR_OK) return rc;
    }
    Bytes agreed;
    agreed.reserve(CApduMgrMass1::kAnswerCapacity);
    WipeOnExit wipeAgreed(agreed);
    // Step 8 carries the role in P2 and the fid as data, and answers with the agreed key.
    rc = Send(ctx, 0x1E, 0x08, role, Bytes{High(fid), Low(fid)}, agreed);
    if (rc != SAR_OK) return rc;
    // Only a key of the agreed length is a result: a bare 9000 is not an empty key.
    if (agreed.size() != kAgreedKeyLength) return SAR_FAIL;
    out.insert(out.end(), agreed.begin(), agreed.end());
    return SAR_OK;
}

ULONG CApduMgrMass1ECC::ECC_DigitalReEnvelope_DecryptKey(ApduContext* ctx, uint16_t fid,
                                                         const Struct_ECCCIPHERBLOB* cipher) {
    // Same bound as ECC_Decrypt, since the ciphertext goes in one command of at most 250 data
    // bytes.
    if (!cipher || cipher->CipherLen > kMaxCipherLen) return SAR_INVALIDPARAMERR;
    BYTE raw[3 * kN + kMaxCipherLen];
    INT32 n = CUtilEcc::ConvertCipherToBuf(cipher, kBits, raw, sizeof(raw));
    if (n < 0) return SAR_INVALIDPARAMERR;
    Bytes answer;
    answer.reserve(CApduMgrMass1::kAnswerCapacity);
    WipeOnExit wipe(answer);
    // Only the status is returned. Whatever the card answers is wiped and not passed on.
    return Send(ctx, 0x9A, High(fid), Low(fid), Bytes(raw, raw + n), answer);
}

ULONG CApduMgrMass1ECC::ECC_DigitalReEnvelope_InternalAuth(ApduContext* ctx, ULONG algId, const Bytes& in, Bytes& out) {
    BYTE selector = 0;
    // An unknown algorithm is refused before anything is sent.
    if (!Mass1Key::EnvelopeSelector(algId, &selector)) return SAR_NOTSUPPORTYETERR;
    // Input of 1 to 255 bytes, the size of one command's data.
    if (in.empty() || in.size() > 255) return SAR_INDATALENERR;
    return Send(ctx, 0x88, selector, 0x00, in, out);
}

ULONG CApduMgrMass1ECC::ECC_DigitalReEnvelope(ApduContext* ctx, uint16_t fid, const SKF_ENVELOPEDKEYBLOB* envelope,
                                              Struct_ECCPRIVATEKEYBLOB* prv) {
    if (!envelope || !prv) return SAR_INVALIDPARAMERR;
    // The enciphered private key is the last ulBits/8 bytes of its 64-byte field.
    const ULONG bits = envelope->ulBits;
    const size_t n = bits / 8;
    // For example, ulBits 256 gives n = 32, taken from the last 32 bytes of the field. ulBits
    // below 8, or n past the field, is refused.
    if (n == 0 || n > sizeof(envelope->cbEncryptedPriKey)) return SAR_INVALIDPARAMERR;
    // The wrapped key is deciphered first; the enciphered private key is sent after it.
    ULONG rc = ECC_DigitalReEnvelope_DecryptKey(ctx, fid, &envelope->ECCCipherBlob);
    if (rc != SAR_OK) return rc;
    const BYTE* field = envelope->cbEncryptedPriKey;
    Bytes input(field + sizeof(envelope->cbEncryptedPriKey) - n, field + sizeof(envelope->cbEncryptedPriKey));
    Bytes answer;
    answer.reserve(CApduMgrMass1::kAnswerCapacity);
    WipeOnExit wipe(answer);
    rc = ECC_DigitalReEnvelope_InternalAuth(ctx, envelope->ulSymmAlgID, input, answer);
    if (rc != SAR_OK) return rc;
    // The deciphered key has the length of the enciphered one; a bare 9000 is no key.
    if (answer.size() != n) return SAR_FAIL;
    prv->BitLen = bits;
    // The key is placed right-aligned in PrivateKey, matching how it sat in the enveloped field.
    std::memcpy(prv->PrivateKey + sizeof(prv->PrivateKey) - n, answer.data(), n);
    return SAR_OK;
}
