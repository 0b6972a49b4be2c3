/*
 * Reads and writes a key's owner record, a 9-byte file with a little-endian number (odd while a
 * device authentication may stand) and a flags byte for the device key's tries, and also a
 * one-byte side file that any account may write. ReadOwn decodes the record and judges it by its
 * maker and mode, and Read adds the side file's word. Set, Cleared and TrySpent each read the
 * record, change it and hand it to Write, which makes a missing file and writes only one made by
 * this account or root.
 */
#include "linux/OwnerMark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "linux/Pkcs_UserMutex.h"

namespace {

// The number (8 bytes, little-endian), then the flags byte.
constexpr size_t kRecordSize = 9;
// Bits of the record's ninth byte.
constexpr unsigned char kTriesAtMaximum = 1;
constexpr unsigned char kTrySpent = 2;

// A plain file of one name that no account but its maker can have written (Trusted: and its maker
// is this account or root).
bool OnlyItsMakerWrites(int fd, uid_t* maker) {
    struct stat st {};
    // One link only, so no other name reaches the file, and neither group nor others may write it.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return false;
    if (maker) *maker = st.st_uid;
    return true;
}

bool Trusted(int fd) {
    uid_t maker = 0;
    return OnlyItsMakerWrites(fd, &maker) && (maker == ::geteuid() || maker == 0);
}

}  // namespace

COwnerMark::COwnerMark(const std::string& lockName)
    : m_path(Pkcs_UserMutex0::PathOf(("owner." + lockName).c_str())),
      m_anyPath(Pkcs_UserMutex0::PathOf(("owner.any." + lockName).c_str())) {}

void COwnerMark::SetAny(bool mayStand) const {
    // OpenShared makes a missing side file; it is written only when it is a plain file with one
    // link.
    const int fd = Pkcs_UserMutex0::OpenShared(m_anyPath);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) {
        const char mark = mayStand ? '1' : '0';
        while (::pwrite(fd, &mark, 1, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(fd);
}

bool COwnerMark::AnyMayStand() const {
    const int fd = ::open(m_anyPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // No side file means no state stands; any other failure to open reads as one that may.
    if (fd < 0) return errno != ENOENT;
    char mark = 0;
    ssize_t n = 0;
    while ((n = ::pread(fd, &mark, 1, 0)) < 0 && errno == EINTR) {
    }
    struct stat st {};
    const bool plain = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
    ::close(fd);
    return !plain || (n == 1 && mark == '1');
}

COwnerMark::State COwnerMark::Read() const {
    State state = ReadOwn();
    state.anyMayStand = AnyMayStand();
    return state;
}

COwnerMark::State COwnerMark::ReadOwn() const {
    State unknown;
    // All ones is odd, so an unreadable record reads as a state that may stand.
    unknown.number = ~uint64_t{0};  // odd: a state may stand
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // No program has authenticated on this machine since the file could be made.
        State none;
        // A missing file is known and readable with number 0, which is even; any other open error
        // gives the unknown state.
        none.known = none.readable = errno == ENOENT;
        return none.known ? none : unknown;
    }
    State state = unknown;
    unsigned char record[kRecordSize] = {};
    ssize_t n = 0;
    while ((n = ::pread(fd, record, sizeof(record), 0)) < 0 && errno == EINTR) {
    }
    uid_t maker = 0;
    // An empty file reads as number 0 with no flags, and a read of any other length keeps the
    // unknown state.
    if (OnlyItsMakerWrites(fd, &maker) && (n == 0 || n == static_cast<ssize_t>(kRecordSize))) {
        state.number = 0;
        for (size_t i = 0; i < 8; ++i) state.number |= static_cast<uint64_t>(record[i]) << (8 * i);
        state.triesAtMaximum = (record[8] & kTriesAtMaximum) != 0;
        state.trySpent = (record[8] & kTrySpent) != 0;
        state.readable = true;
        state.known = maker == ::geteuid() || maker == 0;
        if (!state.known) {
            // Not this account's word: a state may stand, and a spent try is not taken from it.
            state.number |= 1u;
            state.trySpent = false;
        }
    }
    ::close(fd);
    return state;
}

void COwnerMark::Write(const State& state) const {
    int fd = ::open(m_path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        // The 0644 mode is forced whatever the umask is.
        if (fd >= 0) (void)::fchmod(fd, 0644);
    }
    if (fd < 0) return;
    if (Trusted(fd)) {
        unsigned char record[kRecordSize] = {};
        for (size_t i = 0; i < 8; ++i) record[i] = static_cast<unsigned char>(state.number >> (8 * i));
        record[8] =
            static_cast<unsigned char>((state.triesAtMaximum ? kTriesAtMaximum : 0) | (state.trySpent ? kTrySpent : 0));
        while (::pwrite(fd, record, sizeof(record), 0) < 0 && errno == EINTR) {
        }
    }
    ::close(fd);
}

void COwnerMark::Set(bool triesAtMaximum) {
    State state = ReadOwn();
    if (!state.known) state.number = 0;
    // The next odd number: a state set while another may stand is a new one too.
    state.number = (state.number | 1u) + ((state.number & 1u) ? 2u : 0u);
    state.triesAtMaximum = triesAtMaximum;
    if (triesAtMaximum) state.trySpent = false;
    SetAny(true);
    Write(state);
}

void COwnerMark::Cleared() {
    // The side file is cleared even when the own record does not count.
    SetAny(false);
    State state = ReadOwn();
    // Only a known odd number advances, for example from 7 to 8.
    if (!state.known || (state.number & 1u) == 0) return;
    state.number += 1;
    Write(state);
}

void COwnerMark::TrySpent() {
    State state = ReadOwn();
    // A spent try that is already recorded, with the tries not at maximum, needs no write.
    if (!state.known || (state.trySpent && !state.triesAtMaximum)) return;
    state.triesAtMaximum = false;
    state.trySpent = true;
    Write(state);
}
