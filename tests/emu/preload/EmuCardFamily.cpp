/*
 * Keeps the process-wide registry of card families, filled by static CardFamilyRegistration
 * objects and searched by name, and implements FramePairCard, which holds the answer to a
 * send-prefixed block until a receive-prefixed block collects it. FramePairCard's saved state is
 * the pending flag, the answer frame and the subclass's own state, written and read back in that
 * order.
 */
#include "emu/preload/EmuCardFamily.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "emu/StateCodec.h"

namespace emu {

namespace {

// An empty prefix matches every block.
bool StartsWith(const std::vector<uint8_t>& cdb, const std::vector<uint8_t>& prefix) {
    return cdb.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), cdb.begin());
}

std::map<std::string, EmuCardFamily>& Families() {
    // Never destroyed: threads of a program may still send commands to its keys while it exits.
    static auto* families = new std::map<std::string, EmuCardFamily>;
    return *families;
}

}  // namespace

size_t FramePairCard::Command(const SgCommand& cmd, uint8_t* answer, size_t capacity) {
    if (cmd.ToDevice() && StartsWith(cmd.cdb, m_sendPrefix)) {
        // Frame computes the answer at the send, replacing any answer not yet collected.
        m_answerFrame = Frame(cmd.data);
        m_pending = true;
        return 0;
    }
    if (cmd.ToDevice() || !StartsWith(cmd.cdb, m_receivePrefix) || !m_pending) return 0;
    m_pending = false;
    // An answer longer than capacity is cut short, and its rest is lost because pending is already
    // cleared.
    size_t n = std::min(m_answerFrame.size(), capacity);
    if (n) std::memcpy(answer, m_answerFrame.data(), n);
    return n;
}

std::vector<uint8_t> FramePairCard::Save() const {
    StateWriter w;
    w.Bool(m_pending);
    w.Blob(m_answerFrame);
    w.Blob(SaveCard());
    return w.bytes();
}

bool FramePairCard::Load(const std::vector<uint8_t>& saved) {
    StateReader r(saved);
    bool pending = false;
    std::vector<uint8_t> answer, card;
    // Nothing is assigned until every field parses with no bytes left over and LoadCard accepts
    // its part, so a rejected state leaves the pending frame as it was.
    if (!r.Bool(pending) || !r.Blob(answer) || !r.Blob(card) || !r.AtEnd()) return false;
    if (!LoadCard(card)) return false;
    m_pending = pending;
    m_answerFrame = std::move(answer);
    return true;
}

void FramePairCard::PowerOn() {
    m_pending = false;
    m_answerFrame.clear();
    PowerOnCard();
}

const EmuCardFamily* FindCardFamily(const std::string& name) {
    auto it = Families().find(name);
    return it == Families().end() ? nullptr : &it->second;
}

std::vector<std::string> CardFamilyNames() {
    std::vector<std::string> names;
    for (const auto& f : Families()) names.push_back(f.first);
    return names;
}

CardFamilyRegistration::CardFamilyRegistration(EmuCardFamily family) {
    std::string name = family.name;
    // A later family of the same name replaces the earlier one.
    Families()[name] = std::move(family);
}

}  // namespace emu
