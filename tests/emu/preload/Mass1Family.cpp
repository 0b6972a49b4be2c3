// The Mass1 key for whole programs: the Mass1 card emulator with its key commands, carrying its
// frames over the vendor pair F1 3A (frame to the key) / F2 08 (answer back), as Mass1CardNode.
#include <cstdlib>
#include <memory>

#include "emu/EmuInquiry.h"
#include "emu/mass1/Mass1Card.h"
#include "emu/mass1/Mass1CardKeys.h"
#include "emu/mass1/Mass1CardState.h"
#include "emu/preload/EmuCardFamily.h"

namespace {

// TOKEN_EMU_MASS1_KEY_OVERHEAD: the bytes each key takes in its key file beyond its record, 0 to
// 255 (anything else counts as 0). Every process of a run carries the same value.
size_t KeyOverhead() {
    const char* text = std::getenv("TOKEN_EMU_MASS1_KEY_OVERHEAD");
    if (!text || !*text) return 0;
    char* end = nullptr;
    const unsigned long n = std::strtoul(text, &end, 10);
    return *end == '\0' && n <= 255 ? static_cast<size_t>(n) : 0;
}

class Mass1EmuCard : public emu::FramePairCard {
public:
    Mass1EmuCard() : FramePairCard({0xF1, 0x3A}, {0xF2, 0x08}), m_keys(mass1emu::RegisterKeyHandlers(m_card)) {
        m_card.keyOverhead = KeyOverhead();
    }

protected:
    std::vector<uint8_t> Frame(const std::vector<uint8_t>& frame) override {
        std::vector<uint8_t> answer = m_card.ProcessFrame(frame);
        m_card.received.clear();
        return answer;
    }
    std::vector<uint8_t> SaveCard() const override { return mass1emu::Mass1CardState::Save(m_card, m_keys.get()); }
    bool LoadCard(const std::vector<uint8_t>& saved) override {
        return mass1emu::Mass1CardState::Load(saved, m_card, m_keys.get());
    }
    void PowerOnCard() override { m_card.ResetSession(); }

private:
    mass1emu::Mass1Card m_card;
    std::shared_ptr<mass1emu::Mass1KeyState> m_keys;
};

const emu::CardFamilyRegistration kMass1{
    {"mass1", emu::InquiryMass1(), [] { return std::unique_ptr<emu::EmuCard>(new Mass1EmuCard); }}};

}  // namespace
