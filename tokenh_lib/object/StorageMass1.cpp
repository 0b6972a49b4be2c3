#include "tokenh_lib/object/StorageMass1.h"

#include <cstring>
#include <vector>

#include "tokenh_lib/app/ApplicationBase.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/mass1/ApduMgrMass1.h"
#include "tokenh_lib/mass1/ApduMgrMass1BinaryFile.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/PkcsBase.h"
#include "tokenh_lib/object/Property.h"
#include "tokenh_lib/object/StoredContent.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace {

// The file of that kind, or 0 when the object has no usable location.
uint16_t FileOf(const PropertyMass1* property, uint8_t kind) {
    if (!property || !property->device || property->slot == PropertyMass1::kNoSlot) return 0;
    return property->GetObjectFileID(kind);
}

unsigned char RightOf(const CPkcsBase* object) { return IsPrivateRecord(object) ? kMass1UserRight : kMass1AnyoneRight; }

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

Bytes Head(unsigned n) { return {static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)}; }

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

namespace {

// Selects the file and reads its record; the file stays selected.
uint32_t ReadRecordAt(ApduContext* device, uint16_t fid, Mass1Record& record) {
    record.found = record.changing = false;
    record.data.clear();
    uint32_t rc = CApduMgrMass1::SelectFile(device, fid);
    if (rc == SAR_FILE_NOT_EXIST) return SAR_OK;
    if (rc) return rc;
    record.found = true;
    Bytes head;
    if ((rc = CApduMgrMass1::ReadCurrent(device, 0, 2, head))) return rc;
    if (head.size() != 2) return SAR_FAIL;
    const unsigned n = static_cast<unsigned>(head[0] << 8 | head[1]);
    if (n == kChanging) {
        record.changing = true;
        return SAR_OK;
    }
    return CApduMgrMass1::ReadCurrent(device, 2, n, record.data);
}

struct Rights {
    unsigned char read, write;
};

// Writes `data` as the record of a file whose stored record was `storedLength` bytes long (-1:
// missing or unknown): in place when it fits, else in a file made anew with `rights`. A record
// that one command carries is written whole by it; a longer one has its data first and its
// length last. `selected` when the file is the one selected last.
uint32_t WriteRecordAt(ApduContext* device, uint16_t fid, const Bytes& data, long storedLength, Rights rights,
                       bool selected) {
    if (data.size() > kChanging - 2 || !CApduMgrMass1::PiecesFit(fid, 0x00, 2, data.size())) return SAR_INVALIDPARAMERR;
    uint32_t rc = SAR_OK;
    if (storedLength < 0 || static_cast<size_t>(storedLength) < data.size()) {
        rc = CApduMgrMass1::FileDelete(device, fid);
        if (rc == SAR_FILE_NOT_EXIST) rc = SAR_OK;
        if (rc == SAR_OK)
            rc = CApduMgrMass1::CreateFile_EF(device, fid, static_cast<uint16_t>(data.size() + 2), 0x28, rights.read,
                                              rights.write);
        selected = false;
    }
    if (rc == SAR_OK && !selected) rc = CApduMgrMass1::SelectFile(device, fid);
    if (rc != SAR_OK) return rc;
    const Bytes head = Head(static_cast<unsigned>(data.size()));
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
uint32_t MarkChanging(ApduContext* device, uint16_t fid) {
    uint32_t rc = CApduMgrMass1::SelectFile(device, fid);
    if (rc == SAR_OK) rc = CApduMgrMass1::UpdateCurrent(device, 0, Head(kChanging));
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
    if (head.size() != 2) return SAR_FAIL;
    const unsigned n = static_cast<unsigned>(head[0] << 8 | head[1]);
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
    uint32_t rc = CApduMgrMass1::SelectFile(property->device, fid);
    if (rc == SAR_FILE_NOT_EXIST) return SAR_OK;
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

void PutCopy(Bytes& body, const Bytes* copy) {
    const size_t n = copy ? copy->size() : kNoCopy;
    body.push_back(static_cast<unsigned char>(n >> 8));
    body.push_back(static_cast<unsigned char>(n));
    if (copy) body.insert(body.end(), copy->begin(), copy->end());
}

// Writes the journal of the object's slot: the attribute copy, and the value copy when the save
// replaces the value. The file gets the object's rights,
// so that only a party that may write the object may write or delete it. A file already there
// (a journal of an earlier save, or anyone's) is deleted first; one that cannot be deleted (made
// by someone else with rights that keep it) leaves `journaled` false: the save then goes on
// without a journal, since such a file must not stop the object from being saved.
uint32_t WriteJournal(const PropertyMass1* property, const Bytes& attr, const Bytes* value, Rights rights,
                      bool& journaled) {
    journaled = false;
    const uint16_t fid = JournalOf(property);
    if (!fid) return SAR_INVALIDPARAMERR;
    Bytes body(kJournalTag, kJournalTag + 2);
    body.push_back(static_cast<unsigned char>(property->indexType));
    body.push_back(property->slot);
    PutCopy(body, &attr);
    PutCopy(body, value);
    uint32_t rc = SAR_OK;
    if (body.size() > 0xFFFF || !CApduMgrMass1::PiecesFit(fid, 0x00, 0, body.size())) rc = SAR_INDATALENERR;
    const auto create = [&] {
        return CApduMgrMass1::CreateFile_EF(property->device, fid, static_cast<uint16_t>(body.size()), 0x28,
                                            rights.read, rights.write);
    };
    if (rc == SAR_OK) rc = create();
    if (rc == SAR_FILE_ALREADY_EXIST) {
        rc = CApduMgrMass1::FileDelete(property->device, fid);
        if (rc == SAR_USER_NOT_LOGGED_IN) {
            SecureWipe(body.data(), body.size());
            return SAR_OK;
        }
        if (rc == SAR_OK) rc = create();
    }
    if (rc == SAR_OK) rc = CApduMgrMass1::UpdateBinary(property->device, fid, 0x00, 0, body);
    SecureWipe(body.data(), body.size());
    if (rc != SAR_OK) return rc;
    journaled = true;
    return SAR_OK;
}

// Whether the value a load or a recovery takes is the journal's copy rather than the value file:
// when the value file is broken (marked, or missing), or, for an object of the object index, when
// its attribute file is (the save marks that file first and writes it last, and a core without
// the journal that writes the object writes that file whole). Files of the file index are left
// out of the second case: anyone may write their attribute file while the value file may be the
// user's only, so there only the value file's own state counts.
bool ValueFromJournal(const PropertyMass1* property, const Journal& journal, bool attrBroken,
                      const Mass1Record& value) {
    if (!journal.whole || !journal.hasValue) return false;
    if (value.Broken(false)) return true;
    return attrBroken && property->indexType != 5;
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
    // Nothing is replaced: no journal. One left in the slot by an object there before stands
    // for none of this object's files (it is only read while an attribute file is marked).
    if (storage->saveAttr) {
        if (uint32_t rc = storage->saveAttr->SaveAttr()) return rc;
    }
    if (storage->saveValue) {
        if (uint32_t rc = storage->saveValue->SaveValue()) return rc;
    }
    if (storage->saveIndex) {
        if (uint32_t rc = storage->saveIndex->SaveIndexFile()) return rc;
    }
    m_property->stored = true;
    return SAR_OK;
}

// The rights of the object's files as the object has them now.
void BehavorObjectSaveMass1::FileRights(unsigned char attrRights[2], unsigned char valueRights[2]) const {
    attrRights[0] = attrRights[1] = valueRights[0] = valueRights[1] = RightOf(m_object);
    auto* record =
        m_object->GetStorage() ? dynamic_cast<IMass1RecordValue*>(m_object->GetStorage()->saveValue.get()) : nullptr;
    if (record) record->RecordRights(valueRights[0], valueRights[1]);
}

uint32_t BehavorObjectSaveMass1::Recover(Mass1Record& attr, Mass1Record& value, bool hasValue) {
    Journal journal;
    if (uint32_t rc = ReadJournal(m_property, journal)) return rc;
    const bool attrBroken = attr.Broken(true);
    if (!journal.whole || (!attrBroken && journal.attr != attr.data)) {
        // No journal of this save: a broken attribute file leaves nothing to save over; a value
        // file alone is written anew.
        return attrBroken ? SAR_FILE_NOT_EXIST : SAR_OK;
    }
    unsigned char attrRights[2], valueRights[2];
    FileRights(attrRights, valueRights);
    ApduContext* device = m_property->device;
    if (hasValue && journal.hasValue && ValueFromJournal(m_property, journal, attrBroken, value)) {
        const long stored = value.found && !value.changing ? static_cast<long>(value.data.size()) : -1;
        if (uint32_t rc = WriteRecordAt(device, FileOf(m_property, PropertyMass1::kValueFile), journal.value, stored,
                                        Rights{valueRights[0], valueRights[1]}, false))
            return rc;
        value.found = true;
        value.changing = false;
        value.data = journal.value;
    }
    // The attribute file last: until it is whole again, the journal still stands.
    if (attrBroken) {
        if (uint32_t rc = WriteRecordAt(device, FileOf(m_property, PropertyMass1::kAttributeFile), journal.attr, -1,
                                        Rights{attrRights[0], attrRights[1]}, false))
            return rc;
        attr.found = true;
        attr.changing = false;
        attr.data = journal.attr;
    }
    return DeleteJournal(m_property);
}

uint32_t BehavorObjectSaveMass1::SaveStored(CPkcsStorage* storage) {
    // The slot must still be the object's: another caller may have deleted it since it was read.
    {
        bool held = false;
        if (uint32_t rc = SlotStillHeld(m_property, m_object, held)) return rc;
        if (!held) return SAR_FILE_NOT_EXIST;
    }
    ApduContext* device = m_property->device;
    const uint16_t attrFid = FileOf(m_property, PropertyMass1::kAttributeFile);
    const uint16_t valueFid = FileOf(m_property, PropertyMass1::kValueFile);
    auto* record = dynamic_cast<IMass1RecordValue*>(storage->saveValue.get());
    auto* key = dynamic_cast<IMass1KeyValue*>(storage->saveValue.get());
    // The stored records; a save of this object that stopped midway is undone first.
    Mass1Record attr, oldValue;
    if (uint32_t rc = ReadRecordAt(device, attrFid, attr)) return rc;
    if (record) {
        if (uint32_t rc = ReadRecordAt(device, valueFid, oldValue)) return rc;
    }
    if (attr.Broken(true) || (record && oldValue.Broken(false))) {
        if (uint32_t rc = Recover(attr, oldValue, record != nullptr)) return rc;
    }
    const Bytes& oldAttr = attr.data;
    // What the slot holds must be what the object last read or wrote there: an object another
    // caller deleted, or stored in its place, is never written over (nor written back).
    if (!m_property->knownRecord.empty() && oldAttr != m_property->knownRecord) return SAR_FILE_NOT_EXIST;

    // What changes: the attribute record, and a record value; a key value must not.
    Bytes newAttr, newValue;
    if (storage->saveAttr) {
        if (uint32_t rc = BuildStoredContent(m_object, newAttr)) return rc;
    } else {
        newAttr = oldAttr;
    }
    const bool writeAttr = newAttr != oldAttr;
    bool writeValue = false, valueStored = false;
    if (record) {
        m_object->GetAttrList()->GetValue(CKA_VALUE, newValue);
        valueStored = !oldValue.Broken(false);
        writeValue = !valueStored || newValue != oldValue.data;
    } else if (key) {
        bool same = false;
        const uint32_t rc = key->MatchesStored(same);
        if (rc == SAR_FILE_NOT_EXIST) {
            writeValue = true;  // nothing stored to keep
        } else if (rc != SAR_OK) {
            return rc;
        } else if (!same) {
            return CKR_ATTRIBUTE_READ_ONLY;
        }
    } else {
        writeValue = storage->saveValue != nullptr;
    }

    uint32_t rc = SAR_OK;
    const bool keepValue = writeValue && record && valueStored;
    unsigned char attrRights[2], valueRights[2];
    FileRights(attrRights, valueRights);
    const Rights forAttr{attrRights[0], attrRights[1]}, forValue{valueRights[0], valueRights[1]};
    const bool valueInPlace = keepValue && oldValue.data.size() >= newValue.size();
    // One file rewritten in place by a single command is replaced at once: no journal.
    const auto atomic = [](bool inPlace, size_t size) { return inPlace && CApduMgrMass1::OneCommand(size + 2); };
    const bool attrAlone = writeAttr && !keepValue && atomic(oldAttr.size() >= newAttr.size(), newAttr.size());
    const bool valueAlone = keepValue && !writeAttr && atomic(valueInPlace, newValue.size());
    bool journaled = false;
    if (attrAlone) {
        rc = WriteRecordAt(device, attrFid, newAttr, static_cast<long>(oldAttr.size()), forAttr, false);
        if (rc == SAR_OK) Seen(m_property, newAttr);
        writeValue = false;
    } else if (valueAlone) {
        rc = WriteRecordAt(device, valueFid, newValue, static_cast<long>(oldValue.data.size()), forValue, false);
        writeValue = false;
    } else if (writeAttr || keepValue) {
        rc = WriteJournal(m_property, oldAttr, keepValue ? &oldValue.data : nullptr, keepValue ? forValue : forAttr,
                          journaled);
        // From the first mark on, the journal stands for the object's stored records: the
        // attribute file's mark when it is rewritten (or the value file made anew), else the
        // value file's.
        const bool markAttr = writeAttr || (keepValue && !valueInPlace);
        if (rc == SAR_OK && journaled && markAttr) rc = MarkChanging(device, attrFid);
        if (rc == SAR_OK && journaled && keepValue) {
            if (valueInPlace) {
                rc = MarkChanging(device, valueFid);
                if (rc == SAR_OK)
                    rc = WriteRecordAt(device, valueFid, newValue, static_cast<long>(oldValue.data.size()), forValue,
                                       true);
            } else {
                rc = WriteRecordAt(device, valueFid, newValue, -1, forValue, false);
            }
            writeValue = false;
        }
        if (rc == SAR_OK && journaled && markAttr) {
            rc = writeAttr ? WriteRecordAt(device, attrFid, newAttr, static_cast<long>(oldAttr.size()), forAttr, false)
                           : CApduMgrMass1::UpdateBinary(device, attrFid, 0x00, 0,
                                                         Head(static_cast<unsigned>(oldAttr.size())));
        }
        if (rc == SAR_OK && journaled) Seen(m_property, newAttr);
    }
    if (rc == SAR_OK && !journaled && !attrAlone && writeAttr) rc = storage->saveAttr->SaveAttr();
    if (rc == SAR_OK && writeValue) rc = storage->saveValue->SaveValue();
    // Once the files are whole the new records stand, and the journal is no longer read: one
    // whose deletion fails is left for the next save of the slot to replace.
    if (rc == SAR_OK && journaled) (void)DeleteJournal(m_property);
    SecureWipe(newValue.data(), newValue.size());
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
    Mass1Record content;
    if (uint32_t rc = ReadRecordAt(m_property->device, fid, content)) return rc;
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
    if (uint32_t rc = ReadRecordAt(m_property->device, fid, content)) return rc;
    if (!content.Broken(true)) {
        Seen(m_property, content.data);
        return static_cast<uint32_t>(list->PasteObjectFromContent(content.data));
    }
    // A save stopped midway: the journal holds the stored records.
    Journal journal;
    if (uint32_t rc = ReadJournal(m_property, journal)) return rc;
    if (!journal.whole) return SAR_FILE_NOT_EXIST;
    m_property->fromJournal = true;
    Seen(m_property, journal.attr);
    return static_cast<uint32_t>(list->PasteObjectFromContent(journal.attr));
}

uint32_t BehavorObjectSaveAttrMass1::SaveAttr() {
    const uint16_t fid = FileOf(m_property, PropertyMass1::kAttributeFile);
    if (!m_object || !fid) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> content;
    if (uint32_t rc = BuildStoredContent(m_object, content)) return rc;
    const unsigned char right = RightOf(m_object);
    const uint32_t rc = CApduMgrMass1BinaryFile().SaveFile(m_property->device, fid, content, right, right);
    if (rc == SAR_OK) Seen(m_property, content);
    return rc;
}

uint32_t BehavorObjectDeleteAttrMass1::DeleteAttr() {
    const uint16_t fid = FileOf(m_property, PropertyMass1::kAttributeFile);
    if (!fid) return SAR_INVALIDPARAMERR;
    const uint32_t rc = CApduMgrMass1BinaryFile().DeleFile(m_property->device, fid);
    // The object is gone from the index already: the slot's journal, which may keep copies of its
    // records, goes too (one left behind is replaced by the next save of an object there).
    if (rc == SAR_OK && JournalOf(m_property)) (void)DeleteJournal(m_property);
    return rc;
}

uint32_t BehavorObjectLoadValueMass1::LoadValue() {
    CAttributeList* list = m_object ? m_object->GetAttrList() : nullptr;
    const uint16_t fid = FileOf(m_property, PropertyMass1::kValueFile);
    if (!list || !fid) return SAR_INVALIDPARAMERR;
    Mass1Record value;
    if (uint32_t rc = ReadRecordAt(m_property->device, fid, value)) return rc;
    if (value.Broken(false) || m_property->fromJournal) {
        // A save of the object stopped midway: the journal may hold the stored value. It is the
        // journal of the attribute record just loaded, or none.
        Journal journal;
        if (uint32_t rc = ReadJournal(m_property, journal)) return rc;
        if (journal.whole && journal.attr == m_property->knownRecord &&
            ValueFromJournal(m_property, journal, m_property->fromJournal, value)) {
            list->InsertBYTE(CKA_VALUE, journal.value.data(), static_cast<long>(journal.value.size()));
            return SAR_OK;
        }
    }
    if (!value.found) return SAR_FILE_NOT_EXIST;
    if (value.changing) return SAR_FAIL;
    list->InsertBYTE(CKA_VALUE, value.data.data(), static_cast<long>(value.data.size()));
    return SAR_OK;
}

void BehavorObjectSaveValueMass1::RecordRights(unsigned char& read, unsigned char& write) const {
    read = write = RightOf(m_object);
}

uint32_t BehavorObjectSaveValueMass1::SaveValue() {
    CAttributeList* list = m_object ? m_object->GetAttrList() : nullptr;
    const uint16_t fid = FileOf(m_property, PropertyMass1::kValueFile);
    if (!list || !fid) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> value;
    list->GetValue(CKA_VALUE, value);
    const unsigned char right = RightOf(m_object);
    uint32_t rc = CApduMgrMass1BinaryFile().SaveFile(m_property->device, fid, value, right, right);
    SecureWipe(value.data(), value.size());
    return rc;
}

uint32_t BehavorObjectDeleteValueMass1::DeleteValue() {
    const uint16_t fid = FileOf(m_property, PropertyMass1::kValueFile);
    if (!fid) return SAR_INVALIDPARAMERR;
    return CApduMgrMass1BinaryFile().DeleFile(m_property->device, fid);
}

uint32_t BehavorObjectSaveIndexFileMass1::SaveIndexFile() {
    if (!m_object) return SAR_INVALIDPARAMERR;
    return WriteSlotByte(m_property, static_cast<unsigned char>(m_object->GetObjectType()));
}

uint32_t BehavorObjectDeleteIndexFileMass1::DeleteIndexFile() { return WriteSlotByte(m_property, 0); }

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
