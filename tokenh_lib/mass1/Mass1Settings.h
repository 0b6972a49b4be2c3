#pragma once
#include <string>

// The keys and default PINs that a Mass1 key is laid out with. Each is a setting (util/Settings.h)
// whose default is the value the keys are personalised with; keys are 32 (or 64) hex digits, PINs
// 6 to 16 printable characters. A setting given in another form yields an empty text and a log
// line naming it: the operation that needs it fails rather than use the published default.
namespace Mass1Settings {

// Enciphers and authenticates every secure-messaging WRITE KEY; also written at initialisation.
std::string KeyWriteKeyHex();
// Device-authentication key written into the master file.
std::string DevAuthKeyHex();
// Fixed keys of an application's key file, in the order they are written.
std::string AppAuthKeyHex();     // external authentication key 1 of the application
std::string AppUnblockKeyHex();  // PIN unblock keys 0 and 1
std::string AppCipherKeyHex();   // key 0x30 / 0
std::string AppAuthKey2Hex();    // external authentication key 2
std::string AppSessionKeyHex();  // keys 0x30 / 1 and 0x31 / 1
std::string AppWideKeyHex();     // keys 0x30 / 2 and 0x31 / 2, 32 bytes
// PINs used when the caller of application creation gives none.
std::string DefaultAdminPin();
std::string DefaultUserPin();

// The fixed keys of an application's key file, read together so that a setting of the wrong
// form is found before the first command. Wiped when released.
struct AppKeys {
    std::string keyWrite, auth, unblock, cipher, auth2, session, wide;
    AppKeys() = default;
    AppKeys(const AppKeys&) = delete;
    AppKeys& operator=(const AppKeys&) = delete;
    ~AppKeys();
    // False when any of them has the wrong form.
    bool Load();
};

}  // namespace Mass1Settings
