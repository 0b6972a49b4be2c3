// The three configuration files an administrator writes: the settings ("/etc/vortan/settings"),
// the logging configuration ("/etc/vrtglog.ini") and the PCIe key's path ("/etc/vortan/pcie").
// The input is split into the three files (two length bytes give the first two; the rest is the
// third), which are read as the library reads them. Any result is fine except a crash, an overrun,
// or a value handed out in a form its reader refuses.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cryptapilib/Crypt_GetCertStatus.h"
#include "emu/EmuSeam.h"
#include "libPkcs11/Pkcs11_Slot.h"
#include "linux/AutoInitLogging.h"
#include "linux/libDeviceProtocol/PCIEGetPath.h"
#include "run_folder.h"
#include "tokenh_lib/mass0/Mass0Settings.h"
#include "tokenh_lib/mass1/Mass1Settings.h"
#include "util/Settings.h"

namespace {

// Every setting the library reads, with the byte length of the key settings.
struct Known {
    const char* name;
    size_t bytes;  // 0: not a key of fixed length
};
const Known kSettings[] = {
    {"crypt.time_server", 0},
    {"crypt.time_server_port", 0},
    {"mass0.frame_head_key", 8},
    {"mass0.init_admin_pin", 0},
    {"mass0.init_user_pin", 0},
    {"mass0.mf_key_record", 16},
    {"mass0.property_command", 16},
    {"mass0.reference4_pin", 0},
    {"mass1.app_auth_key", 16},
    {"mass1.app_auth_key_2", 16},
    {"mass1.app_cipher_key", 16},
    {"mass1.app_session_key", 16},
    {"mass1.app_unblock_key", 16},
    {"mass1.app_wide_key", 32},
    {"mass1.default_admin_pin", 0},
    {"mass1.default_user_pin", 0},
    {"mass1.dev_auth_key", 16},
    {"mass1.key_write_key", 16},
    {"p11.init_token_user_pin", 0},
    {"", 0},
    {"=", 0},
};

std::string Write(const std::string& dir, const char* name, const uint8_t* data, size_t size) {
    const std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    return path;
}

bool IsPin(const std::string& pin) {
    if (pin.size() < CSettings::kMinPinLength || pin.size() > CSettings::kMaxPinLength) return false;
    for (char c : pin)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

bool IsHexText(const std::string& s, size_t bytes) {
    if (s.size() != 2 * bytes) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

void ReadSettings(const std::string& path) {
    CSettings::SetFilePath(path);
    for (const Known& k : kSettings) {
        CSettings::GetText(k.name, "default");
        const std::vector<unsigned char> any = CSettings::GetBytes(k.name, {1, 2, 3});
        (void)any;
        if (k.bytes) {
            const std::vector<unsigned char> key =
                CSettings::GetBytes(k.name, std::vector<unsigned char>(k.bytes), k.bytes);
            if (!key.empty() && key.size() != k.bytes) std::abort();
        }
        const std::string pin = CSettings::GetPin(k.name, "default1");
        if (!pin.empty() && !IsPin(pin)) std::abort();
        const std::optional<long> n = CSettings::GetNumber(k.name, 5, 1, 65535);
        if (n && (*n < 1 || *n > 65535)) std::abort();
    }
    // The readers of the families and interfaces, with their own checks of form.
    for (const std::string& pin :
         {mass0settings::Reference4Pin(), mass0settings::InitUserPin(), mass0settings::InitAdminPin(),
          Mass1Settings::DefaultAdminPin(), Mass1Settings::DefaultUserPin()})
        if (!pin.empty() && !IsPin(pin)) std::abort();
    const std::vector<unsigned char> record = mass0settings::MfKeyRecord();
    if (!record.empty() && record.size() != 16) std::abort();
    for (const std::string& key : {Mass1Settings::KeyWriteKeyHex(), Mass1Settings::DevAuthKeyHex(),
                                   Mass1Settings::AppAuthKeyHex(), Mass1Settings::AppCipherKeyHex()})
        if (!key.empty() && !IsHexText(key, 16)) std::abort();
    Mass1Settings::AppKeys keys;
    keys.Load();
    const int port = CCrypt_GetCertStatus::TimeServerPort();
    if (port != -1 && (port < 1 || port > 65535)) std::abort();
    CCrypt_GetCertStatus::TimeServerHost();
    CSettings::SetFilePath("");
}

void ReadLogging(const std::string& path) {
    const google::CAutoInitLoging::Config cfg = google::CAutoInitLoging::ReadConfig(path.c_str());
    if (cfg.level < 0 || cfg.level > 3) std::abort();
    if (cfg.level == 0 && !cfg.dir.empty()) std::abort();
}

void ReadPciePath(const std::string& path) {
    emu::ScopedEmuSeam seam;
    seam->SetPcieConfigPath(path);
    for (int room : {1, 2, 9, 64, 128}) {
        std::vector<char> buffer(static_cast<size_t>(room) + 4, 'X');
        if (CPCIEGetPath::GetPath(buffer.data(), room)) {
            // Terminated inside the room given, nothing written past it.
            if (!std::memchr(buffer.data(), '\0', static_cast<size_t>(room))) std::abort();
            for (size_t i = static_cast<size_t>(room); i < buffer.size(); ++i)
                if (buffer[i] != 'X') std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = fuzzrun::FilesFolder();
    if (size < 2) return 0;
    size_t a = data[0], b = data[1];
    data += 2;
    size -= 2;
    if (a > size) a = size;
    if (b > size - a) b = size - a;
    const std::string settings = Write(dir, "settings", data, a);
    const std::string logging = Write(dir, "vrtglog.ini", data + a, b);
    const std::string pcie = Write(dir, "pcie", data + a + b, size - a - b);
    ReadSettings(settings);
    ReadLogging(logging);
    ReadPciePath(pcie);
    return 0;
}
