#pragma once
// The log lines the library writes while an object of LogCapture lives, for tests that compare
// them.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "util/InfoLog.h"

namespace testlog {

class LogCapture : public tokenlog::ILineSink {
public:
    LogCapture() { tokenlog::AddSink(this); }
    ~LogCapture() { tokenlog::RemoveSink(this); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void OnLine(const char*, int, const char* text, size_t len) override {
        std::lock_guard<std::mutex> g(m_mu);
        m_lines.emplace_back(text, len);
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
    std::mutex m_mu;
    std::vector<std::string> m_lines;
};

// The lines written while it lives, each as "file] text" with the base name of the source file
// the line is tagged with, for tests that check which file wrote a line.
class TaggedLines : private tokenlog::ILineSink {
public:
    TaggedLines() { tokenlog::AddSink(this); }
    ~TaggedLines() { tokenlog::RemoveSink(this); }
    TaggedLines(const TaggedLines&) = delete;
    TaggedLines& operator=(const TaggedLines&) = delete;

    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> g(m_mu);
        return m_lines;
    }

private:
    void OnLine(const char* file, int, const char* text, size_t len) override {
        const char* base = std::strrchr(file, '/');
        std::lock_guard<std::mutex> g(m_mu);
        m_lines.push_back(std::string(base ? base + 1 : file) + "] " + std::string(text, len));
    }

    std::mutex m_mu;
    std::vector<std::string> m_lines;
};

// Lets informational lines through while it lives (the test programs log nowhere), so that the
// classes that build lines, which build nothing for a line that would not be written, build them.
class InfoLinesOn : private tokenlog::ILineSink {
public:
    InfoLinesOn() { tokenlog::AddSink(this); }
    ~InfoLinesOn() { tokenlog::RemoveSink(this); }
    InfoLinesOn(const InfoLinesOn&) = delete;
    InfoLinesOn& operator=(const InfoLinesOn&) = delete;

private:
    void OnLine(const char*, int, const char*, size_t) override {}
};

}  // namespace testlog
