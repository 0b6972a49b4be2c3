#pragma once
#include <cstddef>

#include "tokenh_lib/mass2/UKeyMass2.h"

// How much data one Mass2 command may carry for the card's cipher, digest and MAC sessions: the
// largest multiple of `unit` that does not exceed the card's largest command data length (from
// its information record) less 16 bytes, and at least one unit.
inline size_t Mass2ChunkLength(const CUKeyMass2& device, size_t unit) {
    const size_t maximum = device.GetCosDevInfo().maxDataLength;
    const size_t room = maximum > 16 ? maximum - 16 : 0;
    const size_t chunk = room / unit * unit;
    return chunk ? chunk : unit;
}
