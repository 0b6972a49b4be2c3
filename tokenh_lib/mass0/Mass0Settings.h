#pragma once
#include <string>
#include <vector>

// Values the Mass0 command set writes to a card that are not the caller's: the PIN of reference
// 4 in every key file, the PINs written at initialisation and the MF key record. Each is a
// setting (util/Settings.h) whose default is the value cards of this family are issued with.
// A value of the wrong form (a PIN of 6 to 16 printable characters, a key record of 16 bytes) gives
// an empty result and a log line naming the setting: the operation that needs it fails.
namespace mass0settings {

extern const char kReference4Pin[];  // "mass0.reference4_pin"
extern const char kInitUserPin[];    // "mass0.init_user_pin"
extern const char kInitAdminPin[];   // "mass0.init_admin_pin"
extern const char kMfKeyRecord[];    // "mass0.mf_key_record" (32 hex digits)

std::string Reference4Pin();
// Whether the reference-4 PIN setting has its form (checked before a sequence that needs it starts).
bool Reference4PinUsable();
std::string InitUserPin();
std::string InitAdminPin();
std::vector<unsigned char> MfKeyRecord();

}  // namespace mass0settings
