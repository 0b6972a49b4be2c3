#pragma once
// What the targets of the stored-object layers share: an emulated key of one family, prepared
// once (an application, containers with their key pairs and certificates, files) and put back in
// that state before every input, whose stored files and answers the input then changes; and the
// SKF and PKCS#11 calls that read what the key stores, run in the order the input gives.
//
// An input is a list of operations, each an operation byte and its parts:
// - the card's side: a patch of a stored file (a file selector, a 2-byte offset, a 2-byte length
//   and the bytes), or an edit of a later answer (how many answers come first, the kind of edit,
//   a 2-byte length and the bytes);
// - the caller's side: connecting the device and reading its information, listing and opening
//   applications, PIN log-in, change and unblocking, listing and reading files, listing and
//   opening containers, exporting public keys and certificates, the container's keys at work
//   (signing, verifying, SM2 and RSA deciphering, key imports, key agreement and session keys),
//   creating and deleting applications, files and containers, and the PKCS#11 module reading the
//   whole token and making objects on it; each
//   opens what it needs first (the device, the first application of the table, the first
//   container the key lists).
// Every handle an input opens is closed at its end, so that it leaves the memory as it found it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "emu/AnswerFilter.h"
#include "fuzz_input.h"
#include "include/pkcs11.h"
#include "include/skf.h"

namespace storedkey {

using Bytes = std::vector<uint8_t>;

// One family's emulated key, as the targets drive it.
class Card {
public:
    virtual ~Card() = default;
    // Saves the key's state as the prepared one.
    virtual void Keep() = 0;
    // Back to the prepared state, as plugged in again; what the card and its node recorded of the
    // commands they received is forgotten.
    virtual void Restore() = 0;
    // How many stored contents a patch may choose among, in a fixed order.
    virtual size_t Files() = 0;
    // Writes `bytes` at `offset` of stored content `file` (as far as the content goes, or past its
    // end where the card's contents may grow).
    virtual void Patch(size_t file, size_t offset, const Bytes& bytes) = 0;
    virtual void SetAnswerFilter(emu::AnswerFilter filter) = 0;
};

// How the targets reach one family's key, and what it was prepared with.
struct Family {
    std::string device;
    // The applications an input may open or create. The library takes a lock file named after
    // each application it opens: only these names reach one, so that a run leaves the same few
    // lock files. The first is the prepared application.
    std::vector<std::string> applications;
    std::string userPin, adminPin;
    // A certificate (DER) the PKCS#11 module stores on the key.
    Bytes certificate;
    // Device authentication, for creating an application (null: the family needs none).
    std::function<ULONG(DEVHANDLE)> authenticate;
    // The family's own operations, given the session and the input.
    std::function<void(class Session&, FuzzInput&)> extra;
};

// The answer edits an input asked for: each applies to one answer, counted from the edit.
class AnswerEdits {
public:
    // The edit comes `later` answers after the next one.
    void Add(unsigned later, uint8_t kind, Bytes bytes);
    Bytes Apply(Bytes answer);
    void Clear();

private:
    struct Edit {
        size_t at;
        uint8_t kind;
        Bytes bytes;
    };
    std::vector<Edit> m_edits;
    size_t m_count = 0;
};

// The handles an input holds, and the operations it runs.
class Session {
public:
    Session(const Family& family, Card& card) : m_family(family), m_card(card) {}
    // Runs the input's operations, closes what they left open and puts the card back.
    void Run(const uint8_t* data, size_t size);

    // For the families' own operations: each opens what it needs first; null when it could not.
    DEVHANDLE Device();
    HAPPLICATION Application();
    HCONTAINER Container();
    // A PIN of the table the input picks: the user's, the administrator's, a wrong one, and ones
    // one character short of and past the lengths a PIN may have.
    const char* Pin(uint8_t selector) const;
    void CloseAll();
    // Opens every application of the table once, making those the key lacks and deleting them
    // again, so that the lock file of each name exists before the first input: a run then adds
    // none, whichever names its inputs reach.
    void OpenEveryApplication();

private:
    void Operation(FuzzInput& in);
    void EditAnswer(FuzzInput& in);
    void PatchFile(FuzzInput& in);
    void DeviceInfo();
    void Applications(FuzzInput& in);
    void Pins(FuzzInput& in);
    void FilesOfApplication(FuzzInput& in);
    void Containers(FuzzInput& in);
    void Exports(FuzzInput& in);
    void KeyUse(FuzzInput& in);
    void Changes(FuzzInput& in);
    void TokenThroughPkcs11(FuzzInput& in);
    void MakeObjects(CK_SESSION_HANDLE session, uint8_t what);
    void CloseContainer();
    void CloseApplication();

    const Family& m_family;
    Card& m_card;
    AnswerEdits m_edits;
    DEVHANDLE m_dev = nullptr;
    HAPPLICATION m_app = nullptr;
    HCONTAINER m_con = nullptr;
    bool m_moduleRan = false;
};

// A name list as the SKF functions give it (names each ended by a zero, then one more zero), read
// without going past `size` bytes.
std::vector<std::string> Names(const char* list, size_t size);

// The entry of a stored-object target: the first input makes the family's key and has `prepare`
// write what it stores; that state is kept and put back after every input. The key and the session
// live until the process exits.
template <class Key>
struct PreparedKey {
    static inline Key* key = nullptr;
    static inline Session* session = nullptr;

    static int Run(void (*prepare)(), const Family& (*family)(), const uint8_t* data, size_t size) {
        static const bool ready = [&] {
            key = new Key();
            prepare();
            key->Keep();
            key->Restore();
            session = new Session(family(), *key);
            session->OpenEveryApplication();
            key->Restore();
            std::atexit(Unplug);
            return true;
        }();
        (void)ready;
        session->Run(data, size);
        return 0;
    }

private:
    static void Unplug() {
        delete session;
        key->Unplug();
        delete key;
    }
};

}  // namespace storedkey
