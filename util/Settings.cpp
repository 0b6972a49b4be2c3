/*
 * Keeps one process-wide table of settings, read lazily from a file of name=value lines, plus
 * in-memory overrides, all behind a single mutex. Every getter goes through Lookup, which prefers
 * an override and otherwise loads the file once and reads the cached map. The typed getters then
 * check the text's form and return an empty result with a log line on a mismatch. Reset and
 * SetFilePath clear the loaded flag, so the next lookup rereads the file.
 */
#include "util/Settings.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

#include "util/ForkHandlers.h"
#include "util/InfoLog.h"
#include "util/SecureMemory.h"
#include "util/UnloadDestroyed.h"

namespace {

const char kDefaultSettingsPath[] = "/etc/vortan/settings";

struct SettingsState {
    std::mutex mu;
    std::string path = kDefaultSettingsPath;
    bool loaded = false;
    std::map<std::string, std::string> fileValues;
    std::map<std::string, std::string> overrides;
};

SettingsState& State() {
    static UnloadDestroyed<SettingsState> s;
    return s.object;
}

// A child forked while another thread reads the settings finds them whole and free: the fork
// waits for the read.
void LockSettings() { State().mu.lock(); }
void UnlockSettings() { State().mu.unlock(); }
// State() runs first in the comma expression, so the state and its mutex exist before handlers
// that lock it are registered.
[[maybe_unused]] const bool g_forkHandlers =
    (State(), forkhandlers::Register(forkhandlers::kSettings, {&LockSettings, &UnlockSettings, &UnlockSettings}), true);

// The caller holds s.mu. The flag is set before reading, so a missing or unreadable file leaves an
// empty map and is not tried again until Reset or SetFilePath. A later line for the same name
// replaces an earlier one.
void LoadLocked(SettingsState& s) {
    if (s.loaded) return;
    s.loaded = true;
    s.fileValues.clear();
    std::ifstream in(s.path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Only the value's trailing CR and spaces go: for 'pin = 123456 \r' the key is 'pin ' and
        // the value ' 123456'.
        std::string value = line.substr(eq + 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
        s.fileValues[line.substr(0, eq)] = value;
    }
    SecureWipe(&line[0], line.size());
}

// The value the settings give for `name`; false when they give none.
bool Lookup(const std::string& name, std::string& value) {
    SettingsState& s = State();
    std::lock_guard<std::mutex> g(s.mu);
    // An override wins and is served without loading the file.
    auto o = s.overrides.find(name);
    if (o != s.overrides.end()) {
        value = o->second;
        return true;
    }
    LoadLocked(s);
    auto f = s.fileValues.find(name);
    if (f == s.fileValues.end()) return false;
    value = f->second;
    return true;
}

int HexNibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Empty or odd-length text is the wrong form; '0aF3' gives {0x0A, 0xF3}, and a bad digit wipes the
// bytes decoded so far.
bool HexToBytes(const std::string& text, std::vector<unsigned char>& out) {
    out.clear();
    if (text.empty() || text.size() % 2) return false;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = HexNibble(text[i]), lo = HexNibble(text[i + 1]);
        if (hi < 0 || lo < 0) {
            SecureWipe(out.data(), out.size());
            out.clear();
            return false;
        }
        out.push_back(static_cast<unsigned char>((hi << 4) | lo));
    }
    return true;
}

void WipeText(std::string& s) {
    SecureWipe(&s[0], s.size());
    s.clear();
}

// The one line a value of the wrong form leaves: the setting's name and the form expected, never
// the value.
void LogWrongForm(const std::string& name, const std::string& expected) {
    TOKEN_LOG_INFO << "setting " << name << " has the wrong form (" << expected
                   << " expected); the operation that needs it fails";
}

}  // namespace

std::string CSettings::GetText(const std::string& name, const std::string& def) {
    std::string value;
    return Lookup(name, value) ? value : def;
}

std::optional<long> CSettings::GetNumber(const std::string& name, long def, long min, long max) {
    std::string text;
    if (!Lookup(name, text)) return def;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // This rejects what strtol alone would accept, such as leading spaces or '+5'. A lone '-' or
    // '1-2' passes it but leaves *end on a '-', and '11' with max 10 fails the range test.
    const bool digitsOnly = !text.empty() && text.find_first_not_of("0123456789-") == std::string::npos;
    if (!digitsOnly || *end != '\0' || errno == ERANGE || v < min || v > max) {
        LogWrongForm(name, "a decimal number from " + std::to_string(min) + " to " + std::to_string(max));
        return std::nullopt;
    }
    return v;
}

std::vector<unsigned char> CSettings::GetBytes(const std::string& name, const std::vector<unsigned char>& def) {
    std::string text;
    if (!Lookup(name, text)) return def;
    std::vector<unsigned char> out;
    if (!HexToBytes(text, out)) LogWrongForm(name, "hexadecimal digits in pairs");
    WipeText(text);
    return out;
}

std::vector<unsigned char> CSettings::GetBytes(const std::string& name, const std::vector<unsigned char>& def,
                                               size_t length) {
    std::string text;
    if (!Lookup(name, text)) return def;
    std::vector<unsigned char> out;
    // With length 16 the value must be exactly 32 hexadecimal digits; a well-formed 15-byte value
    // is wiped and returned empty too.
    if (!HexToBytes(text, out) || out.size() != length) {
        SecureWipe(out.data(), out.size());
        out.clear();
        LogWrongForm(name, std::to_string(length) + " bytes as " + std::to_string(2 * length) + " hexadecimal digits");
    }
    WipeText(text);
    return out;
}

std::string CSettings::GetPin(const std::string& name, const std::string& def) {
    std::string pin;
    if (!Lookup(name, pin)) return def;
    bool ok = pin.size() >= kMinPinLength && pin.size() <= kMaxPinLength;
    // Space counts as printable. A char above 0x7E is negative where char is signed and fails
    // either way.
    for (char c : pin) ok = ok && c >= 0x20 && c <= 0x7E;
    if (!ok) {
        // The rejected PIN is wiped, so the caller gets an empty string, never the default.
        WipeText(pin);
        LogWrongForm(name, "a PIN of " + std::to_string(kMinPinLength) + " to " + std::to_string(kMaxPinLength) +
                               " printable characters");
    }
    return pin;
}

void CSettings::Set(const std::string& name, const std::string& value) {
    SettingsState& s = State();
    std::lock_guard<std::mutex> g(s.mu);
    s.overrides[name] = value;
}

void CSettings::Reset() {
    SettingsState& s = State();
    std::lock_guard<std::mutex> g(s.mu);
    // File values stay cached until the next lookup reloads them.
    s.overrides.clear();
    s.loaded = false;
}

void CSettings::SetFilePath(const std::string& path) {
    SettingsState& s = State();
    std::lock_guard<std::mutex> g(s.mu);
    s.path = path.empty() ? kDefaultSettingsPath : path;
    s.loaded = false;
}
