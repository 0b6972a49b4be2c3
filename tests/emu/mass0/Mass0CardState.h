#pragma once
#include "emu/mass0/Mass0Card.h"

namespace mass0emu {

// The whole state of an emulated Mass0 key as bytes, so that the key outlives one process: its
// firmware version, serial text, frame-head key and property block; the MF and its DFs (with
// their right bytes) with their EFs (type, rights, activation, content, key-file records with their try counters); the
// current DF and EF and the security state; the pair of the exportable RSA generation; what the
// vendor cipher blocks hold; and the answer frame and GET RESPONSE data waiting for the host.
// Test switches (faults, and the endless 61xx a fault starts), the record of received APDUs and
// the count of refused blocks are no state of the key.
struct Mass0CardState {
    static Bytes Save(const Mass0Card& card);
    // Replaces the card's state with a saved one. False, with the card left as it was, when the
    // bytes are no saved state.
    static bool Load(const Bytes& saved, Mass0Card& card);
    // The key was plugged in again: the MF is current with no rights gained, and nothing waits
    // for the host (answers, the exportable pair, the cipher blocks' key and result).
    static void PowerOn(Mass0Card& card);
};

}  // namespace mass0emu
