#pragma once
#include "emu/mass2/Mass2Card.h"

namespace mass2emu {

// The whole state of an emulated Mass2 key as bytes, so that the key outlives one process: the
// device-authentication key, whether it was authenticated and its try counter; the card
// information (serial number, label, maker, versions, sizes); the applications with their PINs
// and try counters, log-in and open states, files with their rights, and containers with their
// key pairs and certificates; the session keys with the cipher or MAC sessions running on them;
// the digest session; the key agreements started; the counters that number new objects; and the
// random the next command may consume. Test switches (faults), the record of received APDUs and
// of the randoms given out are no state of the key.
struct Mass2CardState {
    static Bytes Save(const Mass2Card& card);
    // Replaces the card's state with a saved one. False, with the card left as it was, when the
    // bytes are no saved state.
    static bool Load(const Bytes& saved, Mass2Card& card);
    // The key was plugged in again: what it held only while powered is gone (device
    // authentication, PIN log-ins and open applications, session keys, the digest session, key
    // agreements, the pending random).
    static void PowerOn(Mass2Card& card);
};

}  // namespace mass2emu
