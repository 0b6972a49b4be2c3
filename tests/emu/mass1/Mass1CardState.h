#pragma once
#include "emu/mass1/Mass1Card.h"

namespace mass1emu {

struct Mass1KeyState;

// The whole state of an emulated Mass1 key as bytes, so that the key outlives one process: the
// file system with its keys, PINs and try counters and its files still being written at creation,
// the current directory and file, the security states (of the current directory and the master
// file), the boot mode, the challenge, data waiting for GET RESPONSE, the temporary RSA
// components, and, for a card with its key commands, their state (temporary key slots, a two-part
// RSA exchange, the envelope session key, the key-exchange inputs). Test switches (faults,
// chained answers and their piece size, strict SELECT) and the record of received APDUs are no state of the key.
struct Mass1CardState {
    static Bytes Save(const Mass1Card& card, const Mass1KeyState* keys);
    // Replaces the card's state, and the key commands' state when keys is given, with a saved
    // one. False, with both left as they were, when the bytes are no saved state.
    static bool Load(const Bytes& saved, Mass1Card& card, Mass1KeyState* keys);
};

}  // namespace mass1emu
