/*
 * Emulates a node carrying frames over one send/receive command pair. Under one mutex, a matching
 * send hands its data to the card callback and keeps the answer. The next matching receive copies
 * that answer out once, and every other block raises the refused count.
 */
#include "emu/FramePairNode.h"

#include <algorithm>
#include <cstring>

namespace emu {

namespace {

bool StartsWith(const std::vector<uint8_t>& cdb, const std::vector<uint8_t>& prefix) {
    return cdb.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), cdb.begin());
}

}  // namespace

CommandHandler FramePairNode::Handler() {
    return [this](const SgCommand& cmd, uint8_t* answer, size_t capacity) { return OnCommand(cmd, answer, capacity); };
}

int FramePairNode::Rejected() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rejected;
}

size_t FramePairNode::OnCommand(const SgCommand& cmd, uint8_t* answer, size_t capacity) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool send = cmd.ToDevice() && StartsWith(cmd.cdb, m_sendPrefix);
    const bool receive = !cmd.ToDevice() && StartsWith(cmd.cdb, m_receivePrefix);
    if (send) {
        m_answerFrame = m_card(cmd.data);
        m_pending = true;
        return 0;
    }
    if (!receive || !m_pending) {
        ++m_rejected;
        return 0;
    }
    m_pending = false;
    // A receive buffer shorter than the answer frame gets only its first capacity bytes.
    size_t n = std::min(m_answerFrame.size(), capacity);
    if (n) std::memcpy(answer, m_answerFrame.data(), n);
    return n;
}

}  // namespace emu
