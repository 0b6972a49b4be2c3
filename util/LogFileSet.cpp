/*
 * Writes whole lines into a rotating series of files in one folder, each named after the second it
 * was made in. Write is the entry point: when no file is open or the current one is full, MakeFile
 * trims the folder, opens a fresh name exclusively, writes a header and points the program's link
 * at the new file. The test clock in g_clock is shared by every instance and, when set, replaces
 * the line's own second.
 */
#include "util/LogFileSet.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/StandardError.h"

namespace tokenlog {
namespace {

// Null means each line's own second is used.
std::atomic<time_t (*)()> g_clock{nullptr};

std::string HostName() {
    struct utsname u;
    if (::uname(&u) == 0 && u.nodename[0]) return u.nodename;
    return "(unknown)";
}

std::string UserName() {
    // The USER variable comes first, then the password entry of the effective user; if both fail,
    // a fixed name is used.
    if (const char* user = std::getenv("USER"); user && *user) return user;
    struct passwd pw;
    struct passwd* found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(::geteuid(), &pw, buffer, sizeof(buffer), &found) == 0 && found && found->pw_name &&
        found->pw_name[0])
        return found->pw_name;
    return "invalid-user";
}

struct tm LocalTime(time_t t) {
    struct tm out;
    // A failed conversion gives all-zero fields rather than indeterminate ones.
    if (!::localtime_r(&t, &out)) std::memset(&out, 0, sizeof(out));
    return out;
}

// write may take only part of the data or be interrupted by a signal; the loop goes on until all
// is written, retrying only EINTR.
bool WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

CLogFileSet::CLogFileSet(std::string folder, std::string program, LogFileLimits limits)
    : m_folder(std::move(folder)), m_program(std::move(program)), m_limits(limits), m_started(::time(nullptr)) {
    // The trailing slash lets file names be appended directly.
    if (m_folder.empty() || m_folder.back() != '/') m_folder += '/';
}

CLogFileSet::~CLogFileSet() { CloseFile(); }

void CLogFileSet::SetClockForTest(time_t (*clock)()) { g_clock.store(clock); }

// A file that has reached fileBytes still took the line that filled it; the next line starts a new
// file.
bool CLogFileSet::NeedsNewFile() const { return m_fd < 0 || m_size >= m_limits.fileBytes; }

bool CLogFileSet::Write(const char* data, size_t length, time_t lineTime) {
    time_t (*clock)() = g_clock.load();
    const time_t now = clock ? clock() : lineTime;
    // A folder that took no file is tried again a second later, not for every line; meanwhile a
    // full file that has no successor keeps taking lines.
    if (NeedsNewFile() && m_failedAt != now && !MakeFile(now)) m_failedAt = now;
    // With no file open the line is lost; a failed write leaves m_size unchanged.
    if (m_fd < 0) return false;
    if (!WriteAll(m_fd, data, length)) return false;
    m_size += length;
    return true;
}

bool CLogFileSet::MakeFile(time_t now) {
    // A second (of the clock, which may step back) that already named a file of this process
    // names the next one with a number after it.
    unsigned number = m_madeOne && now <= m_lastNamed ? m_sameSecond + 1 : 0;
    // With a file already named after second 100 at number 0, the next file made in second 100
    // becomes ".001" under 100; if the clock has stepped back to 98, the file is still named after
    // 100 with the next number, so names keep their order.
    const time_t named = number ? m_lastNamed : now;
    // With the defaults this keeps 90 MB, leaving room for the new file; if folderBytes is not
    // above fileBytes, every old file is removed.
    const uint64_t keep = m_limits.folderBytes > m_limits.fileBytes ? m_limits.folderBytes - m_limits.fileBytes : 0;
    Trim(keep);

    const struct tm t = LocalTime(named);
    char stamp[32];
    std::snprintf(stamp, sizeof(stamp), "%04d%02d%02d-%02d%02d%02d", 1900 + t.tm_year, 1 + t.tm_mon, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    const std::string head =
        m_program + "." + HostName() + "." + UserName() + ".log.INFO." + stamp + "." + std::to_string(::getpid());
    std::string base;
    int fd = -1;
    // A name already taken (a file of an earlier process of the same id) takes the next number.
    for (;; ++number) {
        char suffix[16] = "";
        if (number) std::snprintf(suffix, sizeof(suffix), ".%03u", number);
        base = head + suffix;
        fd = ::open((m_folder + base).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0664);
        // The search stops on success, on any error other than an existing name, or at number 999.
        if (fd >= 0 || errno != EEXIST || number >= 999) break;
    }
    if (fd < 0) {
        // Only the first failure of this instance is reported.
        if (!m_reported) {
            m_reported = true;
            const std::string report =
                "Could not create log file " + m_folder + base + ": " + std::strerror(errno) + "\n";
            WriteToStandardError(report.data(), report.size());
        }
        return false;
    }
    // The current file is closed only once its successor is open, so a failure keeps the old one
    // taking lines.
    CloseFile();
    m_fd = fd;
    m_madeOne = true;
    m_lastNamed = named;
    m_sameSecond = number;
    const std::string header = Header(now);
    // The header counts toward the file's size; if writing it fails, the size starts at 0.
    m_size = WriteAll(m_fd, header.data(), header.size()) ? header.size() : 0;
    // The link to the newest file, as the logging library keeps it; a link that cannot be made
    // costs nothing but the link.
    const std::string link = m_folder + m_program + ".INFO";
    ::unlink(link.c_str());
    // The link holds the bare name, so it resolves inside the folder.
    const int linked = ::symlink(base.c_str(), link.c_str());
    (void)linked;
    return true;
}

void CLogFileSet::CloseFile() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_size = 0;
}

std::string CLogFileSet::Header(time_t now) const {
    const struct tm t = LocalTime(now);
    // 3725 seconds of running prints as "1:02:05".
    const long running = static_cast<long>(now > m_started ? now - m_started : 0);
    char text[512];
    std::snprintf(text, sizeof(text),
                  "Log file created at: %04d/%02d/%02d %02d:%02d:%02d\n"
                  "Running on machine: %s\n"
                  "Running duration (h:mm:ss): %ld:%02ld:%02ld\n"
                  "Log line format: [IWEF]yyyymmdd hh:mm:ss.uuuuuu threadid file:line] msg\n",
                  1900 + t.tm_year, 1 + t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, HostName().c_str(),
                  running / 3600, running / 60 % 60, running % 60);
    return text;
}

void CLogFileSet::Trim(uint64_t keepBytes) const {
    struct Found {
        struct timespec modified;
        std::string name;
        uint64_t size;
    };
    std::vector<Found> files;
    uint64_t total = 0;
    DIR* dir = ::opendir(m_folder.c_str());
    if (!dir) return;
    const std::string prefix = m_program + ".";
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        // The link "<program>.INFO" lacks ".log.INFO." and is skipped here; the non-following stat
        // and the regular-file check skip any other links.
        if (name.compare(0, prefix.size(), prefix) != 0 || name.find(".log.INFO.") == std::string::npos) continue;
        struct stat st;
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        files.push_back({st.st_mtim, name, static_cast<uint64_t>(st.st_size)});
        total += static_cast<uint64_t>(st.st_size);
    }
    ::closedir(dir);
    if (total <= keepBytes) return;
    // Oldest modification time first, with the name breaking ties, so the oldest files are removed
    // first.
    std::sort(files.begin(), files.end(), [](const Found& a, const Found& b) {
        if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec < b.modified.tv_sec;
        if (a.modified.tv_nsec != b.modified.tv_nsec) return a.modified.tv_nsec < b.modified.tv_nsec;
        return a.name < b.name;
    });
    for (const Found& f : files) {
        if (total <= keepBytes) break;
        // A file already gone counts as removed; one that cannot be removed stays counted, so
        // newer files are removed in its place.
        if (::unlink((m_folder + f.name).c_str()) == 0 || errno == ENOENT) total -= f.size;
    }
}

}  // namespace tokenlog
