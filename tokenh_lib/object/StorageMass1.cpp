#include "tokenh_lib/object/StorageMass1.h"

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

const unsigned char kJournalMark[2] = {'J', '1'};
constexpr unsigned kNoCopy = 0xFFFF;
// Mark, index kind, slot, read and write rights of the attribute file, of the value file.
constexpr unsigned kJournalHead = 8;

// The application's journal as read from the key; `whole` only when its mark is there.
struct Journal {
    Journal() = default;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    ~Journal() {
        SecureWipe(attr.data(), attr.size());
        SecureWipe(value.data(), value.size());
    }
    // Whether it keeps the records of the object at `property`'s slot.
    bool Covers(const PropertyMass1* property) const {
        return whole && kind == property->indexType && slot == property->slot;
    }
    bool onKey = false;  // the file exists, whole or not
    bool whole = false;
    uint8_t kind = 0, slot = 0;
    unsigned char attrRead = 0, attrWrite = 0, valueRead = 0, valueWrite = 0;
    bool hasAttr = false, hasValue = false;
    Bytes attr, value;
};

uint16_t JournalOf(const PropertyMass1* property) {
    return property && property->device ? property->GetJournalFileID() : 0;
}

// One copy of the journal at `at`: its length, then its data; `at` moves past it.
uint32_t ReadCopy(ApduContext* device, uint16_t fid, unsigned& at, bool& has, Bytes& out) {
    Bytes head;
    if (uint32_t rc = CApduMgrMass1::ReadBinary(device, fid, 0x00, at, 2, head)) return rc;
    if (head.size() != 2) return SAR_FAIL;
    const unsigned n = static_cast<unsigned>(head[0] << 8 | head[1]);
    at += 2;
    has = n != kNoCopy;
    if (!has) return SAR_OK;
    if (uint32_t rc = CApduMgrMass1::ReadBinary(device, fid, 0x00, at, n, out)) return rc;
    if (out.size() != n) return SAR_FAIL;
    at += n;
    return SAR_OK;
}

// 0 with journal.whole false when the application has no journal, or only one that was never
// completed (a save that failed before it touched any object's files).
uint32_t ReadJournal(const PropertyMass1* property, Journal& journal) {
    const uint16_t fid = JournalOf(property);
    if (!fid) return SAR_INVALIDPARAMERR;
    Bytes head;
    uint32_t rc = CApduMgrMass1::ReadBinary(property->device, fid, 0x00, 0, kJournalHead, head);
    if (rc == SAR_FILE_NOT_EXIST) return SAR_OK;
    journal.onKey = true;
    // A file too short for its head is one whose writing stopped early. One this session may not
    // read keeps records this session may not read either: it stands for none of the objects the
    // session loads (a save by this session cannot replace it, and fails).
    if (rc == SAR_FAIL || rc == SAR_USER_NOT_LOGGED_IN || (rc == SAR_OK && head.size() != kJournalHead)) return SAR_OK;
    if (rc) return rc;
    if (head[0] != kJournalMark[0] || head[1] != kJournalMark[1]) return SAR_OK;
    // A head that names no slot of an index is none this save wrote.
    if ((head[2] != 4 && head[2] != 5) || head[3] >= kMass1IndexSlots) return SAR_OK;
    journal.kind = head[2];
    journal.slot = head[3];
    journal.attrRead = head[4];
    journal.attrWrite = head[5];
    journal.valueRead = head[6];
    journal.valueWrite = head[7];
    unsigned at = kJournalHead;
    if ((rc = ReadCopy(property->device, fid, at, journal.hasAttr, journal.attr))) return rc;
    if ((rc = ReadCopy(property->device, fid, at, journal.hasValue, journal.value))) return rc;
    journal.whole = true;
    return SAR_OK;
}

uint32_t DeleteJournal(const PropertyMass1* property) {
    const uint16_t fid = JournalOf(property);
    if (!fid) return SAR_INVALIDPARAMERR;
    const uint32_t rc = CApduMgrMass1::FileDelete(property->device, fid);
    return rc == SAR_FILE_NOT_EXIST ? SAR_OK : rc;
}

// A whole journal's copies go back into the files of the object it names, then the journal goes:
// the key holds that object's stored records again.
uint32_t UndoJournal(const PropertyMass1* property, const Journal& journal) {
    const int kind = journal.kind;
    if (journal.hasAttr) {
        const uint16_t fid = property->GetObjectFileID(journal.slot, PropertyMass1::kAttributeFile, kind);
        if (!fid) return SAR_INVALIDPARAMERR;
        if (uint32_t rc = CApduMgrMass1BinaryFile().SaveFile(property->device, fid, journal.attr, journal.attrRead,
                                                             journal.attrWrite))
            return rc;
    }
    if (journal.hasValue) {
        const uint16_t fid = property->GetObjectFileID(journal.slot, PropertyMass1::kValueFile, kind);
        if (!fid) return SAR_INVALIDPARAMERR;
        if (uint32_t rc = CApduMgrMass1BinaryFile().SaveFile(property->device, fid, journal.value, journal.valueRead,
                                                             journal.valueWrite))
            return rc;
    }
    return DeleteJournal(property);
}

void PutCopy(Bytes& body, const Bytes* copy) {
    const size_t n = copy ? copy->size() : kNoCopy;
    body.push_back(static_cast<unsigned char>(n >> 8));
    body.push_back(static_cast<unsigned char>(n));
    if (copy) body.insert(body.end(), copy->begin(), copy->end());
}

struct Rights {
    unsigned char read, write;
};

// A new journal for the object at `property` holding the copies given: everything after the
// mark, then the mark. `onKey` when a file (without its mark) is in the way. A journal that
// cannot be written whole is deleted again. It is readable and writable as the stricter of the
// files it keeps copies of: the value file's when it keeps that one.
uint32_t WriteJournal(const PropertyMass1* property, bool onKey, const Bytes* attr, Rights attrRights,
                      const Bytes* value, Rights valueRights) {
    const uint16_t fid = JournalOf(property);
    if (!fid) return SAR_INVALIDPARAMERR;
    Bytes body{static_cast<unsigned char>(property->indexType),
               property->slot,
               attrRights.read,
               attrRights.write,
               valueRights.read,
               valueRights.write};
    PutCopy(body, attr);
    PutCopy(body, value);
    const size_t size = body.size() + sizeof(kJournalMark);
    const Rights own = value ? valueRights : attrRights;
    uint32_t rc = SAR_OK;
    if (size > 0xFFFF || !CApduMgrMass1::PiecesFit(fid, 0x00, 0, size)) rc = SAR_INDATALENERR;
    if (rc == SAR_OK && onKey) rc = DeleteJournal(property);
    if (rc == SAR_OK)
        rc =
            CApduMgrMass1::CreateFile_EF(property->device, fid, static_cast<uint16_t>(size), 0x28, own.read, own.write);
    if (rc == SAR_OK) rc = CApduMgrMass1::UpdateBinary(property->device, fid, 0x00, sizeof(kJournalMark), body);
    if (rc == SAR_OK)
        rc = CApduMgrMass1::UpdateBinary(property->device, fid, 0x00, 0, Bytes(kJournalMark, kJournalMark + 2));
    SecureWipe(body.data(), body.size());
    if (rc != SAR_OK) (void)DeleteJournal(property);
    return rc;
}

// The record of a file: found 0 and the data; not found 0 with `found` false.
uint32_t ReadRecord(const PropertyMass1* property, uint8_t kind, bool& found, Bytes& out) {
    const uint16_t fid = FileOf(property, kind);
    if (!fid) return SAR_INVALIDPARAMERR;
    const uint32_t rc = CApduMgrMass1BinaryFile().LoadFile(property->device, fid, out);
    found = rc == SAR_OK;
    return rc == SAR_FILE_NOT_EXIST ? SAR_OK : rc;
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
    // A journal naming this slot kept the records of an object that was here before: it must not
    // stand for this one's.
    Journal journal;
    if (uint32_t rc = ReadJournal(m_property, journal)) return rc;
    if (journal.Covers(m_property)) {
        if (uint32_t rc = DeleteJournal(m_property)) return rc;
    }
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

uint32_t BehavorObjectSaveMass1::SaveStored(CPkcsStorage* storage) {
    // The slot must still be the object's: another caller may have deleted it since it was read.
    {
        bool held = false;
        if (uint32_t rc = SlotStillHeld(m_property, m_object, held)) return rc;
        if (!held) return SAR_FILE_NOT_EXIST;
    }
    // A journal left by a failed save (of this object or another) is undone first: the key then
    // holds whole stored records, and the journal file is free.
    bool journalOnKey = false;
    {
        Journal journal;
        if (uint32_t rc = ReadJournal(m_property, journal)) return rc;
        journalOnKey = journal.onKey;
        if (journal.whole) {
            if (uint32_t rc = UndoJournal(m_property, journal)) return rc;
            journalOnKey = false;
        }
    }

    // What changes: the attribute record, and a record value; a key value must not.
    Bytes newAttr, oldAttr, newValue, oldValue;
    bool attrStored = false, valueStored = false;
    if (storage->saveAttr) {
        if (uint32_t rc = BuildStoredContent(m_object, newAttr)) return rc;
        if (uint32_t rc = ReadRecord(m_property, PropertyMass1::kAttributeFile, attrStored, oldAttr)) return rc;
    }
    // What the slot holds must be what the object last read or wrote there: an object another
    // caller deleted, or stored in its place, is never written over (nor written back).
    if (storage->saveAttr && (!attrStored || (!m_property->knownRecord.empty() && oldAttr != m_property->knownRecord)))
        return SAR_FILE_NOT_EXIST;
    const bool writeAttr = storage->saveAttr && (!attrStored || newAttr != oldAttr);
    auto* record = dynamic_cast<IMass1RecordValue*>(storage->saveValue.get());
    auto* key = dynamic_cast<IMass1KeyValue*>(storage->saveValue.get());
    bool writeValue = false;
    if (record) {
        m_object->GetAttrList()->GetValue(CKA_VALUE, newValue);
        if (uint32_t rc = ReadRecord(m_property, PropertyMass1::kValueFile, valueStored, oldValue)) return rc;
        writeValue = !valueStored || newValue != oldValue;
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
    const bool keepAttr = writeAttr && attrStored, keepValue = writeValue && record && valueStored;
    if (keepAttr || keepValue) {
        const unsigned char right = RightOf(m_object);
        Rights attrRights{right, right}, valueRights{right, right};
        if (record) record->RecordRights(valueRights.read, valueRights.write);
        rc = WriteJournal(m_property, journalOnKey, keepAttr ? &oldAttr : nullptr, attrRights,
                          keepValue ? &oldValue : nullptr, valueRights);
    }
    if (rc == SAR_OK && writeAttr) rc = storage->saveAttr->SaveAttr();
    if (rc == SAR_OK && writeValue) rc = storage->saveValue->SaveValue();
    if (rc == SAR_OK && (keepAttr || keepValue)) rc = DeleteJournal(m_property);
    SecureWipe(oldValue.data(), oldValue.size());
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
    Bytes content;
    const uint32_t rc = CApduMgrMass1BinaryFile().LoadFile(m_property->device, fid, content);
    if (rc == SAR_FILE_NOT_EXIST) return SAR_FILE_NOT_EXIST;
    if (rc != SAR_OK) return rc;
    if (content != m_property->knownRecord) {
        // A save of this object that failed keeps the stored record in the journal.
        Journal journal;
        if (uint32_t read = ReadJournal(m_property, journal)) return read;
        if (!journal.Covers(m_property) || !journal.hasAttr || journal.attr != m_property->knownRecord)
            return SAR_FILE_NOT_EXIST;
    }
    Seen(m_property, m_property->knownRecord);
    return SAR_OK;
}

uint32_t BehavorObjectLoadAttrMass1::LoadAttr() {
    CAttributeList* list = m_object ? m_object->GetAttrList() : nullptr;
    const uint16_t fid = FileOf(m_property, PropertyMass1::kAttributeFile);
    if (!list || !fid) return SAR_INVALIDPARAMERR;
    Journal journal;
    if (uint32_t rc = ReadJournal(m_property, journal)) return rc;
    if (journal.Covers(m_property) && journal.hasAttr) {
        Seen(m_property, journal.attr);
        return static_cast<uint32_t>(list->PasteObjectFromContent(journal.attr));
    }
    std::vector<unsigned char> content;
    if (uint32_t rc = CApduMgrMass1BinaryFile().LoadFile(m_property->device, fid, content)) return rc;
    Seen(m_property, content);
    return static_cast<uint32_t>(list->PasteObjectFromContent(content));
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
    // The object is gone from the index already: a journal that keeps its records goes too (one
    // left behind is deleted when the slot's next object is first saved).
    Journal journal;
    if (rc == SAR_OK && ReadJournal(m_property, journal) == SAR_OK && journal.Covers(m_property))
        (void)DeleteJournal(m_property);
    return rc;
}

uint32_t BehavorObjectLoadValueMass1::LoadValue() {
    CAttributeList* list = m_object ? m_object->GetAttrList() : nullptr;
    const uint16_t fid = FileOf(m_property, PropertyMass1::kValueFile);
    if (!list || !fid) return SAR_INVALIDPARAMERR;
    Journal journal;
    if (uint32_t rc = ReadJournal(m_property, journal)) return rc;
    if (journal.Covers(m_property) && journal.hasValue) {
        list->InsertBYTE(CKA_VALUE, journal.value.data(), static_cast<long>(journal.value.size()));
        return SAR_OK;
    }
    std::vector<unsigned char> value;
    uint32_t rc = CApduMgrMass1BinaryFile().LoadFile(m_property->device, fid, value);
    if (rc == SAR_OK) list->InsertBYTE(CKA_VALUE, value.data(), static_cast<long>(value.size()));
    SecureWipe(value.data(), value.size());
    return rc;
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
