#pragma once
#include <cstdint>
#include <string>

// Whether a live process of this account holds a log-in on one application of a key. A key keeps
// its security state for every process, and beyond the process that made it: a program that
// crashed leaves its log-in on the card. Each process that holds a log-in keeps a shared flock on
// a file of its account and the application ("/tmp/vortan_flock_login." + uid + "." + the
// application's lock name); the kernel lets it go with the process however it ends. So a process
// that finds no such flock knows that no live process of its account needs a log-in the key may
// still hold, and one that ends its own log-in knows whether another still uses it.
//
// Only this account's own file counts. A file of that name that another account made, that is
// not a plain file, or that others may open proves nothing: the answers are then those of a file
// nobody holds (end the log-in), so no other account can make the library keep a log-in alive.
//
// Not thread-safe: the caller holds the application's lock. A child forked without exec holds
// none of its parent's flocks (the fork closes the child's copies of the files, and exec closes
// them).
class CLoginMarker {
public:
    // `name`: the application's lock name (CApplicationBase::MakeLockName).
    explicit CLoginMarker(const std::string& name);
    ~CLoginMarker();
    CLoginMarker(const CLoginMarker&) = delete;
    CLoginMarker& operator=(const CLoginMarker&) = delete;

    // This process holds a log-in on the application: a shared flock, kept until
    // ReleaseIsLast. Never waits (a failure leaves nothing marked: others may then end the
    // log-in, which costs this process only a log-in again).
    void Hold();
    // This process's hold ends. True when no other live process of this account holds one, or
    // when that cannot be told: the log-in is then to be ended on the key.
    bool ReleaseIsLast();
    // Without a hold of this process: true when no live process of this account holds a log-in
    // on the application, or when that cannot be told.
    bool NobodyHolds();
    bool Held();

    // A mark the file keeps beyond the life of its holders: set while a state that the key keeps
    // for every process may stand on it (the owner's device authentication), cleared once it has
    // been ended there, so that the next process of this account knows whether a program that
    // crashed left one. Set on a file that is not this account's own, it does nothing; such a
    // file (or one that cannot be opened) reads as marked: whether a state was left cannot be
    // told, and no other account can make the library leave one on the key.
    void SetMark(bool marked);
    bool Marked();
    // A number the file keeps beside the mark, for the same state: which of its instances this
    // account has dealt with (COwnerMark's number). Set on a file that is not this account's own,
    // it does nothing; such a file, or one that holds none, reads as false.
    void SetNumber(uint64_t number);
    bool Number(uint64_t* number);
    // A byte of flags the file keeps beside them (COwnerLogIn: what this account knows of the
    // device key's tries). As SetNumber and Number; a file that holds none reads as false.
    void SetFlags(uint8_t flags);
    bool Flags(uint8_t* flags);

    const std::string& Path() const { return m_path; }

private:
    // The file, opened when it is this account's own (-1 otherwise).
    int Open();
    // In a child forked since the file was opened: the parent's file is closed, never unlocked.
    void ForgetInherited();
    void Close();

    std::string m_path;
    int m_fd = -1;
    unsigned m_generation = 0;  // the fork generation of the process that opened m_fd
    bool m_held = false;
    bool m_registered = false;  // in the list of files a forked child closes
};
