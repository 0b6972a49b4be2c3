#pragma once
#include <atomic>
#include <chrono>
#include <vector>

#include "linux/BaseObject.h"

// How long the end of a log-in (a PIN's on an application, the owner's on a key) waits for the
// lock of its object when another thread or process holds it, and the end of the log-ins left
// when the process exits. The key may be held for long (another thread's SKF_LockDev, a key
// generation in another process): an end does not wait for it without end, and one not ended
// stays its holder's, for a later end, the exit or the next process of the account.
namespace loginends {

// A few seconds; a second once the process's exit has begun.
int LockWaitSeconds();

// Marks the beginning of the process's exit.
void ExitBegins();

// At the process's exit: `end` on each object of type T that `holds` picks, as long as two seconds
// have not passed; `end` waits for its object's lock LockWaitSeconds() at most (a second then),
// and passes over an object whose lock stays busy.
template <class T, class Holds, class End>
void EndAtExit(Holds holds, End end) {
    ExitBegins();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::vector<CObjectRef<T>> objects = CBaseObject::CollectHeld<T>(holds);
    for (CObjectRef<T>& object : objects) {
        if (std::chrono::steady_clock::now() >= deadline) break;
        end(*object.get());
    }
}

}  // namespace loginends
