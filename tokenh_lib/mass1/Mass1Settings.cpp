/*
 * Reads the Mass1 keys and default PINs from settings, each with a built-in default, and gives
 * keys back as upper-case hex. KeyHex turns the default text into bytes, asks CSettings for a
 * value of the key's size, converts that to hex and wipes both byte buffers. AppKeys loads the
 * application key set at once and wipes it on destruction.
 */
#include "tokenh_lib/mass1/Mass1Settings.h"

#include <vector>

#include "tokenh_lib/mass1/Mass1Cipher.h"
#include "util/HelpUtil.h"
#include "util/SecureMemory.h"
#include "util/Settings.h"

namespace Mass1Settings {
namespace {

// A key setting as upper-case hex; empty when the value given is not hex of the key's size.
std::string KeyHex(const char* name, const char* defHex, size_t size) {
    // Straight from the text: a temporary string of the key would be freed unwiped.
    std::vector<unsigned char> def(size);
    // Converts 2*size hex characters into size bytes, so defHex must hold at least that many.
    CHelpUtil::HexAsc2Hex(def.data(), defHex, static_cast<int>(2 * size));
    // When GetBytes returns no bytes, Mass1Hex gives an empty string, the form callers test for.
    std::vector<unsigned char> v = CSettings::GetBytes(name, def, size);
    std::string hex = Mass1Hex(v);
    SecureWipe(def.data(), def.size());
    SecureWipe(v.data(), v.size());
    return hex;
}

}  // namespace

std::string KeyWriteKeyHex() { return KeyHex("mass1.key_write_key", "3B90F61A24C8E5D7109BF3A6C2E48D05", 16); }
std::string DevAuthKeyHex() { return KeyHex("mass1.dev_auth_key", "7A33A423E899D65D2E8295AD9D83BA3A", 16); }
std::string AppAuthKeyHex() { return KeyHex("mass1.app_auth_key", "7C8AFE70AE454A3BCD203249F271E61B", 16); }
std::string AppUnblockKeyHex() { return KeyHex("mass1.app_unblock_key", "A04C9E17D83B25F6E1C7094AB38D52F0", 16); }
std::string AppCipherKeyHex() { return KeyHex("mass1.app_cipher_key", "5E0B94A7C12F83D6B47E0A9C35D18F26", 16); }
std::string AppAuthKey2Hex() { return KeyHex("mass1.app_auth_key_2", "D80CB407F83B5B83D901AF730580B8F8", 16); }
std::string AppSessionKeyHex() { return KeyHex("mass1.app_session_key", "C07A2E91B64F38D5E0A17C3B94D62F08", 16); }
std::string AppWideKeyHex() {
    // A 32-byte key, hence 64 hex digits and size 32.
    return KeyHex("mass1.app_wide_key", "E2F4C07B19A63D85F0B74E26C9D31A5800000000000000000000000000000000", 32);
}
// PINs are read as text through GetPin, not as hex bytes.
std::string DefaultAdminPin() { return CSettings::GetPin("mass1.default_admin_pin", "90817263"); }
std::string DefaultUserPin() { return CSettings::GetPin("mass1.default_user_pin", "39517264"); }

AppKeys::~AppKeys() {
    // Iterating over pointers wipes each member in place rather than a copy of it.
    for (std::string* s : {&keyWrite, &auth, &unblock, &cipher, &auth2, &session, &wide}) Mass1WipeText(*s);
}

bool AppKeys::Load() {
    // All seven are loaded before any is checked, so on false some members hold key text; the
    // destructor still wipes them.
    keyWrite = KeyWriteKeyHex();
    auth = AppAuthKeyHex();
    unblock = AppUnblockKeyHex();
    cipher = AppCipherKeyHex();
    auth2 = AppAuthKey2Hex();
    session = AppSessionKeyHex();
    wide = AppWideKeyHex();
    // The first empty member makes Load return false.
    for (const std::string* s : {&keyWrite, &auth, &unblock, &cipher, &auth2, &session, &wide})
        if (s->empty()) return false;
    return true;
}

}  // namespace Mass1Settings
