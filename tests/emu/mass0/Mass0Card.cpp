/*
 * Emulates a Mass0 key behind vendor command blocks. OnCommand unframes APDUs from the USB pair,
 * deciphering the head on old firmware. SlotHandler serves the same card through a FramePairNode
 * for PCIe slot frames. Both paths end in Answer, which runs Dispatch and then the optional answer
 * filter. Dispatch applies the test's faults and holds GET RESPONSE data between APDUs. Entry
 * points take m_mutex, and the private steps assume it is held.
 */
#include "emu/mass0/Mass0Card.h"

// OpenSSL keeps single DES only in its deprecated low-level interface.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <algorithm>
#include <cstring>

#include "emu/FramePairNode.h"
#include "emu/mass1/Mass1CardPkCrypto.h"

namespace mass0emu {

Bytes Sw(uint16_t sw) { return {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw & 0xFF)}; }

Bytes Ok(Bytes data) {
    data.push_back(0x90);
    data.push_back(0x00);
    return data;
}

size_t Df::UsedSpace() const {
    size_t used = 0;
    for (const auto& ef : efs) used += ef.second.data.size();
    return used;
}

// PINs are looked up only in EF 001C, and only when it is a key file (type 5); the first PIN
// record with that reference wins.
Record* Df::FindPin(uint8_t ref) {
    auto it = efs.find(0x001C);
    if (it == efs.end() || it->second.type != 5) return nullptr;
    for (auto& r : it->second.records) {
        if (r.ref == ref && r.IsPin()) return &r;
    }
    return nullptr;
}

Mass0Card::Mass0Card(unsigned fw, std::string sn) : firmwareMajor(fw), serial(std::move(sn)) {
    property.assign(15, 0x00);
    property[13] = static_cast<uint8_t>(fw << 4 | 0x05);
    // The serial text after the "44" that the host puts in front of it.
    property.insert(property.end(), serial.begin() + (serial.size() > 2 ? 2 : 0), serial.end());
    property.push_back(0x00);
}

void Mass0Card::Format() {
    // Replaces the whole tree and drops every DF, so currentDf and currentEf, which pointed into
    // the old tree, are reset here as well.
    mf.reset(new Df);
    mf->id = 0x3F00;
    mf->name = "DEVAPI_MF";
    mf->active = true;
    dfs.clear();
    currentDf = mf.get();
    currentEf = nullptr;
    securityState = 0;
}

Ef* Mass0Card::FindEf(uint16_t id) {
    if (!currentDf) return nullptr;
    auto it = currentDf->efs.find(id);
    return it == currentDf->efs.end() ? nullptr : &it->second;
}

// A right byte is met when the current DF's security state reaches its high nibble: 0x0F and
// 0x00 need nothing, 0x1x the user PIN, 0x2x the administrator PIN, 0x3x and above nobody.
bool Mass0Card::RightMet(uint8_t right) const { return securityState >= (right >> 4); }

void Mass0Card::SelectDfState(Df* df) {
    // Selecting the MF, or moving to another DF, drops the verified state.
    if (df != currentDf || df == mf.get()) securityState = 0;
    currentDf = df;
    currentEf = nullptr;
}

void Mass0Card::AddFault(const Fault& f) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.push_back(f);
}

void Mass0Card::ClearFaults() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
}

std::vector<Bytes> Mass0Card::Received() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

void Mass0Card::ClearReceived() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.clear();
}

int Mass0Card::Rejected() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rejected;
}

emu::CommandHandler Mass0Card::Handler() {
    return [this](const emu::SgCommand& cmd, uint8_t* answer, size_t capacity) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return OnCommand(cmd, answer, capacity);
    };
}

emu::CommandHandler Mass0Card::SlotHandler(uint16_t slot) {
    // The node is shared with the returned handler and lives as long as any copy of it; its
    // callback takes the card mutex while the node holds its own.
    auto node = std::make_shared<emu::FramePairNode>(
        Bytes{0xF1, 0x00, 0, 0, 0, 0, 0x02}, Bytes{0xF1, 0x00, 0, 0, 0, 0, 0x01}, [this, slot](const Bytes& frame) {
            std::lock_guard<std::mutex> lock(m_mutex);
            return OnSlotFrame(slot, frame);
        });
    return [this, node](const emu::SgCommand& cmd, uint8_t* answer, size_t capacity) {
        // The node counts its own refusals; a change across the call is added to the card's count,
        // so Rejected covers both layers.
        const int before = node->Rejected();
        size_t n = node->Handler()(cmd, answer, capacity);
        if (node->Rejected() != before) {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_rejected;
        }
        return n;
    };
}

Bytes Mass0Card::OnSlotFrame(uint16_t slot, const Bytes& frame) {
    // A 5-byte APDU for slot 2 must arrive as 00 07 00 02 00 followed by the APDU: the length
    // covers the slot bytes and the APDU, and the slot must be this handler's.
    if (frame.size() < 5 || frame[0] != 0x00 || static_cast<size_t>(frame[1] | frame[2] << 8) != frame.size() - 3 ||
        static_cast<uint16_t>(frame[3] | frame[4] << 8) != slot) {
        ++m_rejected;
        return {};
    }
    Bytes apdu(frame.begin() + 5, frame.end());
    m_received.push_back(apdu);
    const Bytes out = Answer(apdu);
    const size_t n = out.size() + 2;
    Bytes answer = {0x00, static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8), 0x00, 0x00};
    answer.insert(answer.end(), out.begin(), out.end());
    return answer;
}

namespace {

bool Prefix(const std::vector<uint8_t>& cdb, std::initializer_list<uint8_t> bytes) {
    if (cdb.size() < bytes.size()) return false;
    return std::equal(bytes.begin(), bytes.end(), cdb.begin());
}

// Bytes 7 and 8 of the frame blocks carry the frame length, low byte first; byte 9 is FF.
bool LengthFieldIs(const std::vector<uint8_t>& cdb, size_t length) {
    return cdb.size() >= 10 && cdb[7] == (length & 0xFF) && cdb[8] == ((length >> 8) & 0xFF) && cdb[9] == 0xFF;
}

// Exactly 8 bytes are copied from the key, so headKey must hold at least 8.
void DecipherHead(Bytes& frame, const Bytes& key) {
    DES_cblock k, in, out;
    std::memcpy(k, key.data(), 8);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&k, &schedule);
    std::memcpy(in, frame.data(), 8);
    DES_ecb_encrypt(&in, &out, &schedule, DES_DECRYPT);
    std::memcpy(frame.data(), out, 8);
}

}  // namespace

size_t Mass0Card::OnCommand(const emu::SgCommand& cmd, uint8_t* answer, size_t capacity) {
    // Cipher blocks (F1 F2) are handled separately and never touch the APDU frame state.
    if (Prefix(cmd.cdb, {0xF1, 0xF2})) return OnCipherBlock(cmd, answer, capacity);
    // New firmware uses F1 00 with clear frames; old firmware uses F1 F1 with an enciphered head.
    const uint8_t pair = firmwareMajor > 1 ? 0x00 : 0xF1;
    // The property command always arrives over F1 F1 and unframed, whatever the firmware, and is
    // matched byte for byte.
    if (cmd.ToDevice() && Prefix(cmd.cdb, {0xF1, 0xF1, 0, 0, 0, 0, 0x02}) && cmd.data == propertyCommand) {
        m_answerFrame = {0x00, static_cast<uint8_t>(property.size() & 0xFF),
                         static_cast<uint8_t>(property.size() >> 8)};
        m_answerFrame.insert(m_answerFrame.end(), property.begin(), property.end());
        m_pending = true;
        m_pendingSent = cmd.data.size();
        m_propertyPending = true;
        return 0;
    }
    // The receive right after a property send settles it: the pending flags clear first, so a
    // wrong block loses the answer.
    if (!cmd.ToDevice() && m_propertyPending) {
        m_propertyPending = false;
        m_pending = false;
        if (!Prefix(cmd.cdb, {0xF1, 0xF1, 0, 0, 0, 0, 0x01}) || !LengthFieldIs(cmd.cdb, m_pendingSent)) {
            ++m_rejected;
            return 0;
        }
        const size_t n = std::min(m_answerFrame.size(), capacity);
        std::memcpy(answer, m_answerFrame.data(), n);
        return n;
    }
    if (cmd.ToDevice()) {
        m_pending = false;
        m_propertyPending = false;
        if (!Prefix(cmd.cdb, {0xF1, pair, 0, 0, 0, 0, 0x02}) || !LengthFieldIs(cmd.cdb, cmd.data.size()) ||
            cmd.data.size() < 8) {
            ++m_rejected;
            return 0;
        }
        Bytes frame = cmd.data;
        if (firmwareMajor <= 1) DecipherHead(frame, headKey);
        // The length is low byte first and read after deciphering: 05 00 means a frame of exactly
        // 8 bytes.
        const size_t n = frame[1] | (frame[2] << 8);
        if (frame[0] != 0x00 || frame.size() != 3 + n) {
            ++m_rejected;
            return 0;
        }
        Bytes apdu(frame.begin() + 3, frame.end());
        m_received.push_back(apdu);
        Bytes out = Answer(apdu);
        m_answerFrame = {0x00, static_cast<uint8_t>(out.size() & 0xFF), static_cast<uint8_t>(out.size() >> 8)};
        m_answerFrame.insert(m_answerFrame.end(), out.begin(), out.end());
        m_pending = true;
        m_pendingSent = cmd.data.size();
        return 0;
    }
    // A receive must follow an accepted send and repeat that send's length in bytes 7 and 8.
    if (!m_pending || !Prefix(cmd.cdb, {0xF1, pair, 0, 0, 0, 0, 0x01}) || !LengthFieldIs(cmd.cdb, m_pendingSent)) {
        ++m_rejected;
        return 0;
    }
    m_pending = false;
    const size_t n = std::min(m_answerFrame.size(), capacity);
    std::memcpy(answer, m_answerFrame.data(), n);
    return n;
}

size_t Mass0Card::OnCipherBlock(const emu::SgCommand& cmd, uint8_t* answer, size_t capacity) {
    // Stage and code sit in bytes 4 and 5; a block of 6 bytes or fewer gets FF for both and falls
    // through to refusal.
    const uint8_t stage = cmd.cdb.size() > 5 ? cmd.cdb[4] : 0xFF;
    const uint8_t code = cmd.cdb.size() > 5 ? cmd.cdb[5] : 0xFF;
    // A 32-byte key block with code 1, 2 or 3 keeps its first 16 bytes as the key and keeps the
    // code for the next data block.
    if (stage == 0x00 && cmd.ToDevice() && cmd.data.size() == 32 && code >= 1 && code <= 3) {
        cipherKey.assign(cmd.data.begin(), cmd.data.begin() + 16);
        cipherKeyCode = code;
        return 0;
    }
    if ((code == 0x04 || code == 0x05) && cmd.ToDevice() && cmd.data.size() == 16 && cipherKey.size() == 16) {
        bool encrypt;
        bool ok;
        if (code == 0x04) {  // SM1: the key block said which way
            encrypt = cipherKeyCode == 1;
            // SM1 needs key code 1 (encrypt) or 2 (decrypt), and stage 1.
            ok = (cipherKeyCode == 1 || cipherKeyCode == 2) && stage == 0x01 &&
                 mass1emu::PlaceholderSm1Ecb(cipherKey, cmd.data, encrypt, cipherResult);
        } else {  // SSF33: the stage byte says which way
            // SSF33 needs key code 3; stage 1 encrypts and stage 3 decrypts.
            encrypt = stage == 0x01;
            ok = cipherKeyCode == 3 && (stage == 0x01 || stage == 0x03) &&
                 mass1emu::PlaceholderSsf33Ecb(cipherKey, cmd.data, encrypt, cipherResult);
        }
        // A failed block clears any earlier result, so the read that follows is refused.
        if (!ok) {
            cipherResult.clear();
            ++m_rejected;
        }
        return 0;
    }
    // The 16-byte result is read once with code 0; a buffer under 16 bytes is refused and the
    // result stays.
    if (code == 0x00 && !cmd.ToDevice() && cipherResult.size() == 16 && capacity >= 16) {
        std::memcpy(answer, cipherResult.data(), 16);
        cipherResult.clear();
        return 16;
    }
    ++m_rejected;
    return 0;
}

Bytes Mass0Card::ProcessApdu(const Bytes& apdu) {
    // Takes the mutex itself, unlike Answer, which the handlers call with the mutex already held.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.push_back(apdu);
    return Answer(apdu);
}

Bytes Mass0Card::Answer(const Bytes& apdu) {
    Bytes out = Dispatch(apdu);
    return answerFilter ? answerFilter(apdu, std::move(out)) : out;
}

Bytes Mass0Card::Dispatch(const Bytes& apdu) {
    // GET RESPONSE (00 C0) is served from the pending buffer and never reaches the faults or
    // Execute.
    if (apdu.size() >= 4 && apdu[0] == 0x00 && apdu[1] == 0xC0) {
        if (m_endless61) return Sw(0x6110);
        if (m_getResponse.empty()) return Sw(0x6985);
        // A missing Le, or Le 0, asks for 256 bytes; with 300 bytes pending and Le 0, 256 go out
        // with 61 2C.
        const size_t want = apdu.size() >= 5 ? (apdu[4] ? apdu[4] : 256) : 256;
        const size_t n = std::min(want, m_getResponse.size());
        Bytes out(m_getResponse.begin(), m_getResponse.begin() + static_cast<long>(n));
        m_getResponse.erase(m_getResponse.begin(), m_getResponse.begin() + static_cast<long>(n));
        if (m_getResponse.empty()) return Ok(out);
        out.push_back(0x61);
        out.push_back(static_cast<uint8_t>(std::min<size_t>(m_getResponse.size(), 255)));
        return out;
    }
    // Any other command drops leftover GET RESPONSE data and ends an endless-61 run.
    m_getResponse.clear();
    m_endless61 = false;
    Fault* hit = nullptr;
    if (apdu.size() >= 2) {
        // Faults are tried in the order added, and a count of 0 means the fault is used up. A
        // matching fault with skips left spends one, and the search moves on to later faults for
        // this same command.
        for (auto& f : m_faults) {
            if (f.count != 0 && (f.anyCommand || (f.cla == apdu[0] && f.ins == apdu[1]))) {
                if (f.skip > 0) {
                    --f.skip;
                    continue;
                }
                hit = &f;
                break;
            }
        }
    }
    Fault fault;
    if (hit) {
        fault = *hit;
        // A count of -1 is never lowered, so that fault matches every time.
        if (hit->count > 0) --hit->count;
        if (fault.kind == Fault::ForceSw) return Sw(fault.sw);
        if (fault.kind == Fault::Endless61) {
            m_endless61 = true;
            return Sw(0x6110);
        }
    }
    Bytes out = Execute(apdu);
    // ShortData, ExtraData and Via61 change only successful answers that carry a status word.
    if (!hit || out.size() < 2) return out;
    const uint16_t sw = static_cast<uint16_t>(out[out.size() - 2] << 8 | out.back());
    Bytes data(out.begin(), out.end() - 2);
    if (sw != 0x9000) return out;
    if (fault.kind == Fault::ExtraData) {
        data.insert(data.end(), fault.length, 0xEE);
        return Ok(data);
    }
    if (fault.kind == Fault::ShortData) {
        data.resize(std::min(data.size(), fault.length));
        return Ok(data);
    }
    // Via61: the whole answer waits for GET RESPONSE.
    m_getResponse = data;
    if (data.empty()) return Ok();
    // For 20 bytes of data the answer is 61 14; an empty answer comes back as plain 9000.
    return {0x61, static_cast<uint8_t>(std::min<size_t>(data.size(), 255))};
}

}  // namespace mass0emu
