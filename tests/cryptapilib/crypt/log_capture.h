#pragma once
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "util/InfoLog.h"

// Collects the lines the library logs while it lives, with the source file each line names.
class LogCapture : public tokenlog::ILineSink {
public:
    struct Line {
        std::string fullFile;
        std::string baseFile;
        std::string text;
    };

    LogCapture() { tokenlog::AddSink(this); }
    ~LogCapture() { tokenlog::RemoveSink(this); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void OnLine(const char* file, int, const char* text, size_t len) override {
        const char* slash = std::strrchr(file, '/');
        std::lock_guard<std::mutex> g(m_mu);
        m_lines.push_back({file, slash ? slash + 1 : file, std::string(text, len)});
    }

    std::vector<Line> Lines() const {
        std::lock_guard<std::mutex> g(m_mu);
        return m_lines;
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const Line& l : Lines()) out.push_back(l.text);
        return out;
    }

private:
    mutable std::mutex m_mu;
    std::vector<Line> m_lines;
};

// True when the path ends with the given suffix ("cryptapilib/crypt/cryptapi.cpp").
inline bool EndsWith(const std::string& path, const std::string& suffix) {
    return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}
