#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tokenh_lib/mass0/PropertyMass0.h"
#include "tokenh_lib/object/PkcsStorage.h"

class CApduMass0Base;
class CPkcsBase;
class PropertyMass0;

// Type (4 bytes) and length (2 bytes, little-endian) of a record in the Mass0 record form.
constexpr size_t kMass0RecordHead = 6;

// The length of the identity record at the start of stored content written in the Mass0 record
// form (type, 16-bit length, value), or 0 when the content does not start with one.
size_t IdentityRecordLengthMass0(const std::vector<unsigned char>& content);

// The Mass0 persistence steps. An object is one record of the application's object index (EF
// 0x4E02, 32 records of 18 bytes), an attribute EF and, for keys, a key EF; the identifiers come
// from the record held in the object's PropertyMass0. Each step holds the object, its record and
// the device's Mass0 command set (none owned) and runs under the device lock its caller holds.
class BehavorObjectMass0Step {
public:
    BehavorObjectMass0Step(CPkcsBase* object, PropertyMass0* property, CApduMass0Base* mass)
        : m_object(object), m_property(property), m_mass(mass) {}

protected:
    CPkcsBase* m_object;
    PropertyMass0* m_property;
    CApduMass0Base* m_mass;
};

// The check of a Mass0 object that is on the key: the key's object index must still hold, at the
// object's index, the 18-byte record the object holds (another caller that deleted the object,
// stored another in its place, or saved it again, which moves it to fresh EFs, changed it), and
// its attribute EF the content the object last read or wrote (another object stored in its place
// may have the same record). SAR_FILE_NOT_EXIST when not; an object not yet stored, or seen in
// this hold of the lock, answers 0 without a command.
class BehavorObjectVerifyMass0 : public IObjectVerify, BehavorObjectMass0Step {
public:
    using BehavorObjectMass0Step::BehavorObjectMass0Step;
    uint32_t Verify() override;
};

// Marks the object's record as seen on the key in the current hold of its application's lock.
void SeenOnKeyMass0(PropertyMass0* property);
// Whether the application's object index still holds, at the object's index, the 18-byte record
// the object holds: 0, SAR_FILE_NOT_EXIST, or a failure to ask the key as it comes.
uint32_t CheckIndexRecordMass0(PropertyMass0* property, CApduMass0Base* mass);

// What the key's current directory holds in the EF of an object's attributes, compared with what
// the object knows (PropertyMass0::knownAttr).
enum class AttrMatch {
    kSame,     // what the object knows
    kOther,    // another content, or no such EF
    kUnknown,  // cannot be told: nothing known, or the EF is read only after the user PIN
};
// The comparison, by the EF's size and its content: the whole content, or, when it is longer than
// one block read and starts with the object's identity, its first block (which holds the
// identity). 0 with *match set; a failure to ask the key as it comes. No select of the directory.
uint32_t CompareAttrContentMass0(PropertyMass0* property, CApduMass0Base* mass, AttrMatch* match);

// For an operation that uses a stored object (a key that signs or decrypts, a public key or
// certificate handed out): whether the key still holds it as the object knows it, with the fewest
// commands. Nothing is sent when it was seen in this hold. A private record (read only with the
// user PIN of its application) whose content carries its identity is compared first in the key's
// current directory: the same content there shows both the object and the application's
// directory, which then needs no select; otherwise the directory is entered and the object
// compared there. 0 when the key holds it (or it cannot be told, as for a
// private key's attributes before the user PIN, whose index record is then compared: the key
// refuses the operation for the PIN);
// SAR_FILE_NOT_EXIST when the key holds something else in its place; a failure to ask the key as
// it comes. The caller holds the application lock.
uint32_t CheckInUseMass0(PropertyMass0* property, CApduMass0Base* mass);
// Whether the object's attribute EF holds what the object knows (CompareAttrContentMass0): 0 when
// it does, or when that cannot be told; SAR_FILE_NOT_EXIST when it does not; a failure to ask the
// key as it comes. The application's directory is the current one.
uint32_t CheckAttrContentMass0(PropertyMass0* property, CApduMass0Base* mass);

// The save of a Mass0 object (token objects only; session objects are never written). An object
// not yet on the key is written where its record says: attribute EF, value EF, then its index
// record. An object already stored is first checked (BehavorObjectVerifyMass0: a stale object
// writes nothing and answers SAR_FILE_NOT_EXIST), and is never written over: its attributes (and value) go to
// fresh EFs, one write of its index record switches the key to them, and only then are the old
// EFs deleted, so that one whole copy is on the key at every step. When a step fails the record
// in memory goes back to the stored one and the step's code is returned: the key keeps the old
// copy. (New EFs are deleted again, unless the index write failed: whether the card took that
// write is not known, and a file too many is no loss.)
class BehavorObjectSaveMass0 : public IObjectSave, BehavorObjectMass0Step {
public:
    using BehavorObjectMass0Step::BehavorObjectMass0Step;
    uint32_t Save() override;

private:
    uint32_t WriteContent(CPkcsStorage* storage);
};

// Selects the attribute EF (its size is the length read), reads it and pastes the records.
class BehavorObjectLoadAttrMass0 : public IObjectLoadAttr, BehavorObjectMass0Step {
public:
    using BehavorObjectMass0Step::BehavorObjectMass0Step;
    uint32_t LoadAttr() override;
};

// Creates the attribute EF the record names (type 0, the content's length; read and write right
// 0x11 for a private record, 0x0F otherwise) and writes the content; the EF is then activated so
// that its rights hold. It deletes nothing: the identifier is one the allocation made way at
// (IMass0ObjectIndex::GetEmptyFileID), or the caller deleted the object's own EF there. The content length goes into
// the record. BehavorObjectSaveMass0 points the record at a fresh identifier before it runs this for a stored object.
// An object not yet on the key gets a new identity (GiveNewIdentity) first; a stored one keeps its own, or gets one
// when it has none. 0x0A000010 for content over 65535 bytes (nothing sent).
class BehavorObjectSaveAttrMass0 : public IObjectSaveAttr, BehavorObjectMass0Step {
public:
    using BehavorObjectMass0Step::BehavorObjectMass0Step;
    uint32_t SaveAttr() override;
};

class BehavorObjectDeleteAttrMass0 : public IObjectDeleteAttr, BehavorObjectMass0Step {
public:
    using BehavorObjectMass0Step::BehavorObjectMass0Step;
    uint32_t DeleteAttr() override;
};

class BehavorObjectDeleteValueMass0 : public IObjectDeleteValue, BehavorObjectMass0Step {
public:
    using BehavorObjectMass0Step::BehavorObjectMass0Step;
    uint32_t DeleteValue() override;
};

// Writes the 18-byte record at 18 x index of the object index.
class BehavorObjectSaveIndexFileMass0 : public IObjectSaveIndexFile, BehavorObjectMass0Step {
public:
    using BehavorObjectMass0Step::BehavorObjectMass0Step;
    uint32_t SaveIndexFile() override;
};

// Writes 18 bytes of 0xFF at 18 x index of the object index.
class BehavorObjectDeleteIndexFileMass0 : public IObjectDeleteIndexFile, BehavorObjectMass0Step {
public:
    using BehavorObjectMass0Step::BehavorObjectMass0Step;
    uint32_t DeleteIndexFile() override;
};

// The number of records in a Mass0 object index.
constexpr unsigned kMass0ObjectIndexRecords = 32;

// The storage record of a Mass0 object as every Mass0 factory gives it: the generic load and
// delete, the Mass0 save, and the Mass0 attribute and index steps. The value steps are those of
// the object's kind, added by its maker.
CPkcsStorage* MakeStorageMass0(CPkcsBase* object, PropertyMass0* property, CApduMass0Base* mass);
