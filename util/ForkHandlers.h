#pragma once
// What the library's process-wide locks do when the host process forks.
//
// A child forked while another thread holds a mutex inherits it held, by a thread the child does
// not have: the child's first call that takes it would wait for ever. Each process-wide lock of
// the library registers here, in one of two ways:
//
// - A lock held only briefly, around data that must be whole in the child (the handle registry,
//   the logger, the settings): the fork takes it first (`prepare`), so that no thread is inside
//   it while the process is copied, and both processes let it go after (`parent`, `child`).
//   Such locks are taken before the fork in the order of their rank, lowest first: a lock may
//   be taken while one of a lower rank is held, never the other way round (the logger, taken
//   inside every other lock, has the highest).
// - A lock that may be held for long, or while its holder waits for something else (the PKCS#11
//   module lock, held across a device command): the fork does not wait for it; the child, where
//   no thread holds it, makes it afresh (`child` only).
//
// The handlers run in the thread that forks, which holds none of the library's locks (the library
// never forks inside a call).
namespace forkhandlers {

enum Rank : int {
    kUnloadGate = 1,     // the passes of util/UnloadGate.h (child only)
    kP11ModuleLock = 5,  // the PKCS#11 module lock (child only: held across device commands)
    kRegistry = 10,      // the handle registry (innermost of the object locks)
    kSettings = 20,      // the settings file's values
    kDevicePath = 30,    // the configured device name and PCIe path
    kDevEvents = 40,     // the hot-plug waiters
    kLoginMarkers = 50,  // the log-in markers' files (child only: the child closes its copies)
    kLog = 100,          // the logger: every other lock may be held while a line is written
};

struct Handlers {
    void (*prepare)();  // null: the fork does not wait for the lock
    void (*parent)();
    void (*child)();
};

// Registers the handlers of one lock (at most 32 registrations in a process). Safe to call from
// static initialisers.
void Register(int rank, Handlers handlers) noexcept;

// How many times this process is a child forked from the one before (0 in the first).
unsigned Generation() noexcept;

}  // namespace forkhandlers
