#pragma once
#include <cstdint>
#include <vector>

#include "util/Endian.h"

class CApplicationBase;
class CPkcsBase;
class CUKeyBase;

// Base of the per-object location records.
class PropertyBase {
public:
    virtual ~PropertyBase() = default;
    // Whether `object` (the object the record locates) is a key of a pair being replaced in
    // place: its key file may already hold the new key while its records still tell the old one
    // (or the other way round), so no use may take it. The base: never.
    virtual bool KeyBeingReplaced(const CPkcsBase& /*object*/) const { return false; }
};

// What the Mass0 storage steps need of a Mass0 application: selecting its object index (the
// application's DF, then EF 0x4E02), and object EF identifiers that neither a record in use on
// the key nor a live object names, free on the key for a new EF (0x0A000030 when fewer than
// `count` are free). The Mass0 application implements it.
class IMass0ObjectIndex {
public:
    virtual uint32_t SelectObjIndex() = 0;
    virtual uint32_t GetEmptyFileID(unsigned* values, int count) = 0;

protected:
    ~IMass0ObjectIndex() = default;
};

// Where a Mass0 object lives: its slot in the application's object index (255: none yet, or a
// virtual container) and a copy of its 18-byte object index record.
//
// Record layout (numbers little-endian): 0 object type, 1 in use (0x01), 2-5 flag bytes, 6-7
// attribute EF id, 8-9 value EF id, 10-11 attribute length, 12-13 value length, 14-17 modulus
// length in bytes.
class PropertyMass0 : public PropertyBase {
public:
    static constexpr uint8_t kNoIndex = 255;
    static constexpr unsigned kRecordSize = 18;
    static constexpr uint8_t kBeingReplacedBit = 0x80;

    PropertyMass0() = default;
    PropertyMass0(CUKeyBase* device, CApplicationBase* application, CPkcsBase* owner)
        : device(device), application(application), owner(owner) {}

    uint8_t ObjectType() const { return record[0]; }
    uint16_t AttrFileId() const { return Get16(6); }
    uint16_t ValueFileId() const { return Get16(8); }
    uint16_t AttrLength() const { return Get16(10); }
    uint16_t ValueLength() const { return Get16(12); }
    uint32_t ModulusLength() const;

    void SetObjectType(uint8_t type) { record[0] = type; }
    void SetInUse(bool inUse) { record[1] = inUse ? 1 : 0; }
    void SetFlags(const uint8_t flags[4]);
    // A key whose pair is being replaced in the room of the old one (the top bit of the first
    // flag byte; the flag bytes of every record this library writes otherwise hold 0x00 or 0x02).
    // From the moment it is on the key until the new pair is whole, no use may take the key.
    bool BeingReplaced() const { return (record[2] & kBeingReplacedBit) != 0; }
    bool KeyBeingReplaced(const CPkcsBase&) const override { return BeingReplaced(); }
    void SetBeingReplaced(bool on) {
        record[2] = static_cast<uint8_t>(on ? record[2] | kBeingReplacedBit : record[2] & ~kBeingReplacedBit);
    }
    void SetAttrFileId(uint16_t id) { Put16(6, id); }
    void SetValueFileId(uint16_t id) { Put16(8, id); }
    void SetAttrLength(uint16_t n) { Put16(10, n); }
    void SetValueLength(uint16_t n) { Put16(12, n); }
    void SetModulusLength(uint32_t n);
    // The application as the index steps need it; null when it does not offer its index.
    IMass0ObjectIndex* ObjectIndex() const;

    CUKeyBase* device = nullptr;
    CApplicationBase* application = nullptr;
    CPkcsBase* owner = nullptr;
    uint8_t index = kNoIndex;
    uint8_t record[kRecordSize] = {};
    // The record is on the key (the object was loaded from the index or has been saved): a save
    // then writes fresh EFs and switches the record to them, never over the stored ones.
    bool stored = false;
    // The content of the attribute EF as the object last read or wrote it (empty: not read yet,
    // a private key before the user PIN): a record alone does not tell an object from another
    // stored in its place with the same EF and length.
    std::vector<unsigned char> knownAttr;
    // The application's lock hold (CApplicationBase::LockHold) in which the key was last seen to
    // hold `record` at `index` (and knownAttr in its EF); 0 when never. Within that hold nobody
    // else can have changed it.
    uint64_t seenInHold = 0;

private:
    uint16_t Get16(unsigned at) const { return LoadLE16(record + at); }
    void Put16(unsigned at, uint16_t v);
};

// What a Mass1 location record needs of its Mass1 application: the file identifiers of an
// object's slot. The Mass1 application implements it (usually with Mass1ObjectFileID).
class IMass1ObjectFiles {
public:
    virtual uint16_t GetObjectFileID(uint8_t slot, uint8_t kind, int indexType) const = 0;
    // The journal file of an object's slot (Mass1JournalFileID).
    virtual uint16_t GetJournalFileID(uint8_t slot, int indexType) const = 0;
    // A free slot whose files the caller cannot make (someone else's files stand there): it is not
    // handed out again.
    virtual void SlotTaken(uint8_t slot, int indexType) = 0;

protected:
    ~IMass1ObjectFiles() = default;
};

// The file identifier of kind 0 (attributes) or 1 (value) of an object in `slot` of the object
// index (index type 4) or the file index (5) of application `appNumber`:
// (appNumber << 12) | (base + 3 * slot + kind), base 0x201 for the file index, else 0x101.
uint16_t Mass1ObjectFileID(unsigned appNumber, uint8_t slot, uint8_t kind, int indexType);
// The file in which a save of the object in `slot` of that index keeps the records it replaces
// until the new ones are whole (Mass1 object save, StorageMass1.h): (appNumber << 12) |
// (0x800 + slot) for the object index, | (0x900 + slot) for the file index, apart from every
// object file of the application. 0 for a slot past the index. (A slot's unused third identifier
// would not do: from slot 85 of the object index on, it is a file of the file index.)
uint16_t Mass1JournalFileID(unsigned appNumber, uint8_t slot, int indexType);

// Where a Mass1 object lives: its slot (255: none yet) in the object index (4) or file index (5).
class PropertyMass1 : public PropertyBase {
public:
    static constexpr uint8_t kNoSlot = 255;
    static constexpr uint8_t kAttributeFile = 0;
    static constexpr uint8_t kValueFile = 1;

    PropertyMass1() = default;
    PropertyMass1(CUKeyBase* device, CApplicationBase* application, CPkcsBase* owner, uint32_t indexType = 4)
        : device(device), application(application), owner(owner), indexType(indexType) {}

    // The application's identifier for this slot; 0 when the application does not offer them.
    uint16_t GetObjectFileID(uint8_t kind) const;
    // The application's identifier of that kind for another slot and index.
    uint16_t GetObjectFileID(uint8_t otherSlot, uint8_t kind, int otherIndexType) const;
    // The journal file of the object's slot; 0 when the application does not offer one.
    uint16_t GetJournalFileID() const;
    // Tells the application that the object's (free) slot cannot hold a new object.
    void SlotTaken() const;
    // The object's identity in its marked form (BeingReplacedMass1).
    bool KeyBeingReplaced(const CPkcsBase& object) const override;

    uint8_t slot = kNoSlot;
    CUKeyBase* device = nullptr;
    CApplicationBase* application = nullptr;
    CPkcsBase* owner = nullptr;
    uint32_t indexType = 4;
    // The object's files in its slot are on the key (it was made for a slot of the index, or has
    // been saved): a save then keeps a copy of what it replaces until the new content is whole.
    bool stored = false;
    // A new object's slot was found to hold no object's record and its attribute file was taken
    // (ClaimSlotMass1): what stands at the slot's identifiers is then the new object's to replace,
    // and to delete again when it is not stored. A new object that has not claimed its slot
    // deletes nothing on the key.
    bool claimed = false;
    // The attribute record (length and data) the object last read from its attribute file or
    // wrote there: what the key holds in its slot while the object is current. Empty when none.
    std::vector<unsigned char> knownRecord;
    // The application's lock hold in which the key was last seen to hold knownRecord; 0 when
    // never.
    uint64_t seenInHold = 0;
    // The hold in which the object's slot of the index was last seen to hold its type number.
    uint64_t slotSeenInHold = 0;
    // The last load found a save of the object stopped midway and took its records from the
    // slot's journal: the value load takes the journal's copy too.
    bool fromJournal = false;
    // The application journal an earlier version of the library kept was looked for by a load of
    // the object's value (once for each object).
    bool earlierJournalChecked = false;
};
