// The Mass0 keys for whole programs, in both forms the card emulator serves:
//
// - "mass0": the USB key. The card's own command-block handler answers every block (the frame
//   pairs of both firmware generations, the property block, the vendor cipher blocks); the
//   answer it keeps for the next receive is part of its saved state.
// - "mass0pcie": the PCIe card, a node with the PCIe card's INQUIRY answer holding a Mass0 key in
//   each of its slots 0 to 3. Slot frames (00, LE16 (L + 2), LE16 slot, APDU) travel over the
//   vendor pair F1 00 .. 02 / F1 00 .. 01 and go to the key of the slot they name. The library
//   reaches the card through the node that the PCIe configuration file names (TOKEN_EMU_PCIE) or,
//   without one, by the INQUIRY of the /dev/sd* nodes: plug it as "mass0pcie:sdc".
#include <scsi/sg.h>

#include <memory>
#include <string>

#include "emu/EmuInquiry.h"
#include "emu/StateCodec.h"
#include "emu/mass0/Mass0Card.h"
#include "emu/mass0/Mass0CardState.h"
#include "emu/preload/EmuCardFamily.h"

namespace {

using mass0emu::Bytes;
using mass0emu::Mass0Card;
using mass0emu::Mass0CardState;

class Mass0UsbCard : public emu::EmuCard {
public:
    size_t Command(const emu::SgCommand& cmd, uint8_t* answer, size_t capacity) override {
        size_t n = m_card.Handler()(cmd, answer, capacity);
        m_card.ClearReceived();
        return n;
    }
    std::vector<uint8_t> Save() const override { return Mass0CardState::Save(m_card); }
    bool Load(const std::vector<uint8_t>& saved) override { return Mass0CardState::Load(saved, m_card); }
    void PowerOn() override { Mass0CardState::PowerOn(m_card); }

private:
    Mass0Card m_card;
};

constexpr uint16_t kSlots = 4;
// An answer frame: 5 bytes of head and up to 64 KiB of data and status word.
constexpr size_t kSlotAnswerCapacity = 5 + 0x10000 + 2;

// The slot key's property block carries its serial text from byte 8.
std::unique_ptr<Mass0Card> SlotKey(uint16_t slot) {
    const std::string serial = "PCIESLOT000" + std::to_string(slot);
    std::unique_ptr<Mass0Card> card(new Mass0Card(2, serial));
    card->property.assign(8, 0x00);
    card->property.insert(card->property.end(), serial.begin(), serial.end());
    card->property.push_back(0x00);
    return card;
}

std::vector<uint8_t> SlotCdb(uint8_t direction, size_t frameLength) {
    std::vector<uint8_t> cdb(16, 0x00);
    cdb[0] = 0xF1;
    cdb[6] = direction;
    cdb[7] = static_cast<uint8_t>(frameLength & 0xFF);
    cdb[8] = static_cast<uint8_t>(frameLength >> 8);
    cdb[9] = 0xFF;
    return cdb;
}

class Mass0PcieCard : public emu::FramePairCard {
public:
    Mass0PcieCard() : FramePairCard({0xF1, 0x00, 0, 0, 0, 0, 0x02}, {0xF1, 0x00, 0, 0, 0, 0, 0x01}) {
        for (uint16_t s = 0; s < kSlots; ++s) m_slots.push_back(SlotKey(s));
    }

protected:
    // The slot key's own slot handler takes the frame and gives its answer frame at once; the
    // answer then waits here, in the saved state, for the host's receive.
    std::vector<uint8_t> Frame(const std::vector<uint8_t>& frame) override {
        if (frame.size() < 5) return {};
        const uint16_t slot = static_cast<uint16_t>(frame[3] | frame[4] << 8);
        if (slot >= kSlots) return {};  // no key in that slot
        Mass0Card& card = *m_slots[slot];
        emu::CommandHandler handler = card.SlotHandler(slot);
        emu::SgCommand send;
        send.cdb = SlotCdb(0x02, frame.size());
        send.direction = SG_DXFER_TO_DEV;
        send.data = frame;
        send.transferLength = static_cast<uint32_t>(frame.size());
        handler(send, nullptr, 0);
        emu::SgCommand receive;
        receive.cdb = SlotCdb(0x01, frame.size());
        receive.direction = SG_DXFER_FROM_DEV;
        receive.transferLength = static_cast<uint32_t>(kSlotAnswerCapacity);
        std::vector<uint8_t> answer(kSlotAnswerCapacity);
        answer.resize(handler(receive, answer.data(), answer.size()));
        card.ClearReceived();
        return answer;
    }
    std::vector<uint8_t> SaveCard() const override {
        emu::StateWriter w;
        w.U16(kSlots);
        for (const auto& card : m_slots) w.Blob(Mass0CardState::Save(*card));
        return w.bytes();
    }
    bool LoadCard(const std::vector<uint8_t>& saved) override {
        emu::StateReader r(saved);
        uint16_t slots = 0;
        if (!r.U16(slots) || slots != kSlots) return false;
        std::vector<std::unique_ptr<Mass0Card>> loaded;
        for (uint16_t s = 0; s < kSlots; ++s) {
            Bytes state;
            loaded.push_back(SlotKey(s));
            if (!r.Blob(state) || !Mass0CardState::Load(state, *loaded.back())) return false;
        }
        if (!r.AtEnd()) return false;
        m_slots = std::move(loaded);
        return true;
    }
    void PowerOnCard() override {
        for (const auto& card : m_slots) Mass0CardState::PowerOn(*card);
    }

private:
    std::vector<std::unique_ptr<Mass0Card>> m_slots;
};

const emu::CardFamilyRegistration kMass0{
    {"mass0", emu::InquiryMass0(), [] { return std::unique_ptr<emu::EmuCard>(new Mass0UsbCard); }}};
const emu::CardFamilyRegistration kMass0Pcie{
    {"mass0pcie", emu::InquiryPcieCard(), [] { return std::unique_ptr<emu::EmuCard>(new Mass0PcieCard); }}};

}  // namespace
