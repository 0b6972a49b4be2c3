/*
 * Computes the file identifiers of a Mass1 object's slot, and lets PropertyMass1 reach them
 * through its application when that application implements IMass1ObjectFiles; otherwise the
 * lookups give 0 and SlotTaken does nothing.
 */
#include "tokenh_lib/mass1/PropertyMass1.h"

#include "tokenh_lib/app/ApplicationBase.h"

uint16_t Mass1ObjectFileID(unsigned appNumber, uint8_t slot, uint8_t kind, int indexType) {
    const unsigned base = indexType == 5 ? 0x201 : 0x101;
    // For application 2, slot 3, kind 1: object index gives 0x2000 | (0x101 + 9 + 1) = 0x210B;
    // file index gives 0x220B.
    return static_cast<uint16_t>((appNumber << 12) | (base + 3u * slot + kind));
}

uint16_t PropertyMass1::GetObjectFileID(uint8_t kind) const {
    return GetObjectFileID(slot, kind, static_cast<int>(indexType));
}

uint16_t PropertyMass1::GetObjectFileID(uint8_t otherSlot, uint8_t kind, int otherIndexType) const {
    const IMass1ObjectFiles* files = dynamic_cast<const IMass1ObjectFiles*>(application);
    return files ? files->GetObjectFileID(otherSlot, kind, otherIndexType) : 0;
}

uint16_t Mass1JournalFileID(unsigned appNumber, uint8_t slot, int indexType) {
    // Slots 210 and up lie past the index and give 0.
    if (slot >= 210) return 0;
    const unsigned base = indexType == 5 ? 0x900 : 0x800;
    // Application 1, slot 5, object index gives 0x1805.
    return static_cast<uint16_t>((appNumber << 12) | (base + slot));
}

uint16_t PropertyMass1::GetJournalFileID() const {
    const IMass1ObjectFiles* files = dynamic_cast<const IMass1ObjectFiles*>(application);
    return files ? files->GetJournalFileID(slot, static_cast<int>(indexType)) : 0;
}

void PropertyMass1::SlotTaken() const {
    // An object still without a slot reports nothing.
    if (auto* files = dynamic_cast<IMass1ObjectFiles*>(application))
        if (slot != kNoSlot) files->SlotTaken(slot, static_cast<int>(indexType));
}
