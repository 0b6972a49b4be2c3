#pragma once
// The log lines the library writes while an object of LogCapture lives, for tests that compare
// them; what it writes to standard error while an object of StderrCapture lives.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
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

// Standard error sent to a file of its own while the object lives, as a shell's "2>file" sends it:
// the file opened for writing only (the library takes a file opened for reading as well, which is
// how a program opens its data, for no standard error).
class StderrCapture {
public:
    StderrCapture() {
        const char* tmp = std::getenv("TMPDIR");
        m_path = std::string(tmp && *tmp ? tmp : "/tmp") + "/stderr_capture_XXXXXX";
        const int made = ::mkstemp(m_path.data());
        if (made >= 0) ::close(made);
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd >= 0) {
            ::dup2(fd, STDERR_FILENO);
            ::close(fd);
        }
    }
    ~StderrCapture() {
        Restore();
        ::unlink(m_path.c_str());
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // What was written; standard error is the test's own again.
    std::string Take() {
        Restore();
        std::ifstream in(m_path);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    void Restore() {
        if (m_saved < 0) return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }

    std::string m_path;
    int m_saved = -1;
};

}  // namespace testlog
