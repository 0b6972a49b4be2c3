// The Mass2 key for whole programs: the Mass2 card emulator carrying its frames over the vendor
// pair FE 01 "GMCAPIDFS" (frame to the key) / FE 02 (answer back), as Mass2CardNode.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "emu/EmuInquiry.h"
#include "emu/mass2/Mass2Card.h"
#include "emu/mass2/Mass2CardState.h"
#include "emu/preload/EmuCardFamily.h"

namespace {

// TOKEN_EMU_MASS2_KEEPS_AUTH=1: the card keeps its device authentication through a refused one.
// Every process of a run carries the same value.
bool KeepsAuthOnRefusal() {
    const char* text = std::getenv("TOKEN_EMU_MASS2_KEEPS_AUTH");
    return text && std::strcmp(text, "1") == 0;
}

class Mass2EmuCard : public emu::FramePairCard {
public:
    Mass2EmuCard() : FramePairCard({0xFE, 0x01, 'G', 'M', 'C', 'A', 'P', 'I', 'D', 'F', 'S', 0x00}, {0xFE, 0x02}) {
        m_card.keepsAuthOnRefusal = KeepsAuthOnRefusal();
    }

protected:
    std::vector<uint8_t> Frame(const std::vector<uint8_t>& frame) override {
        std::vector<uint8_t> answer = m_card.ProcessFrame(frame);
        m_card.received.clear();
        m_card.randomsGiven.clear();
        return answer;
    }
    std::vector<uint8_t> SaveCard() const override { return mass2emu::Mass2CardState::Save(m_card); }
    bool LoadCard(const std::vector<uint8_t>& saved) override { return mass2emu::Mass2CardState::Load(saved, m_card); }
    void PowerOnCard() override { mass2emu::Mass2CardState::PowerOn(m_card); }

private:
    mass2emu::Mass2Card m_card;
};

const emu::CardFamilyRegistration kMass2{
    {"mass2", emu::InquiryMass2(), [] { return std::unique_ptr<emu::EmuCard>(new Mass2EmuCard); }}};

}  // namespace
