#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "linux/CallerReferences.h"

class CLoginMarker;

// The owner's log-in on a key: a device authentication the key took (SKF_DevAuth). The key keeps
// that state for every process and beyond the program that made it, as it keeps a PIN's; so it
// ends by the same rule: with its caller's last device handle, the device's disconnect, the
// process's exit, and, after a program that could not end it (a crash, a kill), with the next
// process of this account to connect the key.
//
// This records who holds it: the callers of this process (one bit each; a child forked since
// holds none of its parent's), and, across the processes of this account, a marker of the key
// (CLoginMarker, "/tmp/vortan_flock_login." + uid + ".owner." + the key's lock name) that each
// holder keeps a shared flock on and whose mark says that a state may stand on the key. Not
// thread-safe: the caller holds the device lock.
class COwnerLogIn {
public:
    // `lockName`: the key's lock name (CUKeyBase::MakeLockName).
    explicit COwnerLogIn(const std::string& lockName);
    ~COwnerLogIn();
    COwnerLogIn(const COwnerLogIn&) = delete;
    COwnerLogIn& operator=(const COwnerLogIn&) = delete;

    // The calling thread's caller holds the owner's log-in from now on. `holdMarker`: false when
    // it is noted only so that this process ends the state again, which keeps no other process's
    // log-in alive.
    void Note(bool holdMarker = true);
    // The callers of this process that hold it.
    uint8_t Holders() const { return m_callers.Holders(); }
    // `callers` let theirs go: true when the state is to be ended on the key now (no other caller
    // of this process, and no other live process of this account, holds one).
    bool Release(uint8_t callers);
    // True when no process holds it but the mark says a state may stand on the key (its program
    // could not end it): the state is to be ended on the key.
    bool LeftBehind();
    // The state was ended on the key: nobody's any more, and the mark is cleared.
    void Ended();

    const std::string& MarkerPath() const;

private:
    std::unique_ptr<CLoginMarker> m_marker;
    CCallerHolds m_callers;
};
