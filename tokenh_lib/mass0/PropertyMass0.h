#pragma once
#include <cstdint>
#include <vector>

#include "tokenh_lib/object/Property.h"
#include "util/Endian.h"

class CApplicationBase;
class CPkcsBase;
class CUKeyBase;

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
