#pragma once
// The library's own logger. Every line the library writes goes through it, to the destinations the
// logging set-up (CAutoInitLoging) chose: log files in a folder, standard error, or both. It never
// touches the host program's logging (a host that uses the Google logging library keeps it to
// itself: its lines never reach these files, and these lines never reach its files), so the
// library may be loaded into any program.
//
// A line takes the form the logging library gives its lines, "Iyyyymmdd hh:mm:ss.uuuuuu thread
// file:line] text", which the log's readers know. Nothing is formatted for a line that no
// destination takes: the classes that build lines ask InfoOn() first, and TOKEN_LOG_INFO does not
// evaluate its operands then.
#include <cstddef>
#include <cstdint>
#include <string>

#include "util/LogFileSet.h"
#include "util/LogText.h"

namespace tokenlog {

// True when an informational line would be written.
bool InfoOn();

// Writes `text` as one informational line tagged with the base name of `file` and `line`. Never
// throws; a line that cannot be written is dropped.
void WriteInfo(const char* file, int line, const char* text, size_t len) noexcept;
inline void WriteInfo(const char* file, int line, const std::string& text) noexcept {
    WriteInfo(file, line, text.data(), text.size());
}
// A line whose text could not be built whole is dropped.
inline void WriteInfo(const char* file, int line, const LineText& text) noexcept {
    if (!text.Failed()) WriteInfo(file, line, text.str());
}

// Where the lines go. Starting again replaces the destinations (the files of the folder before are
// closed); Stop closes everything, after which lines go nowhere.
struct Destinations {
    bool files = false;
    std::string folder;  // of the files
    bool toStderr = false;
    LogFileLimits limits;
};
void Start(const Destinations& where);
void Stop();

// Also given every line while it is added (the tests compare the lines with it); a sink added
// makes InfoOn() true. Called with the logger's lock held: a sink takes no lock of the library.
class ILineSink {
public:
    virtual void OnLine(const char* file, int line, const char* text, size_t len) = 0;

protected:
    ~ILineSink() = default;
};
void AddSink(ILineSink* sink);
void RemoveSink(ILineSink* sink);

// Held around the library's calls of the C library's local-time functions (localtime_r,
// strftime): they take the C library's time-zone lock, which a child forked meanwhile would find
// held for ever. The fork takes this guard's lock (the logger's) first, so no thread of the
// library is inside them then; the logger formats its lines under it too. Not re-entrant, and
// nothing is logged while it is held.
class CLocalTimeGuard {
public:
    CLocalTimeGuard();
    ~CLocalTimeGuard();
    CLocalTimeGuard(const CLocalTimeGuard&) = delete;
    CLocalTimeGuard& operator=(const CLocalTimeGuard&) = delete;
};

// One line built with <<, written when the object goes out of scope (dropped when its text could
// not be built whole). The values take their forms from LineText.
class InfoStream {
public:
    InfoStream(const char* file, int line) noexcept : m_file(file), m_line(line) {}
    ~InfoStream() { WriteInfo(m_file, m_line, m_text); }
    InfoStream(const InfoStream&) = delete;
    InfoStream& operator=(const InfoStream&) = delete;

    InfoStream& operator<<(const std::string& s) noexcept {
        m_text.Text(s);
        return *this;
    }
    InfoStream& operator<<(const char* s) noexcept {
        m_text.Text(s);
        return *this;
    }
    // Numbers in decimal.
    InfoStream& operator<<(long long v) noexcept {
        m_text.Signed(v);
        return *this;
    }
    InfoStream& operator<<(unsigned long long v) noexcept {
        m_text.Unsigned(v);
        return *this;
    }
    InfoStream& operator<<(int v) noexcept { return *this << static_cast<long long>(v); }
    InfoStream& operator<<(long v) noexcept { return *this << static_cast<long long>(v); }
    InfoStream& operator<<(unsigned v) noexcept { return *this << static_cast<unsigned long long>(v); }
    InfoStream& operator<<(unsigned long v) noexcept { return *this << static_cast<unsigned long long>(v); }
    // A line built elsewhere (the interfaces' line builders), appended whole; a failed one fails
    // this line too.
    InfoStream& operator<<(const LineText& t) noexcept {
        m_text.Text(t);
        return *this;
    }

    // A number in lower-case hexadecimal without a prefix: stream << tokenlog::Hex(rc).
    struct HexNumber {
        uintmax_t value;
    };
    InfoStream& operator<<(HexNumber h) noexcept {
        m_text.Hex(h.value);
        return *this;
    }

private:
    const char* m_file;
    int m_line;
    LineText m_text;
};

inline InfoStream::HexNumber Hex(uintmax_t v) { return {v}; }

// Turns the << chain into a void expression (the trick of LOG_IF).
struct InfoVoidify {
    void operator&(const InfoStream&) {}
};

}  // namespace tokenlog

// TOKEN_LOG_INFO << text << more;
#define TOKEN_LOG_INFO \
    !::tokenlog::InfoOn() ? (void)0 : ::tokenlog::InfoVoidify() & ::tokenlog::InfoStream(__FILE__, __LINE__)
