#pragma once
#include <cstdint>
#include <string>

// Whether a key may hold an owner's state (a device authentication, which the key keeps for every
// process and beyond the program that made it), as every account can read it: one file per key,
// "/tmp/vortan_flock_owner." + the key's lock name, made by the first program that authenticates
// (mode 0644: its account writes it, every account reads it). It holds a number, odd while a state
// may stand (each device authentication makes a new one, so that a state can be told from the
// next), and whether the device key's tries are at their maximum as far as the library knows (a
// device authentication the key took gives them back; one it refused spends one) or one of them
// is known to be spent.
//
// Only a file that no account but its maker and root can have written counts: one that another
// account made (or may write), that is not a plain file, or that cannot be read, reads as a state
// that may stand with its tries not known to be at their maximum. So no other account can make the
// library leave a state on the key. (Another account's file that no one else may write still
// tells its states apart: COwnerLogIn reads its number and tries, for what they can add.)
//
// Not thread-safe: the caller holds the key's lock, which every writer holds.
class COwnerMark {
public:
    struct State {
        uint64_t number = 0;  // odd: a state may stand
        bool triesAtMaximum = false;
        bool trySpent = false;  // a refused authentication since the last the key took
        bool known = false;     // false: the file does not count (see above)
        // The file could be read, made by any account and written by no other: its number tells
        // one state from the next, and its tries may add an end, never spare one.
        bool readable = false;
        bool MayStand() const { return (number & 1u) != 0 || anyMayStand; }
        // Said by the file every account writes (below).
        bool anyMayStand = false;
    };

    // `lockName`: the key's lock name (CUKeyBase::MakeLockName).
    explicit COwnerMark(const std::string& lockName);

    State Read() const;
    // A device authentication the key may hold from now on: a new odd number; `triesAtMaximum`
    // when the key took it (which gives the tries back).
    void Set(bool triesAtMaximum);
    // The state was ended on the key: the number made even.
    void Cleared();
    // A refused device authentication spent one of the device key's tries.
    void TrySpent();

    const std::string& Path() const { return m_path; }

private:
    // The second file, "/tmp/vortan_flock_owner.any." + the key's lock name (mode 0666): its
    // number is odd while any account's authentication may stand, so that an owner whose account
    // cannot write the first file (another account made it) is still seen. Everyone may write it,
    // so it only ever adds an end: a file that says no state stands proves nothing, and its word
    // never counts for the device key's tries.
    void SetAny(bool mayStand) const;
    bool AnyMayStand() const;
    std::string m_anyPath;

    // The first file alone.
    State ReadOwn() const;
    // Writes `state` when this process may write the file (making it when there is none).
    void Write(const State& state) const;

    std::string m_path;
};
