#pragma once
// A process-wide object of the library that outlives every thread of the program it is loaded
// into: made in place in static storage, and destroyed when the library is unloaded or the
// program exits only if no call is inside the library then (util/UnloadGate.h says how that is
// decided). Unloaded, the library leaves nothing of it on the heap; a program that exits while
// its threads call the library never has it destroyed under them.
//
// A global bound to the object keeps its name and type for its users (a reference bound at
// compile time, so that it is valid before any static initialiser runs):
//
//     UnloadDestroyed<CThing> s_thing;
//     CThing& g_thing = s_thing.object;
#include <utility>

#include "util/UnloadGate.h"

template <typename T>
class UnloadDestroyed {
public:
    template <typename... Args>
    explicit UnloadDestroyed(Args&&... args) : object(std::forward<Args>(args)...) {}
    ~UnloadDestroyed() {
        if (!unloadgate::ShutIfIdle()) return;
        const unloadgate::CDestroying destroying;
        object.~T();
    }
    UnloadDestroyed(const UnloadDestroyed&) = delete;
    UnloadDestroyed& operator=(const UnloadDestroyed&) = delete;

    T& get() { return object; }

    // A union member: destroyed only by the destructor above, when the gate allows it.
    union {
        T object;
    };
};
