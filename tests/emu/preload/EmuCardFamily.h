#pragma once
// The card families that emulated keys of whole programs can be. Each family is one small file
// (Mass1Family.cpp, ...) that adapts the family's card emulator: how the card answers a vendor
// command block, and how its whole state is saved and loaded, so that the card lives in the state
// directory rather than in one process.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emu/EmuSeam.h"

namespace emu {

class EmuCard {
public:
    virtual ~EmuCard() = default;
    // One vendor command block (never INQUIRY: the node answers that from the family's answer).
    // For a receive, writes at most capacity answer bytes and returns how many; for a send,
    // answer is null and the result is ignored.
    virtual size_t Command(const SgCommand& cmd, uint8_t* answer, size_t capacity) = 0;
    // The whole state, and its replacement by a saved one (false: not a state of this family).
    virtual std::vector<uint8_t> Save() const = 0;
    virtual bool Load(const std::vector<uint8_t>& saved) = 0;
    // The key was plugged in again: what it held only while powered is gone.
    virtual void PowerOn() = 0;
};

// A card that carries its frames over one vendor command pair, as FramePairNode does in
// process: a send whose block starts with the send prefix hands one frame to the card; its answer
// waits on the card, as part of its saved state, for the next receive with the receive prefix, so
// that a process that sends and another that receives meet one key. Blocks of other pairs, and
// a receive without a frame before it, get nothing.
class FramePairCard : public EmuCard {
public:
    FramePairCard(std::vector<uint8_t> sendPrefix, std::vector<uint8_t> receivePrefix)
        : m_sendPrefix(std::move(sendPrefix)), m_receivePrefix(std::move(receivePrefix)) {}

    size_t Command(const SgCommand& cmd, uint8_t* answer, size_t capacity) override;
    std::vector<uint8_t> Save() const override;
    bool Load(const std::vector<uint8_t>& saved) override;
    void PowerOn() override;

protected:
    virtual std::vector<uint8_t> Frame(const std::vector<uint8_t>& frame) = 0;
    virtual std::vector<uint8_t> SaveCard() const = 0;
    virtual bool LoadCard(const std::vector<uint8_t>& saved) = 0;
    virtual void PowerOnCard() = 0;

private:
    const std::vector<uint8_t> m_sendPrefix;
    const std::vector<uint8_t> m_receivePrefix;
    bool m_pending = false;
    std::vector<uint8_t> m_answerFrame;
};

struct EmuCardFamily {
    std::string name;                                       // as TOKEN_EMU names it: "mass1"
    std::vector<uint8_t> inquiry;                           // the node's 36-byte INQUIRY answer
    std::function<std::unique_ptr<EmuCard>()> factoryCard;  // a card in its factory state
};

// The families linked in, by name; null when there is none of that name.
const EmuCardFamily* FindCardFamily(const std::string& name);
std::vector<std::string> CardFamilyNames();

// Adds a family at load time: `static const emu::CardFamilyRegistration kMass1{...};`
struct CardFamilyRegistration {
    explicit CardFamilyRegistration(EmuCardFamily family);
};

}  // namespace emu
