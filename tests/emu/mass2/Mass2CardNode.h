#pragma once
#include "emu/FramePairNode.h"
#include "emu/mass2/Mass2Card.h"

namespace mass2emu {

// Plugs a Mass2Card into an emulated SCSI-generic node: a send with the vendor block FE 01
// "GMCAPIDFS" carries one Mass2 frame; the answer frame comes back on the next receive with
// FE 02. Blocks of other pairs, and a receive without a frame before it, get nothing.
class Mass2CardNode : public emu::FramePairNode {
public:
    explicit Mass2CardNode(Mass2Card& card)
        : FramePairNode({0xFE, 0x01, 'G', 'M', 'C', 'A', 'P', 'I', 'D', 'F', 'S', 0x00}, {0xFE, 0x02},
                        [&card](const Bytes& frame) { return card.ProcessFrame(frame); }) {}
};

}  // namespace mass2emu
