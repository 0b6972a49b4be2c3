#pragma once
// A key that answers APDUs from a script, speaking one family's frame on an emulated node: it
// takes each frame the way the family's key does (checking the vendor command blocks, the length
// fields and, for old Mass0 firmware, deciphering the frame head), keeps the APDU it found, and
// answers with the next scripted response wrapped in the family's answer frame.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "emu/EmuSeam.h"

namespace emu {

enum class CardFrame { Mass0Usb, Mass0Slot, Mass1, Mass2 };

class ScriptedCard {
public:
    using Bytes = std::vector<uint8_t>;

    // headKey: the DES key with which a Mass0 USB key deciphers an enciphered frame head.
    explicit ScriptedCard(CardFrame frame, Bytes headKey = {'k', 'i', 't', 'e', 'm', 'r', 'u', 'n'});

    // The node handler to register (the card must outlive the node).
    CommandHandler Handler();

    // The next APDU is answered with these bytes (data and status word).
    void Respond(const Bytes& answer);
    // The next APDU is answered with this raw answer frame, as it stands.
    void RespondFrame(const Bytes& frame);
    // The next APDU gets no answer: the receive places nothing.
    void RespondNothing();

    // APDUs the card received, in order (heads deciphered).
    std::vector<Bytes> Apdus() const;
    // Frames as they arrived, before any deciphering.
    std::vector<Bytes> Frames() const;
    // Whether the last frame's head arrived enciphered.
    bool LastHeadEnciphered() const;
    // Slot identifier of the last slot frame.
    uint16_t LastSlot() const;
    // Frames or command blocks the card could not accept.
    int Rejected() const;

private:
    struct Reply {
        enum Kind { Data, Raw, Nothing } kind;
        Bytes bytes;
    };
    size_t OnCommand(const SgCommand& cmd, uint8_t* answer, size_t capacity);
    bool AcceptSend(const SgCommand& cmd, bool* enciphered) const;
    bool AcceptReceive(const SgCommand& cmd) const;
    bool ParseFrame(Bytes frame, bool enciphered, Bytes& apdu, uint16_t& slot) const;
    Bytes Wrap(const Bytes& answer, uint16_t slot) const;

    const CardFrame m_frame;
    const Bytes m_headKey;
    mutable std::mutex m_mutex;
    std::deque<Reply> m_script;
    std::vector<Bytes> m_apdus, m_frames;
    bool m_lastEnciphered = false;
    uint16_t m_lastSlot = 0;
    int m_rejected = 0;
    bool m_pending = false;  // a frame was taken and its answer not yet read
    Bytes m_pendingFrame;
};

}  // namespace emu
