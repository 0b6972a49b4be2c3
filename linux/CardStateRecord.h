#pragma once
#include <array>
#include <string>

// Which caller the transient state of one key belongs to, for every process of the machine. A
// key holds a few things that a caller builds on across calls and that any other caller's
// command replaces: the challenge it last gave (which a device authentication answers) and the
// digest it runs (one at a time). The record names the caller each of them was made for, so that
// a caller whose state another one took is told so, never answered with the other's.
//
// The record is a file beside the key's lock files ("/tmp/vortan_flock_cardstate." + the key's
// lock name; a test program keeps it in its lock folder), one 16-byte owner per part, all zero
// for nobody. Every process of every account that uses the key writes it, so it is made as a
// lock file is (mode 0666, a symbolic link under its name is not followed). It is opened anew
// for every look, so that all processes read the file the name stands for now.
//
// Not thread-safe: the caller holds the key's lock, under which every command to the key is sent
// and every change of the record made.
//
// What it cannot see: commands that do not go through this library (another program driving the
// node). A caller's raw commands do go through it and end every claim (ForgetAll), since the
// library cannot tell what they changed. A record that cannot be read or written (another account
// made the file first and keeps it from others) tells that nothing belongs to anyone: the calls
// that build on a part are then refused, never sent on a guess.
class CCardStateRecord {
public:
    // The parts of the key's state that calls of several exports build on.
    enum class Part : unsigned { Challenge = 0, Digest = 1 };
    static constexpr unsigned kParts = 2;

    // Who a part belongs to: 16 random bytes, all zero for nobody.
    using Owner = std::array<unsigned char, 16>;
    // The calling thread of this process: one value for the thread's life (a new one in a child
    // forked since).
    static Owner CallingThread();
    // An owner nobody else is: for an object that keeps a part across calls (a digest).
    static Owner NewOwner();

    // `keyLockName`: the key's lock name (CUKeyBase::MakeLockName of its lock key name).
    explicit CCardStateRecord(const std::string& keyLockName);

    // The part belongs to `owner` from now on. False when the record cannot be written.
    bool Claim(Part part, const Owner& owner);
    // Whether the part belongs to `owner` (false too when the record cannot be read).
    bool BelongsTo(Part part, const Owner& owner);
    // The part belongs to nobody (written only when it belonged to someone).
    void Forget(Part part);
    // Every part belongs to nobody.
    void ForgetAll();

    const std::string& Path() const { return m_path; }

private:
    // The file, opened for one look or change; -1 when it cannot be.
    int Open() const;

    std::string m_path;
};
