#include "tokenh_lib/mass1/StorageMass1.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tokenh_lib/app/ApplicationBase.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/mass1/ApduMgrMass1.h"
#include "tokenh_lib/mass1/ApduMgrMass1BinaryFile.h"
#include "tokenh_lib/object/AttributeContent.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/PkcsBase.h"
#include "tokenh_lib/object/Property.h"
#include "tokenh_lib/object/StoredContent.h"
#include "util/ByteReader.h"
#include "util/ByteWriter.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace {

// The file of that kind, or 0 when the object has no usable location.
uint16_t FileOf(const PropertyMass1* property, uint8_t kind) {
    if (!property || !property->device || property->slot == PropertyMass1::kNoSlot) return 0;
    return property->GetObjectFileID(kind);
}

// Who may read the object's record: the user for a private one, else anyone.
unsigned char ReadRightOf(const CPkcsBase* object) {
    return IsPrivateRecord(object) ? kMass1UserRight : kMass1AnyoneRight;
}

uint32_t WriteSlotByte(const PropertyMass1* property, unsigned char value) {
    if (!property || !property->device || property->slot == PropertyMass1::kNoSlot) return SAR_INVALIDPARAMERR;
    if (property->slot >= kMass1IndexSlots) return SAR_NO_ROOM;
    const uint16_t p1p2 = static_cast<uint16_t>(((0x80 | (property->indexType & 0x1F)) << 8) | property->slot);
    return CApduMgrMass1::UpdateBinary(property->device, p1p2, &value, 1);
}

using Bytes = std::vector<unsigned char>;

// Whether the object's slot of its index still holds its type number (another caller may have
// deleted it since).
uint32_t CheckSlotByte(const PropertyMass1* property, const CPkcsBase* object, bool& held) {
    held = false;
    if (!property || !property->device || !object || property->slot == PropertyMass1::kNoSlot)
        return SAR_INVALIDPARAMERR;
    if (property->slot >= kMass1IndexSlots) return SAR_NO_ROOM;
    const uint16_t p1p2 = static_cast<uint16_t>(((0x80 | (property->indexType & 0x1F)) << 8) | property->slot);
    Bytes byte;
    if (uint32_t rc = CApduMgrMass1::ReadBinary(property->device, p1p2, 1, byte)) return rc;
    held = byte.size() == 1 && byte[0] == static_cast<unsigned char>(object->GetObjectType());
    return SAR_OK;
}

CApplicationBase* AppOf(const PropertyMass1* property) { return property ? property->application : nullptr; }

bool SeenInThisHold(const PropertyMass1* property) {
    CApplicationBase* app = AppOf(property);
    return app && app->LockedByCaller() && property->seenInHold == app->LockHold();
}

// CheckSlotByte, unless the slot was seen holding the object's type in this hold already.
uint32_t SlotStillHeld(PropertyMass1* property, const CPkcsBase* object, bool& held) {
    CApplicationBase* app = AppOf(property);
    const bool locked = app && app->LockedByCaller();
    if (locked && (property->slotSeenInHold == app->LockHold() || property->seenInHold == app->LockHold())) {
        held = true;
        return SAR_OK;
    }
    if (uint32_t rc = CheckSlotByte(property, object, held)) return rc;
    if (held && locked) property->slotSeenInHold = app->LockHold();
    return SAR_OK;
}

// The object's attribute record as the key holds it now (read or written in this hold).
void Seen(PropertyMass1* property, const Bytes& record) {
    property->knownRecord = record;
    CApplicationBase* app = AppOf(property);
    property->seenInHold = app && app->LockedByCaller() ? app->LockHold() : 0;
}

// The length field of a record file that a save is changing: no record has that length (a record
// holds at most 0xFFFD bytes). Only a party that may write the file can put it there.
constexpr unsigned kChanging = 0xFFFF;
const unsigned char kJournalTag[2] = {'J', '2'};
constexpr unsigned kNoCopy = 0xFFFF;
// Tag, index kind, slot.
constexpr unsigned kJournalHead = 4;

Bytes Head(unsigned n) {
    Bytes head;
    ByteWriter(head).writeU16BE(static_cast<uint16_t>(n));
    return head;
}

}  // namespace

// A record file as the key holds it.
struct Mass1Record {
    Mass1Record() = default;
    Mass1Record(const Mass1Record&) = delete;
    Mass1Record& operator=(const Mass1Record&) = delete;
    ~Mass1Record() { SecureWipe(data.data(), data.size()); }
    // Missing, marked as being changed, or (for an attribute file, never empty when whole) the
    // empty record of a file made anew and not yet written: a save stopped in it.
    bool Broken(bool emptyIsBroken) const { return !found || changing || (emptyIsBroken && data.empty()); }
    bool found = false;
    bool changing = false;
    Bytes data;
};

// The read and write access bytes of a file.
struct Rights {
    unsigned char read, write;
};

// The rights of the three files of an object's slot.
struct SlotRights {
    Rights attr, value, journal;
};

namespace {

// The application's directory selected again: a SELECT landed in a directory someone made at a
// file's identifier, and the key's current directory is that one now.
void Reenter(const PropertyMass1* property) {
    if (property->device) property->device->DirectoryMayHaveMoved();
    if (CApplicationBase* app = AppOf(property)) (void)app->EnterDirectory();
}

// SELECT of one of the object's files; ERR_DIRECTORY_AT_FILE_ID (the application's directory
// entered again) when a directory stands there.
uint32_t SelectFileOf(const PropertyMass1* property, uint16_t fid) {
    const uint32_t rc = CApduMgrMass1::SelectEF(property->device, fid);
    if (rc == ERR_DIRECTORY_AT_FILE_ID) Reenter(property);
    return rc;
}

// Selects the file and reads its record; the file stays selected. ERR_DIRECTORY_AT_FILE_ID when a
// directory stands at the identifier.
uint32_t ReadRecordAt(const PropertyMass1* property, uint16_t fid, Mass1Record& record) {
    record.found = record.changing = false;
    record.data.clear();
    ApduContext* device = property->device;
    uint32_t rc = SelectFileOf(property, fid);
    if (rc == SAR_FILE_NOT_EXIST) return SAR_OK;
    if (rc) return rc;
    record.found = true;
    Bytes head;
    if ((rc = CApduMgrMass1::ReadCurrent(device, 0, 2, head))) return rc;
    uint16_t n = 0;
    if (head.size() != 2 || !ByteReader(head).readU16BE(n)) return SAR_FAIL;
    if (n == kChanging) {
        record.changing = true;
        return SAR_OK;
    }
    return CApduMgrMass1::ReadCurrent(device, 2, n, record.data);
}

// Whether the files at the object's identifiers are its own to delete: a stored object's, or
// those of the slot a new object claimed. A new object that did not claim its slot (it was found
// to hold another object's record) deletes nothing.
bool Owns(const PropertyMass1* property) { return property && (property->stored || property->claimed); }

// A directory at a stored object's file means the object is not there.
uint32_t NotThereIfDirectory(uint32_t rc) { return rc == ERR_DIRECTORY_AT_FILE_ID ? SAR_FILE_NOT_EXIST : rc; }

// A file of `size` bytes at `fid` made by this caller under `rights`, in place of whatever stood
// there. ERR_SLOT_TAKEN when that cannot be: a directory stands there, or (`refusedIsTaken`, for
// a new object's files) a file the caller may not delete, whatever the key's refusal; such a file
// gives the key's answer otherwise.
uint32_t MakeFresh(const PropertyMass1* property, uint16_t fid, size_t size, Rights rights, bool refusedIsTaken) {
    if (size > 0xFFFF) return SAR_INVALIDPARAMERR;
    ApduContext* device = property->device;
    const auto create = [&] {
        return CApduMgrMass1::CreateFile_EF(device, fid, static_cast<uint16_t>(size), 0x28, rights.read, rights.write);
    };
    uint32_t rc = create();
    if (rc != SAR_FILE_ALREADY_EXIST) return rc;
    rc = CApduMgrMass1::FileDelete(device, fid);
    if (rc != SAR_OK && rc != SAR_FILE_NOT_EXIST) return refusedIsTaken && !IsTransferFailure(rc) ? ERR_SLOT_TAKEN : rc;
    rc = create();
    return rc == SAR_FILE_ALREADY_EXIST ? ERR_SLOT_TAKEN : rc;
}

// Writes `data` as the record of a file whose stored record was `storedLength` bytes long (-1:
// missing or unknown): in place when it fits, else in a file made anew with `rights`. A record
// that one command carries is written whole by it; a longer one has its data first and its
// length last. `selected` when the file is the one selected last.
uint32_t WriteRecordAt(const PropertyMass1* property, uint16_t fid, const Bytes& data, long storedLength, Rights rights,
                       bool selected) {
    if (data.size() > kChanging - 2 || !CApduMgrMass1::PiecesFit(fid, 0x00, 2, data.size())) return SAR_INVALIDPARAMERR;
    ApduContext* device = property->device;
    uint32_t rc = SAR_OK;
    const bool anew = storedLength < 0 || static_cast<size_t>(storedLength) < data.size();
    if (anew) {
        rc = CApduMgrMass1::FileDelete(device, fid);
        if (rc == SAR_FILE_NOT_EXIST) rc = SAR_OK;
        if (rc == SAR_OK)
            rc = CApduMgrMass1::CreateFile_EF(device, fid, static_cast<uint16_t>(data.size() + 2), 0x28, rights.read,
                                              rights.write);
        selected = false;
    }
    if (rc == SAR_OK && !selected) rc = SelectFileOf(property, fid);
    if (rc != SAR_OK) return rc;
    const Bytes head = Head(static_cast<unsigned>(data.size()));
    // A file made anew holds an empty record until its length is written: one that takes several
    // commands is marked as being changed first, so that a save cut short in it is told from an
    // empty record.
    if (anew && !CApduMgrMass1::OneCommand(data.size() + 2))
        rc = CApduMgrMass1::UpdateCurrent(device, 0, Head(kChanging));
    if (rc != SAR_OK) return rc;
    if (CApduMgrMass1::OneCommand(data.size() + 2)) {
        Bytes whole(head);
        whole.insert(whole.end(), data.begin(), data.end());
        rc = CApduMgrMass1::UpdateCurrent(device, 0, whole);
        SecureWipe(whole.data(), whole.size());
        return rc;
    }
    rc = CApduMgrMass1::UpdateCurrent(device, 2, data);
    if (rc == SAR_OK) rc = CApduMgrMass1::UpdateCurrent(device, 0, head);
    return rc;
}

// Marks the file as being changed by a save (its length field); the file stays selected.
uint32_t MarkChanging(const PropertyMass1* property, uint16_t fid) {
    uint32_t rc = SelectFileOf(property, fid);
    if (rc == SAR_OK) rc = CApduMgrMass1::UpdateCurrent(property->device, 0, Head(kChanging));
    return rc;
}

// The journal of an object's slot as read from the key; `whole` when it is one a save of the
// object wrote in full.
struct Journal {
    Journal() = default;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    ~Journal() {
        SecureWipe(attr.data(), attr.size());
        SecureWipe(value.data(), value.size());
    }
    bool whole = false;
    bool hasAttr = false, hasValue = false;
    Bytes attr, value;
};

uint16_t JournalOf(const PropertyMass1* property) {
    return property && property->device && property->slot != PropertyMass1::kNoSlot ? property->GetJournalFileID() : 0;
}

// One copy of the journal at `at`: its length, then its data; `at` moves past it.
uint32_t ReadCopy(ApduContext* device, unsigned& at, bool& has, Bytes& out) {
    Bytes head;
    if (uint32_t rc = CApduMgrMass1::ReadCurrent(device, at, 2, head)) return rc;
    uint16_t n = 0;
    if (head.size() != 2 || !ByteReader(head).readU16BE(n)) return SAR_FAIL;
    at += 2;
    has = n != kNoCopy;
    if (!has) return SAR_OK;
    if (uint32_t rc = CApduMgrMass1::ReadCurrent(device, at, n, out)) return rc;
    if (out.size() != n) return SAR_FAIL;
    at += n;
    return SAR_OK;
}

// Reads the journal of the object's slot. It is only read while the object's attribute file is
// broken: a save stopped between marking the object's files and writing the last of them, which
// nobody but a party that may write those files can bring about. Whatever else a journal file
// holds (none, one cut short, one naming another slot) is not one: 0 with `whole` false.
uint32_t ReadJournal(const PropertyMass1* property, Journal& journal) {
    const uint16_t fid = JournalOf(property);
    if (!fid) return SAR_INVALIDPARAMERR;
    uint32_t rc = SelectFileOf(property, fid);
    if (rc == SAR_FILE_NOT_EXIST || rc == ERR_DIRECTORY_AT_FILE_ID) return SAR_OK;
    if (rc) return rc;
    Bytes head;
    rc = CApduMgrMass1::ReadCurrent(property->device, 0, kJournalHead, head);
    if (rc == SAR_FAIL || rc == SAR_INDATALENERR || (rc == SAR_OK && head.size() != kJournalHead)) return SAR_OK;
    if (rc) return rc;
    if (head[0] != kJournalTag[0] || head[1] != kJournalTag[1] || head[2] != (property->indexType & 0xFF) ||
        head[3] != property->slot)
        return SAR_OK;
    unsigned at = kJournalHead;
    if ((rc = ReadCopy(property->device, at, journal.hasAttr, journal.attr))) return rc;
    if ((rc = ReadCopy(property->device, at, journal.hasValue, journal.value))) return rc;
    journal.whole = journal.hasAttr;
    return SAR_OK;
}

uint32_t DeleteJournal(const PropertyMass1* property) {
    const uint16_t fid = JournalOf(property);
    if (!fid) return SAR_INVALIDPARAMERR;
    const uint32_t rc = CApduMgrMass1::FileDelete(property->device, fid);
    return rc == SAR_FILE_NOT_EXIST ? SAR_OK : rc;
}

// Claims the slot of a new object: its attribute file is made by this caller, `size` bytes under
// `rights`, in place of what a creation cut short left there. The index is no proof that a slot is
// free (anyone may clear a byte of an index he may write): a record found there that is whole, or
// being saved, or a file that does not read as a record, is some object's or no file of the
// library's and is never made away with; nor is an empty one that a save of a stored object
// stopped in (its slot's journal keeps its records). An empty record is taken only as a file this
// caller may delete: one it may not (anyone may plant a file nobody may write) is no file the
// library made for it. Such a slot is taken (ERR_SLOT_TAKEN), whatever the key's refusal. A
// directory there is no object's: it is deleted, or the slot is taken. What stands there is read
// only once it is known to be no directory (a SELECT that entered one would leave the application
// directory and its security state behind).
uint32_t ClaimAttr(const PropertyMass1* property, uint16_t fid, size_t size, Rights rights) {
    if (size > 0xFFFF) return SAR_INVALIDPARAMERR;
    ApduContext* device = property->device;
    const auto create = [&] {
        const uint32_t made =
            CApduMgrMass1::CreateFile_EF(device, fid, static_cast<uint16_t>(size), 0x28, rights.read, rights.write);
        return made == SAR_FILE_ALREADY_EXIST ? ERR_SLOT_TAKEN : made;
    };
    // A refusal of what the caller needs to take the slot: the slot is someone else's.
    const auto taken = [](uint32_t rc) { return IsTransferFailure(rc) ? rc : ERR_SLOT_TAKEN; };
    uint32_t rc = create();
    if (rc != ERR_SLOT_TAKEN) return rc;
    rc = CApduMgrMass1::FileDeleteApp(device, fid);
    if (rc == SAR_OK) return create();
    if (rc != SAR_FILE_NOT_EXIST) return taken(rc);
    Mass1Record there;
    rc = ReadRecordAt(property, fid, there);
    if (rc != SAR_OK) return taken(rc);
    if (there.changing || !there.data.empty()) return ERR_SLOT_TAKEN;
    if (!there.found) return create();
    // An empty record: a creation cut short, or a save of a stored object stopped midway, whose
    // journal (read only once it is known to be no directory) keeps the object's records.
    const uint16_t journalFid = property->GetJournalFileID();
    rc = CApduMgrMass1::FileDeleteApp(device, journalFid);
    if (rc != SAR_OK && rc != SAR_FILE_NOT_EXIST) return taken(rc);
    Journal journal;
    rc = ReadJournal(property, journal);
    if (rc != SAR_OK) return taken(rc);
    if (journal.whole) return ERR_SLOT_TAKEN;
    rc = CApduMgrMass1::FileDelete(device, fid);
    if (rc != SAR_OK && rc != SAR_FILE_NOT_EXIST) return taken(rc);
    return create();
}

// The journal an earlier version of the library kept for the whole application, at (application
// number << 12) | 0x0F00: 'J' '1' (written last), the index kind and slot of the object whose
// records it kept, the rights of its files, then the attribute and the value copies as above.
// That version rewrote a value in place after it: a save of it cut short may have left the
// value half new and half old.
constexpr unsigned kEarlierJournalHead = 8;

// Whether the value just read may be one a save of the earlier version left half written: its
// journal is whole, names the object, and keeps a value copy of the value's length that differs
// from it. The journal is freed when it names the object; it is taken as that version's only
// when the caller may delete it (the earlier version gave it the value's rights), so that a
// journal anyone else planted where the caller may not delete it changes nothing.
uint32_t EarlierSaveCutShort(const PropertyMass1* property, const Bytes& value, bool& torn) {
    torn = false;
    const uint16_t own = JournalOf(property);
    if (!own) return SAR_INVALIDPARAMERR;
    const uint16_t fid = static_cast<uint16_t>((own & 0xF000) | 0x0F00);
    uint32_t rc = SelectFileOf(property, fid);
    if (rc == SAR_FILE_NOT_EXIST || rc == ERR_DIRECTORY_AT_FILE_ID) return SAR_OK;
    if (rc) return rc;
    Bytes head;
    rc = CApduMgrMass1::ReadCurrent(property->device, 0, kEarlierJournalHead, head);
    if (IsTransferFailure(rc)) return rc;
    if (rc != SAR_OK || head.size() != kEarlierJournalHead || head[0] != 'J' || head[1] != '1' ||
        head[2] != (property->indexType & 0xFF) || head[3] != property->slot)
        return SAR_OK;
    unsigned at = kEarlierJournalHead;
    bool hasAttr = false, hasValue = false;
    Bytes attr, copy;
    rc = ReadCopy(property->device, at, hasAttr, attr);
    if (rc == SAR_OK) rc = ReadCopy(property->device, at, hasValue, copy);
    if (IsTransferFailure(rc)) return rc;
    const bool differs = rc == SAR_OK && hasValue && copy.size() == value.size() && copy != value;
    SecureWipe(attr.data(), attr.size());
    SecureWipe(copy.data(), copy.size());
    torn = CApduMgrMass1::FileDelete(property->device, fid) == SAR_OK && differs;
    return SAR_OK;
}

// The size of the file that keeps a slot's journal place between saves: zeros, no journal.
constexpr size_t kJournalPlace = kJournalHead + 4;

// The slot's journal place, held between saves by a file of zeros under the object's rights, so
// that nobody without those rights can put a file or a directory where the next save keeps its
// journal. ERR_SLOT_TAKEN when it cannot be made.
uint32_t HoldJournalPlace(const PropertyMass1* property, Rights rights) {
    const uint16_t fid = JournalOf(property);
    if (!fid) return SAR_INVALIDPARAMERR;
    return MakeFresh(property, fid, kJournalPlace, rights, true);
}

// The journal of a save that went through is no longer needed: its place is held again. A
// failure here changes nothing of the object (the journal is not read while its files are whole).
void ReleaseJournal(const PropertyMass1* property, Rights rights) {
    if (DeleteJournal(property) == SAR_OK) (void)HoldJournalPlace(property, rights);
}

void PutCopy(Bytes& body, const Bytes* copy) {
    const size_t n = copy ? copy->size() : kNoCopy;
    ByteWriter(body).writeU16BE(static_cast<uint16_t>(n));
    if (copy) body.insert(body.end(), copy->begin(), copy->end());
}

// Writes the journal of the object's slot: the attribute copy, and the value copy when the save
// replaces the value. The file gets the object's rights, so that only a party that may write the
// object may write or delete it. The file holding the journal's place (or a journal of an earlier
// save) is deleted first. A place someone else holds (a file the caller may not delete, or a
// directory: only for a slot stored before its place was held) gives ERR_SLOT_TAKEN: the save
// that needs the journal does not go on without one.
uint32_t WriteJournal(const PropertyMass1* property, const Bytes& attr, const Bytes* value, Rights rights) {
    const uint16_t fid = JournalOf(property);
    if (!fid) return SAR_INVALIDPARAMERR;
    Bytes body(kJournalTag, kJournalTag + 2);
    body.push_back(static_cast<unsigned char>(property->indexType));
    body.push_back(property->slot);
    PutCopy(body, &attr);
    PutCopy(body, value);
    uint32_t rc = SAR_OK;
    if (body.size() > 0xFFFF || !CApduMgrMass1::PiecesFit(fid, 0x00, 0, body.size())) rc = SAR_INDATALENERR;
    if (rc == SAR_OK) rc = MakeFresh(property, fid, body.size(), rights, false);
    if (rc == SAR_OK) rc = SelectFileOf(property, fid);
    if (rc == SAR_OK) rc = CApduMgrMass1::UpdateCurrent(property->device, 0, body);
    SecureWipe(body.data(), body.size());
    return rc;
}

// Whether the value a load or a recovery takes is the journal's copy rather than the value file:
// when the value file is broken (marked, missing, or, for a file of the file index, a record
// whose length is not the file's: a file made anew and cut short before its record was
// written), or, for an object of the object index, when its attribute file is (the save marks
// that file first and writes it last, and a core without the journal that writes the object
// writes that file whole). Files of the file index are left out of the second case: a file the
// library stored before gave anyone the right to write its attribute file, while its value file
// may be the user's only, so there only the value file's own state counts.
bool ValueFromJournal(const PropertyMass1* property, const CPkcsBase* object, const Journal& journal, bool attrBroken,
                      const Mass1Record& value) {
    if (!journal.whole || !journal.hasValue) return false;
    if (value.Broken(false)) return true;
    if (property->indexType == 5) {
        const CAttributeList* list = object ? object->GetAttrList() : nullptr;
        const CK_ULONG length = list ? list->GetUlongAttr(CKA_FILE_LEN) : 0xFFFFFFFF;
        return length != 0xFFFFFFFF && length != value.data.size();
    }
    return attrBroken;
}

// The identity at the head of a record in the Mass1 record form (type and length, 4 bytes each,
// little-endian, then the value): its value's offset, or 0 when the record does not start with
// an identity of the library's length.
constexpr size_t kRecordHead = 8;
constexpr size_t kIdentityLength = 32;
constexpr unsigned char kMarkedIdentity = '~';

size_t IdentityOffset(const Bytes& record) {
    if (record.size() < kRecordHead + kIdentityLength) return 0;
    uint32_t type = 0, n = 0;
    for (size_t i = 0; i < 4; ++i) {
        type |= static_cast<uint32_t>(record[i]) << (8 * i);
        n |= static_cast<uint32_t>(record[4 + i]) << (8 * i);
    }
    return type == CKA_UNIQUE_ID && n == kIdentityLength ? kRecordHead : 0;
}

bool StoredRecordMarked(const Bytes& record) {
    const size_t at = IdentityOffset(record);
    return at != 0 && record[at] == kMarkedIdentity;
}

// Whether two records in the Mass1 record form are of one length and hold the same attributes at
// the same places with values of the same lengths: a record written over the other in several
// commands then leaves, cut anywhere, a record that parses, each value the old or the new one
// (or a mix of the two where a value crosses a command's end).
bool SameLayoutMass1(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size()) return false;
    size_t at = 0;
    while (at < a.size()) {
        if (a.size() - at < kRecordHead ||
            !std::equal(a.begin() + static_cast<long>(at), a.begin() + static_cast<long>(at + kRecordHead),
                        b.begin() + static_cast<long>(at)))
            return false;
        uint32_t n = 0;
        for (size_t i = 0; i < 4; ++i) n |= static_cast<uint32_t>(a[at + 4 + i]) << (8 * i);
        if (n > a.size() - at - kRecordHead) return false;
        at += kRecordHead + n;
    }
    return true;
}

// The rights a save gives the files of `object`'s slot (its records and the journal's place).
SlotRights RightsOfSlotOf(const CPkcsBase* object, const PropertyMass1* property) {
    SlotRights r;
    r.attr.read = ReadRightOf(object);
    r.attr.write = kMass1UserRight;
    r.value = r.attr;
    CPkcsStorage* storage = object ? object->GetStorage() : nullptr;
    auto* record = storage ? dynamic_cast<IMass1RecordValue*>(storage->saveValue.get()) : nullptr;
    if (record) record->RecordRights(r.value.read, r.value.write);
    if (record && property->indexType == 5) r.attr.write = r.value.write;
    r.journal = Rights{record ? r.value.read : r.attr.read, r.attr.write};
    return r;
}

}  // namespace

uint32_t BehavorObjectSaveMass1::Save() {
    CAttributeList* list = m_object ? m_object->GetAttrList() : nullptr;
    if (!list || !list->IsTokenObj()) return SAR_OK;
    CPkcsStorage* storage = m_object->GetStorage();
    if (!storage) return SAR_OK;
    if (!FileOf(m_property, PropertyMass1::kAttributeFile) || !JournalOf(m_property)) return SAR_INVALIDPARAMERR;
    Bytes known = m_property->knownRecord;
    const uint32_t rc = m_property->stored ? SaveStored(storage) : SaveNew(storage);
    if (rc != SAR_OK) {
        // The key keeps the stored record (a journal holds it while the files are half
        // written): that is still the one the object knows, to be read again before it is used.
        m_property->knownRecord.swap(known);
        m_property->seenInHold = 0;
    }
    return rc;
}

uint32_t BehavorObjectSaveMass1::SaveNew(CPkcsStorage* storage) {
    // Nothing is replaced: no journal. The slot's files are made by this save, under the object's
    // rights, in place of whatever anyone left at their identifiers; the attribute record goes
    // last but one (until then the slot holds an empty record, which the next object made there
    // may make away with), and the index byte last.
    CAttributeList* list = m_object->GetAttrList();
    if (uint32_t rc = GiveNewIdentity(*list)) return rc;
    Bytes attr, value;
    if (storage->saveAttr) {
        if (uint32_t rc = BuildStoredContent(m_object, attr)) return rc;
    }
    const SlotRights rights = RightsOfSlot();
    auto* record = dynamic_cast<IMass1RecordValue*>(storage->saveValue.get());
    if (record) list->GetValue(CKA_VALUE, value);
    const uint16_t attrFid = FileOf(m_property, PropertyMass1::kAttributeFile);
    const uint16_t valueFid = FileOf(m_property, PropertyMass1::kValueFile);
    std::vector<uint16_t> made;
    uint32_t rc = SAR_OK;
    // The attribute file's room for a record, when this save made it (-1: claimed before, the
    // record is written into a file made anew).
    long attrRoom = -1;
    if (m_property->claimed) {
        made.push_back(attrFid);
    } else if (storage->saveAttr) {
        rc = ClaimAttr(m_property, attrFid, attr.size() + 2, rights.attr);
        if (rc == SAR_OK) {
            m_property->claimed = true;
            made.push_back(attrFid);
            attrRoom = static_cast<long>(attr.size());
        }
    } else {
        rc = SAR_INVALIDPARAMERR;  // no object of the library's has no attribute record
    }
    if (rc == SAR_OK && record) {
        rc = MakeFresh(m_property, valueFid, value.size() + 2, rights.value, true);
        if (rc == SAR_OK) made.push_back(valueFid);
        if (rc == SAR_OK)
            rc = WriteRecordAt(m_property, valueFid, value, static_cast<long>(value.size()), rights.value, false);
    } else if (rc == SAR_OK && storage->saveValue) {
        rc = storage->saveValue->SaveValue();  // a key file, made anew by the key's command
    }
    if (rc == SAR_OK) {
        rc = HoldJournalPlace(m_property, rights.journal);
        if (rc == SAR_OK) made.push_back(JournalOf(m_property));
    }
    if (rc == SAR_OK && storage->saveAttr) rc = WriteRecordAt(m_property, attrFid, attr, attrRoom, rights.attr, false);
    if (rc == SAR_OK && storage->saveIndex) rc = storage->saveIndex->SaveIndexFile();
    SecureWipe(value.data(), value.size());
    if (rc == SAR_OK) {
        if (storage->saveAttr) Seen(m_property, attr);
        m_property->stored = true;
        return SAR_OK;
    }
    // What this save made goes again; what it did not make is left as it stands.
    for (auto it = made.rbegin(); it != made.rend(); ++it) (void)CApduMgrMass1::FileDelete(m_property->device, *it);
    if (rc == ERR_SLOT_TAKEN) m_property->SlotTaken();
    return rc;
}

// The rights of the object's files as the object has them now. Its records are written by their
// owner only: the user for the objects of the object index (the index itself is the user's and
// the administrator's to write), the file's writers for a file (who may delete it as well). The
// journal is read as the value it may copy (else the record), and written as the record.
SlotRights BehavorObjectSaveMass1::RightsOfSlot() const { return RightsOfSlotOf(m_object, m_property); }

uint32_t BehavorObjectSaveMass1::Recover(Mass1Record& attr, Mass1Record& value, bool hasValue) {
    Journal journal;
    if (uint32_t rc = ReadJournal(m_property, journal)) return rc;
    const bool attrBroken = attr.Broken(true);
    if (!journal.whole || (!attrBroken && journal.attr != attr.data)) {
        // No journal of this save: a broken attribute file leaves nothing to save over; a value
        // file alone is written anew.
        return attrBroken ? SAR_FILE_NOT_EXIST : SAR_OK;
    }
    const SlotRights rights = RightsOfSlot();
    if (hasValue && journal.hasValue && ValueFromJournal(m_property, m_object, journal, attrBroken, value)) {
        const long stored = value.found && !value.changing ? static_cast<long>(value.data.size()) : -1;
        if (uint32_t rc = WriteRecordAt(m_property, FileOf(m_property, PropertyMass1::kValueFile), journal.value,
                                        stored, rights.value, false))
            return NotThereIfDirectory(rc);
        value.found = true;
        value.changing = false;
        value.data = journal.value;
    }
    // The attribute file last: until it is whole again, the journal still stands.
    if (attrBroken) {
        if (uint32_t rc = WriteRecordAt(m_property, FileOf(m_property, PropertyMass1::kAttributeFile), journal.attr, -1,
                                        rights.attr, false))
            return NotThereIfDirectory(rc);
        attr.found = true;
        attr.changing = false;
        attr.data = journal.attr;
    }
    ReleaseJournal(m_property, rights.journal);
    return SAR_OK;
}

// One save of a stored object: what the slot holds, what replaces it, and how it is written. The
// steps of SaveStored fill it in turn; the new value is wiped when the save ends.
struct Mass1StoredSave {
    explicit Mass1StoredSave(CPkcsStorage* s)
        : storage(s),
          record(dynamic_cast<IMass1RecordValue*>(s->saveValue.get())),
          key(dynamic_cast<IMass1KeyValue*>(s->saveValue.get())) {}
    Mass1StoredSave(const Mass1StoredSave&) = delete;
    Mass1StoredSave& operator=(const Mass1StoredSave&) = delete;
    ~Mass1StoredSave() { SecureWipe(newValue.data(), newValue.size()); }

    CPkcsStorage* storage;
    IMass1RecordValue* record;  // the value is a record file (certificates, file objects)
    IMass1KeyValue* key;        // the value is a key file (public keys)

    // The stored records (ReadStored), a save of the object that stopped midway undone.
    Mass1Record attr, oldValue;

    // What replaces them (BuildNewAttr, DecideValue).
    bool earlier = false;  // the stored record has no identity: an earlier version wrote it
    Bytes newAttr, newValue;
    bool writeAttr = false;
    bool writeValue = false;
    bool valueStored = false;  // the record value's file is whole

    // How they are written (PlanWrites).
    SlotRights rights{};
    bool keepValue = false;     // a whole record value is replaced: the journal keeps its copy
    bool valueAnew = false;     // a value kept from anyone goes only into a file made anew
    bool valueInPlace = false;  // the new record value fits the old one's file
    bool attrInPlace = false;   // the new attribute record fits the old one's file
    bool attrAtomic = false;    // ... and one command writes it there
    bool attrAlone = false;     // only the attribute record, replaced at once: no journal
    bool valueAlone = false;    // only the record value, replaced at once: no journal
};

uint32_t BehavorObjectSaveMass1::SaveStored(CPkcsStorage* storage) {
    Mass1StoredSave save(storage);
    if (uint32_t rc = ReadStored(save)) return rc;
    if (uint32_t rc = BuildNewAttr(save)) return rc;
    if (uint32_t rc = DecideValue(save)) return rc;
    PlanWrites(save);
    uint32_t rc = SAR_OK;
    bool journaled = false;
    if (save.attrAlone || save.valueAlone) {
        rc = WriteAlone(save);
    } else if (save.writeAttr || save.keepValue) {
        rc = WriteJournal(m_property, save.attr.data, save.keepValue ? &save.oldValue.data : nullptr,
                          save.rights.journal);
        // Without its journal such a save would leave a mix of old and new if cut short: it does
        // not start. (Only a slot stored before its journal's place was held can lose it.)
        if (rc == ERR_SLOT_TAKEN) rc = SAR_WRITEFILEERR;
        if (rc == SAR_NO_ROOM) {
            // A directory too full for the journal: nothing of the object was written, and the
            // save is refused. Rewritten without one, the value would be lost (or half new) if
            // the write were cut short. The journal's place is held again (the file that held it
            // was deleted to make the journal).
            (void)HoldJournalPlace(m_property, save.rights.journal);
            return SAR_NO_ROOM;
        }
        journaled = rc == SAR_OK;
        if (journaled) rc = WriteUnderJournal(save);
    }
    if (rc == SAR_OK && save.writeValue) rc = WriteValueLeft(save);
    // Once the files are whole the new records stand, and the journal is no longer read: its
    // place is held again (a failure there changes nothing of the object).
    if (rc == SAR_OK && journaled) ReleaseJournal(m_property, save.rights.journal);
    return NotThereIfDirectory(rc);
}

uint32_t BehavorObjectSaveMass1::ReadStored(Mass1StoredSave& save) {
    // The slot must still be the object's: another caller may have deleted it since it was read.
    {
        bool held = false;
        if (uint32_t rc = SlotStillHeld(m_property, m_object, held)) return rc;
        if (!held) return SAR_FILE_NOT_EXIST;
    }
    // The stored records; a save of this object that stopped midway is undone first.
    if (uint32_t rc = ReadRecordAt(m_property, FileOf(m_property, PropertyMass1::kAttributeFile), save.attr))
        return NotThereIfDirectory(rc);
    if (save.record) {
        if (uint32_t rc = ReadRecordAt(m_property, FileOf(m_property, PropertyMass1::kValueFile), save.oldValue))
            return NotThereIfDirectory(rc);
    }
    if (save.attr.Broken(true) || (save.record && save.oldValue.Broken(false))) {
        if (uint32_t rc = Recover(save.attr, save.oldValue, save.record != nullptr)) return rc;
    }
    // What the slot holds must be what the object last read or wrote there: an object another
    // caller deleted, or stored in its place, is never written over (nor written back).
    if (!m_property->knownRecord.empty() && save.attr.data != m_property->knownRecord) return SAR_FILE_NOT_EXIST;
    return SAR_OK;
}

uint32_t BehavorObjectSaveMass1::BuildNewAttr(Mass1StoredSave& save) {
    // A record without an identity was written by an earlier version of the library, under
    // rights that may let anyone write it: it gets its identity, and a file made anew under the
    // object's rights.
    CAttributeList* list = m_object->GetAttrList();
    save.earlier = save.storage->saveAttr && !list->HasValue(CKA_UNIQUE_ID);
    if (save.earlier) {
        if (uint32_t rc = GiveNewIdentity(*list)) return rc;
    }
    if (save.storage->saveAttr) {
        if (uint32_t rc = BuildStoredContent(m_object, save.newAttr)) return rc;
    } else {
        save.newAttr = save.attr.data;
    }
    save.writeAttr = save.newAttr != save.attr.data;
    return SAR_OK;
}

uint32_t BehavorObjectSaveMass1::DecideValue(Mass1StoredSave& save) {
    // What changes of the value: a record value; a key value must not.
    if (save.record) {
        m_object->GetAttrList()->GetValue(CKA_VALUE, save.newValue);
        save.valueStored = !save.oldValue.Broken(false);
        save.writeValue = !save.valueStored || save.newValue != save.oldValue.data;
    } else if (save.key) {
        bool same = false;
        const uint32_t rc = save.key->MatchesStored(same);
        // A pair replaced in place writes its new key into the old key file, and only while both
        // the member and the record the key holds are marked (a replacement cut short may have
        // left that file missing or unreadable).
        const bool replacing = BeingReplacedMass1(m_object) && StoredRecordMarked(save.attr.data);
        if (rc == SAR_FILE_NOT_EXIST || (replacing && rc != SAR_OK && !IsTransferFailure(rc))) {
            save.writeValue = true;  // nothing stored to keep
        } else if (rc != SAR_OK) {
            return rc;
        } else if (!same) {
            if (!replacing) return CKR_ATTRIBUTE_READ_ONLY;
            save.writeValue = true;
        }
    } else {
        save.writeValue = save.storage->saveValue != nullptr;
    }
    return SAR_OK;
}

void BehavorObjectSaveMass1::PlanWrites(Mass1StoredSave& save) const {
    const Bytes& oldAttr = save.attr.data;
    save.keepValue = save.writeValue && save.record && save.valueStored;
    save.rights = RightsOfSlot();
    // A file's records may be anyone's (anyone may mark a slot of the file index and make files
    // there): its value, when its rights keep it from anyone, goes into a file made anew under
    // them, never into a file that may be someone else's.
    const bool guarded = save.rights.value.read != kMass1AnyoneRight || save.rights.value.write != kMass1AnyoneRight;
    save.valueAnew = save.record && m_property->indexType == 5 && guarded;
    save.valueInPlace = save.keepValue && save.oldValue.data.size() >= save.newValue.size() && !save.valueAnew;
    save.attrInPlace = oldAttr.size() >= save.newAttr.size() && !save.earlier;
    // One file rewritten in place by a single command is replaced at once: no journal.
    const auto atomic = [](bool inPlace, size_t size) { return inPlace && CApduMgrMass1::OneCommand(size + 2); };
    save.attrAtomic = atomic(save.attrInPlace, save.newAttr.size());
    // A record of a member being replaced in place (marked, and so refused for every use) is
    // written over its marked stored record of the same layout without a journal, by several
    // commands where it needs them: its first command rewrites the marked identity unchanged, so
    // every state a cut leaves reads as marked, and the length goes last.
    const bool markedInPlace = save.writeAttr && !save.earlier && BeingReplacedMass1(m_object) &&
                               StoredRecordMarked(oldAttr) && SameLayoutMass1(save.newAttr, oldAttr);
    save.attrAlone = save.writeAttr && !save.keepValue && (save.attrAtomic || markedInPlace);
    save.valueAlone = save.keepValue && !save.writeAttr && atomic(save.valueInPlace, save.newValue.size());
}

uint32_t BehavorObjectSaveMass1::WriteAlone(Mass1StoredSave& save) {
    // The attribute record alone replaced at once: a value that must be written all the same
    // (a record value whose file is not whole, a key file missing, the new key of a pair
    // replaced in place) is written after it, by the value step (WriteValueLeft), as it is
    // after a journaled record. The record value alone replaced at once: nothing after it.
    if (save.attrAlone) {
        const uint32_t rc = WriteRecordAt(m_property, FileOf(m_property, PropertyMass1::kAttributeFile), save.newAttr,
                                          static_cast<long>(save.attr.data.size()), save.rights.attr, false);
        if (rc == SAR_OK) Seen(m_property, save.newAttr);
        return rc;
    }
    save.writeValue = false;
    return WriteRecordAt(m_property, FileOf(m_property, PropertyMass1::kValueFile), save.newValue,
                         static_cast<long>(save.oldValue.data.size()), save.rights.value, false);
}

uint32_t BehavorObjectSaveMass1::WriteUnderJournal(Mass1StoredSave& save) {
    const uint16_t attrFid = FileOf(m_property, PropertyMass1::kAttributeFile);
    const uint16_t valueFid = FileOf(m_property, PropertyMass1::kValueFile);
    const size_t oldAttrSize = save.attr.data.size();
    uint32_t rc = SAR_OK;
    // From the first mark on, the journal stands for the object's stored records: the attribute
    // file's mark when it is rewritten (or the value file made anew), else the value file's.
    const bool markAttr = save.writeAttr || (save.keepValue && !save.valueInPlace);
    if (markAttr) rc = MarkChanging(m_property, attrFid);
    if (rc == SAR_OK && save.keepValue) {
        if (save.valueInPlace) {
            rc = MarkChanging(m_property, valueFid);
            if (rc == SAR_OK)
                rc = WriteRecordAt(m_property, valueFid, save.newValue, static_cast<long>(save.oldValue.data.size()),
                                   save.rights.value, true);
        } else {
            rc = WriteRecordAt(m_property, valueFid, save.newValue, -1, save.rights.value, false);
        }
        save.writeValue = false;
    }
    if (rc == SAR_OK && markAttr) {
        rc = save.writeAttr
                 ? WriteRecordAt(m_property, attrFid, save.newAttr,
                                 save.attrInPlace ? static_cast<long>(oldAttrSize) : -1, save.rights.attr, false)
                 : CApduMgrMass1::UpdateBinary(m_property->device, attrFid, 0x00, 0,
                                               Head(static_cast<unsigned>(oldAttrSize)));
    }
    if (rc == SAR_OK) Seen(m_property, save.newAttr);
    return rc;
}

uint32_t BehavorObjectSaveMass1::WriteValueLeft(Mass1StoredSave& save) {
    // A value file that is not whole (or missing) is replaced; a guarded value only by a file
    // made anew under its rights.
    if (save.record && save.valueAnew)
        return WriteRecordAt(m_property, FileOf(m_property, PropertyMass1::kValueFile), save.newValue, -1,
                             save.rights.value, false);
    return save.storage->saveValue->SaveValue();
}

uint32_t ClaimSlotMass1(PropertyMass1* property, const CPkcsBase* object) {
    const uint16_t fid = FileOf(property, PropertyMass1::kAttributeFile);
    if (!fid || !object || !JournalOf(property)) return SAR_INVALIDPARAMERR;
    if (property->stored || property->claimed) return SAR_OK;
    // An empty record in a file of the object's rights, written anew by the save.
    const uint32_t rc = ClaimAttr(property, fid, 2, Rights{ReadRightOf(object), kMass1UserRight});
    if (rc == SAR_OK) property->claimed = true;
    if (rc == ERR_SLOT_TAKEN) property->SlotTaken();
    return rc;
}

void VouchForMass1(PropertyMass1* property) {
    CApplicationBase* app = AppOf(property);
    if (app && app->LockedByCaller() && property->slotSeenInHold == app->LockHold() && property->stored)
        property->seenInHold = app->LockHold();
}

uint32_t BehavorObjectVerifyMass1::Verify() {
    if (!m_property || !m_property->stored || SeenInThisHold(m_property)) return SAR_OK;
    const uint16_t fid = FileOf(m_property, PropertyMass1::kAttributeFile);
    if (!fid || !m_object) return SAR_INVALIDPARAMERR;
    bool held = false;
    if (uint32_t rc = SlotStillHeld(m_property, m_object, held)) return rc;
    if (!held) return SAR_FILE_NOT_EXIST;
    // Nothing known to compare (an object never read): the slot's kind is all there is.
    if (m_property->knownRecord.empty()) return SAR_OK;
    {
        // The common case in one read: the file holds the record the object knows.
        Bytes expected = Head(static_cast<unsigned>(m_property->knownRecord.size()));
        expected.insert(expected.end(), m_property->knownRecord.begin(), m_property->knownRecord.end());
        uint32_t rc = SelectFileOf(m_property, fid);
        if (IsTransferFailure(rc)) return rc;
        Bytes stored;
        if (rc == SAR_OK)
            rc = CApduMgrMass1::ReadCurrent(m_property->device, 0, static_cast<unsigned>(expected.size()), stored);
        if (IsTransferFailure(rc)) return rc;
        const bool same = rc == SAR_OK && stored == expected;
        SecureWipe(stored.data(), stored.size());
        SecureWipe(expected.data(), expected.size());
        if (same) {
            Seen(m_property, m_property->knownRecord);
            return SAR_OK;
        }
    }
    Mass1Record content;
    if (uint32_t rc = ReadRecordAt(m_property, fid, content)) return NotThereIfDirectory(rc);
    if (content.Broken(true)) {
        // A save of this object that stopped midway keeps the stored record in the journal.
        Journal journal;
        if (uint32_t read = ReadJournal(m_property, journal)) return read;
        if (!journal.whole || journal.attr != m_property->knownRecord) return SAR_FILE_NOT_EXIST;
    } else if (content.data != m_property->knownRecord) {
        return SAR_FILE_NOT_EXIST;
    }
    Seen(m_property, m_property->knownRecord);
    return SAR_OK;
}

uint32_t BehavorObjectLoadAttrMass1::LoadAttr() {
    CAttributeList* list = m_object ? m_object->GetAttrList() : nullptr;
    const uint16_t fid = FileOf(m_property, PropertyMass1::kAttributeFile);
    if (!list || !fid) return SAR_INVALIDPARAMERR;
    m_property->fromJournal = false;
    Mass1Record content;
    if (uint32_t rc = ReadRecordAt(m_property, fid, content)) {
        // No file can be where a directory stands: a file slot marked in the index (which anyone
        // may write) over one is no file's, and is marked free again, so that no later lookup
        // steps into the directory.
        if (rc == ERR_DIRECTORY_AT_FILE_ID && m_property->indexType == 5) (void)WriteSlotByte(m_property, 0);
        return NotThereIfDirectory(rc);
    }
    if (!content.Broken(true)) {
        Seen(m_property, content.data);
        return static_cast<uint32_t>(list->PasteObjectFromContent(content.data));
    }
    // A save stopped midway: the journal holds the stored records.
    Journal journal;
    if (uint32_t rc = ReadJournal(m_property, journal)) return rc;
    if (!journal.whole) {
        // A file slot marked over no attribute file at all is what a deletion cut short after
        // the file's files left (no save removes that file without a journal): it is freed.
        if (!content.found && m_property->indexType == 5) (void)WriteSlotByte(m_property, 0);
        return SAR_FILE_NOT_EXIST;
    }
    m_property->fromJournal = true;
    Seen(m_property, journal.attr);
    return static_cast<uint32_t>(list->PasteObjectFromContent(journal.attr));
}

uint32_t BehavorObjectSaveAttrMass1::SaveAttr() {
    const uint16_t fid = FileOf(m_property, PropertyMass1::kAttributeFile);
    if (!m_object || !fid) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> content;
    if (uint32_t rc = BuildStoredContent(m_object, content)) return rc;
    const uint32_t rc =
        CApduMgrMass1BinaryFile().SaveFile(m_property->device, fid, content, ReadRightOf(m_object), kMass1UserRight);
    if (rc == SAR_OK) Seen(m_property, content);
    return rc;
}

uint32_t BehavorObjectDeleteAttrMass1::DeleteAttr() {
    const uint16_t fid = FileOf(m_property, PropertyMass1::kAttributeFile);
    if (!fid) return SAR_INVALIDPARAMERR;
    if (!Owns(m_property)) return SAR_OK;
    // The object is gone from the index already: the slot's journal, which may keep copies of its
    // records, goes first (a whole journal would stand for the attribute file once it is gone),
    // then the attribute file. Either refused, the object is named again whole: the journal's
    // place is held again.
    const bool journaled = JournalOf(m_property) != 0;
    if (journaled) {
        const uint32_t rc = DeleteJournal(m_property);
        if (rc != SAR_OK && rc != SAR_FILE_NOT_EXIST) return rc;
    }
    const uint32_t rc = CApduMgrMass1BinaryFile().DeleFile(m_property->device, fid);
    if (rc != SAR_OK && rc != SAR_FILE_NOT_EXIST && journaled)
        (void)HoldJournalPlace(m_property, RightsOfSlotOf(m_object, m_property).journal);
    return rc;
}

uint32_t BehavorObjectLoadValueMass1::LoadValue() {
    CAttributeList* list = m_object ? m_object->GetAttrList() : nullptr;
    const uint16_t fid = FileOf(m_property, PropertyMass1::kValueFile);
    if (!list || !fid) return SAR_INVALIDPARAMERR;
    Mass1Record value;
    if (uint32_t rc = ReadRecordAt(m_property, fid, value)) return NotThereIfDirectory(rc);
    if (value.Broken(false) || m_property->fromJournal) {
        // A save of the object stopped midway: the journal may hold the stored value. It is the
        // journal of the attribute record just loaded, or none.
        Journal journal;
        if (uint32_t rc = ReadJournal(m_property, journal)) return rc;
        if (journal.whole && journal.attr == m_property->knownRecord &&
            ValueFromJournal(m_property, m_object, journal, m_property->fromJournal, value)) {
            list->InsertBYTE(CKA_VALUE, journal.value.data(), static_cast<long>(journal.value.size()));
            return SAR_OK;
        }
    }
    if (!value.found) return SAR_FILE_NOT_EXIST;
    if (value.changing) return SAR_FAIL;
    if (!m_property->earlierJournalChecked) {
        bool torn = false;
        if (uint32_t rc = EarlierSaveCutShort(m_property, value.data, torn)) return rc;
        m_property->earlierJournalChecked = true;
        if (torn) {
            // Neither the old value nor the new one can be told: this read answers so. The value
            // is not marked broken: a journal anyone may plant must not take a user's file away.
            return SAR_FAIL;
        }
    }
    list->InsertBYTE(CKA_VALUE, value.data.data(), static_cast<long>(value.data.size()));
    return SAR_OK;
}

void BehavorObjectSaveValueMass1::RecordRights(unsigned char& read, unsigned char& write) const {
    read = ReadRightOf(m_object);
    write = kMass1UserRight;
}

uint32_t BehavorObjectSaveValueMass1::SaveValue() {
    CAttributeList* list = m_object ? m_object->GetAttrList() : nullptr;
    const uint16_t fid = FileOf(m_property, PropertyMass1::kValueFile);
    if (!list || !fid) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> value;
    list->GetValue(CKA_VALUE, value);
    unsigned char read = 0, write = 0;
    RecordRights(read, write);
    uint32_t rc = CApduMgrMass1BinaryFile().SaveFile(m_property->device, fid, value, read, write);
    SecureWipe(value.data(), value.size());
    return rc;
}

uint32_t BehavorObjectDeleteValueMass1::DeleteValue() {
    const uint16_t fid = FileOf(m_property, PropertyMass1::kValueFile);
    if (!fid) return SAR_INVALIDPARAMERR;
    if (!Owns(m_property)) return SAR_OK;
    const uint32_t rc = CApduMgrMass1BinaryFile().DeleFile(m_property->device, fid);
    // A new object that was never stored made its value file only if its save got that far: one
    // it may not delete is someone else's (anyone may put a file at the value identifier of a slot
    // it claimed), and stays as it stands, named by nothing of the library's.
    if (!m_property->stored && rc != SAR_OK && rc != SAR_FILE_NOT_EXIST && !IsTransferFailure(rc)) return SAR_OK;
    // Refused, the value stays and the object is named again: its journal's place, which the
    // attribute step let go, is held again.
    if (rc != SAR_OK && rc != SAR_FILE_NOT_EXIST && JournalOf(m_property))
        (void)HoldJournalPlace(m_property, RightsOfSlotOf(m_object, m_property).journal);
    return rc;
}

uint32_t BehavorObjectDeleteMass1File::Delete() {
    const CAttributeList* list = m_object ? m_object->GetAttrList() : nullptr;
    if (!list || !list->IsTokenObj()) return SAR_OK;
    const uint16_t attrFid = FileOf(m_property, PropertyMass1::kAttributeFile);
    const uint16_t valueFid = FileOf(m_property, PropertyMass1::kValueFile);
    if (!attrFid || !valueFid || !JournalOf(m_property)) return SAR_INVALIDPARAMERR;
    if (!Owns(m_property)) return SAR_OK;
    CPkcsStorage* storage = m_object->GetStorage();
    if (storage && storage->verify) {
        if (uint32_t rc = storage->verify->Verify()) return rc;
    }
    const auto gone = [this](uint16_t fid) {
        const uint32_t rc = CApduMgrMass1::FileDelete(m_property->device, fid);
        return rc == SAR_FILE_NOT_EXIST ? SAR_OK : rc;
    };
    // The journal's place first: a whole journal would stand for the attribute file once it is
    // gone. Then the attribute file, which names the file: from there on no listing finds it.
    if (uint32_t rc = gone(JournalOf(m_property))) return rc;
    if (uint32_t rc = gone(attrFid)) return rc;
    if (uint32_t rc = gone(valueFid)) {
        // The content stays: so does its name. The record goes back as the key held it, under the
        // rights the save gives it; the journal's place is held again.
        Rights attrRights{ReadRightOf(m_object), kMass1UserRight};
        Rights valueRights = attrRights;
        if (auto* record = dynamic_cast<IMass1RecordValue*>(storage ? storage->saveValue.get() : nullptr)) {
            record->RecordRights(valueRights.read, valueRights.write);
            attrRights.write = valueRights.write;
        }
        const Bytes known = m_property->knownRecord;
        if (!known.empty() && WriteRecordAt(m_property, attrFid, known, -1, attrRights, false) == SAR_OK) {
            Seen(m_property, known);
            (void)HoldJournalPlace(m_property, Rights{valueRights.read, attrRights.write});
        }
        return rc;
    }
    (void)WriteSlotByte(m_property, 0);
    return SAR_OK;
}

uint32_t BehavorObjectSaveIndexFileMass1::SaveIndexFile() {
    if (!m_object) return SAR_INVALIDPARAMERR;
    return WriteSlotByte(m_property, static_cast<unsigned char>(m_object->GetObjectType()));
}

uint32_t BehavorObjectDeleteIndexFileMass1::DeleteIndexFile() {
    // A new object has not written its slot's byte: the slot may be another object's.
    if (m_property && !m_property->stored) return SAR_OK;
    return WriteSlotByte(m_property, 0);
}

CPkcsStorage* MakeStorageMass1(CPkcsBase* object, PropertyMass1* property) {
    auto* storage = new CPkcsStorage();
    storage->SetGenericSteps(object);
    storage->save.reset(new BehavorObjectSaveMass1(object, property));
    storage->loadAttr.reset(new BehavorObjectLoadAttrMass1(object, property));
    storage->saveAttr.reset(new BehavorObjectSaveAttrMass1(object, property));
    storage->deleteAttr.reset(new BehavorObjectDeleteAttrMass1(object, property));
    storage->saveIndex.reset(new BehavorObjectSaveIndexFileMass1(object, property));
    storage->deleteIndex.reset(new BehavorObjectDeleteIndexFileMass1(object, property));
    storage->verify.reset(new BehavorObjectVerifyMass1(object, property));
    return storage;
}

void AddRecordValueStepsMass1(CPkcsStorage* storage, CPkcsBase* object, PropertyMass1* property) {
    storage->loadValue.reset(new BehavorObjectLoadValueMass1(object, property));
    storage->saveValue.reset(new BehavorObjectSaveValueMass1(object, property));
    storage->deleteValue.reset(new BehavorObjectDeleteValueMass1(object, property));
}

bool BeingReplacedMass1(const CPkcsBase* object) {
    const CAttributeList* list = object ? object->GetAttrList() : nullptr;
    Bytes identity;
    return list && list->GetValue(CKA_UNIQUE_ID, identity) && identity.size() == kIdentityLength &&
           identity[0] == kMarkedIdentity;
}

uint32_t MarkIdentityMass1(CAttributeList& list, bool marked) {
    Bytes identity;
    if (!list.GetValue(CKA_UNIQUE_ID, identity) || identity.size() != kIdentityLength) return SAR_INVALIDPARAMERR;
    // The first digit is given up to the mark; the rest still tells identities apart.
    identity[0] = marked ? kMarkedIdentity : '0';
    list.InsertBYTE(CKA_UNIQUE_ID, identity.data(), static_cast<long>(identity.size()));
    return SAR_OK;
}

uint32_t WriteIdentityMass1(PropertyMass1* property, const Bytes& identity) {
    const uint16_t fid = FileOf(property, PropertyMass1::kAttributeFile);
    if (!fid) return SAR_INVALIDPARAMERR;
    const size_t at = IdentityOffset(property->knownRecord);
    if (at == 0 || identity.size() != kIdentityLength) return SAR_NO_ROOM;
    uint32_t rc = SelectFileOf(property, fid);
    if (rc == SAR_OK) rc = CApduMgrMass1::UpdateCurrent(property->device, static_cast<unsigned>(2 + at), identity);
    if (rc != SAR_OK) {
        property->seenInHold = 0;  // what the file holds now is read again before it is trusted
        return NotThereIfDirectory(rc);
    }
    Bytes record = property->knownRecord;
    std::copy(identity.begin(), identity.end(), record.begin() + static_cast<long>(at));
    Seen(property, record);
    return SAR_OK;
}

bool RecordFitsInPlaceMass1(CPkcsBase* object, const Bytes& stored) {
    Bytes record;
    if (BuildStoredContent(object, record) != SAR_OK || IdentityOffset(record) == 0) return false;
    if (record.size() <= stored.size() && CApduMgrMass1::OneCommand(record.size() + 2)) return true;
    return BeingReplacedMass1(object) && SameLayoutMass1(record, stored);
}

void TakeStoredPlaceMass1(PropertyMass1* property, uint8_t slot, const Bytes& record) {
    property->slot = slot;
    property->stored = true;
    property->knownRecord = record;
    property->seenInHold = 0;
    property->slotSeenInHold = 0;
}

bool PropertyMass1::KeyBeingReplaced(const CPkcsBase& object) const { return BeingReplacedMass1(&object); }

uint32_t BehavorObjectLoadMass1File::Load() {
    CPkcsStorage* s = m_object->GetStorage();
    return s && s->loadAttr ? s->loadAttr->LoadAttr() : 0;
}
