#pragma once
#include <mutex>

#include "emu/EmuSeam.h"
#include "emu/mass2/Mass2Card.h"

namespace mass2emu {

// Plugs a Mass2Card into an emulated SCSI-generic node: a send with the vendor block FE 01
// "GMCAPIDFS" carries one Mass2 frame; the answer frame comes back on the next receive with
// FE 02. Blocks of other pairs, and a receive without a frame before it, get nothing.
class Mass2CardNode {
public:
    explicit Mass2CardNode(Mass2Card& card) : m_card(card) {}
    // The node handler to register; the node object must outlive the node.
    emu::CommandHandler Handler();
    // Vendor blocks the node refused.
    int Rejected() const;

private:
    size_t OnCommand(const emu::SgCommand& cmd, uint8_t* answer, size_t capacity);

    Mass2Card& m_card;
    mutable std::mutex m_mutex;
    bool m_pending = false;
    Bytes m_answerFrame;
    int m_rejected = 0;
};

}  // namespace mass2emu
