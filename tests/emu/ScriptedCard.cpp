/*
 * Emulates a key that checks each vendor send block and frame the way the chosen family does,
 * records the raw frame and the extracted APDU, and answers the next receive from a queue of
 * scripted replies. OnCommand runs under one mutex: AcceptSend and ParseFrame judge a send,
 * AcceptReceive judges the receive against the frame last accepted, and Wrap builds the answer
 * frame. The readers of the recorded state take the same mutex.
 */
#include "emu/ScriptedCard.h"

// OpenSSL keeps single DES only in its deprecated low-level interface.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <cstring>

namespace emu {

namespace {

// True when the block begins with every listed byte; a block shorter than the list never matches.
bool Prefix(const std::vector<uint8_t>& cdb, std::initializer_list<uint8_t> bytes) {
    if (cdb.size() < bytes.size()) return false;
    size_t i = 0;
    for (uint8_t b : bytes) {
        if (cdb[i++] != b) return false;
    }
    return true;
}

// The Mass0 command blocks carry the frame length at bytes 7 and 8, low byte first.
bool LengthFieldIs(const std::vector<uint8_t>& cdb, size_t length) {
    // For a 300-byte frame, bytes 7 and 8 must be 2C and 01 and byte 9 must be FF; a block under
    // 10 bytes fails.
    return cdb.size() >= 10 && cdb[7] == (length & 0xFF) && cdb[8] == ((length >> 8) & 0xFF) && cdb[9] == 0xFF;
}

const uint8_t kTelvarSend[] = {0xFE, 0x01, 'G', 'M', 'C', 'A', 'P', 'I', 'D', 'F', 'S', 0x00};

}  // namespace

ScriptedCard::ScriptedCard(CardFrame frame, Bytes headKey) : m_frame(frame), m_headKey(std::move(headKey)) {}

CommandHandler ScriptedCard::Handler() {
    return [this](const SgCommand& cmd, uint8_t* answer, size_t capacity) { return OnCommand(cmd, answer, capacity); };
}

void ScriptedCard::Respond(const Bytes& answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script.push_back({Reply::Data, answer});
}

void ScriptedCard::RespondFrame(const Bytes& frame) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script.push_back({Reply::Raw, frame});
}

void ScriptedCard::RespondNothing() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script.push_back({Reply::Nothing, {}});
}

std::vector<ScriptedCard::Bytes> ScriptedCard::Apdus() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_apdus;
}

std::vector<ScriptedCard::Bytes> ScriptedCard::Frames() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

bool ScriptedCard::LastHeadEnciphered() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastEnciphered;
}

uint16_t ScriptedCard::LastSlot() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastSlot;
}

int ScriptedCard::Rejected() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rejected;
}

// Decides whether a send block belongs to this family and, for Mass0 USB only, whether the F1 F1
// variant marks the frame head as enciphered; the Mass0 forms also require the length field to
// equal the data length.
bool ScriptedCard::AcceptSend(const SgCommand& cmd, bool* enciphered) const {
    *enciphered = false;
    const auto& c = cmd.cdb;
    switch (m_frame) {
    case CardFrame::Mass0Usb:
        if (Prefix(c, {0xF1, 0xF1, 0, 0, 0, 0, 0x02}) && LengthFieldIs(c, cmd.data.size())) {
            *enciphered = true;
            return true;
        }
        return Prefix(c, {0xF1, 0x00, 0, 0, 0, 0, 0x02}) && LengthFieldIs(c, cmd.data.size());
    case CardFrame::Mass0Slot: return Prefix(c, {0xF1, 0x00, 0, 0, 0, 0, 0x02}) && LengthFieldIs(c, cmd.data.size());
    case CardFrame::Mass1: return Prefix(c, {0xF1, 0x3A});
    case CardFrame::Mass2:
        return c.size() >= sizeof(kTelvarSend) && std::memcmp(c.data(), kTelvarSend, sizeof(kTelvarSend)) == 0;
    }
    return false;
}

bool ScriptedCard::AcceptReceive(const SgCommand& cmd) const {
    const auto& c = cmd.cdb;
    // The Mass0 receive repeats the length of the frame that was sent, so it is checked against
    // the stored pending frame, not the receive buffer size.
    const size_t sent = m_pendingFrame.size();
    switch (m_frame) {
    case CardFrame::Mass0Usb:
        return (Prefix(c, {0xF1, 0xF1, 0, 0, 0, 0, 0x01}) || Prefix(c, {0xF1, 0x00, 0, 0, 0, 0, 0x01})) &&
               LengthFieldIs(c, sent);
    case CardFrame::Mass0Slot: return Prefix(c, {0xF1, 0x00, 0, 0, 0, 0, 0x01}) && LengthFieldIs(c, sent);
    case CardFrame::Mass1: return Prefix(c, {0xF2, 0x08});
    case CardFrame::Mass2: return Prefix(c, {0xFE, 0x02});
    }
    return false;
}

// The frame is taken by value, so deciphering the head leaves the recorded raw frame untouched;
// slot is written only by the Mass0 slot form.
bool ScriptedCard::ParseFrame(Bytes frame, bool enciphered, Bytes& apdu, uint16_t& slot) const {
    if (enciphered) {
        // Only the first 8 bytes are DES-ECB deciphered with the head key; a shorter frame, or a
        // key that is not 8 bytes, is refused.
        if (frame.size() < 8 || m_headKey.size() != 8) return false;
        DES_cblock key, in, out;
        std::memcpy(key, m_headKey.data(), 8);
        DES_key_schedule schedule;
        DES_set_key_unchecked(&key, &schedule);
        std::memcpy(in, frame.data(), 8);
        DES_ecb_encrypt(&in, &out, &schedule, DES_DECRYPT);
        std::memcpy(frame.data(), out, 8);
    }
    if (frame.size() < 3) return false;
    size_t length;
    size_t header = 3;
    switch (m_frame) {
    case CardFrame::Mass0Usb:
        if (frame[0] != 0x00) return false;
        // Mass0 lengths are low byte first: 05 00 means a 5-byte APDU and a frame of 8 bytes.
        length = frame[1] | (frame[2] << 8);
        break;
    case CardFrame::Mass0Slot:
        if (frame[0] != 0x00 || frame.size() < 5) return false;
        length = frame[1] | (frame[2] << 8);
        // The slot length counts the two slot bytes too, so a 5-byte APDU arrives as length 7 in a
        // frame of 10 bytes.
        if (length < 2) return false;
        length -= 2;
        slot = static_cast<uint16_t>(frame[3] | (frame[4] << 8));
        header = 5;
        break;
    case CardFrame::Mass1:
        if (frame[0] != 'C') return false;
        length = (frame[1] << 8) | frame[2];
        break;
    case CardFrame::Mass2:
        if (frame[0] != 0x12) return false;
        length = (frame[1] << 8) | frame[2];
        break;
    default: return false;
    }
    // The declared length must match exactly; extra or missing bytes reject the frame.
    if (frame.size() != header + length) return false;
    apdu.assign(frame.begin() + static_cast<long>(header), frame.end());
    return true;
}

ScriptedCard::Bytes ScriptedCard::Wrap(const Bytes& answer, uint16_t slot) const {
    const size_t n = answer.size();
    Bytes out;
    switch (m_frame) {
    case CardFrame::Mass0Usb: out = {0x00, static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8)}; break;
    case CardFrame::Mass0Slot:
        // Mirrors ParseFrame: the answer length includes the two slot bytes, and the slot of the
        // last accepted frame is echoed back.
        out = {0x00, static_cast<uint8_t>((n + 2) & 0xFF), static_cast<uint8_t>((n + 2) >> 8),
               static_cast<uint8_t>(slot & 0xFF), static_cast<uint8_t>(slot >> 8)};
        break;
    case CardFrame::Mass1: out = {'R', static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n & 0xFF)}; break;
    case CardFrame::Mass2: out = {0x12, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n & 0xFF)}; break;
    }
    out.insert(out.end(), answer.begin(), answer.end());
    return out;
}

size_t ScriptedCard::OnCommand(const SgCommand& cmd, uint8_t* answer, size_t capacity) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (cmd.ToDevice()) {
        bool enciphered = false;
        Bytes apdu;
        uint16_t slot = 0;
        // Every send is recorded before any check, so Frames also holds frames that were refused.
        m_frames.push_back(cmd.data);
        if (!AcceptSend(cmd, &enciphered) || !ParseFrame(cmd.data, enciphered, apdu, slot)) {
            ++m_rejected;
            // A refused send also drops any answer still waiting, so a following receive is
            // refused too.
            m_pending = false;
            return 0;
        }
        m_apdus.push_back(apdu);
        m_lastEnciphered = enciphered;
        m_lastSlot = slot;
        m_pending = true;
        m_pendingFrame = cmd.data;
        return 0;
    }
    if (!m_pending || !AcceptReceive(cmd)) {
        ++m_rejected;
        return 0;
    }
    m_pending = false;
    // Once the script runs out, every APDU gets status 6F00 as its answer.
    Reply reply = {Reply::Data, {0x6F, 0x00}};  // a card without a precise diagnosis
    if (!m_script.empty()) {
        reply = m_script.front();
        m_script.pop_front();
    }
    Bytes out;
    // Data replies get the family header and Raw replies go out unchanged. Nothing leaves out
    // empty, so the receive returns zero bytes.
    if (reply.kind == Reply::Data) out = Wrap(reply.bytes, m_lastSlot);
    if (reply.kind == Reply::Raw) out = reply.bytes;
    size_t n = std::min(out.size(), capacity);
    if (n) std::memcpy(answer, out.data(), n);
    return n;
}

}  // namespace emu
