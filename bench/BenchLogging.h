// Logging as a configured installation runs it: level 1, lines into files in a directory of the
// benchmark's own, removed at the end of the run. The benchmarks that time exported functions
// set it up first, so that the log lines they write cost what they cost in the field.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "linux/AutoInitLogging.h"

namespace bench {

class LevelOneLogging {
public:
    explicit LevelOneLogging(const char* name) {
        std::string tmpl = std::string("/tmp/") + name + "_XXXXXX";
        if (mkdtemp(tmpl.data())) m_dir = tmpl;
        const std::string config = m_dir + "/vrtglog.ini";
        std::ofstream(config) << "level=1\ndir=" << m_dir << "\n";
        // Kept for the whole run: logging stays up until the program ends.
        m_setup = new google::CAutoInitLoging(config.c_str());
    }
    ~LevelOneLogging() {
        std::error_code ec;
        if (m_dir != "/tmp") std::filesystem::remove_all(m_dir, ec);
    }
    LevelOneLogging(const LevelOneLogging&) = delete;
    LevelOneLogging& operator=(const LevelOneLogging&) = delete;

private:
    std::string m_dir = "/tmp";
    google::CAutoInitLoging* m_setup = nullptr;
};

// Starts level-1 logging once for the program (the first caller names its directory).
inline void StartLevelOneLogging(const char* name) { static LevelOneLogging logging(name); }

}  // namespace bench
