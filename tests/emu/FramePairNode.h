#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "emu/EmuSeam.h"

namespace emu {

// Carries a card's frames over one vendor command pair of an emulated SCSI-generic node: a send
// whose block starts with the send prefix hands one frame to the card; the card's answer frame
// comes back on the next receive whose block starts with the receive prefix. Blocks of other
// pairs, and a receive without a frame before it, get nothing and are counted as refused.
class FramePairNode {
public:
    using Frames = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& frame)>;

    FramePairNode(std::vector<uint8_t> sendPrefix, std::vector<uint8_t> receivePrefix, Frames card)
        : m_sendPrefix(std::move(sendPrefix)), m_receivePrefix(std::move(receivePrefix)), m_card(std::move(card)) {}

    // The node handler to register; the node object must outlive the node.
    CommandHandler Handler();
    // Vendor blocks the node refused.
    int Rejected() const;

private:
    size_t OnCommand(const SgCommand& cmd, uint8_t* answer, size_t capacity);

    const std::vector<uint8_t> m_sendPrefix;
    const std::vector<uint8_t> m_receivePrefix;
    const Frames m_card;
    mutable std::mutex m_mutex;
    bool m_pending = false;
    std::vector<uint8_t> m_answerFrame;
    int m_rejected = 0;
};

}  // namespace emu
