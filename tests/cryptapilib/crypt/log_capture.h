#pragma once
#include <mutex>
#include <string>
#include <vector>

#include <glog/logging.h>

// Collects the lines the library logs while it lives (information level and up), with the source
// file each line names, and keeps them out of log files and the test output.
class LogCapture : public google::LogSink {
public:
    struct Line {
        std::string fullFile;
        std::string baseFile;
        std::string text;
    };

    LogCapture() : m_minLevel(FLAGS_minloglevel), m_toStderr(FLAGS_logtostderr) {
        for (google::LogSeverity s : {google::GLOG_INFO, google::GLOG_WARNING, google::GLOG_ERROR})
            google::SetLogDestination(s, "");
        FLAGS_logtostderr = false;
        FLAGS_minloglevel = google::GLOG_INFO;
        google::AddLogSink(this);
    }
    ~LogCapture() override {
        google::RemoveLogSink(this);
        FLAGS_minloglevel = m_minLevel;
        FLAGS_logtostderr = m_toStderr;
    }

    void send(google::LogSeverity, const char* fullFile, const char* baseFile, int, const google::LogMessageTime&,
              const char* message, size_t len) override {
        std::lock_guard<std::mutex> g(m_mu);
        m_lines.push_back({fullFile, baseFile, std::string(message, len)});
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
    int m_minLevel;
    bool m_toStderr;
};

// True when the path ends with the given suffix ("cryptapilib/cryptapi.cpp").
inline bool EndsWith(const std::string& path, const std::string& suffix) {
    return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}
