/*
 * Issues the card commands for RSA keys of one size, driven by a Mass1RsaProfile, with one
 * constant instance per supported size handed out by Mass1RsaCommandsFor. For 1024-bit keys each
 * value fits in one command. For 2048-bit keys (split) a 256-byte block travels in two 128-byte
 * parts flagged 0x40 and 0x80 in P1, and a 0xC0 command fetches the rest of the answer. The
 * temporary slot is reached by setting 0x80 in the P1 of an import and by the Tmp export and
 * generate commands; key files are reached by their identifier in P1 and P2. Answers of key reads
 * and key operations are checked for their exact length before reaching the caller's output, and
 * buffers holding key material or blocks are wiped on exit.
 */
#include "tokenh_lib/mass1/ApduMgrMass1RSASized.h"

#include <cstring>

#include "algrithm/UtilRSA.h"
#include "tokenh_lib/mass1/ApduMgrMass1.h"
#include "tokenh_lib/mass1/ApduMgrMass1BinaryFile.h"
#include "tokenh_lib/mass1/Mass1KeyCommon.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"
#include "util/SecureRandom.h"

using Mass1Key::High;
using Mass1Key::Low;
using Mass1Key::WipeOnExit;

// clang-format off
const Mass1RsaProfile kMass1Rsa1024 = {
    1024, 128, 64, false, 0x00,
    0x6E, 0x80, {0x01, 0x00}, {0x01, 0x00},
    {0x70, 0x71, 0x50, 0x51, 0x49}, 0x40,
    {0x02, 0x03, 0x04, 0x05, 0x06}, {0x02, 0x03, 0x04, 0x05, 0x06},
    330, 130,
};

// Differs from the 1024-bit profile in splitting its blocks in two. Its last two values, 650 and
// 258, equal 2048/16*5+10 and 2048/8+2, the private and public key-file sizes the import path
// computes (330 and 130 for 1024 bits).
const Mass1RsaProfile kMass1Rsa2048 = {
    2048, 256, 128, true, 0x80,
    0x6F, 0x00, {0x07, 0x08}, {0x82, 0x83},
    {0x72, 0x73, 0x53, 0x54, 0x52}, 0x80,
    {0x09, 0x0A, 0x0B, 0x0C, 0x0D}, {0x84, 0x85, 0x86, 0x87, 0x88},
    650, 258,
};
// clang-format on

namespace {

constexpr ULONG kRsaAlgId = 0x00010000;
constexpr ULONG kCardExponent = 65537;  // the card never reports e
// Each flag is ORed with the identifier's high byte in P1 to mark a part of a split command: first
// part, second part, and fetch of the remaining answer.
constexpr BYTE kPartFirst = 0x40, kPartSecond = 0x80, kPartLast = 0xC0;
// Half of a 2048-bit block; it is also the largest CRT component (2048/16 = 128 bytes), so one
// buffer of this size holds any noise TmpOverwritePrivate sends.
constexpr size_t kPart = 128;

using Bytes = std::vector<unsigned char>;

// Builds a command with no data field, so the fifth byte is the length byte. For example, ExportN
// passes 0x82 = 130: a 2-byte header plus 128 bytes of modulus.
std::vector<unsigned char> Header(BYTE ins, BYTE p1, BYTE p2, BYTE p3) { return {0xA0, ins, p1, p2, p3}; }

// Reads the CRT component `i` (p, q, dP, dQ, qInv) of a private key blob, BitLen/16 bytes.
INT32 TakeComponent(const Struct_RSAPRIVATEKEYBLOB* blob, int i, BYTE* out, ULONG outLen) {
    // Index 4 and anything above it take qInv. Callers compare the returned length with half.
    switch (i) {
    case 0: return CUtilRSA::ConvertPrvToBufP(blob, out, outLen);
    case 1: return CUtilRSA::ConvertPrvToBufQ(blob, out, outLen);
    case 2: return CUtilRSA::ConvertPrvToBufDP(blob, out, outLen);
    case 3: return CUtilRSA::ConvertPrvToBufDQ(blob, out, outLen);
    default: return CUtilRSA::ConvertPrvToBufU(blob, out, outLen);
    }
}

// The inverse of TakeComponent. TmpExportPrv ignores the result because each value it passes
// already has the exact length.
bool PutComponent(const BYTE* value, ULONG len, ULONG bits, int i, Struct_RSAPRIVATEKEYBLOB* blob) {
    switch (i) {
    case 0: return CUtilRSA::ConvertBufPToPrv(value, len, bits, blob);
    case 1: return CUtilRSA::ConvertBufQToPrv(value, len, bits, blob);
    case 2: return CUtilRSA::ConvertBufDPToPrv(value, len, bits, blob);
    case 3: return CUtilRSA::ConvertBufDQToPrv(value, len, bits, blob);
    default: return CUtilRSA::ConvertBufUToPrv(value, len, bits, blob);
    }
}

// Every byte is ORed in without stopping early, so the running time does not depend on where a
// nonzero byte lies.
bool AllZero(const BYTE* v, size_t n) {
    BYTE any = 0;
    for (size_t i = 0; i < n; ++i) any |= v[i];
    return any == 0;
}

// A key-file modulus answer: a 2-byte header then `n` bytes. `tag` 0 leaves the header unchecked.
bool TakeModulusAnswer(const Bytes& answer, size_t n, BYTE tag, BYTE len, Bytes& out) {
    // For k = 128 the answer must be exactly 130 bytes. The payload is appended only after both
    // checks pass.
    if (answer.size() != 2 + n) return false;
    if (tag && (answer[0] != tag || answer[1] != len)) return false;
    out.insert(out.end(), answer.begin() + 2, answer.end());
    return true;
}

}  // namespace

bool CMass1RsaCommands::PublicBlobUsable(const Struct_RSAPUBLICKEYBLOB* blob) const {
    if (!blob || blob->BitLen != m_p.bits) return false;
    BYTE modulus[MAX_RSA_MODULUS_LEN];
    INT32 n = CUtilRSA::ConvertPubToBufM(blob, modulus, sizeof(modulus));
    // The modulus must be exactly k bytes, with the top bit of its first byte set and its last
    // byte odd. A 1024-bit modulus must therefore be 128 bytes starting at 0x80 or above; a
    // shorter converted value means a smaller key and is refused.
    return n == static_cast<INT32>(m_p.k) && (modulus[0] & 0x80) && (modulus[m_p.k - 1] & 0x01);
}

bool CMass1RsaCommands::PrivateBlobUsable(const Struct_RSAPRIVATEKEYBLOB* blob) const {
    if (!blob || blob->BitLen != m_p.bits) return false;
    BYTE value[MAX_RSA_MODULUS_LEN / 2];
    bool usable = true;
    for (int i = 0; i < 5 && usable; ++i) {
        INT32 n = TakeComponent(blob, i, value, sizeof(value));
        // Each of p, q, dP, dQ and qInv must convert to exactly half bytes (64 for 1024 bits) and
        // must not be all zero; only p and q (i 0 and 1) must also be odd. The loop stops at the
        // first failure, and the buffer is wiped either way.
        usable = n == static_cast<INT32>(m_p.half) && !AllZero(value, m_p.half) && (i > 1 || (value[m_p.half - 1] & 1));
    }
    SecureWipe(value, sizeof(value));
    return usable;
}

ULONG CMass1RsaCommands::TmpExportExact(ApduContext* ctx, BYTE p1, BYTE le, Bytes& out) const {
    Bytes answer;
    answer.reserve(CApduMgrMass1::kAnswerCapacity);
    WipeOnExit wipe(answer);
    ULONG rc = CApduMgrMass1RSABase().RSA_TMP_Export(ctx, p1, le, answer);
    if (rc != SAR_OK) return rc;
    // The temporary-slot read must answer exactly le bytes. Bytes go to out only after this check,
    // so a short or failed read adds nothing.
    if (answer.size() != le) return SAR_FAIL;
    out.insert(out.end(), answer.begin(), answer.end());
    return SAR_OK;
}

ULONG CMass1RsaCommands::ImportComponent(ApduContext* ctx, BYTE p1, BYTE tag, BYTE len, const BYTE* value,
                                         size_t n) const {
    Bytes data;
    data.reserve(2 + n);
    WipeOnExit wipe(data);
    data.push_back(tag);
    data.push_back(len);
    data.insert(data.end(), value, value + n);
    // The data field is the tag, the length byte and the value. With 0x80 set in p1 the target is
    // the temporary slot; without it, the selected key file.
    return CApduMgrMass1RSABase().RSA_TMP_Import(ctx, p1, data);
}

ULONG CMass1RsaCommands::TmpGenerateKeyPair(ApduContext* ctx) const {
    // Only makes the pair in the temporary slot; nothing is read back here, because TmpExportPub
    // does that.
    return CApduMgrMass1::Transmit_Apdu(ctx, Header(0x04, m_p.tmpGenerateP1, 0x00, 0x00));
}

ULONG CMass1RsaCommands::TmpExportModulus(ApduContext* ctx, Bytes& out) const {
    Bytes modulus;
    int parts = m_p.split ? 2 : 1;
    for (int i = 0; i < parts; ++i) {
        // 1024 bits need one read of 128 bytes; 2048 bits need two reads of 256/2 = 128, because
        // 256 would not fit the one-byte length. The parts are collected locally, so out changes
        // only when every read succeeds.
        ULONG rc = TmpExportExact(ctx, m_p.modulusExportP1[i], static_cast<BYTE>(m_p.k / parts), modulus);
        if (rc != SAR_OK) return rc;
    }
    out.insert(out.end(), modulus.begin(), modulus.end());
    return SAR_OK;
}

ULONG CMass1RsaCommands::TmpExportPub(ApduContext* ctx, Struct_RSAPUBLICKEYBLOB* blob) const {
    if (!blob) return SAR_INVALIDPARAMERR;
    Bytes modulus;
    ULONG rc = TmpExportModulus(ctx, modulus);
    if (rc != SAR_OK) return rc;
    if (!CUtilRSA::ConvertBufMToPub(modulus.data(), static_cast<ULONG>(modulus.size()), m_p.bits, blob))
        return SAR_FAIL;
    // AlgID, BitLen and the fixed exponent are set only after the modulus converted.
    blob->AlgID = kRsaAlgId;
    blob->BitLen = m_p.bits;
    CUtilRSA::ConvertBufEToPub(kCardExponent, blob);
    return SAR_OK;
}

ULONG CMass1RsaCommands::TmpExportPrv(ApduContext* ctx, Struct_RSAPRIVATEKEYBLOB* blob) const {
    if (!blob) return SAR_INVALIDPARAMERR;
    Bytes modulus;
    ULONG rc = TmpExportModulus(ctx, modulus);
    if (rc != SAR_OK) return rc;
    Bytes parts;
    parts.reserve(5 * m_p.half);
    WipeOnExit wipe(parts);
    // Five reads of componentLen bytes each go into one wiped buffer, and the blob is filled only
    // after all five succeed. PutComponent slices that buffer by half, so componentLen must equal
    // half.
    for (int i = 0; i < 5; ++i) {
        rc = TmpExportExact(ctx, m_p.componentExportP1[i], m_p.componentLen, parts);
        if (rc != SAR_OK) return rc;
    }
    // Every answer has its exact length, so each value fits its field.
    CUtilRSA::ConvertBufMToPrv(modulus.data(), static_cast<ULONG>(modulus.size()), m_p.bits, blob);
    for (int i = 0; i < 5; ++i) PutComponent(parts.data() + i * m_p.half, m_p.half, m_p.bits, i, blob);
    blob->AlgID = kRsaAlgId;
    blob->BitLen = m_p.bits;
    CUtilRSA::ConvertBufEToPrv(kCardExponent, blob);
    return SAR_OK;
}

ULONG CMass1RsaCommands::TmpOverwritePrivate(ApduContext* ctx) const {
    BYTE noise[kPart];
    ULONG rc = SAR_OK;
    for (int i = 0; i < 5 && rc == SAR_OK; ++i) {
        // Each of the five private components of the slot receives half random bytes, with 0x80
        // set in P1. A random-source failure stops the loop with SAR_GENRANDERR; components
        // already overwritten stay overwritten.
        rc = SecureRandomFill(noise, m_p.half) ? ImportComponent(ctx, static_cast<BYTE>(m_p.componentFileP1[i] | 0x80),
                                                                 m_p.componentTag[i], m_p.componentLen, noise, m_p.half)
                                               : SAR_GENRANDERR;
    }
    SecureWipe(noise, sizeof(noise));
    return rc;
}

ULONG CMass1RsaCommands::GenerateKey(ApduContext* ctx, uint16_t fid, Struct_RSAPUBLICKEYBLOB* blob) const {
    // What the key would refuse is refused before an old key file is deleted.
    if (!blob || fid == 0 || !FileIdFits(fid)) return SAR_INVALIDPARAMERR;
    ULONG rc = Mass1Key::CheckUserMayWriteKeyFiles(ctx);
    if (rc != SAR_OK) return rc;
    // The file takes the profile's size, 330 bytes for 1024 bits, which is the same value
    // PrivateFileSize gives on the import path.
    rc = Mass1Key::CreateKeyFile(ctx, fid, 0x29, m_p.privateFileSize, 0x22, 0x22);
    if (rc != SAR_OK) return rc;
    Bytes modulus;
    if (!m_p.split) {
        Bytes answer;
        // A0 02 with the identifier in P1 and P2 answers a 2-byte header followed by the 128-byte
        // modulus.
        rc = CApduMgrMass1::Transmit_Apdu(ctx, Header(0x02, High(fid), Low(fid), 0x00), answer);
        if (rc != SAR_OK) return rc;
        if (!TakeModulusAnswer(answer, m_p.k, m_p.modulusTag, m_p.modulusLen, modulus)) return SAR_FAIL;
    } else {
        // No data is sent up, so only the 0x80 and 0xC0 commands are used, each answering a header
        // and 128 bytes. The halves are appended in order to form the 256-byte modulus.
        for (BYTE flag : {kPartSecond, kPartLast}) {
            Bytes answer;
            rc = CApduMgrMass1::Transmit_Apdu(ctx, Header(0x02, flag | High(fid), Low(fid), 0x00), answer);
            if (rc != SAR_OK) return rc;
            if (!TakeModulusAnswer(answer, kPart, m_p.modulusTag, m_p.modulusLen, modulus)) return SAR_FAIL;
        }
    }
    // TakeModulusAnswer has already fixed the modulus length to k, so it fits the blob.
    CUtilRSA::ConvertBufMToPub(modulus.data(), static_cast<ULONG>(modulus.size()), m_p.bits, blob);
    CUtilRSA::ConvertBufEToPub(kCardExponent, blob);
    blob->AlgID = kRsaAlgId;
    blob->BitLen = m_p.bits;
    return SAR_OK;
}

ULONG CMass1RsaCommands::ImportModulus(ApduContext* ctx, const BYTE* modulus, ULONG length, bool toSlot) const {
    if (!modulus) return SAR_INVALIDPARAMERR;
    // The modulus must be exactly k bytes. A 2048-bit modulus goes as two 128-byte imports, each
    // preceded by the modulus tag and length byte.
    if (length != m_p.k) return SAR_INDATALENERR;
    BYTE slot = toSlot ? 0x80 : 0x00;
    int parts = m_p.split ? 2 : 1;
    size_t each = m_p.k / parts;
    for (int i = 0; i < parts; ++i) {
        ULONG rc = ImportComponent(ctx, static_cast<BYTE>(m_p.modulusFileP1[i] | slot), m_p.modulusTag, m_p.modulusLen,
                                   modulus + i * each, each);
        if (rc != SAR_OK) return rc;
    }
    return SAR_OK;
}

ULONG CMass1RsaCommands::TmpImportPub(ApduContext* ctx, const Struct_RSAPUBLICKEYBLOB* blob) const {
    if (!blob) return SAR_INVALIDPARAMERR;
    BYTE modulus[MAX_RSA_MODULUS_LEN];
    INT32 n = CUtilRSA::ConvertPubToBufM(blob, modulus, sizeof(modulus));
    if (n < 0) return SAR_INVALIDPARAMERR;
    // A modulus whose converted length is not k fails in ImportModulus with SAR_INDATALENERR.
    return ImportModulus(ctx, modulus, static_cast<ULONG>(n), true);
}

ULONG CMass1RsaCommands::ImportPrv(ApduContext* ctx, const Struct_RSAPRIVATEKEYBLOB* blob, bool toSlot) const {
    if (!blob) return SAR_INVALIDPARAMERR;
    BYTE value[MAX_RSA_MODULUS_LEN / 2];
    BYTE slot = toSlot ? 0x80 : 0x00;
    ULONG rc = SAR_OK;
    for (int i = 0; i < 5 && rc == SAR_OK; ++i) {
        INT32 n = TakeComponent(blob, i, value, sizeof(value));
        // A component of any other length stops the import with SAR_INVALIDPARAMERR. Components
        // sent before it are not undone here.
        if (n != static_cast<INT32>(m_p.half)) {
            rc = SAR_INVALIDPARAMERR;
            break;
        }
        rc = ImportComponent(ctx, static_cast<BYTE>(m_p.componentFileP1[i] | slot), m_p.componentTag[i],
                             m_p.componentLen, value, m_p.half);
    }
    SecureWipe(value, sizeof(value));
    return rc;
}

ULONG CMass1RsaCommands::KeyOperation(ApduContext* ctx, BYTE ins, uint16_t fid, const BYTE* in, ULONG inLength,
                                      BYTE* out, ULONG* outLength) const {
    if (!in || inLength == 0 || !outLength) return SAR_INVALIDHANDLEERR;
    if (inLength != m_p.k) return SAR_INDATALENERR;
    if (!FileIdFits(fid)) return SAR_INVALIDPARAMERR;
    // A null out is a size query: the needed length k is reported with SAR_OK, and nothing is sent
    // to the card.
    if (!out) {
        *outLength = m_p.k;
        return SAR_OK;
    }
    if (*outLength < m_p.k) {
        *outLength = m_p.k;
        return SAR_BUFFER_TOO_SMALL;
    }
    // The input and answer copies are wiped on return. The inner overload guarantees an answer of
    // exactly k bytes.
    Bytes input(in, in + inLength), answer;
    answer.reserve(2 * CApduMgrMass1::kAnswerCapacity);
    WipeOnExit wipeIn(input), wipeOut(answer);
    ULONG rc = KeyOperation(ctx, ins, fid, input, answer);
    if (rc != SAR_OK) return rc;
    if (answer.size() > *outLength) {
        *outLength = static_cast<ULONG>(answer.size());
        return SAR_BUFFER_TOO_SMALL;
    }
    if (!answer.empty()) std::memcpy(out, answer.data(), answer.size());
    *outLength = static_cast<ULONG>(answer.size());
    return SAR_OK;
}

ULONG CMass1RsaCommands::KeyOperation(ApduContext* ctx, BYTE ins, uint16_t fid, const Bytes& in, Bytes& out) const {
    // One block of the modulus length: anything else cannot be carried in these commands.
    if (in.size() != m_p.k) return SAR_INDATALENERR;
    if (!FileIdFits(fid)) return SAR_INVALIDPARAMERR;
    Bytes result;
    result.reserve(2 * CApduMgrMass1::kAnswerCapacity);
    WipeOnExit wipe(result);
    if (!m_p.split) {
        ULONG rc = CApduMgrMass1::Transmit_Apdu(
            ctx, CApduMgrMass1::Command(0xA0, ins, High(fid), Low(fid), in.data(), in.size()), result);
        if (rc != SAR_OK) return rc;
        return TakeBlock(result, out);
    }
    // Split path: the first 128 bytes go with 0x40, and no answer is kept. The second 128 go with
    // 0x80, and its answer begins the result. Then 0xC0 with a zero length byte fetches the rest,
    // and TakeBlock requires the total to be k.
    size_t first = in.size() / 2;
    Bytes cmd = CApduMgrMass1::Command(0xA0, ins, kPartFirst | High(fid), Low(fid), in.data(), first);
    ULONG rc = CApduMgrMass1::Transmit_Apdu(ctx, cmd);
    // Each command carries half of the input block, which may be a padded block to be signed, so
    // it is wiped right after sending.
    SecureWipe(cmd.data(), cmd.size());
    if (rc != SAR_OK) return rc;
    cmd = CApduMgrMass1::Command(0xA0, ins, kPartSecond | High(fid), Low(fid), in.data() + first, in.size() - first);
    rc = CApduMgrMass1::Transmit_Apdu(ctx, cmd, result);
    SecureWipe(cmd.data(), cmd.size());
    if (rc != SAR_OK) return rc;
    rc = CApduMgrMass1::Transmit_Apdu(ctx, Header(ins, kPartLast | High(fid), Low(fid), 0x00), result);
    if (rc != SAR_OK) return rc;
    return TakeBlock(result, out);
}

ULONG CMass1RsaCommands::TakeBlock(const Bytes& result, Bytes& out) const {
    // The operation gives one block of the modulus length; a shorter one would be handed on as the
    // whole result, the caller's buffer behind it left as it was.
    if (result.size() != m_p.k) return SAR_FAIL;
    out.insert(out.end(), result.begin(), result.end());
    return SAR_OK;
}

ULONG CMass1RsaCommands::ExportN(ApduContext* ctx, uint16_t fid, Bytes& out) const {
    if (!FileIdFits(fid)) return SAR_INVALIDPARAMERR;
    Bytes modulus;
    if (!m_p.split) {
        Bytes answer;
        // Le 0x82 = 130 covers the 2-byte header and 128 bytes of modulus.
        ULONG rc = CApduMgrMass1::Transmit_Apdu(ctx, Header(0x06, High(fid), Low(fid), 0x82), answer);
        if (rc != SAR_OK) return rc;
        // The header of a 1024-bit modulus is not looked at; its length is.
        if (!TakeModulusAnswer(answer, m_p.k, 0, 0, modulus)) return SAR_FAIL;
    } else {
        // As in GenerateKey, the halves come from the 0x80 and 0xC0 commands; here both headers
        // are checked against the profile's tag and length.
        for (BYTE flag : {kPartSecond, kPartLast}) {
            Bytes answer;
            ULONG rc = CApduMgrMass1::Transmit_Apdu(ctx, Header(0x06, flag | High(fid), Low(fid), 0x82), answer);
            if (rc != SAR_OK) return rc;
            if (!TakeModulusAnswer(answer, kPart, m_p.modulusTag, m_p.modulusLen, modulus)) return SAR_FAIL;
        }
    }
    out.insert(out.end(), modulus.begin(), modulus.end());
    return SAR_OK;
}

ULONG CMass1RsaCommands::DigitalDeEnvelope(ApduContext* ctx, uint16_t fid, const BYTE* wrapped, ULONG length,
                                           Bytes& out) const {
    if (!wrapped || !FileIdFits(fid)) return SAR_INVALIDPARAMERR;
    // For 1024 bits the wrapped key goes in one command of 1 to 255 bytes, and the answer is
    // appended straight to out. For 2048 bits it must be exactly 256 bytes, sent in two 128-byte
    // parts, and then 0xC0 with length byte 0x80 collects the answer.
    if (!m_p.split) {
        if (length == 0 || length > 255) return SAR_INDATALENERR;
        return CApduMgrMass1::Transmit_Apdu(
            ctx, CApduMgrMass1::Command(0xA0, 0x8A, High(fid), Low(fid), wrapped, length), out);
    }
    if (length != m_p.k) return SAR_INDATALENERR;
    Bytes result;
    result.reserve(2 * CApduMgrMass1::kAnswerCapacity);
    WipeOnExit wipe(result);
    ULONG rc = CApduMgrMass1::Transmit_Apdu(
        ctx, CApduMgrMass1::Command(0xA0, 0x8A, kPartFirst | High(fid), Low(fid), wrapped, kPart));
    if (rc != SAR_OK) return rc;
    rc = CApduMgrMass1::Transmit_Apdu(
        ctx, CApduMgrMass1::Command(0xA0, 0x8A, kPartSecond | High(fid), Low(fid), wrapped + kPart, kPart), result);
    if (rc != SAR_OK) return rc;
    rc = CApduMgrMass1::Transmit_Apdu(ctx, Header(0x8A, kPartLast | High(fid), Low(fid), 0x80), result);
    if (rc != SAR_OK) return rc;
    // The answer is appended only once all three commands have succeeded.
    out.insert(out.end(), result.begin(), result.end());
    return SAR_OK;
}

// --- the command group of each size ---

namespace {
// Both instances are built from the profiles defined earlier in this file and are shared by every
// caller.
const CMass1RsaCommands k1024(kMass1Rsa1024);
const CMass1RsaCommands k2048(kMass1Rsa2048);
}  // namespace

// Only 1024 and 2048 map to a command group; any other size gives null, which the callers in the
// RSA manager turn into SAR_NOTSUPPORTYETERR.
const CMass1RsaCommands* Mass1RsaCommandsFor(ULONG bits) {
    if (bits == 1024) return &k1024;
    if (bits == 2048) return &k2048;
    return nullptr;
}
