// The C library calls that the preload library stands in for. Each one handles what belongs to
// the emulated machine (an emulated /dev node, the /dev listing, a uevent socket, one of the
// configuration files redirected by the environment) and passes everything else to the C
// library's own function untouched.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <openssl/crypto.h>
#include <pthread.h>
#include <scsi/sg.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "emu/preload/EmuMachine.h"
#include "emu/preload/EmuRealCalls.h"

#define EMU_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The next definition of a C library function after this library's own, looked up once and kept
// in `slot`. The slot is a plain atomic, not a function-local static with a guard: a thread that
// runs the loader (dlopen holds the loader's lock while the library's constructors open files)
// must never wait for a guard held by another thread whose dlsym waits for that same lock.
template <typename Fn>
Fn Next(std::atomic<void*>& slot, const char* name) {
    void* p = slot.load(std::memory_order_acquire);
    if (!p) {
        p = ::dlsym(RTLD_NEXT, name);
        if (!p) {
            ::fprintf(stderr, "token-emu: the C library has no %s\n", name);
            ::abort();
        }
        slot.store(p, std::memory_order_release);
    }
    return reinterpret_cast<Fn>(p);
}
#define REAL(fn)                                 \
    ([] {                                        \
        static std::atomic<void*> slot{nullptr}; \
        return Next<decltype(&::fn)>(slot, #fn); \
    }())

// The configuration files a test may replace, and the variables naming the replacements.
struct Redirection {
    const char* path;
    const char* variable;
};
constexpr Redirection kRedirections[] = {
    {"/etc/vrtglog.ini", "TOKEN_EMU_LOGCONF"},
    {"/etc/vortan/settings", "TOKEN_EMU_SETTINGS"},
    {"/etc/vortan/pcie", "TOKEN_EMU_PCIE"},
};

// The library's named locks are the files "/tmp/vortan_flock_" + name, which every process of a
// machine shares. Each emulated machine has lock files of its own, in the folder "locks" of its
// state directory (writable by everyone and sticky, as /tmp is): two runs side by side whose keys
// have the same node names do not meet through /tmp.
constexpr char kLockPrefix[] = "/tmp/vortan_flock_";
constexpr size_t kLockPrefixLength = sizeof(kLockPrefix) - 1;

const std::string& LockDirectory() {
    static const std::string* const dir = [] {
        auto* d = new std::string(emu::StateDirectoryPath() + "/locks");
        if (::mkdir(d->c_str(), 0777) == 0) ::chmod(d->c_str(), 01777);
        return d;
    }();
    return *dir;
}

// The path a file call of the program reaches: a configuration file that the environment
// replaces, a lock file of the emulated machine, or the path itself.
class Redirected {
public:
    explicit Redirected(const char* path) : m_path(path) {
        if (!path || path[0] != '/') return;
        for (const Redirection& r : kRedirections) {
            if (::strcmp(path, r.path) != 0) continue;
            const char* to = ::getenv(r.variable);
            if (to && *to) m_path = to;
            return;
        }
        if (::strncmp(path, kLockPrefix, kLockPrefixLength) != 0) return;
        const std::string& dir = LockDirectory();
        const int n = ::snprintf(m_buffer, sizeof(m_buffer), "%s/%s", dir.c_str(), path + 5);
        if (n > 0 && static_cast<size_t>(n) < sizeof(m_buffer)) m_path = m_buffer;
    }
    Redirected(const Redirected&) = delete;
    Redirected& operator=(const Redirected&) = delete;
    const char* get() const { return m_path; }

private:
    const char* m_path;
    char m_buffer[PATH_MAX];
};

bool MaybeDevPath(const char* path) { return path && ::strncmp(path, "/dev/", 5) == 0; }
bool IsDevDirectory(const char* path) { return path && (::strcmp(path, "/dev") == 0 || ::strcmp(path, "/dev/") == 0); }

bool HasMode(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

// An emulated node opens here; -2 means "not an emulated node".
int OpenEmulated(const char* path, int flags) {
    if (!MaybeDevPath(path)) return -2;
    emu::EmuMachine& m = emu::EmuMachine::Get();
    emu::PluggedNode node;
    if (!m.FindNode(path, node)) return -2;
    return m.OpenNode(node, path, flags);
}

emu::EmuMachine* MachineWithDescriptors() {
    emu::EmuMachine* m = emu::EmuMachine::IfMade();
    return m && m->HasDescriptors() ? m : nullptr;
}

emu::EmuMachine* MachineWithDirectories() {
    emu::EmuMachine* m = emu::EmuMachine::IfMade();
    return m && m->HasDirectories() ? m : nullptr;
}

template <typename StatT>
bool StatEmulated(const char* path, StatT* buf) {
    if (!MaybeDevPath(path) || !buf) return false;
    emu::EmuMachine& m = emu::EmuMachine::Get();
    emu::PluggedNode node;
    if (!m.FindNode(path, node)) return false;
    struct stat st;
    m.FillStat(node, st);
    ::memset(buf, 0, sizeof(*buf));
    buf->st_dev = st.st_dev;
    buf->st_ino = st.st_ino;
    buf->st_mode = st.st_mode;
    buf->st_nlink = st.st_nlink;
    buf->st_uid = st.st_uid;
    buf->st_gid = st.st_gid;
    buf->st_rdev = st.st_rdev;
    buf->st_blksize = st.st_blksize;
    return true;
}

void FillKernelSender(sockaddr* from, socklen_t* fromLength) {
    if (!from || !fromLength) return;
    sockaddr_nl nl;
    ::memset(&nl, 0, sizeof(nl));
    nl.nl_family = AF_NETLINK;
    nl.nl_pid = 0;  // the kernel
    nl.nl_groups = 1;
    ::memcpy(from, &nl, *fromLength < sizeof(nl) ? *fromLength : sizeof(nl));
    *fromLength = sizeof(nl);
}

// Set up when the preload library is loaded, before the program's main.
__attribute__((constructor)) void StartPreload() {
    // The cards compute with libcrypto. Its clean-up at exit would free what a thread of the
    // program, still sending a command to a key, is using: a key does not go away while the
    // program that uses it exits.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    pthread_atfork(&emu::EmuMachine::BeforeFork, &emu::EmuMachine::AfterForkInParent,
                   &emu::EmuMachine::AfterForkInChild);
}

}  // namespace

namespace emu {
namespace real {
int Close(int fd) { return REAL(close)(fd); }
int Socket(int domain, int type, int protocol) { return REAL(socket)(domain, type, protocol); }
int Bind(int fd, const sockaddr* addr, socklen_t length) { return REAL(bind)(fd, addr, length); }
}  // namespace real
}  // namespace emu

// ---------------------------------------------------------------- opening files and nodes

EMU_EXPORT int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (HasMode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    int fd = OpenEmulated(path, flags);
    if (fd != -2) return fd;
    return REAL(open)(Redirected(path).get(), flags, mode);
}

EMU_EXPORT int open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (HasMode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    int fd = OpenEmulated(path, flags);
    if (fd != -2) return fd;
    return REAL(open64)(Redirected(path).get(), flags, mode);
}

EMU_EXPORT int openat(int dirfd, const char* path, int flags, ...) {
    mode_t mode = 0;
    if (HasMode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    int fd = OpenEmulated(path, flags);
    if (fd != -2) return fd;
    return REAL(openat)(dirfd, Redirected(path).get(), flags, mode);
}

EMU_EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
    mode_t mode = 0;
    if (HasMode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    int fd = OpenEmulated(path, flags);
    if (fd != -2) return fd;
    return REAL(openat64)(dirfd, Redirected(path).get(), flags, mode);
}

// The checked forms that _FORTIFY_SOURCE builds call.
EMU_EXPORT int __open_2(const char* path, int flags) { return open(path, flags); }
EMU_EXPORT int __open64_2(const char* path, int flags) { return open64(path, flags); }
EMU_EXPORT int __openat_2(int dirfd, const char* path, int flags) { return openat(dirfd, path, flags); }
EMU_EXPORT int __openat64_2(int dirfd, const char* path, int flags) { return openat64(dirfd, path, flags); }

EMU_EXPORT FILE* fopen(const char* path, const char* mode) { return REAL(fopen)(Redirected(path).get(), mode); }
EMU_EXPORT FILE* fopen64(const char* path, const char* mode) { return REAL(fopen64)(Redirected(path).get(), mode); }

EMU_EXPORT int close(int fd) {
    // Forget takes no lock for a descriptor that is not the machine's.
    if (emu::EmuMachine* m = MachineWithDescriptors()) m->Forget(fd);
    return REAL(close)(fd);
}

EMU_EXPORT int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (emu::EmuMachine* m = MachineWithDescriptors()) {
        if (m->IsNodeFd(fd)) {
            if (request == SG_IO) return m->SgIo(fd, static_cast<sg_io_hdr_t*>(arg));
            errno = ENOTTY;
            return -1;
        }
    }
    return REAL(ioctl)(fd, request, arg);
}

// ---------------------------------------------------------------- stat of a node

EMU_EXPORT int stat(const char* path, struct stat* buf) noexcept {
    if (StatEmulated(path, buf)) return 0;
    return REAL(stat)(Redirected(path).get(), buf);
}
EMU_EXPORT int stat64(const char* path, struct stat64* buf) noexcept {
    if (StatEmulated(path, buf)) return 0;
    return REAL(stat64)(Redirected(path).get(), buf);
}
EMU_EXPORT int lstat(const char* path, struct stat* buf) noexcept {
    if (StatEmulated(path, buf)) return 0;
    return REAL(lstat)(Redirected(path).get(), buf);
}
EMU_EXPORT int lstat64(const char* path, struct stat64* buf) noexcept {
    if (StatEmulated(path, buf)) return 0;
    return REAL(lstat64)(Redirected(path).get(), buf);
}

// ---------------------------------------------------------------- the /dev listing

EMU_EXPORT DIR* opendir(const char* name) {
    DIR* d = REAL(opendir)(name);
    if (d && IsDevDirectory(name)) emu::EmuMachine::Get().TrackDirectory(d);
    return d;
}

EMU_EXPORT struct dirent* readdir(DIR* d) {
    emu::EmuMachine* m = MachineWithDirectories();
    if (!m || !m->IsTrackedDirectory(d)) return REAL(readdir)(d);
    const int before = errno;
    for (;;) {
        errno = 0;
        dirent* e = REAL(readdir)(d);
        if (!e) {
            if (errno != 0) return nullptr;  // the listing failed
            errno = before;
            return const_cast<dirent*>(m->NextEmulatedEntry(d));
        }
        if (!m->SkipsEntry(d, e->d_name)) {
            errno = before;
            return e;
        }
    }
}

EMU_EXPORT struct dirent64* readdir64(DIR* d) {
    emu::EmuMachine* m = MachineWithDirectories();
    if (!m || !m->IsTrackedDirectory(d)) return REAL(readdir64)(d);
    const int before = errno;
    for (;;) {
        errno = 0;
        dirent64* e = REAL(readdir64)(d);
        if (!e) {
            if (errno != 0) return nullptr;
            errno = before;
            return const_cast<dirent64*>(m->NextEmulatedEntry64(d));
        }
        if (!m->SkipsEntry(d, e->d_name)) {
            errno = before;
            return e;
        }
    }
}

EMU_EXPORT void rewinddir(DIR* d) noexcept {
    if (emu::EmuMachine* m = MachineWithDirectories()) m->RewindDirectory(d);
    REAL(rewinddir)(d);
}

EMU_EXPORT int closedir(DIR* d) {
    if (emu::EmuMachine* m = MachineWithDirectories()) m->ForgetDirectory(d);
    return REAL(closedir)(d);
}

// ---------------------------------------------------------------- uevent sockets

EMU_EXPORT int socket(int domain, int type, int protocol) noexcept {
    if (domain == AF_NETLINK && protocol == NETLINK_KOBJECT_UEVENT) return emu::EmuMachine::Get().UeventSocket(type);
    return REAL(socket)(domain, type, protocol);
}

EMU_EXPORT int bind(int fd, const struct sockaddr* addr, socklen_t length) noexcept {
    emu::EmuMachine* m = MachineWithDescriptors();
    if (m && m->IsUeventFd(fd)) return m->UeventBind(fd, reinterpret_cast<const sockaddr_nl*>(addr), length);
    return REAL(bind)(fd, addr, length);
}

EMU_EXPORT int getsockname(int fd, struct sockaddr* addr, socklen_t* length) noexcept {
    emu::EmuMachine* m = MachineWithDescriptors();
    sockaddr_nl nl;
    if (m && addr && length && m->IsUeventFd(fd) && m->UeventName(fd, nl)) {
        ::memcpy(addr, &nl, *length < sizeof(nl) ? *length : sizeof(nl));
        *length = sizeof(nl);
        return 0;
    }
    return REAL(getsockname)(fd, addr, length);
}

EMU_EXPORT ssize_t recvfrom(int fd, void* buffer, size_t length, int flags, struct sockaddr* from,
                            socklen_t* fromLength) {
    emu::EmuMachine* m = MachineWithDescriptors();
    if (!m || !m->IsUeventFd(fd)) return REAL(recvfrom)(fd, buffer, length, flags, from, fromLength);
    ssize_t n = REAL(recvfrom)(fd, buffer, length, flags, nullptr, nullptr);
    if (n >= 0) FillKernelSender(from, fromLength);
    return n;
}

EMU_EXPORT ssize_t recvmsg(int fd, struct msghdr* msg, int flags) {
    emu::EmuMachine* m = MachineWithDescriptors();
    if (!m || !msg || !m->IsUeventFd(fd)) return REAL(recvmsg)(fd, msg, flags);
    void* name = msg->msg_name;
    socklen_t nameLength = msg->msg_namelen;
    msg->msg_name = nullptr;
    msg->msg_namelen = 0;
    ssize_t n = REAL(recvmsg)(fd, msg, flags);
    msg->msg_name = name;
    msg->msg_namelen = nameLength;
    if (n >= 0 && name) {
        FillKernelSender(static_cast<sockaddr*>(name), &nameLength);
        msg->msg_namelen = nameLength;
    }
    return n;
}
