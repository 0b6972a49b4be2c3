#include "linux/AutoInitLogging.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/InfoLog.h"
#include "util/StandardError.h"

namespace google {

namespace {

const char kConfigPath[] = "/etc/vrtglog.ini";
const char kDefaultLogDir[] = "/var/log/vortan_key";

// Where the logging library that the log's readers know puts files when it is given no folder.
std::string TemporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// Finds the first line that begins with `key`; false when the file cannot be opened.
bool FindLine(const char* path, const char* key, std::string& line, bool& found) {
    found = false;
    FILE* f = std::fopen(path, "r");
    if (!f) {
        const std::string report = std::string(" fopen(") + path + ") failed!\n";
        tokenlog::WriteToStandardError(report.data(), report.size());
        return false;
    }
    char buf[128];
    size_t keyLen = std::strlen(key);
    while (std::fgets(buf, sizeof(buf), f)) {
        if (std::strncmp(buf, key, keyLen) == 0) {
            line = buf;
            found = true;
            break;
        }
    }
    std::fclose(f);
    return true;
}

}  // namespace

CAutoInitLoging::Config CAutoInitLoging::ReadConfig(const char* configPath) {
    Config cfg;
    std::string line;
    bool found = false;
    if (!FindLine(configPath, "level", line, found)) return cfg;
    if (found) {
        size_t eq = line.find('=');
        if (eq != std::string::npos && eq + 1 < line.size()) {
            char c = line[eq + 1];
            if (c >= '1' && c <= '3') cfg.level = c - '0';
        }
    }
    if (cfg.level == 0) return cfg;

    cfg.dir = kDefaultLogDir;
    if (FindLine(configPath, "dir", line, found) && found) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) {
            std::string value = line.substr(eq + 1);
            // Only one final line end is removed: a carriage return before it is kept.
            if (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
            cfg.dir = value;
        }
    }
    return cfg;
}

CAutoInitLoging::CAutoInitLoging() : m_level(0) { Start(kConfigPath); }

CAutoInitLoging::CAutoInitLoging(const char* configPath) : m_level(0) { Start(configPath); }

void CAutoInitLoging::Start(const char* configPath) {
    Config cfg = ReadConfig(configPath);
    m_level = cfg.level;
    // The library's own logger: the host program's logging, whatever it is, stays the host's.
    tokenlog::Destinations where;
    switch (m_level) {
    case 0:
        // One file per process where temporary files go.
        where.files = true;
        where.folder = TemporaryFolder();
        break;
    case 1:
        where.files = true;
        where.folder = cfg.dir;
        break;
    case 2: where.toStderr = true; break;
    default:
        where.files = true;
        where.folder = cfg.dir;
        where.toStderr = true;
        break;
    }
    tokenlog::Start(where);
    m_started = true;
}

CAutoInitLoging::~CAutoInitLoging() {
    if (m_started) tokenlog::Stop();
}

}  // namespace google
