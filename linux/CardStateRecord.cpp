#include "linux/CardStateRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "linux/Pkcs_UserMutex.h"
#include "util/SecureRandom.h"

namespace {

constexpr size_t kOwnerSize = sizeof(CCardStateRecord::Owner);

bool IsNobody(const CCardStateRecord::Owner& owner) {
    for (unsigned char b : owner)
        if (b != 0) return false;
    return true;
}

// 16 random bytes that are not all zero; all zero only when the kernel's generator cannot be read
// (such an owner then never holds a part: Claim refuses it).
CCardStateRecord::Owner RandomOwner() {
    CCardStateRecord::Owner owner{};
    for (int attempt = 0; attempt < 4 && IsNobody(owner); ++attempt) {
        if (!SecureRandomFill(owner.data(), owner.size())) owner.fill(0);
    }
    return owner;
}

// The whole of `n` bytes at `offset`, again after a signal; false when not all of them moved.
bool ReadAt(int fd, void* out, size_t n, off_t offset) {
    ssize_t got;
    while ((got = ::pread(fd, out, n, offset)) < 0 && errno == EINTR) {
    }
    return got == static_cast<ssize_t>(n);
}

bool WriteAt(int fd, const void* in, size_t n, off_t offset) {
    ssize_t put;
    while ((put = ::pwrite(fd, in, n, offset)) < 0 && errno == EINTR) {
    }
    return put == static_cast<ssize_t>(n);
}

off_t OffsetOf(CCardStateRecord::Part part) { return static_cast<off_t>(static_cast<unsigned>(part) * kOwnerSize); }

class CFile {
public:
    explicit CFile(int fd) : m_fd(fd) {}
    ~CFile() {
        if (m_fd >= 0) ::close(m_fd);
    }
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace

CCardStateRecord::Owner CCardStateRecord::CallingThread() {
    // The thread's own value, made anew in a forked child (whose thread inherits its parent's
    // copy): the process id tells the two apart.
    thread_local pid_t t_pid = 0;
    thread_local Owner t_owner{};
    const pid_t pid = ::getpid();
    if (t_pid != pid || IsNobody(t_owner)) {
        t_owner = RandomOwner();
        t_pid = pid;
    }
    return t_owner;
}

CCardStateRecord::Owner CCardStateRecord::NewOwner() { return RandomOwner(); }

CCardStateRecord::CCardStateRecord(const std::string& keyLockName)
    : m_path(Pkcs_UserMutex0::PathOf(("cardstate." + keyLockName).c_str())) {}

int CCardStateRecord::Open() const {
    // As a lock file: another account may have made it, for every account to write.
    const int fd = Pkcs_UserMutex0::OpenShared(m_path);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool CCardStateRecord::Claim(Part part, const Owner& owner) {
    if (IsNobody(owner)) return false;
    CFile file(Open());
    return file.fd() >= 0 && WriteAt(file.fd(), owner.data(), owner.size(), OffsetOf(part));
}

bool CCardStateRecord::BelongsTo(Part part, const Owner& owner) {
    if (IsNobody(owner)) return false;
    CFile file(Open());
    Owner stored{};
    return file.fd() >= 0 && ReadAt(file.fd(), stored.data(), stored.size(), OffsetOf(part)) && stored == owner;
}

void CCardStateRecord::Forget(Part part) {
    CFile file(Open());
    if (file.fd() < 0) return;
    Owner stored{};
    // A short read is a part nobody holds (the file is shorter than the record: a new file).
    if (!ReadAt(file.fd(), stored.data(), stored.size(), OffsetOf(part)) || IsNobody(stored)) return;
    const Owner nobody{};
    (void)WriteAt(file.fd(), nobody.data(), nobody.size(), OffsetOf(part));
}

void CCardStateRecord::ForgetAll() {
    CFile file(Open());
    if (file.fd() < 0) return;
    const unsigned char nobody[kParts * kOwnerSize] = {};
    (void)WriteAt(file.fd(), nobody, sizeof(nobody), 0);
}
