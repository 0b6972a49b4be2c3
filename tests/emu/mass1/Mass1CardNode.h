#pragma once
#include "emu/FramePairNode.h"
#include "emu/mass1/Mass1Card.h"

namespace mass1emu {

// Plugs a Mass1Card into an emulated SCSI-generic node: a send with the vendor block F1 3A
// carries one Mass1 frame; the answer frame comes back on the next receive with F2 08. Blocks of
// other pairs, and a receive without a frame before it, get nothing.
class Mass1CardNode : public emu::FramePairNode {
public:
    explicit Mass1CardNode(Mass1Card& card)
        : FramePairNode({0xF1, 0x3A}, {0xF2, 0x08}, [&card](const Bytes& frame) { return card.ProcessFrame(frame); }) {}
};

}  // namespace mass1emu
