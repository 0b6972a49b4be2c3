/*
 * Reads the Mass0 card values through CSettings, each with a built-in default: the PINs through
 * GetPin, and the key record through GetBytes together with its expected length.
 */
#include "tokenh_lib/mass0/Mass0Settings.h"

#include <iterator>

#include "util/SecureMemory.h"
#include "util/Settings.h"

namespace mass0settings {

const char kReference4Pin[] = "mass0.reference4_pin";
const char kInitUserPin[] = "mass0.init_user_pin";
const char kInitAdminPin[] = "mass0.init_admin_pin";
const char kMfKeyRecord[] = "mass0.mf_key_record";

std::string Reference4Pin() { return CSettings::GetPin(kReference4Pin, "24680135"); }
bool Reference4PinUsable() {
    // The PIN is copied only to test whether it is empty, and the copy is wiped before returning
    // so it does not stay in freed memory.
    std::string pin = Reference4Pin();
    const bool usable = !pin.empty();
    SecureWipe(&pin[0], pin.size());
    return usable;
}

std::string InitUserPin() { return CSettings::GetPin(kInitUserPin, "39517264"); }
std::string InitAdminPin() { return CSettings::GetPin(kInitAdminPin, "90817263"); }

std::vector<unsigned char> MfKeyRecord() {
    static const unsigned char kDefault[] = {0x57, 0x1E, 0xC3, 0x8A, 0x26, 0xD9, 0x40, 0xB5,
                                             0x7C, 0x13, 0xF8, 0x62, 0xAD, 0x05, 0x9B, 0xE4};
    // sizeof kDefault, 16 bytes, is also passed as the length the setting must have.
    return CSettings::GetBytes(kMfKeyRecord, {std::begin(kDefault), std::end(kDefault)}, sizeof kDefault);
}

}  // namespace mass0settings
