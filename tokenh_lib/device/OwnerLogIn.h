#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "linux/CallerReferences.h"

class CLoginMarker;
class COwnerMark;

// The owner's log-in on a key: a device authentication the key took (SKF_DevAuth). The key keeps
// that state for every process and beyond the program that made it, as it keeps a PIN's; so it
// ends by the same rule: with its caller's last device handle, the device's disconnect, the
// process's exit, and, after a program that could not end it (a crash, a kill, an exit that found
// the key held by others), with the first reach of the key by a process of any account in which
// no live process of its own account holds it.
//
// This records who holds it: the callers of this process (one bit each; a child forked since
// holds none of its parent's); across the processes of this account, a marker of the key
// (CLoginMarker, "/tmp/vortan_flock_login." + uid + ".owner." + the key's lock name) that each
// holder keeps a shared flock on, whose mark says that a state of this account may stand on the
// key and whose number says which state this account last dealt with; and, for every account,
// the key's owner mark (COwnerMark), which says that a state may stand and whether the device
// key's tries are at their maximum. Not thread-safe: the caller holds the device lock.
class COwnerLogIn {
public:
    // `lockName`: the key's lock name (CUKeyBase::MakeLockName).
    explicit COwnerLogIn(const std::string& lockName);
    ~COwnerLogIn();
    COwnerLogIn(const COwnerLogIn&) = delete;
    COwnerLogIn& operator=(const COwnerLogIn&) = delete;

    // The calling thread's caller holds the owner's log-in from now on. `holdMarker`: false when
    // it is noted only so that this process ends the state again (its outcome unknown), which
    // keeps no other process's log-in alive and gives no tries back.
    void Note(bool holdMarker = true);
    // The callers of this process that hold it.
    uint8_t Holders() const { return m_callers.Holders(); }
    // `callers` let theirs go: true when the state is to be ended on the key now (no other caller
    // of this process, and no other live process of this account, holds one).
    bool Release(uint8_t callers);
    // True when no process of this account holds it but a state may stand on the key that this
    // account has not dealt with yet: the state is to be ended on the key.
    bool LeftBehind();
    // The state was ended on the key: nobody's any more, and the marks are cleared.
    void Ended();
    // The state may still stand but is not to be ended again: its end was sent and the key kept
    // it (`spentATry`), or the end would spend a try of the device key not known to be spare.
    void LeftStanding(bool spentATry);
    // A device authentication the key refused spent one of the device key's tries.
    void TrySpent();
    // Whether no state may stand on the key, as the owner mark tells it (false when it cannot).
    bool NoneMayStand() const;
    // Whether the device key's tries are at their maximum as far as the library knows: as the
    // owner mark says, or, where it counts for nothing (another account made it), as this
    // account's own authentications and refusals say; true when neither can tell (so that no
    // account keeps a state alive by planting both files).
    bool TriesAtMaximum() const;
    // Whether a try of the device key may have been spent since the key last took an
    // authentication (also when that cannot be told).
    bool TryMayBeSpent() const;

    const std::string& MarkerPath() const;

private:
    // This account has dealt with the state that may stand now.
    void DealtWith();

    std::unique_ptr<CLoginMarker> m_marker;
    std::unique_ptr<COwnerMark> m_mark;
    CCallerHolds m_callers;
};
