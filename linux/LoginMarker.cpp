#include "linux/LoginMarker.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "linux/Pkcs_UserMutex.h"
#include "util/ForkHandlers.h"

namespace {

// flock without waiting, again after a signal: 0, or the error.
int TryFlock(int fd, int operation) {
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

// The markers' open files, so that a child forked without exec closes its copies at once: a
// copy would keep its parent's flock for as long as the child lives, past the parent's end (a
// crash), and a log-in the parent left would then pass for a live one. No lock: the child's
// handler runs alone in the child.
constexpr size_t kFileSlots = 64;
std::atomic<int> g_files[kFileSlots];

bool Register(int fd) {
    for (std::atomic<int>& slot : g_files) {
        int empty = 0;
        if (slot.compare_exchange_strong(empty, fd + 1)) return true;
    }
    return false;
}

void Unregister(int fd) {
    for (std::atomic<int>& slot : g_files) {
        int mine = fd + 1;
        if (slot.compare_exchange_strong(mine, 0)) return;
    }
}

void CloseInChild() {
    for (std::atomic<int>& slot : g_files) {
        const int held = slot.exchange(0);
        if (held > 0) ::close(held - 1);
    }
}

[[maybe_unused]] const bool g_forkHandlers =
    (forkhandlers::Register(forkhandlers::kLoginMarkers, {nullptr, nullptr, &CloseInChild}), true);

}  // namespace

// "/tmp/vortan_flock_login." + uid + "." + name: beside the named locks' files (a test program
// keeps them in a folder of its own).
CLoginMarker::CLoginMarker(const std::string& name)
    : m_path(Pkcs_UserMutex0::PathOf(("login." + std::to_string(::geteuid()) + "." + name).c_str())) {}

CLoginMarker::~CLoginMarker() {
    ForgetInherited();
    Close();
}

void CLoginMarker::ForgetInherited() {
    if (m_fd < 0 || m_generation == forkhandlers::Generation()) return;
    // The parent's open file: the fork closed the child's copy (closing leaves the parent's flock
    // alone, an unlock would not), and its number may be another file's by now. A copy the list
    // did not hold (more than kFileSlots files, or one being opened while the process forked)
    // stays open in the child.
    m_fd = -1;
    m_held = false;
    m_registered = false;
}

void CLoginMarker::Close() {
    if (m_fd < 0) return;
    if (m_held) (void)::flock(m_fd, LOCK_UN);
    if (m_registered) Unregister(m_fd);
    ::close(m_fd);
    m_fd = -1;
    m_held = false;
    m_registered = false;
}

int CLoginMarker::Open() {
    ForgetInherited();
    if (m_fd >= 0) return m_fd;
    // O_NOFOLLOW: a link planted under this name must not lead elsewhere.
    const int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    const bool own = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                     (st.st_mode & (S_IRWXG | S_IRWXO)) == 0 && st.st_nlink == 1;
    if (!own) {
        ::close(fd);
        return -1;
    }
    m_fd = fd;
    m_generation = forkhandlers::Generation();
    m_registered = Register(fd);
    return m_fd;
}

void CLoginMarker::Hold() {
    if (Held()) return;
    const int fd = Open();
    if (fd >= 0) m_held = TryFlock(fd, LOCK_SH) == 0;
}

bool CLoginMarker::Held() {
    ForgetInherited();
    return m_held;
}

bool CLoginMarker::ReleaseIsLast() {
    if (!Held()) return NobodyHolds();
    // Another process's shared flock keeps this one from becoming exclusive. (The change of a
    // held flock is not atomic, which does not matter here: it is let go right after.)
    const bool last = TryFlock(m_fd, LOCK_EX) != EWOULDBLOCK;
    Close();
    return last;
}

void CLoginMarker::SetMark(bool marked) {
    const int fd = Open();
    if (fd < 0) return;
    const char mark = marked ? '1' : '0';
    while (::pwrite(fd, &mark, 1, 0) < 0 && errno == EINTR) {
    }
    if (!Held()) Close();
}

bool CLoginMarker::Marked() {
    const int fd = Open();
    if (fd < 0) return true;
    char mark = 0;
    ssize_t n = 0;
    while ((n = ::pread(fd, &mark, 1, 0)) < 0 && errno == EINTR) {
    }
    if (!Held()) Close();
    return n == 1 && mark == '1';
}

// The number lies after the mark's byte, at kNumberAt, 8 bytes little-endian.
namespace {
constexpr off_t kNumberAt = 8;
}  // namespace

void CLoginMarker::SetNumber(uint64_t number) {
    const int fd = Open();
    if (fd < 0) return;
    unsigned char bytes[8];
    for (size_t i = 0; i < sizeof(bytes); ++i) bytes[i] = static_cast<unsigned char>(number >> (8 * i));
    while (::pwrite(fd, bytes, sizeof(bytes), kNumberAt) < 0 && errno == EINTR) {
    }
    if (!Held()) Close();
}

bool CLoginMarker::Number(uint64_t* number) {
    const int fd = Open();
    if (fd < 0) return false;
    unsigned char bytes[8] = {};
    ssize_t n = 0;
    while ((n = ::pread(fd, bytes, sizeof(bytes), kNumberAt)) < 0 && errno == EINTR) {
    }
    if (!Held()) Close();
    if (n != static_cast<ssize_t>(sizeof(bytes))) return false;
    uint64_t value = 0;
    for (size_t i = 0; i < sizeof(bytes); ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    if (number) *number = value;
    return true;
}

// The flags lie after the number.
namespace {
constexpr off_t kFlagsAt = 16;
}  // namespace

void CLoginMarker::SetFlags(uint8_t flags) {
    const int fd = Open();
    if (fd < 0) return;
    while (::pwrite(fd, &flags, 1, kFlagsAt) < 0 && errno == EINTR) {
    }
    if (!Held()) Close();
}

bool CLoginMarker::Flags(uint8_t* flags) {
    const int fd = Open();
    if (fd < 0) return false;
    uint8_t value = 0;
    ssize_t n = 0;
    while ((n = ::pread(fd, &value, 1, kFlagsAt)) < 0 && errno == EINTR) {
    }
    if (!Held()) Close();
    if (n != 1) return false;
    if (flags) *flags = value;
    return true;
}

bool CLoginMarker::NobodyHolds() {
    if (Held()) return false;
    const int fd = Open();
    if (fd < 0) return true;
    const int err = TryFlock(fd, LOCK_EX);
    if (err == 0) (void)::flock(fd, LOCK_UN);
    Close();
    return err != EWOULDBLOCK;
}
