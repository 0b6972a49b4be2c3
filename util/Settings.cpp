#include "util/Settings.h"

#include <fstream>
#include <map>
#include <mutex>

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
    static SettingsState s;
    return s;
}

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
        std::string value = line.substr(eq + 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
        s.fileValues[line.substr(0, eq)] = value;
    }
}

int HexNibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string CSettings::GetText(const std::string& name, const std::string& def) {
    SettingsState& s = State();
    std::lock_guard<std::mutex> g(s.mu);
    auto o = s.overrides.find(name);
    if (o != s.overrides.end()) return o->second;
    LoadLocked(s);
    auto f = s.fileValues.find(name);
    return f != s.fileValues.end() ? f->second : def;
}

std::vector<unsigned char> CSettings::GetBytes(const std::string& name, const std::vector<unsigned char>& def) {
    std::string text = GetText(name, std::string());
    if (text.empty() || text.size() % 2) return def;
    std::vector<unsigned char> out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = HexNibble(text[i]), lo = HexNibble(text[i + 1]);
        if (hi < 0 || lo < 0) return def;
        out.push_back(static_cast<unsigned char>((hi << 4) | lo));
    }
    return out;
}

void CSettings::Set(const std::string& name, const std::string& value) {
    SettingsState& s = State();
    std::lock_guard<std::mutex> g(s.mu);
    s.overrides[name] = value;
}

void CSettings::Reset() {
    SettingsState& s = State();
    std::lock_guard<std::mutex> g(s.mu);
    s.overrides.clear();
    s.loaded = false;
}

void CSettings::SetFilePath(const std::string& path) {
    SettingsState& s = State();
    std::lock_guard<std::mutex> g(s.mu);
    s.path = path.empty() ? kDefaultSettingsPath : path;
    s.loaded = false;
}
