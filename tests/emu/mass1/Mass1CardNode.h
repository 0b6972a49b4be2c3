#pragma once
#include <mutex>

#include "emu/EmuSeam.h"
#include "emu/mass1/Mass1Card.h"

namespace mass1emu {

// Plugs a Mass1Card into an emulated SCSI-generic node: a send with the vendor block F1 3A
// carries one Mass1 frame; the answer frame comes back on the next receive with F2 08. Blocks of
// other pairs, and a receive without a frame before it, get nothing.
class Mass1CardNode {
public:
    explicit Mass1CardNode(Mass1Card& card) : m_card(card) {}
    // The node handler to register; the node object must outlive the node.
    emu::CommandHandler Handler();
    // Vendor blocks the node refused.
    int Rejected() const;

private:
    size_t OnCommand(const emu::SgCommand& cmd, uint8_t* answer, size_t capacity);

    Mass1Card& m_card;
    mutable std::mutex m_mutex;
    bool m_pending = false;
    Bytes m_answerFrame;
    int m_rejected = 0;
};

}  // namespace mass1emu
