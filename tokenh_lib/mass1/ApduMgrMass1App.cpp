/*
 * Carries out the application-level commands of a Mass1 key on top of the CApduMgrMass1 core,
 * working on two files of the master file: the token information (short identifier 1) and the
 * application index (short identifier 2). Mass1ParseAppIndex turns the index into records of name
 * and state. Listing, deletion and the owner checks walk those records, and a state of 1 marks an
 * application in use. The owner checks write a record back unchanged, a write the card accepts
 * only from the device's owner. The master file is selected only where a command has to run there,
 * because the read-only paths must not end other processes' log-ins.
 */
#include "tokenh_lib/mass1/ApduMgrMass1App.h"

#include <cstring>

#include "tokenh_lib/device/BootLoader.h"
#include "tokenh_lib/mass1/ApduMgrMass1.h"
#include "tokenh_lib/mass1/Mass1Cipher.h"
#include "tokenh_lib/mass1/Mass1Settings.h"
#include "util/ByteReader.h"
#include "util/ErrorCodes.h"

// Reads kMass1AppRecordSize-byte records in order and stops at the first one the answer does not
// wholly hold, so a short answer yields fewer records. Each record is a 16-byte name, cut at its
// first NUL, followed by its state byte.
std::vector<Mass1AppRecord> Mass1ParseAppIndex(const std::vector<unsigned char>& index) {
    std::vector<Mass1AppRecord> out;
    ByteReader r(index);
    for (unsigned i = 0; i < kMass1AppCount; ++i) {
        ByteReader rec;
        if (!r.sub(kMass1AppRecordSize, rec)) break;
        char name[16];
        BYTE state = 0;
        rec.readBytes(reinterpret_cast<uint8_t*>(name), sizeof(name));
        rec.readU8(state);
        out.push_back({i, std::string(name, strnlen(name, sizeof(name))), state});
    }
    return out;
}

ULONG CApduMgrMass1App::GetTokenInfo(ApduContext* ctx, _YVK_TOKEN_INFO* info) {
    if (!info) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> out;
    ULONG rc = CApduMgrMass1::ReadBinary(ctx, 1, 0xC0, 0, kMass1TokenInfoSize, out);
    if (rc != SAR_OK) return rc;
    if (out.size() < kMass1TokenInfoSize) return SAR_FAIL;
    // The bytes are copied into the structure exactly as its layout places them. Reading at least
    // kMass1TokenInfoSize bytes is what makes the copy stay in range.
    std::memcpy(info, out.data(), kMass1TokenInfoSize);
    return SAR_OK;
}

ULONG CApduMgrMass1App::WriteTokenInfo(ApduContext* ctx, const _YVK_TOKEN_INFO* info) {
    if (!info) return SAR_INVALIDPARAMERR;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(info);
    return CApduMgrMass1::UpdateBinary(ctx, 1, 0xC0, 0, std::vector<unsigned char>(p, p + kMass1TokenInfoSize));
}

ULONG CApduMgrMass1App::WriteLabel(ApduContext* ctx, const char* label) {
    if (!label) return SAR_INVALIDPARAMERR;
    // The label is always written as a 32-byte field. For example, "abc" is written as "abc"
    // followed by 29 blanks, and a longer label is cut at 32 characters. Only the first 32 bytes
    // of the token information change.
    std::vector<unsigned char> field(32, ' ');
    size_t n = strnlen(label, 32);
    std::memcpy(field.data(), label, n);
    return CApduMgrMass1::UpdateBinary(ctx, 1, 0xC0, 0, field);
}

ULONG CApduMgrMass1App::GetAppIndex(ApduContext* ctx, std::vector<unsigned char>& out) {
    ULONG rc = CApduMgrMass1::SelectFile(ctx, kMass1MfId);
    if (rc != SAR_OK) return rc;
    return CApduMgrMass1::ReadBinary(ctx, 2, 0xC0, 0, kMass1AppIndexSize, out);
}

ULONG CApduMgrMass1App::ReadAppIndex(ApduContext* ctx, std::vector<unsigned char>& out) {
    return CApduMgrMass1::ReadBinary(ctx, 2, 0xC0, 0, kMass1AppIndexSize, out);
}

ULONG CApduMgrMass1App::GetObjIndex(ApduContext* ctx, uint16_t dfId, BYTE sfi, std::vector<unsigned char>& out) {
    ULONG rc = SelectDF(ctx, dfId);
    if (rc != SAR_OK) return rc;
    return CApduMgrMass1::ReadBinary(ctx, sfi, 0x80, 0, kMass1ObjIndexSize, out);
}

ULONG CApduMgrMass1App::SelectDF(ApduContext* ctx, uint16_t dfId) {
    ULONG rc = CApduMgrMass1::SelectFile(ctx, dfId);
    // Only a not-found answer makes it retry from the master file, since a sibling directory may
    // not be visible from the current one. Any other failure is returned unchanged.
    if (rc != SAR_FILE_NOT_EXIST) return rc;
    rc = CApduMgrMass1::SelectFile(ctx, kMass1MfId);
    if (rc != SAR_OK) return rc;
    return CApduMgrMass1::SelectFile(ctx, dfId);
}

ULONG CApduMgrMass1App::EnumApp(ApduContext* ctx, char* buffer, ULONG* length) {
    if (!length) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> index;
    ULONG rc = ReadAppIndex(ctx, index);
    if (rc != SAR_OK) return rc;
    std::string list;
    for (const auto& rec : Mass1ParseAppIndex(index)) {
        if (rec.state != 1) continue;
        list += rec.name;
        list += '\0';
    }
    // Each name ends with a NUL and one more NUL closes the list. For example, the names "A" and
    // "BC" give "A\0BC\0\0", so need is 6. With no application the list is a single NUL, so need
    // is 1.
    list += '\0';
    ULONG need = static_cast<ULONG>(list.size());
    // A null buffer is a request for the size: the required length is reported and nothing is
    // copied.
    if (!buffer) {
        *length = need;
        return SAR_OK;
    }
    if (*length < need) {
        *length = need;
        return SAR_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, list.data(), need);
    *length = need;
    return SAR_OK;
}

ULONG CApduMgrMass1App::DeleteApp(ApduContext* ctx, const char* name) {
    if (!name) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> index;
    ULONG rc = GetAppIndex(ctx, index);
    if (rc != SAR_OK) return rc;
    for (const auto& rec : Mass1ParseAppIndex(index)) {
        if (rec.state != 1 || rec.name != name) continue;
        // The record's place in the index decides both where it is written back and which
        // directory goes: nothing read from the key can point the deletion elsewhere. The record
        // is freed first, so that no application is listed without its directory; then the
        // directory goes. Its deletion refused, the record is written back as it was and the
        // refusal answered: the application stays whole. A key pulled between the two leaves a
        // directory no record names, which the next creation in the slot deletes.
        size_t at = kMass1AppRecordSize * rec.position;
        // The slice is always in range, because the parser returns only records that the index
        // wholly holds.
        const std::vector<unsigned char> listed(index.begin() + static_cast<long>(at),
                                                index.begin() + static_cast<long>(at + kMass1AppRecordSize));
        std::vector<unsigned char> freed = listed;
        // Byte 16 is the state byte. A value of 0 marks the record free, which is how the slot
        // search recognises it.
        freed[16] = 0;
        rc = CApduMgrMass1::UpdateBinary(ctx, 2, 0xC0, static_cast<unsigned>(at), freed);
        if (rc != SAR_OK) return rc;
        rc = CApduMgrMass1::FileDeleteApp(ctx, Mass1DfIdOfSlot(rec.position));
        // A directory that is already missing counts as deleted, so the freed record is left as it
        // is.
        if (rc == SAR_OK || rc == SAR_FILE_NOT_EXIST) return SAR_OK;
        (void)CApduMgrMass1::UpdateBinary(ctx, 2, 0xC0, static_cast<unsigned>(at), listed);
        return rc;
    }
    return SAR_APPLICATION_NOT_EXISTS;
}

ULONG CApduMgrMass1App::WriteBack(ApduContext* ctx, const std::vector<unsigned char>& index, unsigned position) {
    const size_t at = kMass1AppRecordSize * position;
    // An index too short to hold the record fails before anything is sent.
    if (index.size() < at + kMass1AppRecordSize) return SAR_FAIL;
    const std::vector<unsigned char> record(index.begin() + static_cast<long>(at),
                                            index.begin() + static_cast<long>(at + kMass1AppRecordSize));
    return CApduMgrMass1::UpdateBinary(ctx, 2, 0xC0, static_cast<unsigned>(at), record);
}

ULONG CApduMgrMass1App::CheckOwnerRight(ApduContext* ctx, bool callerAuthenticated) {
    std::vector<unsigned char> index;
    ULONG rc = GetAppIndex(ctx, index);
    // A key without its master file or index (factory-fresh, or erased) holds no application.
    if (rc == SAR_FILE_NOT_EXIST) return SAR_OK;
    if (rc != SAR_OK) return rc;
    for (const auto& rec : Mass1ParseAppIndex(index)) {
        if (rec.state != 1) continue;
        if (!callerAuthenticated) return SAR_USER_NOT_LOGGED_IN;
        // Only the first record in use is written back. The card's answer to that write is the
        // result of the check.
        return WriteBack(ctx, index, rec.position);
    }
    return SAR_OK;
}

ULONG CApduMgrMass1App::CheckOwnerState(ApduContext* ctx) {
    std::vector<unsigned char> index;
    ULONG rc = GetAppIndex(ctx, index);
    if (rc != SAR_OK) return rc;
    const std::vector<Mass1AppRecord> records = Mass1ParseAppIndex(index);
    // An index shorter than one record leaves no record that could be written back.
    if (records.empty()) return SAR_FAIL;
    for (const auto& rec : records)
        if (rec.state == 1) return WriteBack(ctx, index, rec.position);
    // When no application is in use, the first record is written back, so the check still runs on
    // a key whose index is empty.
    return WriteBack(ctx, index, records.front().position);
}

ULONG CApduMgrMass1App::DevAuth(ApduContext* ctx, const BYTE* cryptogram, ULONG length) {
    ULONG rc = CApduMgrMass1::SelectFile(ctx, kMass1MfId);
    if (rc != SAR_OK) return rc;
    return CApduMgrMass1::ExternalAuthenticationEx(ctx, 0x01, cryptogram, length);
}

ULONG CApduMgrMass1App::ChangeDevAuthKey(ApduContext* ctx, const BYTE* key, ULONG length) {
    // A key-write key setting of the wrong form stops the change before anything is sent.
    std::string keyWrite = Mass1Settings::KeyWriteKeyHex();
    // An empty setting signals a value of the wrong form. The text is wiped at once, because only
    // its presence is checked here.
    const bool usable = !keyWrite.empty();
    Mass1WipeText(keyWrite);
    if (!usable) return SAR_FAIL;
    ULONG rc = CheckOwnerState(ctx);
    if (rc != SAR_OK) return rc;
    rc = CApduMgrMass1::SelectFile(ctx, kMass1MfId);
    if (rc != SAR_OK) return rc;
    return CApduMgrMass1::KeyWrite(ctx, 0x84, 0x39, 0x01, key, length, "");
}

ULONG CApduMgrMass1App::GenRandom(ApduContext* ctx, BYTE* buffer, ULONG n) {
    // The blob points at the caller's buffer of n bytes, and GetChallenge fills that buffer in
    // pieces.
    _DATA_BLOB b{n, buffer};
    return CApduMgrMass1::GetChallenge(ctx, n, &b);
}

ULONG CApduMgrMass1App::GoBoot(ApduContext* ctx) {
    // A key without a file system still enters its boot loader: these results do not matter.
    CApduMgrMass1::SelectFile(ctx, kMass1MfId);
    CApduMgrMass1::FileDeleteMF(ctx);
    unsigned char answer[260];
    unsigned int len = sizeof(answer);
    // Only the boot command's result is reported. The answer buffer has room for 256 data bytes
    // plus the status word.
    return CApduMgrMass1::Transmit(ctx, kBootCommand, sizeof(kBootCommand), answer, &len);
}
