/*
 * Emulates a second card family through a table of handlers keyed by CLA << 8 | INS. ProcessFrame
 * unwraps a 'C' frame into an APDU. ProcessApdu logs it, parses it, hands the last challenge to
 * the command, applies any matching test fault, dispatches the command and appends the status
 * word. When chaining is on, it defers the answer to GET RESPONSE. Directory changes go through
 * SetCurrentDir, which swaps the per-directory security state and keeps a separate MF state, and
 * the File helpers find children, key files and used space.
 */
#include "emu/mass1/Mass1Card.h"

#include <algorithm>

namespace mass1emu {

// Eight characters plus the terminating NUL; Control compares only the eight data bytes.
const char Mass1Card::kBootTag[9] = "VTBOOTLD";

// Linear search over the direct children by fid; the first match wins.
File* File::Child(uint16_t id) const {
    for (auto& c : children)
        if (c->fid == id) return c.get();
    return nullptr;
}

// Only transparent children are matched by SFI.
File* File::ChildBySfi(uint8_t s) const {
    for (auto& c : children)
        if (c->IsTransparent() && c->sfi == s) return c.get();
    return nullptr;
}

// Returns the first child that is a key file.
File* File::KeyFile() const {
    for (auto& c : children)
        if (c->IsKeyFile()) return c.get();
    return nullptr;
}

// Sums the declared sizes of the direct children only.
size_t File::UsedSpace() const {
    size_t used = 0;
    for (auto& c : children) used += c->size;
    return used;
}

// Sums each key's Room over the keys held in this file.
size_t File::KeysRoom() const {
    size_t used = 0;
    for (const Key& k : keys) used += k.Room();
    return used;
}

// Unlike the Mass0 parser, Lc 00 is rejected here rather than read as 256. Anything beyond Lc data
// plus one Le byte also fails. For example, 00 D6 00 00 02 AA BB is case 3, and adding one byte
// makes it case 4 with Le.
bool ParseApdu(const Bytes& raw, Apdu& a) {
    if (raw.size() < 4) return false;
    a = Apdu();
    a.raw = raw;
    a.cla = raw[0];
    a.ins = raw[1];
    a.p1 = raw[2];
    a.p2 = raw[3];
    if (raw.size() == 4) return true;
    if (raw.size() == 5) {
        a.hasLe = true;
        a.le = raw[4] ? raw[4] : 256;
        return true;
    }
    size_t lc = raw[4];
    if (lc == 0 || raw.size() < 5 + lc) return false;
    a.hasLc = true;
    a.data.assign(raw.begin() + 5, raw.begin() + 5 + static_cast<long>(lc));
    if (raw.size() == 5 + lc) return true;
    if (raw.size() == 6 + lc) {
        a.hasLe = true;
        a.le = raw[5 + lc] ? raw[5 + lc] : 256;
        return true;
    }
    return false;
}

namespace {

// 00 84 00 00 Le: up to 16 random bytes; they become the challenge of the next command.
Response GetChallenge(Mass1Card& card, const Apdu& a) {
    // Any Le above 16 is refused, including a five-byte 00 that parses as 256. Each call replaces
    // the previous challenge.
    if (a.p1 || a.p2 || a.hasLc || !a.hasLe) return Response::Sw(0x6A86);
    if (a.le > 16) return Response::Sw(0x6700);
    card.challenge = RandomBytes(a.le);
    return Response::Ok(card.challenge);
}

// The 61xx that announces the next piece of a chained answer (xx 00 for 256 bytes or more).
uint16_t MoreData(size_t remaining, size_t piece) {
    // A piece of 0 announces everything that remains. For example, 300 bytes remaining with piece
    // 0 gives 6100, while piece 100 gives 6164.
    size_t next = piece && piece < remaining ? piece : remaining;
    return static_cast<uint16_t>(0x6100 | (next >= 256 ? 0 : next));
}

// Clears the creating flag on f and on every file below it.
void EndCreation(File* f) {
    if (!f) return;
    f->creating = false;
    for (auto& c : f->children) EndCreation(c.get());
}

// CLA 00 INS 00: the reset (00 00 00 00 00), the clearing of the security state (00 00 03 00)
// and the jump to the boot loader (00 00 00 01 08 tag).
Response Control(Mass1Card& card, const Apdu& a) {
    if (a.p1 == 0 && a.p2 == 0 && !a.hasLc) {
        card.ResetSession();
        // An answer-to-reset like string of historical bytes, then 90 00.
        return Response::Ok({0x3B, 0x6D, 0x00, 0x00, 'V', 'T', 'K', 'E', 'Y'});
    }
    if (a.p1 == 0x03 && a.p2 == 0 && !a.hasLc) {
        card.ClearState();
        return Response::Ok();
    }
    // The boot jump erases every file before setting bootMode. From then on, ProcessApdu answers
    // 6D00 to every APDU that parses.
    if (a.p1 == 0 && a.p2 == 0x01 && a.data.size() == 8) {
        if (!std::equal(a.data.begin(), a.data.end(), Mass1Card::kBootTag)) return Response::Sw(0x6A80);
        card.EraseAll();
        card.bootMode = true;
        return Response::Ok();
    }
    return Response::Sw(0x6A86);
}

// A0 84 P1 00 Lc data: one component into the temporary RSA key slot.
Response RsaTempImport(Mass1Card& card, const Apdu& a) {
    // Any P1 is accepted as the slot number, and an existing component there is overwritten. The
    // data cannot be empty, since the parser rejects Lc 00.
    if (!a.hasLc) return Response::Sw(0x6700);
    card.rsaTemp[a.p1] = a.data;
    return Response::Ok();
}

// A0 04 P1 00 Le: one component out of the temporary RSA key slot.
Response RsaTempExport(Mass1Card& card, const Apdu& a) {
    auto it = card.rsaTemp.find(a.p1);
    if (it == card.rsaTemp.end()) return Response::Sw(0x6A88);
    if (!a.hasLe) return Response::Sw(0x6700);
    // Le must equal the component's size; otherwise 6Cxx gives the low byte of that size.
    if (a.le != it->second.size()) return Response::Sw(static_cast<uint16_t>(0x6C00 | (it->second.size() & 0xFF)));
    return Response::Ok(it->second);
}

}  // namespace

// RegisterHandler assigns into the map, so a later registration under the same CLA/INS replaces an
// earlier one.
Mass1Card::Mass1Card() {
    RegisterHandler(0x00, 0x84, GetChallenge);
    RegisterHandler(0x00, 0x00, Control);
    RegisterHandler(0xA0, 0x84, RsaTempImport);
    RegisterHandler(0xA0, 0x04, RsaTempExport);
    RegisterFileHandlers(*this);
    RegisterSecurityHandlers(*this);
}

void Mass1Card::RegisterHandler(uint8_t cla, uint8_t ins, Handler h) {
    m_handlers[static_cast<uint16_t>(cla << 8 | ins)] = std::move(h);
}

void Mass1Card::SetCurrentDir(File* d) {
    // Entering the MF restores the state kept for it, and entering any other directory starts from
    // 0. Every directory change also ends file creation across the whole tree, and currentEf is
    // cleared even when the same directory is selected again.
    if (d != m_cur) {
        securityState = d && d == m_mf.get() ? mfSecurityState : 0;
        EndCreation(m_mf.get());
    }
    m_cur = d;
    currentEf = nullptr;
}

Key* Mass1Card::FindKey(File* dir, uint8_t type, uint8_t id) const {
    if (!dir) return nullptr;
    File* kf = dir->KeyFile();
    if (!kf) return nullptr;
    for (auto& k : kf->keys)
        if (k.type == (type & 0x3F) && k.id == id) return &k;
    return nullptr;
}

Key* Mass1Card::KeyWriteKey() const {
    // Looks in the current directory first, then falls back to the MF.
    if (Key* k = FindKey(m_cur, 0x39, 0)) return k;
    return FindKey(m_mf.get(), 0x39, 0);
}

namespace {
// A right byte holds a minimum state in its low nibble and a maximum in its high nibble. For
// example, 0xF1 allows states 1 to 15, and 0x00 allows only state 0.
bool Meets(uint8_t state, uint8_t right) { return state >= (right & 0x0F) && state <= (right >> 4); }
}  // namespace

bool Mass1Card::Allowed(uint8_t right) const { return Meets(securityState, right); }

bool Mass1Card::AllowedFor(const File* f, uint8_t right) const {
    if (!f) return false;
    const File* dir = f->parent ? f->parent : f;
    // The state that counts belongs to the file's directory: the live state if that directory is
    // current, the kept MF state if it is the MF, and 0 otherwise.
    uint8_t state = dir == m_cur ? securityState : dir == m_mf.get() ? mfSecurityState : 0;
    return Meets(state, right);
}

void Mass1Card::GainState(uint8_t state) {
    // Replaces the state rather than raising it, and copies it into the MF state only while the MF
    // is current.
    securityState = state;
    if (m_cur && m_cur == m_mf.get()) mfSecurityState = state;
}

void Mass1Card::ClearState() {
    securityState = 0;
    if (m_cur && m_cur == m_mf.get()) mfSecurityState = 0;
}

void Mass1Card::EraseAll() {
    m_mf.reset();
    m_cur = nullptr;
    currentEf = nullptr;
    securityState = 0;
    mfSecurityState = 0;
}

void Mass1Card::ResetSession() {
    m_cur = m_mf.get();
    currentEf = nullptr;
    securityState = 0;
    mfSecurityState = 0;
    EndCreation(m_mf.get());
    challenge.clear();
    m_pendingResponse.clear();
}

Response Mass1Card::ApplyFaults(const Apdu& a, bool& handled, bool& shortAnswer, bool& noAnswer) {
    handled = false;
    // Only the first eligible fault fires for a command. A fault matches its INS unless anyCommand
    // is set, first lets `skip` matching commands pass, and a count of 0 disables it. Each firing
    // decrements a positive count.
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if ((!it->anyCommand && it->ins != a.ins) || it->count == 0) continue;
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        Fault f = *it;
        if (it->count > 0) --it->count;
        switch (f.kind) {
        // ShortAnswer leaves handled false, but ProcessApdu then skips dispatch and sends the
        // single byte 90.
        case Fault::ShortAnswer: shortAnswer = true; return Response();
        case Fault::NoAnswer:
            noAnswer = true;
            handled = true;
            return Response();
        case Fault::ForceSw: handled = true; return Response::Sw(f.sw);
        case Fault::Endless61: handled = true; return Response::Sw(0x6110);
        case Fault::Endless6C: handled = true; return Response::Sw(0x6C10);
        case Fault::TruncateData: {
            // Run the command, then cut its data.
            Response r = Dispatch(a);
            if (r.data.size() > f.length) r.data.resize(f.length);
            handled = true;
            return r;
        }
        }
    }
    return Response();
}

Response Mass1Card::Dispatch(const Apdu& a) {
    // GET RESPONSE is served before the table lookup. It hands out the pending data in Le-sized
    // pieces and answers 61xx while some remains. For example, 300 bytes pending with Le 256
    // return 256 bytes and 612C.
    if (a.cla == 0x00 && a.ins == 0xC0) {
        if (m_pendingResponse.empty()) return Response::Sw(0x6985);
        Bytes d;
        d.swap(m_pendingResponse);
        if (a.le < d.size()) {
            m_pendingResponse.assign(d.begin() + a.le, d.end());
            d.resize(a.le);
        }
        Response r = Response::Ok(d);
        if (!m_pendingResponse.empty()) r.sw = MoreData(m_pendingResponse.size(), chainPiece);
        return r;
    }
    auto it = m_handlers.find(static_cast<uint16_t>(a.cla << 8 | a.ins));
    if (it == m_handlers.end()) {
        // An INS known under another CLA answers 6E00; an unknown INS answers 6D00.
        for (auto& h : m_handlers)
            if ((h.first & 0xFF) == a.ins) return Response::Sw(0x6E00);
        return Response::Sw(0x6D00);
    }
    return it->second(*this, a);
}

Bytes Mass1Card::ProcessApdu(const Bytes& raw) {
    // Every raw APDU is logged, including ones that fail to parse or arrive in boot mode.
    received.push_back(raw);
    Apdu a;
    Response r;
    bool shortAnswer = false, noAnswer = false;
    if (!ParseApdu(raw, a)) {
        r = Response::Sw(0x6700);
    } else if (bootMode) {
        r = Response::Sw(0x6D00);
    } else {
        // The challenge belongs to the command right after GET CHALLENGE; a GET RESPONSE (which
        // may carry the challenge itself) and, unless strict, a SELECT FILE leave it in place.
        bool keeps = (a.ins == 0xC0) || (a.ins == 0xA4 && !selectConsumesChallenge);
        // challengeForCommand is emptied for every parsed command outside boot mode. The challenge
        // moves into it unless this command is one that keeps it, and after a move the challenge
        // cannot be reused.
        challengeForCommand.clear();
        if (!keeps) {
            challengeForCommand.swap(challenge);
            challenge.clear();
        }
        bool handled = false;
        r = ApplyFaults(a, handled, shortAnswer, noAnswer);
        if (!handled && !shortAnswer) r = Dispatch(a);
        // With m_chainAll set, every successful answer with data, other than GET RESPONSE, is held
        // back. Only 61xx is sent, and the data must be fetched with GET RESPONSE.
        if (m_chainAll && a.ins != 0xC0 && r.sw == SW_OK && !r.data.empty() && !shortAnswer) {
            m_pendingResponse = r.data;
            r = Response::Sw(MoreData(m_pendingResponse.size(), chainPiece));
        }
    }
    Bytes out;
    if (shortAnswer) {
        out = {0x90};
    } else if (!noAnswer) {
        out = r.data;
        out.push_back(static_cast<uint8_t>(r.sw >> 8));
        out.push_back(static_cast<uint8_t>(r.sw));
    }
    // answerFilter, when set, sees the raw command and may rewrite the final answer bytes.
    return answerFilter ? answerFilter(raw, std::move(out)) : out;
}

Bytes Mass1Card::ProcessFrame(const Bytes& frame) {
    Bytes answer;
    // A frame is 'C', a big-endian two-byte length, then the APDU. For example, 43 00 05 then five
    // bytes is valid. A wrong tag or length gets 67 00 without reaching ProcessApdu, so nothing is
    // logged.
    if (frame.size() < 3 || frame[0] != 'C' || frame.size() - 3 != static_cast<size_t>(frame[1] << 8 | frame[2])) {
        answer = {0x67, 0x00};
    } else {
        answer = ProcessApdu(Bytes(frame.begin() + 3, frame.end()));
    }
    // The answer is capped at 509 bytes, so the reply frame with 'R' and its length is at most 512
    // bytes.
    if (answer.size() > 509) answer.resize(509);
    Bytes out(3 + answer.size());
    out[0] = 'R';
    out[1] = static_cast<uint8_t>(answer.size() >> 8);
    out[2] = static_cast<uint8_t>(answer.size());
    std::copy(answer.begin(), answer.end(), out.begin() + 3);
    return out;
}

}  // namespace mass1emu
