#pragma once
#include <cstdint>
#include <vector>

#include "tokenh_lib/mass1/PropertyMass1.h"
#include "tokenh_lib/object/PkcsStorage.h"

class CAttributeList;
class CPkcsBase;
class PropertyMass1;

// Attributes only: a Mass1 file's value is read on demand.
class BehavorObjectLoadMass1File : public IObjectLoad {
public:
    explicit BehavorObjectLoadMass1File(CPkcsBase* object) : m_object(object) {}
    uint32_t Load() override;

private:
    CPkcsBase* m_object;
};

// The Mass1 persistence steps. An object is one byte of an index file (its type number in its
// slot) and two files whose identifiers follow from the application number, the index and the
// slot: an attribute file and a value file, each a record of a 2-byte big-endian length and the
// data. Each step holds the object and its PropertyMass1 (neither owned); the commands go to the
// device's transmit context in the application's directory, which the caller has selected, under
// the device lock the caller holds.
class BehavorObjectMass1Step {
public:
    BehavorObjectMass1Step(CPkcsBase* object, PropertyMass1* property) : m_object(object), m_property(property) {}

protected:
    CPkcsBase* m_object;
    PropertyMass1* m_property;
};

// The save of a Mass1 object (token objects only). A file's identifier follows from the slot, so
// a stored object is replaced in place. A save that replaces stored records keeps them in the
// journal of the object's slot (Mass1JournalFileID) until the new ones are whole:
//   1. The journal is written (in place of the file that holds its place): the attribute record,
//      and the value record when the value is replaced. It gets the object's rights.
//   2. The attribute file is marked as being changed (its length field 0xFFFF); so is the value
//      file when it is rewritten in place.
//   3. The value file, then the attribute file are written (data first, length last), or the
//      attribute file's length written back when only the value changes.
//   4. The journal's place is held again by a file of zeros (a failure here is ignored: the new
//      records stand).
// The journal is read only while the object's attribute file is broken: marked, missing, or
// empty (made anew, not yet written). Nobody but a party that may write the object's files can
// bring about that state, so a journal planted by anyone else is never read: loads then take
// the journal's copies, and the object's next save first puts them back, with the object's own
// rights (the value of a file of the file index only when the value file itself is broken: a
// file stored by an earlier version let anyone write its attribute file). A save that would need
// its journal but cannot make it does not start: someone else holds its place (only a slot stored
// before the place was held), or the directory has no room left for it (SAR_NO_ROOM; what one
// command replaces needs no journal and is still written).
//
// A new object (not stored) overwrites nothing and is written without a journal. It first claims
// its slot (ClaimSlotMass1): the slot's attribute file must hold no record (the index, which
// anyone may write on some keys, is no proof of that); then its files are made by the save, under
// its rights, in place of what a creation cut short (or anyone) left at its identifiers, and the
// journal's place is taken; a slot that cannot be claimed or made so (ERR_SLOT_TAKEN: a record,
// someone else's file, or a directory, at an identifier) is told to the application, which hands
// it out no more. It is given its identity (CKA_UNIQUE_ID). Every save of a user file whose rights keep its value
// from anyone writes the value into a file made anew under those rights. A public key's value is
// a key file that cannot be copied: a stored key is never replaced, and a save whose key differs
// from the stored one is refused with CKR_ATTRIBUTE_READ_ONLY (0x10) before anything is
// written, unless the object and the record stored are both marked as being replaced
// (BeingReplacedMass1): the new key is then written into the old key file. A stored object whose
// slot or attribute record is no longer the one it last read or wrote (another caller deleted it,
// or stored another object in its slot) is stale: nothing of it is written, and the save answers
// SAR_FILE_NOT_EXIST.
//
// Journal: 'J' '2', the index kind and the slot; then the attribute copy and the value copy,
// each a 2-byte big-endian length (0xFFFF: no copy) and the record's data.
// A record file as a save reads it, and the rights of a slot's files (StorageMass1.cpp).
struct Mass1Record;
struct SlotRights;
struct Mass1StoredSave;

class BehavorObjectSaveMass1 : public IObjectSave, BehavorObjectMass1Step {
public:
    using BehavorObjectMass1Step::BehavorObjectMass1Step;
    uint32_t Save() override;

private:
    uint32_t SaveNew(CPkcsStorage* storage);
    // A stored object's save, in steps (Mass1StoredSave holds what each finds):
    uint32_t SaveStored(CPkcsStorage* storage);
    // The slot still the object's, its records read (a save of the object stopped midway undone),
    // and the attribute record still the one the object knows.
    uint32_t ReadStored(Mass1StoredSave& save);
    // The new attribute record (an identity given to a record an earlier version wrote), and
    // whether it differs from the stored one.
    uint32_t BuildNewAttr(Mass1StoredSave& save);
    // Whether the value is written: a record value that differs or is not whole; a key value only
    // when none is stored or the pair is being replaced (CKR_ATTRIBUTE_READ_ONLY otherwise).
    uint32_t DecideValue(Mass1StoredSave& save);
    // The rights of the slot's files, and how the records are written: in place or anew, alone
    // by one command or under the journal. Sends nothing.
    void PlanWrites(Mass1StoredSave& save) const;
    // One file's record replaced at once, without a journal.
    uint32_t WriteAlone(Mass1StoredSave& save);
    // With the journal written: the files marked, the value then the attribute record written.
    uint32_t WriteUnderJournal(Mass1StoredSave& save);
    // A value none of the steps above wrote: a record value file made anew, or the value step's
    // own save (a key file).
    uint32_t WriteValueLeft(Mass1StoredSave& save);
    // Puts back the records the slot's journal keeps (a save of this object stopped midway) and
    // deletes the journal; `attr` and `value` then hold what the files hold.
    uint32_t Recover(Mass1Record& attr, Mass1Record& value, bool hasValue);
    SlotRights RightsOfSlot() const;
};

// The check of a Mass1 object that is on the key: its slot of the index must still hold its type
// number, and its attribute file the record the object last read or wrote (or, while a save of
// the object that failed left the journal, the journal's copy of it). SAR_FILE_NOT_EXIST when
// not; an object not yet stored, or seen in this hold of the lock, answers 0 without a command.
class BehavorObjectVerifyMass1 : public IObjectVerify, BehavorObjectMass1Step {
public:
    using BehavorObjectMass1Step::BehavorObjectMass1Step;
    uint32_t Verify() override;
};

// Claims the free slot of a new object before anything is written there (ERR_SLOT_TAKEN, told
// to the application, when its attribute file holds a record, a file that is no record, or an
// empty one a save of a stored object stopped in); the attribute file is taken, empty, until the
// object's save writes it. For a key whose value goes into its key file before the save (a
// generation or an import), so that the key file made at the slot's value identifier replaces
// nothing but what a creation cut short left there. 0 for an object already stored or claimed.
uint32_t ClaimSlotMass1(PropertyMass1* property, const CPkcsBase* object);

// Counts the object's known record as seen on the key in the current hold of its application's
// lock, without reading it: for a member that its container's record, just found as the
// container knew it, names in a slot just seen holding the member's type.
void VouchForMass1(PropertyMass1* property);

// A pair of keys replaced in the room of the old one (a key whose directory has no room for new
// files beside it) is marked while its key files and records do not yet tell one pair: each
// member's identity (CKA_UNIQUE_ID) is then of a form no identity the library gives has (its first
// character '~' in place of a hexadecimal digit, the length the same). The identity leads the
// attribute record, so a member's mark is set, changed or cleared by one command, and a holder
// that compares the record with the key sees each change. A marked member is held by its container
// but refused for every use.
bool BeingReplacedMass1(const CPkcsBase* object);
// The list's CKA_UNIQUE_ID rewritten in its marked form (BeingReplacedMass1), or, when `marked` is
// false, in its unmarked form (a '0' in that place). SAR_INVALIDPARAMERR for a list without an
// identity of the library's length.
uint32_t MarkIdentityMass1(CAttributeList& list, bool marked);
// Writes `identity` over the identity of the attribute record the object knows (the one the key
// holds), with one command and no room needed; the object then knows the record so written.
// SAR_NO_ROOM when the known record does not start with an identity of that length.
uint32_t WriteIdentityMass1(PropertyMass1* property, const std::vector<unsigned char>& identity);
// Whether the object's record, as BuildStoredContent makes it now, is written over the `stored`
// record without a journal (no room needed): by one command, not longer than it; or, for an
// object marked as being replaced (BeingReplacedMass1), by several commands over a record of the
// same layout (the same attributes, values of the same lengths, at the same places), so that a
// write cut short leaves a record that parses and still reads as marked.
bool RecordFitsInPlaceMass1(CPkcsBase* object, const std::vector<unsigned char>& stored);
// A new object that stands in the slot of a stored one whose record the key holds as `record`:
// the next save replaces that record (and, while both are marked, a public key's value).
void TakeStoredPlaceMass1(PropertyMass1* property, uint8_t slot, const std::vector<unsigned char>& record);

// What the Mass1 save needs of a value step whose file is a record (certificates, file objects):
// the rights of that file, under which the journal keeps its copy.
class IMass1RecordValue {
public:
    virtual void RecordRights(unsigned char& read, unsigned char& write) const = 0;

protected:
    ~IMass1RecordValue() = default;
};

// What the Mass1 save needs of a value step whose file is a key file (public keys): whether the
// key in memory is the stored one. 0 with `same` set; SAR_FILE_NOT_EXIST without a key file.
class IMass1KeyValue {
public:
    virtual uint32_t MatchesStored(bool& same) = 0;

protected:
    ~IMass1KeyValue() = default;
};

// Reads the attribute file (or the journal's copy of it) and pastes its records.
class BehavorObjectLoadAttrMass1 : public IObjectLoadAttr, BehavorObjectMass1Step {
public:
    using BehavorObjectMass1Step::BehavorObjectMass1Step;
    uint32_t LoadAttr() override;
};

// Writes the content to the attribute file, read by the user only for a private record and by
// anyone otherwise, written by the user only.
class BehavorObjectSaveAttrMass1 : public IObjectSaveAttr, BehavorObjectMass1Step {
public:
    using BehavorObjectMass1Step::BehavorObjectMass1Step;
    uint32_t SaveAttr() override;
};

// Deletes the attribute file, then the journal of the object's slot.
class BehavorObjectDeleteAttrMass1 : public IObjectDeleteAttr, BehavorObjectMass1Step {
public:
    using BehavorObjectMass1Step::BehavorObjectMass1Step;
    uint32_t DeleteAttr() override;
};

// Reads the value file (or the journal's copy of it) into CKA_VALUE (certificates and file
// objects).
class BehavorObjectLoadValueMass1 : public IObjectLoadValue, BehavorObjectMass1Step {
public:
    using BehavorObjectMass1Step::BehavorObjectMass1Step;
    uint32_t LoadValue() override;
};

// Writes CKA_VALUE to the value file, with the rights of the attribute file.
class BehavorObjectSaveValueMass1 : public IObjectSaveValue, public IMass1RecordValue, BehavorObjectMass1Step {
public:
    using BehavorObjectMass1Step::BehavorObjectMass1Step;
    uint32_t SaveValue() override;
    void RecordRights(unsigned char& read, unsigned char& write) const override;
};

class BehavorObjectDeleteValueMass1 : public IObjectDeleteValue, BehavorObjectMass1Step {
public:
    using BehavorObjectMass1Step::BehavorObjectMass1Step;
    uint32_t DeleteValue() override;
};

// The deletion of a file of the file index. Anyone may write that index, so clearing its byte
// proves nothing of the caller's right: the file's own files, which only the file's writers may
// delete, go first. A file stays listed only while it can be read, and a refusal answered leaves
// it as it was:
//   1. the journal's place,
//   2. the attribute file: from here on no listing finds the file;
//   3. the value file: refused, the attribute record is written back (and the journal's place
//      held again); a key pulled here leaves the content under no name, which the next file made
//      in the slot replaces;
//   4. the slot's byte (one left marked names no file, and the next listing frees it).
class BehavorObjectDeleteMass1File : public IObjectDelete, BehavorObjectMass1Step {
public:
    using BehavorObjectMass1Step::BehavorObjectMass1Step;
    uint32_t Delete() override;
};

// Writes the object's type number into its slot byte of the index file.
class BehavorObjectSaveIndexFileMass1 : public IObjectSaveIndexFile, BehavorObjectMass1Step {
public:
    using BehavorObjectMass1Step::BehavorObjectMass1Step;
    uint32_t SaveIndexFile() override;
};

// Writes 0 into the object's slot byte.
class BehavorObjectDeleteIndexFileMass1 : public IObjectDeleteIndexFile, BehavorObjectMass1Step {
public:
    using BehavorObjectMass1Step::BehavorObjectMass1Step;
    uint32_t DeleteIndexFile() override;
};

// The number of slots of a Mass1 index file.
constexpr unsigned kMass1IndexSlots = 210;

// Rights of the files of a Mass1 object: read and write for anyone, or for the user only.
constexpr unsigned char kMass1AnyoneRight = 0xF0;
constexpr unsigned char kMass1UserRight = 0x22;

// The storage record of a Mass1 object of the object index as every Mass1 factory gives it: the
// generic load and delete, the Mass1 save, and the Mass1 attribute and index steps. The value
// steps are those of the object's kind, added by its maker.
CPkcsStorage* MakeStorageMass1(CPkcsBase* object, PropertyMass1* property);
// The value steps of an object whose value file is a record (certificates).
void AddRecordValueStepsMass1(CPkcsStorage* storage, CPkcsBase* object, PropertyMass1* property);
