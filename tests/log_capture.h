#pragma once
// The log lines the library writes while an object of LogCapture lives, for tests that compare
// them. Lines of every severity are captured, whatever the test program's minimum level.
#include <glog/logging.h>

#include <mutex>
#include <string>
#include <vector>

namespace testlog {

class LogCapture : public google::LogSink {
public:
    LogCapture() : m_minLevel(FLAGS_minloglevel) {
        FLAGS_minloglevel = 0;
        google::AddLogSink(this);
    }
    ~LogCapture() override {
        google::RemoveLogSink(this);
        FLAGS_minloglevel = m_minLevel;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void send(google::LogSeverity, const char*, const char*, int, const google::LogMessageTime&, const char* message,
              size_t length) override {
        std::lock_guard<std::mutex> g(m_mu);
        m_lines.emplace_back(message, length);
    }

    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> g(m_mu);
        return m_lines;
    }
    // How many lines contain `text`.
    size_t Count(const std::string& text) {
        std::lock_guard<std::mutex> g(m_mu);
        size_t n = 0;
        for (const auto& l : m_lines) n += l.find(text) != std::string::npos;
        return n;
    }

private:
    int m_minLevel;
    std::mutex m_mu;
    std::vector<std::string> m_lines;
};

// Lets informational lines through while it lives (the test programs keep them out), so that the
// classes that build lines, which build nothing for a line that would not be written, build them.
class InfoLinesOn {
public:
    InfoLinesOn() : m_minLevel(FLAGS_minloglevel) { FLAGS_minloglevel = google::GLOG_INFO; }
    ~InfoLinesOn() { FLAGS_minloglevel = m_minLevel; }
    InfoLinesOn(const InfoLinesOn&) = delete;
    InfoLinesOn& operator=(const InfoLinesOn&) = delete;

private:
    int m_minLevel;
};

}  // namespace testlog
