#include "linux/AutoInitLogging.h"

#include <cstdio>
#include <cstring>

#include <glog/logging.h>

#include "linux/InfoLog.h"
#include "linux/UniqueLogFileLogger.h"

namespace google {

namespace {

const char kConfigPath[] = "/etc/vrtglog.ini";
const char kDefaultLogDir[] = "/var/log/vortan_key";
const char kProgramName[] = "VRTL";

// Finds the first line that begins with `key`; false when the file cannot be opened.
bool FindLine(const char* path, const char* key, std::string& line, bool& found) {
    found = false;
    FILE* f = std::fopen(path, "r");
    if (!f) {
        std::fprintf(stderr, " fopen(%s) failed!\n", path);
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
    // A host program that set up logging itself keeps its set-up: initialising twice aborts.
    if (IsGoogleLoggingInitialized()) return;
    if (m_level >= 1) {
        FLAGS_log_dir = cfg.dir;
        FLAGS_max_log_size = 10;
        FLAGS_stop_logging_if_full_disk = true;
        FLAGS_logbufsecs = 0;
    }
    switch (m_level) {
    case 0:
        FLAGS_log_dir = "";
        InitGoogleLogging(kProgramName);
        SetStderrLogging(3);
        break;
    case 1: InitGoogleLogging(kProgramName); break;
    case 2:
        FLAGS_log_dir = "";
        InitGoogleLogging(kProgramName);
        FLAGS_logtostderr = true;
        SetStderrLogging(0);
        break;
    default:
        InitGoogleLogging(kProgramName);
        FLAGS_alsologtostderr = true;
        SetStderrLogging(0);
        break;
    }
    // Log files (every level but 2) keep every line when they fill and roll quickly.
    if (m_level != 2) tokenlog::CUniqueLogFileLogger::Install();
    m_started = true;
    // This set-up is in force: the interfaces' lines may go straight to its destinations.
    tokenlog::UseDirectWriter(true);
}

CAutoInitLoging::~CAutoInitLoging() {
    if (m_started) tokenlog::UseDirectWriter(false);
    if (m_started && (m_level == 1 || m_level == 3)) ShutdownGoogleLogging();
}

}  // namespace google
