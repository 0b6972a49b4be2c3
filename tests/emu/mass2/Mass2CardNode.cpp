/*
 * Bridges SCSI-generic commands to a Mass2 card under one mutex. A to-device command opening with
 * the send block has its data processed and the answer stored, and the next from-device FE 02
 * command copies that answer out once. Any other command is counted in m_rejected and answers zero
 * bytes.
 */
#include "emu/mass2/Mass2CardNode.h"

#include <algorithm>
#include <cstring>

namespace mass2emu {

namespace {

const uint8_t kSendBlock[12] = {0xFE, 0x01, 'G', 'M', 'C', 'A', 'P', 'I', 'D', 'F', 'S', 0x00};

}  // namespace

emu::CommandHandler Mass2CardNode::Handler() {
    return [this](const emu::SgCommand& cmd, uint8_t* answer, size_t capacity) {
        return OnCommand(cmd, answer, capacity);
    };
}

int Mass2CardNode::Rejected() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rejected;
}

size_t Mass2CardNode::OnCommand(const emu::SgCommand& cmd, uint8_t* answer, size_t capacity) {
    std::lock_guard<std::mutex> lock(m_mutex);
    bool send = cmd.cdb.size() >= sizeof(kSendBlock) && std::equal(kSendBlock, kSendBlock + 12, cmd.cdb.begin()) &&
                cmd.ToDevice();
    bool receive = cmd.cdb.size() >= 2 && cmd.cdb[0] == 0xFE && cmd.cdb[1] == 0x02 && !cmd.ToDevice();
    if (send) {
        m_answerFrame = m_card.ProcessFrame(cmd.data);
        m_pending = true;
        return 0;
    }
    if (!receive || !m_pending) {
        ++m_rejected;
        return 0;
    }
    m_pending = false;
    // A longer answer is cut to capacity, and the rest is lost because the answer already counts
    // as delivered.
    size_t n = std::min(m_answerFrame.size(), capacity);
    if (n) std::memcpy(answer, m_answerFrame.data(), n);
    return n;
}

}  // namespace mass2emu
