#pragma once
#include <cstdint>

#include "tokenh_lib/object/AttributeTypes.h"
#include "tokenh_lib/object/PkcsStorage.h"
#include "util/ErrorCodes.h"

// The Mass2 persistence steps: the card keeps containers, keys and certificates in its own
// operating system, so the steps send nothing. A load answers 0: what the object holds comes from
// the card. A save answers CKR_ATTRIBUTE_READ_ONLY (0x10): the card keeps no attribute of its
// objects (what they show comes from the card, their labels from their container's name), so a
// change of a stored object cannot be stored and is refused, never answered done. The card
// deletes a key or a certificate only with its container, so a deletion of one alone answers
// 0x0A000003 (never 0 while the key keeps it).
class BehavorObjectLoadAttrMass2 : public IObjectLoadAttr {
public:
    uint32_t LoadAttr() override { return 0; }
};
class BehavorObjectSaveAttrMass2 : public IObjectSaveAttr {
public:
    uint32_t SaveAttr() override { return CKR_ATTRIBUTE_READ_ONLY; }
};
class BehavorObjectDeleteAttrMass2 : public IObjectDeleteAttr {
public:
    uint32_t DeleteAttr() override { return 0; }
};
class BehavorObjectLoadValueMass2 : public IObjectLoadValue {
public:
    uint32_t LoadValue() override { return 0; }
};
class BehavorObjectSaveValueMass2 : public IObjectSaveValue {
public:
    uint32_t SaveValue() override { return CKR_ATTRIBUTE_READ_ONLY; }
};
class BehavorObjectDeleteValueMass2 : public IObjectDeleteValue {
public:
    uint32_t DeleteValue() override { return 0; }
};
class BehavorObjectSaveIndexFileMass2 : public IObjectSaveIndexFile {
public:
    uint32_t SaveIndexFile() override { return CKR_ATTRIBUTE_READ_ONLY; }
};
class BehavorObjectDeleteIndexFileMass2 : public IObjectDeleteIndexFile {
public:
    uint32_t DeleteIndexFile() override { return SAR_NOTSUPPORTYETERR; }
};

class CPkcsStorage;
class CPkcsBase;
// A storage record with the generic steps bound to `object` and every Mass2 step.
CPkcsStorage* MakeStorageMass2(CPkcsBase* object);
