#pragma once
// Informational log lines, written in the logging library's form and to the places it would write
// them, at a fraction of its cost.
//
// While the library's own logging set-up (CAutoInitLoging) is in force, a line is formatted once
// (the logging library's prefix: severity, date, time, thread, file:line) and handed straight to
// the logging library's INFO log file, and to standard error where the set-up sends lines there.
// Otherwise (a host program that set up logging itself, or none yet) it goes through LOG(INFO), so
// that the host's own set-up (its sinks, its prefix) sees it as any other line.
//
// Nothing is formatted for a line the logging library's minimum level keeps out: the classes that
// build lines ask InfoOn() first, and TOKEN_LOG_INFO does not evaluate its operands then.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tokenlog {

// True when an informational line would be written.
bool InfoOn();

// Writes `text` as one informational line tagged with the base name of `file` and `line`. Never
// throws; a line that cannot be written is dropped.
void WriteInfo(const char* file, int line, const char* text, size_t len) noexcept;
inline void WriteInfo(const char* file, int line, const std::string& text) noexcept {
    WriteInfo(file, line, text.data(), text.size());
}

// The number forms the interfaces' lines share: `v` in lower-case hexadecimal without a prefix;
// a pointer as the standard stream writes one ("0x" and hexadecimal, or "0" for null).
void AppendHex(std::string& out, uintmax_t v);
void AppendAddress(std::string& out, const void* p);

// The logging set-up switches the direct writing on once it has started the logging library, and
// off before it shuts it down.
void UseDirectWriter(bool on);

// One line built with <<, written when the object goes out of scope (the form of LOG(INFO)).
class InfoStream {
public:
    InfoStream(const char* file, int line) noexcept : m_file(file), m_line(line) {}
    ~InfoStream() { WriteInfo(m_file, m_line, m_text); }
    InfoStream(const InfoStream&) = delete;
    InfoStream& operator=(const InfoStream&) = delete;

    InfoStream& operator<<(const std::string& s) noexcept { return Append(s.data(), s.size()); }
    InfoStream& operator<<(const char* s) noexcept;

private:
    InfoStream& Append(const char* s, size_t n) noexcept;

    const char* m_file;
    int m_line;
    std::string m_text;
};

// Turns the << chain into a void expression (the trick of LOG_IF).
struct InfoVoidify {
    void operator&(const InfoStream&) {}
};

}  // namespace tokenlog

// LOG(INFO) for the lines of the interfaces: TOKEN_LOG_INFO << text << more;
#define TOKEN_LOG_INFO \
    !::tokenlog::InfoOn() ? (void)0 : ::tokenlog::InfoVoidify() & ::tokenlog::InfoStream(__FILE__, __LINE__)
