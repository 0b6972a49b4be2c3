#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "emu/AnswerFilter.h"
#include "emu/mass1/Mass1CardCrypto.h"

// A software Mass1 key, written from the card's side: a master file with key files, transparent
// files and application directories; keys and PINs with try counters; a challenge that the next
// command consumes; plain and secure-messaging key writing; external authentication. One handler
// per instruction, found by class and instruction byte, so that further command groups can be
// added with RegisterHandler. Faults are switched on per test.
namespace mass1emu {

constexpr uint16_t SW_OK = 0x9000;

struct Apdu {
    uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
    bool hasLc = false;
    Bytes data;
    bool hasLe = false;
    unsigned le = 0;  // 1..256 (0 on the wire means 256)
    Bytes raw;
};

struct Response {
    Bytes data;
    uint16_t sw = SW_OK;
    static Response Sw(uint16_t sw) {
        Response r;
        r.sw = sw;
        return r;
    }
    static Response Ok(Bytes d = {}) {
        Response r;
        r.data = std::move(d);
        return r;
    }
};

// A key of a key file: its 5-byte header as written (type, use right, change right, tries or
// spare byte, state reached on success) and its value.
struct Key {
    uint8_t type = 0;  // header byte 0 without its two top bits (0x39 authentication, 0x3A PIN...)
    uint8_t id = 0;    // P2 of the WRITE KEY that installed it
    uint8_t header[5] = {0};
    Bytes value;
    // PINs and external-authentication keys: maximum and remaining tries (header byte 3
    // nibbles); PINs also whether the value still is the one written at installation.
    uint8_t maxTries = 0;
    uint8_t triesLeft = 0;
    bool changed = false;
    uint8_t StateOnSuccess() const { return header[4] & 0x0F; }
    // The room the key takes in its key file: its record as WRITE KEY carries it (the count
    // byte, the 5-byte header and the value).
    size_t Room() const { return 1 + sizeof(header) + value.size(); }
};

// Access bytes 1 and 2 of the CREATE FILE body: read and write rights of a transparent file;
// create and delete (erase) rights of a directory; add-key and change-key rights of a key file.
// A right XY is met by a security state s with Y <= s <= X (F0 anyone, EF nobody).
struct File {
    uint16_t fid = 0;
    uint8_t type = 0;  // 0x38 directory, 0x3F key file, 0x28.. transparent
    uint16_t size = 0;
    uint8_t ac1 = 0xF0, ac2 = 0xF0;
    uint8_t sfi = 0;  // short identifier, 0 when none
    // A new transparent file takes the writes of its first content without its write right,
    // until the content has been written to its end or the session of its directory ends.
    bool creating = false;
    Bytes body;             // the body given to CREATE FILE
    Bytes data;             // transparent file content
    std::vector<Key> keys;  // key file content
    std::string name;       // directory name
    File* parent = nullptr;
    std::vector<std::unique_ptr<File>> children;

    bool IsDir() const { return type == 0x38; }
    bool IsKeyFile() const { return type == 0x3F; }
    bool IsTransparent() const { return type == 0x28 || type == 0x29 || type == 0x2A; }
    File* Child(uint16_t id) const;
    File* ChildBySfi(uint8_t s) const;
    File* KeyFile() const;
    size_t UsedSpace() const;
    // Of a key file: the records of its keys (Key::Room); with the card's keyOverhead per key, the
    // file's size bounds it.
    size_t KeysRoom() const;
};

// What a test makes the card do to the next commands with a given instruction byte.
struct Fault {
    enum Kind {
        ShortAnswer,   // the answer holds one byte and no status word
        TruncateData,  // the data are cut to `length` bytes, status 9000
        ForceSw,       // the command is not executed; the status word is `sw`
        Endless61,     // every answer is 61 10, also to GET RESPONSE
        Endless6C,     // every answer is 6C 10
        NoAnswer,      // the frame carries no answer bytes at all
    };
    uint8_t ins = 0;
    Kind kind = ForceSw;
    uint16_t sw = 0x6F00;
    size_t length = 0;
    int count = 1;            // how many commands it hits; -1 for all
    int skip = 0;             // matching commands that pass before it hits
    bool anyCommand = false;  // every command matches, whatever its instruction
};

class Mass1Card {
public:
    using Handler = std::function<Response(Mass1Card&, const Apdu&)>;

    Mass1Card();

    // One Mass1 frame in ('C', big-endian length, APDU), one answer frame out ('R', length,
    // data and status word; at most 509 bytes after the header).
    Bytes ProcessFrame(const Bytes& frame);
    // One APDU in, data and status word out.
    Bytes ProcessApdu(const Bytes& apdu);

    void RegisterHandler(uint8_t cla, uint8_t ins, Handler h);
    void AddFault(const Fault& f) { m_faults.push_back(f); }
    void ClearFaults() { m_faults.clear(); }

    // --- state, open to handlers and tests ---
    File* mf() const { return m_mf.get(); }
    File* currentDir() const { return m_cur; }
    void SetCurrentDir(File* d);
    uint8_t securityState = 0;  // of the current directory
    File* currentEf = nullptr;
    // The security state reached in the master file: it holds for the files of the master file
    // while directories below are visited, until a reset or an erasure.
    uint8_t mfSecurityState = 0;
    bool bootMode = false;
    // The last GET CHALLENGE answer; the command after it consumes it.
    Bytes challenge;
    // Challenge of the command being executed (taken before its handler runs).
    Bytes challengeForCommand;
    // By default a SELECT FILE leaves a fetched challenge in place; strict mode lets it go too.
    bool selectConsumesChallenge = false;
    // The bytes a key takes in its key file beyond its record (count byte, header, value): a card
    // may count a few more per key than the record it is written with.
    size_t keyOverhead = 0;
    // Components of the temporary RSA key slot by P1.
    std::map<uint8_t, Bytes> rsaTemp;
    // Every APDU received, in order (for byte-for-byte checks).
    std::vector<Bytes> received;
    // Every answer to an APDU passes through it, when set (before an answer frame cuts it).
    emu::AnswerFilter answerFilter;

    // Helpers for handlers.
    Key* FindKey(File* dir, uint8_t type, uint8_t id) const;
    // The key under which secure key writes are enciphered and MACed: authentication key 0 of
    // the current directory, or of the master file while the directory has none.
    Key* KeyWriteKey() const;
    bool Allowed(uint8_t right) const;  // by the current directory's state
    // By the state of the directory that holds `f` (the master file's own for the master file).
    bool AllowedFor(const File* f, uint8_t right) const;
    // A key verified in the current directory: its state, kept for the master file as well.
    void GainState(uint8_t state);
    // Clears the security states of the current directory (and of the master file when current).
    void ClearState();
    void EraseAll();
    void ResetSession();

    // Boot loader tag that the GoBoot command must carry.
    static const char kBootTag[9];

private:
    Response Dispatch(const Apdu& a);
    Response ApplyFaults(const Apdu& a, bool& handled, bool& shortAnswer, bool& noAnswer);

    std::unique_ptr<File> m_mf;
    File* m_cur = nullptr;
    std::map<uint16_t, Handler> m_handlers;
    std::vector<Fault> m_faults;
    Bytes m_pendingResponse;  // data waiting for GET RESPONSE
    bool m_chainAll = false;

public:
    // Answers with data come as 61xx and are fetched with GET RESPONSE, in pieces of at most
    // `piece` bytes each announced by its own 61xx.
    void SetChainAnswers(bool on, size_t piece = 64) {
        m_chainAll = on;
        chainPiece = piece;
    }
    size_t chainPiece = 64;
    void AdoptMf(std::unique_ptr<File> mf) {
        m_mf = std::move(mf);
        m_cur = m_mf.get();
    }

    // Saves and loads the whole state (Mass1CardState.h).
    friend struct Mass1CardState;
};

// Parses an APDU (cases 1 to 4, short lengths). Returns false on a length mismatch.
bool ParseApdu(const Bytes& raw, Apdu& out);

// Registers the handlers of the file, key, PIN and session commands.
void RegisterFileHandlers(Mass1Card& card);
void RegisterSecurityHandlers(Mass1Card& card);

}  // namespace mass1emu
