/*
 * Builds the command bytes for the Mass0 card's file-system, PIN and device operations and sends
 * them through the base class's transport. Multi-block reads and writes are split here into
 * BinaryReadBlock and BinaryWriteBlock calls, which derived classes implement. Create, activate
 * and delete commands share one byte layout through FileCommand. Commands that may carry a PIN or
 * key value go through SendSecret, which wipes the buffer after sending. Every file command acts
 * on the card's current DF or EF, so a select and the commands after it must run in order within
 * one device lock.
 */
#include "tokenh_lib/mass0/ApduMass0Base.h"

#include <cstdio>
#include <cstring>

#include "algrithm/skf_blobs.h"
#include "tokenh_lib/apdu/StatusWordMap.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "util/ByteWriter.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace {

// Plain block writes carry at most 200 bytes and encrypted blocks 208, in both directions; plain
// reads use kReadBlockSize (220).
constexpr unsigned int kWriteBlock = 200;
constexpr unsigned int kEncryptBlock = 208;
// Block offsets travel in 16 bits: an EF holds at most this many bytes.
constexpr size_t kMaxTransfer = 0xFFFF;

}  // namespace

unsigned int CApduMass0Base::FirmwareMajor() {
    CUKeyBase* device = GetUKey();
    // Without a device the major version reads as 0, which counts as the one-byte block-length
    // form.
    return device ? device->GetVersion().fwMajor : 0;
}

// The command is wiped whether or not the transmission succeeded; the answer is returned as
// received.
uint32_t CApduMass0Base::SendSecret(std::vector<unsigned char>& command, std::vector<unsigned char>* answer) {
    uint32_t rc = answer ? Transmit_Apdu(command, *answer) : Transmit_Apdu(command);
    SecureWipe(command.data(), command.size());
    return rc;
}

// Layout shared by every file command: header, Lc 2, then the identifier big-endian; e.g.
// ActiveEF(0x4E01) sends 80 E0 02 01 02 4E 01.
uint32_t CApduMass0Base::FileCommand(unsigned char ins, unsigned char p1, unsigned char p2, uint16_t id) {
    std::vector<unsigned char> c = {0x80, ins, p1, p2, 0x02};
    ByteWriter(c).writeU16BE(id);
    return Transmit_Apdu(c);
}

// --- file system ---

uint32_t CApduMass0Base::BinaryRead(unsigned int total, std::vector<unsigned char>& out, int mode) {
    if (total > kMaxTransfer) return SAR_INDATALENERR;
    // The strict comparison below leaves the last block, full or short, to the final call; e.g.
    // total 500 in NORMAL mode reads 220 at 0, 220 at 220, then 60 at 440, and total 0 sends
    // nothing and returns 0.
    const unsigned int block = mode == ENCRYPT ? kEncryptBlock : kReadBlockSize;
    unsigned int offset = 0;
    for (; offset + block < total; offset += block) {
        if (uint32_t rc = BinaryReadBlock(offset, block, out, mode)) return rc;
    }
    if (total - offset >= 1) return BinaryReadBlock(offset, total - offset, out, mode);
    return SAR_OK;
}

uint32_t CApduMass0Base::BinaryWrite(const std::vector<unsigned char>& data, int mode) {
    // Refused whole rather than cut off part-way at the end of the offset range.
    if (data.size() > kMaxTransfer) return SAR_INDATALENERR;
    // Same split as BinaryRead; e.g. 400 bytes in NORMAL mode write 200 at 0, then the final 200
    // at 200.
    const unsigned int block = mode == ENCRYPT ? kEncryptBlock : kWriteBlock;
    const unsigned int total = static_cast<unsigned int>(data.size());
    unsigned int offset = 0;
    for (; offset + block < total; offset += block) {
        if (uint32_t rc = BinaryWriteBlock(offset, data.data() + offset, block, mode)) return rc;
    }
    if (total - offset >= 1) return BinaryWriteBlock(offset, data.data() + offset, total - offset, mode);
    return SAR_OK;
}

uint32_t CApduMass0Base::CreateMF() {
    // Lc 0x0C is 12: the three 0x0F right bytes followed by the 9 bytes of the name.
    std::vector<unsigned char> c = {0x80, 0xE0, 0x00, 0x00, 0x0C, 0x0F, 0x0F, 0x0F};
    const char name[] = "DEVAPI_MF";
    c.insert(c.end(), name, name + 9);
    return Transmit_Apdu(c);
}

uint32_t CApduMass0Base::CreateDF(uint16_t dfId) {
    char name[16];
    // For dfId 0x4F01 the name is "DEVAPI_DF4F01" (13 bytes) and Lc is 17: two identifier bytes,
    // two right bytes and the name; the 16-byte buffer holds any four-digit identifier.
    std::snprintf(name, sizeof(name), "DEVAPI_DF%X", dfId);
    const size_t n = std::strlen(name);
    std::vector<unsigned char> c = {0x80, 0xE0, 0x01, 0x00, static_cast<unsigned char>(4 + n)};
    ByteWriter(c).writeU16BE(dfId);
    // Anyone makes files in the directory (its own PINs guard what they hold); deleting the
    // directory takes the administrator state of the MF, the device owner's.
    c.push_back(0x0F);
    c.push_back(0x22);
    c.insert(c.end(), name, name + n);
    return Transmit_Apdu(c);
}

uint32_t CApduMass0Base::CreateEF(unsigned char type, uint16_t efId, unsigned char readRight, unsigned char writeRight,
                                  unsigned int size) {
    // The size travels as two bytes; Lc 7 covers the identifier (2), type, two rights and size
    // (2).
    if (size > 0xFFFF) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> c = {0x80, 0xE0, 0x02, 0x00, 0x07};
    ByteWriter(c).writeU16BE(efId);
    c.push_back(type);
    c.push_back(readRight);
    c.push_back(writeRight);
    ByteWriter(c).writeU16BE(static_cast<uint16_t>(size));
    return Transmit_Apdu(c);
}

uint32_t CApduMass0Base::ActiveMF(uint16_t id) { return FileCommand(0xE0, 0x00, 0x01, id); }
uint32_t CApduMass0Base::ActiveDF(uint16_t dfId) { return FileCommand(0xE0, 0x01, 0x01, dfId); }
uint32_t CApduMass0Base::ActiveEF(uint16_t efId) { return FileCommand(0xE0, 0x02, 0x01, efId); }
uint32_t CApduMass0Base::DeleteDF(uint16_t dfId) { return FileCommand(0xE4, 0x01, 0x00, dfId); }
uint32_t CApduMass0Base::DeleteEF(uint16_t efId) { return FileCommand(0xE4, 0x02, 0x00, efId); }

// *taken is cleared first so that every return leaves it defined; only the refusal status sets it.
uint32_t CApduMass0Base::ClearForNewEF(uint16_t efId, bool* taken) {
    *taken = false;
    // A refusal here tells the file's delete right, not that the key lost the caller's log-in.
    std::vector<unsigned char> c = {0x80, 0xE4, 0x02, 0x00, 0x02};
    ByteWriter(c).writeU16BE(efId);
    const uint32_t rc = Probe_Apdu(c);
    if (rc == SAR_OK || rc == SAR_FILE_NOT_EXIST) return SAR_OK;
    // A file the caller may not delete is not the caller's to build on.
    if (rc == SAR_USER_NOT_LOGGED_IN) {
        *taken = true;
        return SAR_OK;
    }
    return rc;
}

// --- PINs ---

uint32_t CApduMass0Base::SendPinRecord(unsigned char p1, unsigned char ref, unsigned char kind, unsigned char useRight,
                                       unsigned char changeRight, unsigned char retryByte, const unsigned char* value,
                                       size_t length) {
    // The seven fixed bytes are ref, 0x01, kind, useRight, 0x0F, changeRight and the retry byte,
    // so a value holds at most 248 bytes.
    const size_t lc = 7 + length;
    if (lc > 255) return SAR_INDATALENERR;
    std::vector<unsigned char> c;
    // The reservation fits the whole record, so inserting the value never reallocates and leaves
    // no unwiped copy behind.
    c.reserve(12 + length);
    c.assign({0x80, 0xD4, p1, 0x00, static_cast<unsigned char>(lc), ref, 0x01, kind, useRight, 0x0F, changeRight,
              retryByte});
    if (length) c.insert(c.end(), value, value + length);
    return SendSecret(c);
}

uint32_t CApduMass0Base::PINAdd(unsigned char ref, unsigned char kind, unsigned char useRight,
                                unsigned char changeRight, unsigned int tries, const char* pin) {
    if (!pin) return SAR_INVALIDPARAMERR;
    return AddRecord(ref, kind, useRight, changeRight, tries, reinterpret_cast<const unsigned char*>(pin),
                     std::strlen(pin));
}

uint32_t CApduMass0Base::PINAdd(unsigned char ref, unsigned char kind, unsigned char useRight,
                                unsigned char changeRight, unsigned int tries,
                                const std::vector<unsigned char>& value) {
    return AddRecord(ref, kind, useRight, changeRight, tries, value.data(), value.size());
}

uint32_t CApduMass0Base::AddRecord(unsigned char ref, unsigned char kind, unsigned char useRight,
                                   unsigned char changeRight, unsigned int tries, const unsigned char* value,
                                   size_t length) {
    // Maximum and remaining tries share one byte as two nibbles; a record with no tries would be
    // blocked from the start.
    if (tries < 1 || tries > 15) return SAR_INVALIDPARAMERR;
    // For example, tries 5 gives 0x55: maximum in the high nibble, remaining in the low, the same
    // split PINRetryCount reads back.
    const unsigned char retry = static_cast<unsigned char>(tries << 4 | tries);
    return SendPinRecord(0x00, ref, kind, useRight, changeRight, retry, value, length);
}

uint32_t CApduMass0Base::PINAdd(int type, unsigned int tries, const char* pin) {
    const unsigned char ref = PinReference(type);
    // Type 0 (reference 2) gets use right 0x12 and any other type (reference 1) 0x11; the change
    // right is 0x22 for both.
    return PINAdd(ref, 0x0B, ref == 2 ? 0x12 : 0x11, 0x22, tries, pin);
}

uint32_t CApduMass0Base::PINWrite(int type, const char* pin) {
    if (!pin) return SAR_INVALIDPARAMERR;
    const unsigned char ref = PinReference(type);
    // P1 01 rewrites an existing record; the fixed retry byte 0x66 decodes as 6 remaining of 6
    // tries.
    return SendPinRecord(0x01, ref, 0x0B, ref == 2 ? 0x12 : 0x11, ref == 2 ? 0x22 : 0x12, 0x66,
                         reinterpret_cast<const unsigned char*>(pin), std::strlen(pin));
}

uint32_t CApduMass0Base::PINVerify(const char* pin, int type) {
    if (!pin) return SAR_INVALIDPARAMERR;
    const size_t n = std::strlen(pin);
    // The length must fit the single Lc byte.
    if (n > 255) return SAR_PIN_LEN_RANGE;
    std::vector<unsigned char> c = {0x00, 0x20, 0x00, PinReference(type), static_cast<unsigned char>(n)};
    c.insert(c.end(), pin, pin + n);
    return SendSecret(c);
}

uint32_t CApduMass0Base::PINChange(int type, const char* oldPin, const char* newPin) {
    if (!oldPin || !newPin) return SAR_INVALIDPARAMERR;
    const size_t a = std::strlen(oldPin), b = std::strlen(newPin);
    // Old and new PIN are joined by one 0xFF byte, counted in Lc; e.g. "1234" and "5678" give Lc
    // 9.
    if (a + 1 + b > 255) return SAR_PIN_LEN_RANGE;
    std::vector<unsigned char> c = {0x80, 0x5E, 0x01, PinReference(type), static_cast<unsigned char>(a + 1 + b)};
    c.reserve(5 + a + 1 + b);  // grown in place: a reallocation would free a copy of the old PIN unwiped
    c.insert(c.end(), oldPin, oldPin + a);
    c.push_back(0xFF);
    c.insert(c.end(), newPin, newPin + b);
    return SendSecret(c);
}

uint32_t CApduMass0Base::PINRetryCount(int type, unsigned int* remaining, unsigned int* maximum) {
    std::vector<unsigned char> c = {0x00, 0xAC, 0x00, PinReference(type), 0x01};
    std::vector<unsigned char> answer;
    if (uint32_t rc = Transmit_Apdu(c, answer)) return rc;
    // One byte only: e.g. 0xA3 gives 3 tries remaining of a maximum of 10.
    if (answer.size() != 1) return SAR_FAIL;
    if (remaining) *remaining = answer[0] & 0x0F;
    if (maximum) *maximum = answer[0] >> 4;
    return SAR_OK;
}

uint32_t CApduMass0Base::ChangePIN(uint16_t dfId, int type, const char* oldPin, const char* newPin,
                                   unsigned int* retry) {
    if (uint32_t rc = SelectDF_AssertName(dfId, "Default")) return rc;
    uint32_t rc = PINVerify(oldPin, type);
    if (rc == SAR_OK) return PINChange(type, oldPin, newPin);
    // A wrong PIN is the raw 0x63Cx status, so the low nibble is the tries left; e.g. 0x63C2 sets
    // *retry to 2.
    if (IsWrongPinStatus(rc)) {
        if (retry) *retry = rc & 0x0F;
        return SAR_PIN_INCORRECT;
    }
    return rc;
}

uint32_t CApduMass0Base::ClearSecureState(uint16_t dfId) {
    // The MF select's result is ignored; only the DF select decides the outcome.
    SelectMF_AssertName("");
    return SelectDF_AssertName(dfId, "Default");
}

// --- device ---

uint32_t CApduMass0Base::GenRandom(int length, std::vector<unsigned char>& out) {
    if (length < 1 || length > 256) return SAR_INVALIDPARAMERR;
    // 256 goes out as Lc 0x00, the short-APDU encoding of 256.
    std::vector<unsigned char> c = {0x00, 0x84, 0x00, 0x00, static_cast<unsigned char>(length & 0xFF)};
    return Transmit_Apdu(c, out);
}

// This card has no device authentication: both operations send nothing and succeed.
uint32_t CApduMass0Base::DevAuth(const unsigned char*, unsigned int) { return SAR_OK; }
uint32_t CApduMass0Base::ChangeDevAuthKey(const unsigned char*, unsigned int) { return SAR_OK; }

uint32_t CApduMass0Base::ECC_KeyExchange(unsigned char, unsigned short, Struct_ECCPUBLICKEYBLOB* ownPublic,
                                         Struct_ECCPUBLICKEYBLOB*, Struct_ECCPRIVATEKEYBLOB*,
                                         const unsigned char* ownId, unsigned int ownIdLength, Struct_ECCPUBLICKEYBLOB*,
                                         Struct_ECCPUBLICKEYBLOB*, const unsigned char*, unsigned int,
                                         std::vector<unsigned char>&) {
    // The exchange starts with the pre-processing of the first party's key, which this family
    // does not offer.
    std::vector<unsigned char> z;
    // Only the own public key and identifier are passed on; whatever that call returns is the
    // result of the whole exchange.
    return ProProcessing1(ownPublic, ownId, ownIdLength, z);
}
