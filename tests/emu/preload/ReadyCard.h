#pragma once
// Keys ready for use ("mass1+ready"): token-emu prepares a factory card the way its owner would,
// through the library's own SKF functions, in a state directory of its own, and plugs the card
// with the state that leaves. Every family gets the same: initialised, with the label below and
// the application "Default" with the PINs below; a Mass2 card is device-authenticated with its
// factory key for creating the application.
#include <cstdint>
#include <string>
#include <vector>

namespace emu {

namespace ready {
constexpr char kLabel[] = "Ready key";
constexpr char kSerial[] = "24680135";  // written by the initialisation of a Mass1 key
constexpr char kApplication[] = "Default";
constexpr char kUserPin[] = "39517264";
constexpr unsigned kUserPinTries = 6;
constexpr char kAdminPin[] = "90817263";
constexpr unsigned kAdminPinTries = 15;
}  // namespace ready

// What the preparing program runs with.
struct ReadyEnvironment {
    std::string preload;   // its LD_PRELOAD: the preload library, after a sanitizer runtime if any
    std::string settings;  // its TOKEN_EMU_SETTINGS; empty: the machine's own settings file
};

// Prepares a card of `family` on the node `node` (the name the library connects it by) and gives
// its saved state (the family's own bytes). On failure, says why in `error`; the preparation's
// state and log are then kept, and named.
bool PrepareReadyCard(const std::string& family, const std::string& node, const ReadyEnvironment& env,
                      std::vector<uint8_t>& state, std::string& error);

// The argument with which token-emu starts itself to run one preparation, under the preload
// library, and that preparation: connects the key's devices and readies each; 0 on success.
constexpr char kPrepareCommand[] = "--prepare-ready";
int RunReadyPreparation(const std::string& family, const std::string& node);

}  // namespace emu
