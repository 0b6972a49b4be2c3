#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emu/AnswerFilter.h"
#include "emu/EmuSeam.h"

// A software Mass0 key, written from the card's side: an MF with DFs and EFs created by the
// host with access-right bytes that the card enforces, PIN and key records in key files with try
// counters, the security state of the current DF, RSA and SM2 key files, and the vendor cipher
// command blocks. Faults are switched on per test.
namespace mass0emu {

using Bytes = std::vector<uint8_t>;

struct Record {
    uint8_t ref = 0, kind = 0, useRight = 0, changeRight = 0;
    uint8_t maxTries = 0, triesLeft = 0;
    Bytes value;
    bool IsPin() const { return kind == 0x0B || kind == 0x8B; }
};

struct Ef {
    uint16_t id = 0;
    uint8_t type = 0;  // 0 transparent, 5 key file, 10 RSA public, 11 RSA private
    uint8_t readRight = 0, writeRight = 0;
    bool active = false;
    Bytes data;                   // `size` bytes
    std::vector<Record> records;  // key file
};

struct Df {
    uint16_t id = 0;
    std::string name;
    bool active = false;
    // The two right bytes of CREATE DF: the first is kept as given; the second is what deleting
    // the activated DF needs, met by the security state of the MF (the DF's parent).
    uint8_t createRight = 0x0F, deleteRight = 0x0F;
    std::map<uint16_t, Ef> efs;
    // The bytes the DF's EFs may take together; 0 (the default) sets no bound. A CREATE of an
    // EF past it answers 6A84. A test's setting, not kept by the saved state.
    size_t capacity = 0;
    Record* FindPin(uint8_t ref);
    size_t UsedSpace() const;
};

struct Fault {
    enum Kind {
        ForceSw,    // the command is not executed; the answer is `sw`
        ShortData,  // the answer data are cut to `length` bytes, status 9000
        Via61,      // the answer data come through 61xx and GET RESPONSE
        Endless61,  // every answer is 61 10
        ExtraData,  // `length` bytes 0xEE follow the answer data, status 9000
    };
    uint8_t cla = 0, ins = 0;
    Kind kind = ForceSw;
    uint16_t sw = 0x6F00;
    size_t length = 0;
    int count = 1;            // -1 for every matching command
    int skip = 0;             // matching commands that pass before the fault applies
    bool anyCommand = false;  // every command matches, whatever its class and instruction
};

class Mass0Card {
public:
    // firmwareMajor above 1: block lengths of two bytes and clear frames (vendor pair F1 00);
    // otherwise one-byte lengths and frames whose first 8 bytes are DES-enciphered (F1 F1).
    explicit Mass0Card(unsigned firmwareMajor = 2, std::string serial = "4412345678AB");

    // The node handler to register (the card must outlive the node).
    emu::CommandHandler Handler();
    // The handler of a PCIe card's node serving this card in slot `slot`: frames 00, LE16 (L + 2),
    // LE16 slot, APDU over the vendor pair F1 00, answered 00, LE16 (N + 2), 00 00, N bytes.
    // Frames for another slot, and blocks of other pairs, are refused.
    emu::CommandHandler SlotHandler(uint16_t slot);
    // One APDU in, data and status word out.
    Bytes ProcessApdu(const Bytes& apdu);

    void AddFault(const Fault& f);
    void ClearFaults();
    // Every APDU received, in order (heads deciphered).
    std::vector<Bytes> Received();
    void ClearReceived();
    // Frames or command blocks the card refused.
    int Rejected();

    // --- state, open to tests ---
    unsigned firmwareMajor;
    std::string serial;
    Bytes headKey{'k', 'i', 't', 'e', 'm', 'r', 'u', 'n'};
    // The vendor property block and the unframed 8-byte command (old-firmware pair) that reads
    // it. Byte 13: firmware major version in the high nibble; from byte 15: the serial text.
    // The property APDU 80 B2 00 00 02 02 00 (PCIe slot) answers the same block.
    Bytes propertyCommand{0x50, 0x52, 0x4F, 0x50, 0x00, 0x00, 0x00, 0x20};
    Bytes property;
    std::unique_ptr<Df> mf;
    std::map<uint16_t, Df> dfs;  // DFs of the MF
    Df* currentDf = nullptr;
    Ef* currentEf = nullptr;
    uint8_t securityState = 0;  // of the current DF: 1 user PIN, 2 administrator PIN
    // The pair of the exportable RSA generation (80 B6 with P1 1 to 7), by P1.
    std::map<uint8_t, Bytes> exportPair;
    // What the vendor cipher blocks have received.
    Bytes cipherKey;
    uint8_t cipherKeyCode = 0;
    Bytes cipherResult;
    // Every answer to an APDU passes through it, when set (GET RESPONSE answers too).
    emu::AnswerFilter answerFilter;
    // Builds an initialised MF (as the host's initialisation would) without going through APDUs.
    void Format();

    // Helpers for the handlers.
    Ef* FindEf(uint16_t id);
    bool RightMet(uint8_t right) const;
    void SelectDfState(Df* df);

private:
    Bytes OnSlotFrame(uint16_t slot, const Bytes& frame);
    size_t OnCommand(const emu::SgCommand& cmd, uint8_t* answer, size_t capacity);
    size_t OnCipherBlock(const emu::SgCommand& cmd, uint8_t* answer, size_t capacity);
    // The answer to one APDU, through the answer filter.
    Bytes Answer(const Bytes& apdu);
    Bytes Dispatch(const Bytes& apdu);
    Bytes Execute(const Bytes& apdu);

    std::mutex m_mutex;
    std::vector<Fault> m_faults;
    std::vector<Bytes> m_received;
    int m_rejected = 0;
    bool m_pending = false;
    size_t m_pendingSent = 0;
    Bytes m_answerFrame;
    Bytes m_getResponse;
    bool m_endless61 = false;
    bool m_propertyPending = false;

    // Saves and loads the whole state (Mass0CardState.h).
    friend struct Mass0CardState;
};

// SW helpers.
Bytes Sw(uint16_t sw);
Bytes Ok(Bytes data = {});

// Key commands (80 B6, B8, BA, F2, F4, F5, F6, F7), in Mass0CardKeys.cpp.
Bytes KeyCommand(Mass0Card& card, uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& data, bool hasLc, unsigned le);

}  // namespace mass0emu
