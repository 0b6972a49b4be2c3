#include "tokenh_lib/mass1/ApduMgrMass1Device.h"

#include <cstring>
#include <string>
#include <vector>

#include "tokenh_lib/device/DevInfo.h"
#include "tokenh_lib/mass1/ApduMgrMass1.h"
#include "tokenh_lib/mass1/ApduMgrMass1App.h"
#include "tokenh_lib/mass1/Mass1Cipher.h"
#include "tokenh_lib/mass1/Mass1Settings.h"
#include "util/ByteWriter.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"
#include "util/SecureRandom.h"

namespace {

struct KeyEntry {
    BYTE cla, p2;
    BYTE header[5];
};

ULONG Create(ApduContext* ctx, uint16_t fid, const std::vector<BYTE>& b) {
    return CApduMgrMass1::FileCreate(ctx, b[0], fid, b.data(), static_cast<int>(b.size()));
}

ULONG WriteKey(ApduContext* ctx, const KeyEntry& k, const std::string& value) {
    return CApduMgrMass1::KeyWrite(ctx, k.cla, 0x01, k.p2, k.header, 5, value.c_str());
}

// The key files' sizes: the master file's and an application's. Each leaves room beyond the
// library's keys, on any card that counts a key as its record (count byte, header, value) or a
// few bytes more; the layout fills what is left at once (FillNewKeyFileRoom).
constexpr uint16_t kMfKeyFileSize = 0x00A0, kAppKeyFileSize = 0x0200;

// The body of a key file of `size` bytes: type, the room, the rights (anyone adds a key, nobody
// changes one in plain) and key file flags.
std::vector<unsigned char> KeyFileBody(uint16_t size) {
    std::vector<unsigned char> body{0x3F};
    ByteWriter w(body);
    w.writeU16BE(size);
    const unsigned char tail[] = {0xF0, 0xEF, 0xFF, 0x01};
    w.writeBytes(tail, sizeof(tail));
    return body;
}

// The key file of the current directory, made with `size` bytes of room, these keys written into
// it in order, then the room left filled with keys that give nothing: the key refuses any other
// key from then on, plain or under secure messaging, so nobody can add one that would give the
// state of a secret he does not hold (the file's add-key right lets anyone add: the first keys go
// in before any secret is on the key).
template <class Keys>
ULONG LayKeyFile(ApduContext* ctx, uint16_t size, const Keys& keys) {
    size_t records = 0, count = 0;
    for (const auto& key : keys) {
        const size_t one = CApduMgrMass1::KeyRoom(key.entry.cla, key.entry.header, key.value->c_str());
        if (one == 0) return SAR_INVALIDPARAMERR;
        records += one;
        ++count;
    }
    if (records > size) return SAR_INVALIDPARAMERR;
    ULONG rc = Create(ctx, 0x0000, KeyFileBody(size));
    for (const auto& key : keys) {
        if (rc != SAR_OK) break;
        rc = WriteKey(ctx, key.entry, *key.value);
    }
    if (rc == SAR_OK) rc = CApduMgrMass1Device::FillNewKeyFileRoom(ctx, size - records, count);
    return rc;
}

// The master file's keys: the key-write key, the device key (the owner's) and the key-write key
// again as the key that guards key writes under secure messaging.
const KeyEntry kMfKeyWriteKey{0x80, 0x00, {0xF9, 0xF0, 0xF0, 0xFF, 0x11}};
const KeyEntry kMfDeviceKey{0x80, 0x01, {0xF9, 0xF0, 0x11, 0xFF, 0x31}};
const KeyEntry kMfSecureKey{0x80, 0x00, {0x36, 0xF0, 0x11, 0xFF, 0x11}};

// A layout cut short before its device key went in leaves a master file nobody may erase: its
// delete right is the owner's, and no key on it gives that state. Its key file is made, should the
// cut have come before it, and the device key `auth` written into it, which the key takes only
// where no device key stands (where one does, the write is refused and nothing changes); the
// caller then authenticates with it as the owner. Such a master file holds nothing yet.
ULONG OwnHalfMadeMasterFile(ApduContext* ctx, const std::string& auth) {
    ULONG rc = Create(ctx, 0x0000, KeyFileBody(kMfKeyFileSize));
    if (rc != SAR_OK && rc != SAR_FILE_ALREADY_EXIST) return rc;
    if ((rc = WriteKey(ctx, kMfDeviceKey, auth)) != SAR_OK) return rc;
    unsigned char challenge[8] = {};
    _DATA_BLOB blob{sizeof(challenge), challenge};
    if ((rc = CApduMgrMass1::GetChallenge(ctx, sizeof(challenge), &blob)) != SAR_OK) return rc;
    std::string crypt;
    std::vector<unsigned char> cryptogram;
    rc = Mass1DesText(Mass1Hex(challenge, sizeof(challenge)), auth, true, crypt);
    if (rc == SAR_OK && (crypt.size() < 16 || !Mass1Unhex(crypt.substr(0, 16), cryptogram))) rc = SAR_FAIL;
    Mass1WipeText(crypt);
    if (rc == SAR_OK) rc = CApduMgrMass1::ExternalAuthentication(ctx, kMfDeviceKey.p2, cryptogram);
    return rc;
}

void Field(char* field, size_t size, const char* text) {
    std::memset(field, ' ', size);
    std::memcpy(field, text, strnlen(text, size));
}

// A PIN is created with at least one try: with none it would be blocked from the start.
bool TriesUsable(ULONG tries) { return tries >= 1; }

// Maximum and remaining tries in the two nibbles of a PIN header; counts above 15 take 15.
BYTE TryByte(ULONG tries) {
    BYTE t = static_cast<BYTE>(tries > 15 ? 15 : tries);
    return static_cast<BYTE>(t * 16 + t);
}

// Text up to its first NUL, without trailing white space.
std::string Trimmed(const char* field, size_t size) {
    std::string s(field, strnlen(field, size));
    while (!s.empty() && std::strchr(" \t\n\v\f\r", s.back()) && s.back() != '\0') s.pop_back();
    return s;
}

// The text in a field of `size` bytes, NUL-terminated and NUL-filled to its end (none of the
// caller's bytes is left in it).
void CopyText(char* dst, size_t size, const std::string& s) {
    size_t n = s.size() < size - 1 ? s.size() : size - 1;
    std::memset(dst, 0, size);
    std::memcpy(dst, s.data(), n);
}

}  // namespace

uint16_t CApduMgrMass1Device::AppDfSize(const char* name) {
    if (name && (!std::strcmp(name, "RSA1024") || !std::strcmp(name, "RSA2048") || !std::strcmp(name, "SM2")))
        return 0x3800;
    return 0x5300;
}

BYTE CApduMgrMass1Device::AppCreateRight(ULONG rights) {
    if ((rights & 0xFF) == 0xFF) return 0xF0;
    return (rights & 0x01) ? 0x32 : 0x22;
}

ULONG CApduMgrMass1Device::InitDev(ApduContext* ctx, Struct_VERSION hardware, Struct_VERSION firmware,
                                   const char* serial, const char* label) {
    // The keys come from the settings before the key is erased: a setting of the wrong form
    // leaves the key as it was.
    std::string k = Mass1Settings::KeyWriteKeyHex();
    std::string auth = Mass1Settings::DevAuthKeyHex();
    ULONG rc = k.empty() || auth.empty() ? SAR_FAIL : SAR_OK;
    if (rc == SAR_OK) {
        // The master file is erased under the security state the caller reached in it: a key
        // laid out by this library lets only its owner (device authentication) erase it, and a
        // refusal leaves the key as it was. A blank key has nothing to erase.
        (void)CApduMgrMass1::SelectFile(ctx, kMass1MfId);
        rc = CApduMgrMass1::FileDeleteMF(ctx);
        if (rc == SAR_FILE_NOT_EXIST)
            rc = SAR_OK;
        else if (rc == SAR_USER_NOT_LOGGED_IN && OwnHalfMadeMasterFile(ctx, auth) == SAR_OK)
            rc = CApduMgrMass1::FileDeleteMF(ctx);
    }
    if (rc == SAR_OK) rc = CApduMgrMass1::Reset(ctx);
    // Only the owner erases the master file (and with it every application).
    if (rc == SAR_OK)
        rc = Create(ctx, 0x3F00, {0x38, 0xFF, 0xFF, 0xF0, 0x11, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    const struct {
        KeyEntry entry;
        const std::string* value;
    } mfKeys[] = {{kMfKeyWriteKey, &k}, {kMfDeviceKey, &auth}, {kMfSecureKey, &k}};
    if (rc == SAR_OK) rc = LayKeyFile(ctx, kMfKeyFileSize, mfKeys);
    Mass1WipeText(k);
    Mass1WipeText(auth);
    if (rc != SAR_OK) return rc;

    if ((rc = Create(ctx, 0x0001, {0x28, 0x00, 0x7A, 0xF0, 0xF0, 0x00, 0x01}))) return rc;
    _YVK_TOKEN_INFO info;
    std::memset(&info, 0, sizeof(info));
    Field(info.label, sizeof(info.label), label && std::strlen(label) <= 32 ? label : "VortanKey");
    Field(info.manufacturerID, sizeof(info.manufacturerID), "Vortan");
    Field(info.model, sizeof(info.model), "VortanKey");
    Field(info.serialNumber, sizeof(info.serialNumber), serial && std::strlen(serial) <= 16 ? serial : "24680135");
    const uint32_t flags = 0x0088060D;
    for (int i = 0; i < 4; ++i) info.flags[i] = static_cast<uint8_t>(flags >> (8 * i));
    info.maxPinLen = 16;
    info.minPinLen = 6;
    info.hardwareVersion[0] = hardware.major;
    info.hardwareVersion[1] = hardware.minor;
    info.firmwareVersion[0] = firmware.major;
    info.firmwareVersion[1] = firmware.minor;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&info);
    if ((rc = CApduMgrMass1::UpdateBinary(ctx, 1, 0x00, 0, std::vector<unsigned char>(p, p + sizeof(info))))) return rc;

    if ((rc = Create(ctx, 0x0002, {0x28, 0x00, 0xE4, 0xF0, 0xF1, 0x00, 0x02}))) return rc;
    std::vector<unsigned char> index(kMass1AppIndexSize, 0);
    for (unsigned i = 0; i < kMass1AppCount; ++i) {
        _YVK_APP_INFO* rec = reinterpret_cast<_YVK_APP_INFO*>(&index[kMass1AppRecordSize * i]);
        uint16_t df = Mass1DfIdOfSlot(i);
        rec->index = static_cast<uint8_t>(i);
        ByteWriter(rec->dfId, sizeof(rec->dfId)).writeU16LE(df);
    }
    return CApduMgrMass1::UpdateBinary(ctx, 2, 0x00, 0, index);
}

ULONG CApduMgrMass1Device::CheckAppStatus(ApduContext* ctx, const char* name) {
    if (!name) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> index;
    CApduMgrMass1App app;
    ULONG rc = app.GetAppIndex(ctx, index);
    if (rc != SAR_OK) return rc;
    for (const auto& rec : Mass1ParseAppIndex(index))
        if (rec.state == 1 && rec.name == name) return SAR_OK;
    return SAR_APPLICATION_NOT_EXISTS;
}

ULONG CApduMgrMass1Device::getEmptyAppIndex(ApduContext* ctx, int* slot) {
    if (!slot) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> index;
    CApduMgrMass1App app;
    ULONG rc = app.GetAppIndex(ctx, index);
    if (rc != SAR_OK) return rc;
    for (const auto& rec : Mass1ParseAppIndex(index)) {
        if (rec.state == 0 || rec.state == 0xFF) {
            *slot = static_cast<int>(rec.position);
            return SAR_OK;
        }
    }
    return SAR_NO_ROOM;
}

ULONG CApduMgrMass1Device::CreateApp(ApduContext* ctx, const char* name, const char* adminPin, ULONG adminTries,
                                     const char* userPin, ULONG userTries, ULONG rights, uint16_t dfSize) {
    std::string appName = name ? name : "Default";
    if (appName.size() >= 15 || !TriesUsable(adminTries) || !TriesUsable(userTries)) return SAR_INVALIDPARAMERR;
    std::string admin = adminPin ? adminPin : Mass1Settings::DefaultAdminPin();
    std::string user = userPin ? userPin : Mass1Settings::DefaultUserPin();
    ULONG rc = SAR_OK;
    // An empty default comes from a PIN setting of the wrong form.
    if ((!adminPin && admin.empty()) || (!userPin && user.empty()))
        rc = SAR_FAIL;
    else if (admin.size() > 16 || user.size() > 16)
        rc = SAR_INVALIDPARAMERR;
    if (rc == SAR_OK) {
        rc = CheckAppStatus(ctx, appName.c_str());
        if (rc == SAR_OK)
            rc = SAR_APPLICATION_EXISTS;
        else if (rc == SAR_APPLICATION_NOT_EXISTS)
            rc = SAR_OK;
    }
    // The free records in order; one whose directory someone else holds (anyone may create in the
    // master file) is passed over.
    std::vector<unsigned> free;
    if (rc == SAR_OK) {
        std::vector<unsigned char> index;
        rc = CApduMgrMass1App().GetAppIndex(ctx, index);
        for (const auto& rec : Mass1ParseAppIndex(index))
            if (rec.state == 0 || rec.state == 0xFF) free.push_back(rec.position);
        if (rc == SAR_OK && free.empty()) rc = SAR_NO_ROOM;
    }
    for (size_t i = 0; rc == SAR_OK && i < free.size(); ++i) {
        const unsigned slot = free[i];
        _YVK_APP_INFO rec;
        std::memset(&rec, 0, sizeof(rec));
        std::memcpy(rec.name, appName.data(), appName.size());
        rec.state = 1;
        rec.index = static_cast<uint8_t>(slot);
        uint16_t df = Mass1DfIdOfSlot(static_cast<unsigned>(slot));
        ByteWriter(rec.dfId, sizeof(rec.dfId)).writeU16LE(df);
        rec.kind[0] = 1;
        std::memcpy(rec.fixedText, "39517264", 8);
        std::string adminHex = Mass1Hex(reinterpret_cast<const unsigned char*>(admin.data()), admin.size());
        std::string userHex = Mass1Hex(reinterpret_cast<const unsigned char*>(user.data()), user.size());
        rc = CreateApp(ctx, &rec, adminHex.c_str(), adminTries, userHex.c_str(), userTries, rights, dfSize);
        Mass1WipeText(adminHex);
        Mass1WipeText(userHex);
        if (rc == ERR_SLOT_TAKEN)
            rc = i + 1 < free.size() ? SAR_OK : SAR_NO_ROOM;
        else
            break;
    }
    Mass1WipeText(admin);
    Mass1WipeText(user);
    return rc;
}

ULONG CApduMgrMass1Device::CreateApp(ApduContext* ctx, const _YVK_APP_INFO* record, const char* adminPinHex,
                                     ULONG adminTries, const char* userPinHex, ULONG userTries, ULONG rights,
                                     uint16_t dfSize) {
    if (!record || record->index >= kMass1AppCount || !adminPinHex || !userPinHex) return SAR_INVALIDPARAMERR;
    if (!TriesUsable(adminTries) || !TriesUsable(userTries)) return SAR_INVALIDPARAMERR;
    Mass1Settings::AppKeys keys;
    if (!keys.Load()) return SAR_FAIL;
    uint16_t df = Mass1DfIdOfSlot(record->index);
    ULONG rc = CApduMgrMass1::SelectFile(ctx, kMass1MfId);
    if (rc != SAR_OK) return rc;
    // The directory is deleted by the device's owner only (device authentication). It lets anyone
    // make files in it: its own key file and index files are made before any PIN of it exists.
    // Who may list a new file in it is the file index's write right, from the create-file rights.
    const BYTE createRight = AppCreateRight(rights);
    // Type, size, the rights, three zeros, then the name.
    BYTE body[23] = {};
    ByteWriter w(body, sizeof(body));
    w.writeU8(0x38);
    w.writeU16BE(dfSize);
    w.writeU8(0xF0);
    w.writeU8(0x11);
    std::memcpy(body + 8, record->name, strnlen(record->name, 14));
    rc = CApduMgrMass1::FileCreate(ctx, 0x38, df, body, sizeof(body));
    if (rc == SAR_FILE_ALREADY_EXIST) {
        // The record is free, so the directory is what a creation or deletion cut short left; one
        // the owner may not delete, or a file that is no directory, is someone else's (anyone may
        // create in the master file): the slot is taken, and nothing here is touched.
        rc = CApduMgrMass1::FileDeleteApp(ctx, df);
        if (rc == SAR_OK) rc = CApduMgrMass1::FileCreate(ctx, 0x38, df, body, sizeof(body));
        if (rc != SAR_OK && !IsTransferFailure(rc)) return ERR_SLOT_TAKEN;
    }
    if (rc != SAR_OK) return rc;
    if ((rc = CApduMgrMass1::SelectFile(ctx, df)) == SAR_OK &&
        (rc = CreateKeyDFWith(ctx, keys, adminPinHex, adminTries, userPinHex, userTries)) == SAR_OK &&
        (rc = CreateAppVersion(ctx, 100, 3)) == SAR_OK &&
        (rc = CreateIndexFile(ctx, kMass1ObjIndexSize, 4, 0xF0, 0xF2)) == SAR_OK &&
        (rc = CreateIndexFile(ctx, kMass1ObjIndexSize, 5, 0xF0, createRight)) == SAR_OK &&
        (rc = CreatePrivilegeFile(ctx, 0x11, 6)) == SAR_OK && (rc = CreatePrivilegeFile(ctx, 0x22, 7)) == SAR_OK &&
        (rc = CreatePrivilegeFile(ctx, 0x33, 8)) == SAR_OK) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(record);
        rc = CApduMgrMass1::UpdateBinary(ctx, 2, 0xC0, kMass1AppRecordSize * record->index,
                                         std::vector<unsigned char>(p, p + kMass1AppRecordSize));
    }
    if (rc != SAR_OK && !IsTransferFailure(rc)) {
        // Nothing lists the directory: it goes again (should that fail, the next creation in the
        // slot deletes it).
        if (CApduMgrMass1::SelectFile(ctx, kMass1MfId) == SAR_OK) (void)CApduMgrMass1::FileDeleteApp(ctx, df);
    }
    return rc;
}

ULONG CApduMgrMass1Device::CreateKeyDF(ApduContext* ctx, const char* adminPinHex, ULONG adminTries,
                                       const char* userPinHex, ULONG userTries) {
    if (!adminPinHex || !userPinHex || !TriesUsable(adminTries) || !TriesUsable(userTries)) return SAR_INVALIDPARAMERR;
    Mass1Settings::AppKeys keys;
    if (!keys.Load()) return SAR_FAIL;
    return CreateKeyDFWith(ctx, keys, adminPinHex, adminTries, userPinHex, userTries);
}

ULONG CApduMgrMass1Device::CreateKeyDFWith(ApduContext* ctx, const Mass1Settings::AppKeys& k, const char* adminPinHex,
                                           ULONG adminTries, const char* userPinHex, ULONG userTries) {
    std::string admin = adminPinHex, user = userPinHex;
    const struct {
        KeyEntry entry;
        const std::string* value;
    } keys[] = {
        {{0x84, 0x00, {0xF9, 0xF0, 0xF1, 0x00, 0x10}}, &k.keyWrite},
        {{0x84, 0x01, {0xF9, 0xF0, 0xF1, 0x00, 0x11}}, &k.auth},
        {{0x84, 0x00, {0xF7, 0xF0, 0xF1, 0x00, 0x11}}, &k.unblock},
        {{0x84, 0x01, {0xF7, 0xF0, 0xF1, 0x00, 0x11}}, &k.unblock},
        {{0x84, 0x00, {0xF8, 0xF0, 0xF1, 0x00, 0x11}}, &admin},
        {{0x84, 0x01, {0xF8, 0xF0, 0xF1, 0x00, 0x11}}, &admin},
        {{0x84, 0x00, {0x30, 0xF0, 0xF1, 0x00, 0x11}}, &k.cipher},
        {{0x84, 0x02, {0xF9, 0xF0, 0xF1, 0xFF, 0x11}}, &k.auth2},
        {{0x80, 0x01, {0x3A, 0xF0, 0xEF, TryByte(userTries), 0x12}}, &user},
        {{0x80, 0x00, {0x3A, 0xF0, 0xEF, TryByte(adminTries), 0x13}}, &admin},
        {{0x84, 0x01, {0x30, 0xF0, 0xF0, 0x33, 0x20}}, &k.session},
        {{0x84, 0x01, {0x31, 0xF0, 0xF0, 0x33, 0x20}}, &k.session},
        {{0x80, 0x02, {0x30, 0xF0, 0xF0, 0x30, 0x20}}, &k.wide},
        {{0x80, 0x02, {0x31, 0xF0, 0xF0, 0x30, 0x20}}, &k.wide},
    };
    const ULONG rc = LayKeyFile(ctx, kAppKeyFileSize, keys);
    Mass1WipeText(admin);
    Mass1WipeText(user);
    return rc;
}

ULONG CApduMgrMass1Device::CreateIndexFile(ApduContext* ctx, BYTE size, BYTE sfi, BYTE access1, BYTE access2) {
    ULONG rc = Create(ctx, sfi, {0x28, 0x00, size, access1, access2, 0x00, sfi});
    if (rc != SAR_OK) return rc;
    return CApduMgrMass1::UpdateBinary(ctx, sfi, 0x80, 0, std::vector<unsigned char>(size, 0));
}

ULONG CApduMgrMass1Device::CreateAppVersion(ApduContext* ctx, BYTE size, BYTE sfi) {
    return CreateIndexFile(ctx, size, sfi, 0xF0, 0xF2);
}

ULONG CApduMgrMass1Device::CreatePrivilegeFile(ApduContext* ctx, BYTE access, BYTE sfi) {
    return Create(ctx, sfi, {0x28, 0x00, 0x02, access, 0xF2, 0x00, sfi});
}

namespace {

// A key that fills room: an authentication key (0x39) nobody may use or change, with no try left
// (the key answers it as blocked) and no state to give. Its identifiers lie above those the
// library gives its own keys (0 to 2).
const BYTE kFillerHeader[5] = {0x39, 0xEF, 0xEF, 0x00, 0x00};
constexpr unsigned kFirstFillerId = 0x40, kLastFillerId = 0xFF;
// A failure to reach the key ends the filling; a refusal (the identifier in use, the key file
// closed to such keys) moves to the next identifier, up to this many in a row.
constexpr unsigned kRefusalsInARow = 8;
// Filler value sizes, the largest one a command carries (with its header, 250 bytes) first.
const size_t kFillerSizes[] = {240, 128, 64, 32, 16, 8, 4, 2, 1};
// A key's record before its value: the count byte and the 5-byte header.
constexpr size_t kRecordHead = 6;
// The largest overhead per key a new key file's first filler is sized for; beyond it the
// general filling takes over.
constexpr size_t kMostOverheadTried = 16;

// Writes a filler key of `valueBytes` random bytes with identifier `id`.
ULONG WriteFiller(ApduContext* ctx, unsigned id, size_t valueBytes) {
    std::vector<unsigned char> value(valueBytes);
    if (!SecureRandomFill(value.data(), value.size())) return SAR_GENRANDERR;
    std::string hex = Mass1Hex(value);
    SecureWipe(value.data(), value.size());
    const ULONG rc = CApduMgrMass1::KeyWrite(ctx, 0x80, 0x01, static_cast<BYTE>(id), kFillerHeader, 5, hex.c_str());
    Mass1WipeText(hex);
    return rc;
}

// Fills the room left in the current directory's key file, the fillers taking identifiers from
// `firstId` up. The smallest filler first, under the last identifiers (down from the last, past
// those an earlier filling took this way): a full key file refuses it, and nothing more is sent.
// Otherwise the largest fillers first, then smaller ones, until even the smallest does not fit.
ULONG FillFrom(ApduContext* ctx, unsigned firstId) {
    const size_t smallest = sizeof(kFillerSizes) / sizeof(kFillerSizes[0]) - 1;
    unsigned probe = kLastFillerId;
    ULONG rc = SAR_FAIL;
    for (unsigned refusals = 0; refusals < kRefusalsInARow; ++refusals, --probe) {
        rc = WriteFiller(ctx, probe, kFillerSizes[smallest]);
        if (IsTransferFailure(rc) || rc == SAR_GENRANDERR) return rc;
        if (rc == SAR_NO_ROOM) return SAR_OK;
        if (rc == SAR_OK) break;
    }
    if (rc != SAR_OK) return SAR_OK;  // the key file takes no key of this kind
    size_t at = 0;
    unsigned refusals = 0;
    for (unsigned id = firstId; id < probe && refusals < kRefusalsInARow;) {
        rc = WriteFiller(ctx, id, kFillerSizes[at]);
        if (IsTransferFailure(rc) || rc == SAR_GENRANDERR) return rc;
        if (rc == SAR_NO_ROOM) {
            // This size no longer fits: the next smaller one, until even the smallest does not.
            if (at == smallest) return SAR_OK;
            ++at;
            continue;
        }
        ++id;
        refusals = rc == SAR_OK ? 0 : refusals + 1;
    }
    return SAR_OK;
}

}  // namespace

ULONG CApduMgrMass1Device::FillKeyFileRoom(ApduContext* ctx) {
    if (!ctx) return SAR_INVALIDPARAMERR;
    return FillFrom(ctx, kFirstFillerId);
}

ULONG CApduMgrMass1Device::FillNewKeyFileRoom(ApduContext* ctx, size_t room, size_t keys) {
    if (!ctx) return SAR_INVALIDPARAMERR;
    // One filler takes the room left, as the card counts it, when its value is that room less a
    // record's count byte and header and less the card's overhead for each key (those written and
    // the filler). The overheads are tried from none up: the first filler the card takes leaves
    // nothing, and the smallest filler's refusal shows it.
    unsigned id = kFirstFillerId;
    for (size_t overhead = 0; overhead <= kMostOverheadTried; ++overhead) {
        const size_t taken = kRecordHead + (keys + 1) * overhead;
        if (room <= taken) break;
        const size_t value = room - taken;
        if (value > kFillerSizes[0]) continue;
        const ULONG rc = WriteFiller(ctx, id, value);
        if (IsTransferFailure(rc) || rc == SAR_GENRANDERR) return rc;
        if (rc == SAR_OK) {
            ++id;
            break;
        }
        if (rc != SAR_NO_ROOM) break;  // a filler of this kind refused: the general filling finds out
    }
    return FillFrom(ctx, id);
}

ULONG CApduMgrMass1Device::GetDeviceInfo(ApduContext* ctx, Struct_DEVINFO* info) {
    if (!info) return SAR_INVALIDPARAMERR;
    CApduMgrMass1App app;
    _YVK_TOKEN_INFO token;
    ULONG rc = app.GetTokenInfo(ctx, &token);
    if (rc != SAR_OK) return rc;
    info->HWVersion.major = token.hardwareVersion[0];
    info->HWVersion.minor = token.hardwareVersion[1];
    info->FirmwareVersion.major = token.firmwareVersion[0];
    info->FirmwareVersion.minor = token.firmwareVersion[1];
    CopyText(info->Issuer, sizeof(info->Issuer), Trimmed(token.model, sizeof(token.model)));
    SetDevInfoLabel(*info, reinterpret_cast<const unsigned char*>(token.label),
                    strnlen(token.label, sizeof(token.label)));
    CopyText(info->SerialNumber, sizeof(info->SerialNumber), Trimmed(token.serialNumber, sizeof(token.serialNumber)));
    std::string manufacturer = "Vortan";
    manufacturer.resize(32, ' ');
    CopyText(info->Manufacturer, sizeof(info->Manufacturer), manufacturer);
    info->Version.major = 1;
    info->Version.minor = 0;
    info->AlgSymCap = 0x51F;
    info->AlgAsymCap = 0x30700;
    info->AlgHashCap = 7;
    info->DevAuthAlgId = 0x101;
    info->TotalSpace = 0xFFFF;
    info->MaxECCBufferSize = 32;
    info->MaxBufferSize = 16;
    ULONG size = 0;
    if ((rc = app.EnumApp(ctx, nullptr, &size))) return rc;
    std::vector<char> names(size);
    if ((rc = app.EnumApp(ctx, names.data(), &size))) return rc;
    unsigned long used = 0;
    for (size_t at = 0; at < names.size() && names[at];) {
        std::string name(&names[at]);
        used += AppDfSize(name.c_str());
        at += name.size() + 1;
    }
    info->FreeSpace = used >= 0xFFFF ? 0 : static_cast<ULONG>(0xFFFF - used);
    return SAR_OK;
}
