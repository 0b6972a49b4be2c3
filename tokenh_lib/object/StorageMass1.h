#pragma once
#include <cstdint>

#include "tokenh_lib/object/PkcsStorage.h"

class CPkcsBase;
class PropertyMass1;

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

// Reads the attribute file and pastes its records.
class BehavorObjectLoadAttrMass1 : public IObjectLoadAttr, BehavorObjectMass1Step {
public:
    using BehavorObjectMass1Step::BehavorObjectMass1Step;
    uint32_t LoadAttr() override;
};

// Writes the content to the attribute file, with read and write right 0x22 (user) for a private
// record and 0xF0 (anyone) otherwise.
class BehavorObjectSaveAttrMass1 : public IObjectSaveAttr, BehavorObjectMass1Step {
public:
    using BehavorObjectMass1Step::BehavorObjectMass1Step;
    uint32_t SaveAttr() override;
};

class BehavorObjectDeleteAttrMass1 : public IObjectDeleteAttr, BehavorObjectMass1Step {
public:
    using BehavorObjectMass1Step::BehavorObjectMass1Step;
    uint32_t DeleteAttr() override;
};

// Reads the value file into CKA_VALUE (certificates and file objects).
class BehavorObjectLoadValueMass1 : public IObjectLoadValue, BehavorObjectMass1Step {
public:
    using BehavorObjectMass1Step::BehavorObjectMass1Step;
    uint32_t LoadValue() override;
};

// Writes CKA_VALUE to the value file, with the rights of the attribute file.
class BehavorObjectSaveValueMass1 : public IObjectSaveValue, BehavorObjectMass1Step {
public:
    using BehavorObjectMass1Step::BehavorObjectMass1Step;
    uint32_t SaveValue() override;
};

class BehavorObjectDeleteValueMass1 : public IObjectDeleteValue, BehavorObjectMass1Step {
public:
    using BehavorObjectMass1Step::BehavorObjectMass1Step;
    uint32_t DeleteValue() override;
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
