#pragma once
#include <cstdint>
#include <vector>

#include "tokenh_lib/object/Property.h"

class CApplicationBase;
class CPkcsBase;
class CUKeyBase;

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
