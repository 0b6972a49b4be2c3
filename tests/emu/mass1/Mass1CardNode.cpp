/*
 * Handles one frame exchange at a time under a mutex. A to-device F1 3A block runs its data
 * through the card and keeps the answer; the next from-device F2 08 block collects that answer
 * once; any other block is counted as rejected.
 */
#include "emu/mass1/Mass1CardNode.h"

#include <algorithm>
#include <cstring>

namespace mass1emu {

emu::CommandHandler Mass1CardNode::Handler() {
    return [this](const emu::SgCommand& cmd, uint8_t* answer, size_t capacity) {
        return OnCommand(cmd, answer, capacity);
    };
}

int Mass1CardNode::Rejected() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rejected;
}

size_t Mass1CardNode::OnCommand(const emu::SgCommand& cmd, uint8_t* answer, size_t capacity) {
    std::lock_guard<std::mutex> lock(m_mutex);
    bool send = cmd.cdb.size() >= 2 && cmd.cdb[0] == 0xF1 && cmd.cdb[1] == 0x3A && cmd.ToDevice();
    bool receive = cmd.cdb.size() >= 2 && cmd.cdb[0] == 0xF2 && cmd.cdb[1] == 0x08 && !cmd.ToDevice();
    if (send) {
        // A send replaces any answer not yet collected.
        m_answerFrame = m_card.ProcessFrame(cmd.data);
        m_pending = true;
        return 0;
    }
    if (!receive || !m_pending) {
        ++m_rejected;
        return 0;
    }
    m_pending = false;
    // The answer is cut to capacity, and bytes past it are lost because the pending flag is
    // already cleared.
    size_t n = std::min(m_answerFrame.size(), capacity);
    if (n) std::memcpy(answer, m_answerFrame.data(), n);
    return n;
}

}  // namespace mass1emu
