#pragma once
// What the targets of the stored-object layers share: an emulated key of one family, prepared
// once (an application, containers with their key pairs and certificates, files) and put back in
// that state before every input, whose stored files and answers the input then changes; and the
// SKF and PKCS#11 calls that read what the key stores, run in the order the input gives.
//
// An input is a list of operations, each an operation byte and its parts:
// - the card's side: a patch of a stored file (a file selector, a 2-byte offset, a 2-byte length
//   and the bytes); a small number added to a 16- or 32-bit field of a stored file, in either
//   byte order (a file selector, a 2-byte offset, the field's form and the signed number), so that
//   a length the key holds can be made one byte or one record head shorter or longer than what it
//   counts, whatever its value; or an edit of a later answer (how many answers come first, or the
//   instruction byte of the command answered, the kind of edit, a 2-byte length and the bytes);
// - the caller's side: connecting the device and reading its information, listing and opening
//   applications, PIN log-in, change and unblocking, listing and reading files, listing and
//   opening containers, exporting public keys and certificates, the container's keys at work
//   (signing, verifying, SM2 and RSA deciphering, key imports, key agreement and session keys),
//   creating and deleting applications, files and containers, the PKCS#11 module reading the
//   whole token and making objects on it, and a Crypt_ context opened by a container path; each
//   opens what it needs first (the device, the first application of the table, the first
//   container the key lists);
// - how much room the caller gives the outputs from then on: as much as any answer needs, or,
//   after asking for the size, exactly that, one byte less, or none. Each output buffer is a heap
//   block of exactly its room, so that a byte the library writes past it shows.
// The bytes an operation takes (a patch, an answer edit, a key's input) are two length bytes and
// the bytes; a length from 0x8000 on is a run instead, one byte repeated (length - 0x8000) times:
// a record filled with one value (an erased file, a text without its end) is then a short input.
// Every handle an input opens is closed at its end, so that it leaves the memory as it found it.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "emu/AnswerFilter.h"
#include "emu/EmuSeam.h"
#include "fuzz_input.h"
#include "guarded_block.h"
#include "include/pkcs11.h"
#include "include/skf.h"
#include "util/ErrorCodes.h"

namespace storedkey {

using Bytes = std::vector<uint8_t>;

// The emulated system of a target. A device-event wait of the PKCS#11 module's thread polls in
// slices of a quarter second, and the module's end waits for the slice to pass: while the module
// ends, the polls answer at once, so that C_Finalize takes no longer than its own work.
class QuickSeam : public emu::CEmuOsSeam {
public:
    int PollReadable(int fd, int timeoutMs) override;
    // Between the two calls, every poll returns at once (the first wakes the one under way).
    void BeginEnd();
    void EndEnd();

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_ending = false;
};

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
    // Stored content `file` as the card holds it now.
    virtual Bytes Read(size_t file) = 0;
    virtual void SetAnswerFilter(emu::AnswerFilter filter) = 0;
    virtual QuickSeam& Seam() = 0;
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

// The answer edits an input asked for: each applies to one answer, counted from the edit, or to
// the first answer from then on to a command of one instruction.
class AnswerEdits {
public:
    // The edit comes `later` answers after the next one; with the top bit of `kind`, `later` is the
    // instruction byte of the command whose next answer it edits. The kind's low two bits: the
    // answer replaced, its status word replaced, its data cut to a length, bytes added to its data.
    void Add(unsigned later, uint8_t kind, Bytes bytes);
    // `apdu` is the command the card answered.
    Bytes Apply(const Bytes& apdu, Bytes answer);
    void Clear();

private:
    struct Edit {
        size_t at;
        uint8_t kind;
        Bytes bytes;
        bool byInstruction;
        bool done;
    };
    std::vector<Edit> m_edits;
    size_t m_count = 0;
};

// The bytes an operation takes: two length bytes, then that many bytes; from 0x8000 on the length
// is a run, one byte repeated (length - 0x8000) times. At most kMaxBytes either way.
Bytes Content(FuzzInput& in);

// How much room the caller gives an output.
enum class Room : uint8_t {
    kAmple,  // a buffer as large as any answer, without asking for the size first
    kExact,  // the size the library gave for a null buffer
    kShort,  // one byte less than that
    kNone,   // a buffer of no bytes
};

// An output buffer: a heap block of exactly `size` bytes (never a null pointer) with a watched
// byte after it, so that a byte written past it shows, a buffer of no bytes included.
using OutBuffer = GuardedBlock;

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
    // Calls `call(buffer, &length)` for an output of at most `ample` bytes, with the room the input
    // chose (asking for the size first with a null buffer, unless the room is ample), and returns
    // its result; `out` gets what was written. A success whose length outgrows the room is a fault
    // of the library. With `retry`, a call refused for its room is made again with the size the
    // library gave, for the operations that go on with what the call gives.
    template <class Call>
    ULONG Sized(Call&& call, size_t ample, Bytes* out = nullptr, bool retry = false);
    // A name list through `call` as Sized gives it (retried), as names.
    template <class Call>
    std::vector<std::string> NameList(Call&& call, size_t ample);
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
    void NudgeField(FuzzInput& in);
    void DeviceInfo();
    void Applications(FuzzInput& in);
    void Pins(FuzzInput& in);
    void FilesOfApplication(FuzzInput& in);
    void Containers(FuzzInput& in);
    void Exports(FuzzInput& in);
    void KeyUse(FuzzInput& in);
    // A wrapped session key, with `changes` added to its bytes, imported by the container.
    void ImportWrapped(Bytes wrapped, const Bytes& changes);
    void Changes(FuzzInput& in);
    void TokenThroughPkcs11(FuzzInput& in);
    void CryptContext(FuzzInput& in);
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
    Room m_room = Room::kAmple;
};

// A name list as the SKF functions give it (names each ended by a zero, then one more zero), read
// without going past `size` bytes.
std::vector<std::string> Names(const char* list, size_t size);

template <class Call>
ULONG Session::Sized(Call&& call, size_t ample, Bytes* out, bool retry) {
    ULONG size = static_cast<ULONG>(ample);
    if (m_room != Room::kAmple) {
        size = 0;
        const ULONG rc = call(nullptr, &size);
        if (rc != SAR_OK) return rc;
        if (size > ample) size = static_cast<ULONG>(ample);
        if (m_room == Room::kShort && size > 0) --size;
        if (m_room == Room::kNone) size = 0;
    }
    OutBuffer buffer(size);
    ULONG length = size;
    ULONG rc = call(buffer.data(), &length);
    if (rc != SAR_OK && retry && m_room != Room::kAmple && length > size && length <= ample) {
        OutBuffer again(length);
        const ULONG room = length;
        rc = call(again.data(), &length);
        if (rc == SAR_OK && length > room) std::abort();
        if (rc == SAR_OK && out) out->assign(again.data(), again.data() + length);
        return rc;
    }
    if (rc == SAR_OK && length > size) std::abort();
    if (rc == SAR_OK && out) out->assign(buffer.data(), buffer.data() + length);
    return rc;
}

template <class Call>
std::vector<std::string> Session::NameList(Call&& call, size_t ample) {
    Bytes list;
    if (Sized([&](BYTE* b, ULONG* n) { return call(reinterpret_cast<char*>(b), n); }, ample, &list, true) != SAR_OK)
        return {};
    return Names(reinterpret_cast<const char*>(list.data()), list.size());
}

// The entry of a stored-object target: Ready makes the family's key and has `prepare` write what
// it stores; that state is kept and put back after every input. The key and the session live until
// the process exits. A target readies its key before the first input (fuzzrun::BeforeFirstInput:
// the pairs generated take longer than an input may); Run readies it too, when it is not.
template <class Key>
struct PreparedKey {
    static inline Key* key = nullptr;
    static inline Session* session = nullptr;

    static void Ready(void (*prepare)(), const Family& (*family)()) {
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
    }
    static int Run(void (*prepare)(), const Family& (*family)(), const uint8_t* data, size_t size) {
        Ready(prepare, family);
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
