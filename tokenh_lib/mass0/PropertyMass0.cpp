/*
 * Gives little-endian access to the multi-byte fields of the 18-byte record and finds the
 * application's object index.
 */
#include "tokenh_lib/mass0/PropertyMass0.h"

#include "tokenh_lib/app/ApplicationBase.h"
#include "util/ByteWriter.h"
#include "util/Endian.h"

// The modulus length occupies bytes 14 to 17.
uint32_t PropertyMass0::ModulusLength() const { return LoadLE32(record + 14); }

// flags[0] lands in record[2], so this call also sets or clears the being-replaced bit.
void PropertyMass0::SetFlags(const uint8_t flags[4]) {
    for (unsigned i = 0; i < 4; ++i) record[2 + i] = flags[i];
}

void PropertyMass0::SetModulusLength(uint32_t n) {
    ByteWriter w(record, sizeof(record));
    // The seek keeps the write inside the record.
    if (w.seek(14)) w.writeU32LE(n);
}

void PropertyMass0::Put16(unsigned at, uint16_t v) {
    ByteWriter w(record, sizeof(record));
    if (w.seek(at)) w.writeU16LE(v);
}

// Null when application is null or does not implement IMass0ObjectIndex.
IMass0ObjectIndex* PropertyMass0::ObjectIndex() const { return dynamic_cast<IMass0ObjectIndex*>(application); }
