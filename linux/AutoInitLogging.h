#pragma once
#include <string>

namespace google {

// Reads the logging configuration ("/etc/vrtglog.ini": `level` 1 to 3 and `dir`) and points the
// library's own logger (util/InfoLog.h) at the files, standard error or both; closes them at
// unload. The process's other logging (a host's own use of the Google logging library) is never
// touched: the class keeps the logging library's namespace only because its users know it there.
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
