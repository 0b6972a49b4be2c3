#pragma once
// The library is a guest in programs it does not own, and leaves them in two ways. When the
// program unloads it (dlclose), none of its calls is inside the library, and the library's
// process-wide objects go with it, leaving nothing on the heap. When the program exits, its other
// threads may still be inside the library, and the objects they use must outlive them.
//
// The gate tells the two apart. Every exported function that reaches those objects holds a pass
// while it runs (CPass). At unload or exit, the first object to be destroyed asks the gate
// (ShutIfIdle): when no pass is held, the gate shuts for good, the objects are destroyed
// (UnloadDestroyed.h) and every later call is turned away; otherwise the objects stay and the
// calls in progress, and those still to come, go on until the process ends.
namespace unloadgate {

// One call's passage through the library's objects, for as long as it lives.
class CPass {
public:
    CPass() noexcept;
    ~CPass();
    CPass(const CPass&) = delete;
    CPass& operator=(const CPass&) = delete;

    // False once the gate has shut: the library's objects are gone (or going), and the call must
    // touch none of them.
    explicit operator bool() const noexcept { return m_admitted; }

private:
    bool m_admitted;
};

// For the destructors of the process-wide objects: true when no pass was held when it was first
// asked (the gate is then shut and the objects may go), false otherwise. Decided at the first
// call; before deciding, it stops the library's own threads (OnUnload).
bool ShutIfIdle() noexcept;

// Held by the thread that destroys the objects, while one of them is destroyed: the library's
// calls that its destructor makes (closing what the object holds) pass the shut gate.
class CDestroying {
public:
    CDestroying() noexcept;
    ~CDestroying();
    CDestroying(const CDestroying&) = delete;
    CDestroying& operator=(const CDestroying&) = delete;
};

// Registers a function that stops a thread of the library's own (the PKCS#11 event thread): run
// at the first ShutIfIdle, before the gate decides, whatever it decides. At most a few; safe to
// call from static initialisers.
void OnUnload(void (*stopThread)()) noexcept;

}  // namespace unloadgate
