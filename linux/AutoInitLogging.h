#pragma once
#include <string>

namespace google {

// Reads the logging configuration ("/etc/vrtglog.ini": `level` 1 to 3 and `dir`) once per
// process and starts the logging library accordingly; shuts it down at unload when it had
// been started with log files.
class CAutoInitLoging {
public:
    struct Config {
        int level = 0;
        std::string dir;
    };

    CAutoInitLoging();
    // Test seam: reads another configuration file.
    explicit CAutoInitLoging(const char* configPath);
    ~CAutoInitLoging();

    int Level() const { return m_level; }

    // Reads the configuration file; reports an unreadable file on standard error.
    static Config ReadConfig(const char* configPath);

private:
    void Start(const char* configPath);

    int m_level;
    bool m_started = false;
};

}  // namespace google
