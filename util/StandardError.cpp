/*
 * Decides whether descriptor 2 is a real standard error from its close-on-exec flag, access mode
 * and file type, and writes through stderr only when it is.
 */
#include "util/StandardError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace tokenlog {

bool StandardErrorTakesLines() {
    const int descriptorFlags = ::fcntl(STDERR_FILENO, F_GETFD);
    if (descriptorFlags < 0 || (descriptorFlags & FD_CLOEXEC)) return false;
    const int statusFlags = ::fcntl(STDERR_FILENO, F_GETFL);
    if (statusFlags < 0) return false;
    const int access = statusFlags & O_ACCMODE;
    if (access != O_WRONLY && access != O_RDWR) return false;
    struct stat st;
    if (::fstat(STDERR_FILENO, &st) != 0) return false;
    // A regular file counts only when write-only; one opened read-write is taken for program data.
    if (S_ISREG(st.st_mode)) return access == O_WRONLY;
    return S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

void WriteToStandardError(const char* text, size_t length) noexcept {
    if (!text || length == 0 || !StandardErrorTakesLines()) return;
    // Through the C library's stream, unbuffered, as the program's own lines on it go.
    (void)std::fwrite(text, length, 1, stderr);
}

}  // namespace tokenlog
