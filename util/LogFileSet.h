#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace tokenlog {

// How big the log files and their folder may grow.
struct LogFileLimits {
    // A file is closed, and the next one made, once it holds this much (10 MB): at most this much
    // and the line that filled it.
    uint64_t fileBytes = 10ull << 20;
    // The library's files in one folder (those of every process) are kept within this much
    // (100 MB): before a file is made, the oldest are removed until the others hold at most
    // folderBytes - fileBytes.
    uint64_t folderBytes = 100ull << 20;
};

// The log files one process writes into one folder, named as the logging library that the callers
// know names them: "<program>.<host>.<user>.log.INFO.<yyyymmdd-hhmmss>.<pid>", with the link
// "<program>.INFO" to the newest. A file is named after the second it is made in, never a later
// one; the further files a process fills within one second are numbered after it (".001", ".002",
// ...), so that names stay in the order the files were made and no line waits for a name. Not
// thread-safe: the logger serialises the calls.
class CLogFileSet {
public:
    CLogFileSet(std::string folder, std::string program, LogFileLimits limits);
    ~CLogFileSet();
    CLogFileSet(const CLogFileSet&) = delete;
    CLogFileSet& operator=(const CLogFileSet&) = delete;

    // Appends one whole line (its line end included) at second `now`. False when no file could be
    // made or written (the line is lost; a folder that cannot take files is tried again a second
    // later, and reported on standard error once).
    bool Write(const char* data, size_t length, time_t now);

    const std::string& Folder() const { return m_folder; }

    // Test seam: the clock second used for names (the lines keep their own times).
    static void SetClockForTest(time_t (*clock)());

private:
    bool NeedsNewFile() const;
    bool MakeFile(time_t now);
    void CloseFile();
    // Removes the oldest of the program's files in the folder until the rest hold at most
    // `keepBytes`.
    void Trim(uint64_t keepBytes) const;
    std::string Header(time_t now) const;

    std::string m_folder;  // ends with '/'
    std::string m_program;
    LogFileLimits m_limits;
    int m_fd = -1;
    uint64_t m_size = 0;
    bool m_madeOne = false;
    time_t m_lastNamed = 0;     // the second the newest file is named after
    unsigned m_sameSecond = 0;  // its number within that second (0: none)
    time_t m_failedAt = -1;     // the last second a file could not be made
    bool m_reported = false;    // a folder that takes no files has been reported
    time_t m_started;           // for the files' "running duration"
};

}  // namespace tokenlog
