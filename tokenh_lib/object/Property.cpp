/*
 * Location records for Mass0 and Mass1 objects. A Mass0 record is a byte array with fields at
 * fixed offsets, written low byte first. A Mass1 record keeps a slot and an index type and asks
 * its application, through IMass1ObjectFiles, for file IDs and slot bookkeeping. The free
 * functions compute such IDs from an application number, a slot and a kind.
 */
#include "tokenh_lib/object/Property.h"

#include "tokenh_lib/app/ApplicationBase.h"
#include "tokenh_lib/object/StorageMass1.h"
#include "util/Endian.h"

// Bytes 14 to 17; SetModulusLength writes 2048 (0x800) as 00 08 00 00.
uint32_t PropertyMass0::ModulusLength() const { return LoadLE32(record + 14); }

void PropertyMass0::SetFlags(const uint8_t flags[4]) {
    for (unsigned i = 0; i < 4; ++i) record[2 + i] = flags[i];
}

void PropertyMass0::SetModulusLength(uint32_t n) {
    for (unsigned i = 0; i < 4; ++i) record[14 + i] = static_cast<uint8_t>(n >> (8 * i));
}

// Low byte at `at`, high byte at `at + 1`.
void PropertyMass0::Put16(unsigned at, uint16_t v) {
    record[at] = static_cast<uint8_t>(v);
    record[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Null when the application does not implement IMass0ObjectIndex.
IMass0ObjectIndex* PropertyMass0::ObjectIndex() const { return dynamic_cast<IMass0ObjectIndex*>(application); }

uint16_t Mass1ObjectFileID(unsigned appNumber, uint8_t slot, uint8_t kind, int indexType) {
    // Three IDs per slot; e.g. app 2, slot 3, kind 1: 0x2000 | (0x101 + 9 + 1) = 0x210B, or 0x220B
    // for index type 5.
    const unsigned base = indexType == 5 ? 0x201 : 0x101;
    return static_cast<uint16_t>((appNumber << 12) | (base + 3u * slot + kind));
}

uint16_t PropertyMass1::GetObjectFileID(uint8_t kind) const {
    return GetObjectFileID(slot, kind, static_cast<int>(indexType));
}

uint16_t PropertyMass1::GetObjectFileID(uint8_t otherSlot, uint8_t kind, int otherIndexType) const {
    const IMass1ObjectFiles* files = dynamic_cast<const IMass1ObjectFiles*>(application);
    // 0 when the application has no IMass1ObjectFiles.
    return files ? files->GetObjectFileID(otherSlot, kind, otherIndexType) : 0;
}

uint16_t Mass1JournalFileID(unsigned appNumber, uint8_t slot, int indexType) {
    // A slot of 210 or more gives 0; otherwise e.g. app 2, slot 3 gives 0x2803, or 0x2903 for
    // index type 5.
    if (slot >= 210) return 0;
    const unsigned base = indexType == 5 ? 0x900 : 0x800;
    return static_cast<uint16_t>((appNumber << 12) | (base + slot));
}

uint16_t PropertyMass1::GetJournalFileID() const {
    const IMass1ObjectFiles* files = dynamic_cast<const IMass1ObjectFiles*>(application);
    return files ? files->GetJournalFileID(slot, static_cast<int>(indexType)) : 0;
}

void PropertyMass1::SlotTaken() const {
    // Does nothing without IMass1ObjectFiles or when the record has no slot.
    if (auto* files = dynamic_cast<IMass1ObjectFiles*>(application))
        if (slot != kNoSlot) files->SlotTaken(slot, static_cast<int>(indexType));
}

bool PropertyMass1::KeyBeingReplaced(const CPkcsBase& object) const { return BeingReplacedMass1(&object); }
