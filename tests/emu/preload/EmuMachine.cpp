#include "emu/preload/EmuMachine.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "emu/preload/EmuRealCalls.h"
#include "emu/preload/EmuUeventBus.h"

namespace emu {

namespace {

std::atomic<EmuMachine*> g_machine{nullptr};
pid_t g_creator = 0;

// Held for reading by each command a card serves in this process, for writing by a fork. A fork
// that waits keeps new commands out, so that commands that follow each other without a pause
// cannot hold it off.
pthread_rwlock_t g_cardCommands = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;

// The process that is forking, from the fork's first handler to its last; 0 otherwise. The fork
// handlers of libraries loaded before this one (the library under test among them) run in the
// child before this one's, and may close or open the machine's descriptors there: the machine is
// made fit for the child at the first call that reaches it, whichever handler makes it.
std::atomic<pid_t> g_forkingPid{0};

class CardCommand {
public:
    CardCommand() { pthread_rwlock_rdlock(&g_cardCommands); }
    ~CardCommand() { pthread_rwlock_unlock(&g_cardCommands); }
    CardCommand(const CardCommand&) = delete;
    CardCommand& operator=(const CardCommand&) = delete;
};

// The node name of a "/dev/<name>" path, or null.
const char* DevName(const char* path) {
    if (!path || std::strncmp(path, "/dev/", 5) != 0) return nullptr;
    const char* name = path + 5;
    return ValidNodeName(name) ? name : nullptr;
}

unsigned NodeNumber(const std::string& node) {
    size_t digits = node.find_last_not_of("0123456789") + 1;
    return digits < node.size() ? static_cast<unsigned>(std::strtoul(node.c_str() + digits, nullptr, 10)) : 0;
}

std::string g_privateDir;  // made by this process because TOKEN_EMU_DIR was unset

void RemovePrivateDirectoryAtExit() {
    if (::getpid() == g_creator) RemoveStateTree(g_privateDir);
}

}  // namespace

const std::string& StateDirectoryPath() {
    // Never destroyed: other threads may still use it while the process exits.
    static const std::string* const dir = [] {
        const char* named = std::getenv("TOKEN_EMU_DIR");
        if (named && *named) {
            if (::mkdir(named, 0700) != 0 && errno != EEXIST)
                std::fprintf(stderr, "token-emu: cannot make TOKEN_EMU_DIR %s: %s\n", named, std::strerror(errno));
            return new std::string(named);
        }
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/token-emu.XXXXXX";
        std::vector<char> path(pattern.begin(), pattern.end());
        path.push_back('\0');
        if (!::mkdtemp(path.data())) {
            std::fprintf(stderr, "token-emu: cannot make a state directory: %s\n", std::strerror(errno));
            return new std::string("/nonexistent/token-emu");
        }
        g_privateDir = path.data();
        g_creator = ::getpid();
        std::atexit(RemovePrivateDirectoryAtExit);
        return new std::string(path.data());
    }();
    return *dir;
}

EmuMachine& EmuMachine::Get() {
    FinishForkInChild();
    if (EmuMachine* m = g_machine.load(std::memory_order_acquire)) return *m;
    // Made once, and never destroyed: other threads may still use it while the process exits.
    static EmuMachine* const first = [] {
        auto* m = new EmuMachine(StateDirectoryPath());
        g_machine.store(m, std::memory_order_release);
        return m;
    }();
    (void)first;
    return *g_machine.load(std::memory_order_acquire);
}

EmuMachine* EmuMachine::IfMade() {
    FinishForkInChild();
    return g_machine.load(std::memory_order_acquire);
}

void EmuMachine::BeforeFork() {
    pthread_rwlock_wrlock(&g_cardCommands);
    g_forkingPid.store(::getpid(), std::memory_order_release);
}

void EmuMachine::AfterForkInParent() {
    g_forkingPid.store(0, std::memory_order_release);
    pthread_rwlock_unlock(&g_cardCommands);
}

void EmuMachine::AfterForkInChild() { FinishForkInChild(); }

void EmuMachine::FinishForkInChild() {
    // Set only from this process's own fork handler until it has forked: in the parent it names
    // the parent, in a child whose fix-up is still to come it does not name the child.
    const pid_t forking = g_forkingPid.load(std::memory_order_acquire);
    if (forking == 0 || forking == ::getpid()) return;
    g_forkingPid.store(0, std::memory_order_release);
    // Made afresh: the lock knows its writer by a thread id that the child's thread does not have.
    g_cardCommands = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
    EmuMachine* m = g_machine.load(std::memory_order_acquire);
    // The copy whose bookkeeping a thread of the parent was in the middle of is left as it is
    // (its locks are held by a thread the child does not have).
    if (m && !m->Idle()) g_machine.store(new EmuMachine(m->m_dir.path()), std::memory_order_release);
}

bool EmuMachine::Idle() const {
    std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
    return lock.owns_lock() && m_seam.Idle();
}

EmuMachine::EmuMachine(const std::string& dir) : m_dir(dir) {
    m_dirKey = m_dir.Key();
    if (const char* pull = std::getenv("TOKEN_EMU_PULL_AFTER")) {
        if (*pull) m_blocksLeft.store(std::strtol(pull, nullptr, 10));
    }
    if (!m_dir.HasTable()) {
        std::vector<std::string> errors;
        const char* cards = std::getenv("TOKEN_EMU");
        m_dir.UpdateTable(ParseCardList(cards ? cards : "", errors), nullptr, errors);
        for (const std::string& e : errors) std::fprintf(stderr, "token-emu: %s\n", e.c_str());
    }
}

// ---------------------------------------------------------------- nodes

bool EmuMachine::FindNode(const char* path, PluggedNode& node) const {
    const char* name = DevName(path);
    if (!name) return false;
    NodeTable table = m_dir.ReadTable();
    const PluggedNode* n = table.Find(name);
    if (!n || !FindCardFamily(n->family)) return false;
    node = *n;
    return true;
}

int EmuMachine::OpenNode(const PluggedNode& node, const char* path, int flags) {
    const EmuCardFamily* family = FindCardFamily(node.family);
    if (!family) {
        errno = ENXIO;
        return -1;
    }
    const std::string seamPath = "/dev/" + node.node;
    const EmuStateDir* dir = &m_dir;
    const std::string name = node.node;
    m_seam.AddNode(seamPath, family->inquiry,
                   [dir, name, family](const SgCommand& cmd, uint8_t* answer, size_t capacity) {
                       CardCommand running;
                       EmuStateDir::LockedCard card(*dir, name, *family);
                       return card.locked() ? card.card()->Command(cmd, answer, capacity) : size_t{0};
                   });
    int seamFd = m_seam.Open(seamPath.c_str(), flags);
    if (seamFd < 0) return -1;
    // A file of the state directory for each node: a record lock that a process takes on the node
    // (a key's named lock takes a byte of it) holds against every process of the machine, as on a
    // real node.
    int fd = ::open((m_dir.path() + "/node." + node.node).c_str(), O_RDWR | O_CREAT | (flags & O_CLOEXEC), 0666);
    if (fd >= 0) (void)::fchmod(fd, 0666);  // every account's programs (EmuStateDir::WriteFileAtomically)
    if (fd >= kTrackedFds) {
        ::close(fd);
        fd = -1;
        errno = EMFILE;
    }
    if (fd < 0) {
        m_seam.Close(seamFd);
        return -1;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nodeFds[fd] = NodeFd{node.node, node.plugId, seamFd};
    SetKind(fd, FdKind::Node);
    m_descriptors.fetch_add(1, std::memory_order_acq_rel);
    return fd;
}

bool EmuMachine::IsNodeFd(int fd) const { return KindOf(fd) == FdKind::Node; }

int EmuMachine::SgIo(int fd, sg_io_hdr_t* hdr) {
    NodeFd nf;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_nodeFds.find(fd);
        if (it == m_nodeFds.end()) {
            errno = EBADF;
            return -1;
        }
        nf = it->second;
    }
    // A key that was pulled out, even if plugged in again since, is gone for this descriptor.
    NodeTable table = m_dir.ReadTable();
    const PluggedNode* now = table.Find(nf.node);
    if (!now || now->plugId != nf.plugId) {
        errno = ENODEV;
        return -1;
    }
    // TOKEN_EMU_PULL_AFTER: once this process has sent that many command blocks, its keys are gone
    // for it, as if pulled out between two commands (what the card stored stays).
    if (m_blocksLeft.load(std::memory_order_acquire) >= 0 && m_blocksLeft.fetch_sub(1) <= 0) {
        m_blocksLeft.store(0);
        errno = ENODEV;
        return -1;
    }
    int rc = m_seam.SgIo(nf.seamFd, hdr);
    m_seam.ClearCommands("/dev/" + nf.node);
    return rc;
}

void EmuMachine::FillStat(const PluggedNode& node, struct stat& st) const {
    std::memset(&st, 0, sizeof(st));
    st.st_mode = S_IFCHR | 0660;
    st.st_nlink = 1;
    st.st_uid = ::getuid();
    st.st_gid = ::getgid();
    st.st_rdev = makedev(21, NodeNumber(node.node));  // the SCSI-generic driver's major number
    st.st_blksize = 4096;
    st.st_ino = 0x7E000000u + node.plugId;
}

// ---------------------------------------------------------------- the /dev listing

void EmuMachine::TrackDirectory(DIR* d) {
    Listing listing;
    for (const PluggedNode& n : m_dir.ReadTable().nodes)
        if (FindCardFamily(n.family)) listing.names.push_back(n.node);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listings[d] = std::move(listing);
    m_directories.store(static_cast<int>(m_listings.size()), std::memory_order_release);
}

bool EmuMachine::IsTrackedDirectory(DIR* d) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_listings.count(d) != 0;
}

bool EmuMachine::SkipsEntry(DIR* d, const char* name) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_listings.find(d);
    if (it == m_listings.end()) return false;
    for (const std::string& n : it->second.names)
        if (n == name) return true;
    return false;
}

const dirent* EmuMachine::NextEmulatedEntry(DIR* d) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_listings.find(d);
    if (it == m_listings.end() || it->second.next >= it->second.names.size()) return nullptr;
    Listing& l = it->second;
    const std::string& name = l.names[l.next++];
    std::memset(&l.entry, 0, sizeof(l.entry));
    l.entry.d_ino = 0x7E000000u + l.next;
    l.entry.d_off = static_cast<off_t>(l.next);
    l.entry.d_reclen = sizeof(l.entry);
    l.entry.d_type = DT_CHR;
    std::snprintf(l.entry.d_name, sizeof(l.entry.d_name), "%s", name.c_str());
    return &l.entry;
}

const dirent64* EmuMachine::NextEmulatedEntry64(DIR* d) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_listings.find(d);
    if (it == m_listings.end() || it->second.next >= it->second.names.size()) return nullptr;
    Listing& l = it->second;
    const std::string& name = l.names[l.next++];
    std::memset(&l.entry64, 0, sizeof(l.entry64));
    l.entry64.d_ino = 0x7E000000u + l.next;
    l.entry64.d_off = static_cast<off64_t>(l.next);
    l.entry64.d_reclen = sizeof(l.entry64);
    l.entry64.d_type = DT_CHR;
    std::snprintf(l.entry64.d_name, sizeof(l.entry64.d_name), "%s", name.c_str());
    return &l.entry64;
}

void EmuMachine::RewindDirectory(DIR* d) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_listings.find(d);
    if (it != m_listings.end()) it->second.next = 0;
}

void EmuMachine::ForgetDirectory(DIR* d) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listings.erase(d);
    m_directories.store(static_cast<int>(m_listings.size()), std::memory_order_release);
}

// ---------------------------------------------------------------- uevent sockets

int EmuMachine::UeventSocket(int type) {
    int fd = real::Socket(AF_UNIX, SOCK_DGRAM | (type & (SOCK_CLOEXEC | SOCK_NONBLOCK)), 0);
    if (fd >= kTrackedFds) {
        real::Close(fd);
        errno = EMFILE;
        return -1;
    }
    if (fd < 0) return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ueventFds[fd] = UeventFd();
    SetKind(fd, FdKind::Uevent);
    m_descriptors.fetch_add(1, std::memory_order_acq_rel);
    return fd;
}

bool EmuMachine::IsUeventFd(int fd) const { return KindOf(fd) == FdKind::Uevent; }

int EmuMachine::UeventBind(int fd, const sockaddr_nl* addr, socklen_t length) {
    if (!addr || length < sizeof(sockaddr_nl) || addr->nl_family != AF_NETLINK) {
        errno = EINVAL;
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_ueventFds.find(fd);
        if (it == m_ueventFds.end()) {
            errno = EBADF;
            return -1;
        }
        if (it->second.bound) {
            errno = EINVAL;
            return -1;
        }
    }
    // Port 0 asks for a free port: the process id first, then descending ids from -4096, as the
    // kernel chooses them.
    const bool chosen = addr->nl_pid == 0;
    uint32_t port = chosen ? static_cast<uint32_t>(::getpid()) : addr->nl_pid;
    for (int attempt = 0;; ++attempt) {
        std::string name = UeventSocketName(m_dirKey, port);
        sockaddr_un un;
        std::memset(&un, 0, sizeof(un));
        un.sun_family = AF_UNIX;
        if (name.size() + 1 > sizeof(un.sun_path)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        std::memcpy(un.sun_path + 1, name.data(), name.size());
        socklen_t unLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (real::Bind(fd, reinterpret_cast<sockaddr*>(&un), unLength) == 0) break;
        if (!chosen || errno != EADDRINUSE || attempt > 4096) return -1;
        std::lock_guard<std::mutex> lock(m_mutex);
        port = static_cast<uint32_t>(-4096 - static_cast<int32_t>(m_nextChosenPort++));
    }
    bool listed = false;
    if (addr->nl_groups & 1u) {
        // Listed only once bound, so that a sender never finds the file before the socket.
        if (::mkdir(m_dir.UeventDir().c_str(), 0777) == 0) (void)::chmod(m_dir.UeventDir().c_str(), 0777);
        int marker =
            ::open((m_dir.UeventDir() + "/" + std::to_string(port)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (marker >= 0) {
            ::close(marker);
            listed = true;
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_ueventFds.find(fd);
    if (it == m_ueventFds.end()) {
        errno = EBADF;
        return -1;
    }
    it->second = UeventFd{true, port, addr->nl_groups, listed};
    return 0;
}

bool EmuMachine::UeventName(int fd, sockaddr_nl& addr) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_ueventFds.find(fd);
    if (it == m_ueventFds.end()) return false;
    std::memset(&addr, 0, sizeof(addr));
    addr.nl_family = AF_NETLINK;
    addr.nl_pid = it->second.bound ? it->second.port : 0;
    addr.nl_groups = it->second.groups;
    return true;
}

void EmuMachine::Forget(int fd) {
    if (KindOf(fd) == FdKind::None) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    SetKind(fd, FdKind::None);
    auto n = m_nodeFds.find(fd);
    if (n != m_nodeFds.end()) {
        m_seam.Close(n->second.seamFd);
        m_nodeFds.erase(n);
        m_descriptors.fetch_sub(1, std::memory_order_acq_rel);
    }
    auto u = m_ueventFds.find(fd);
    if (u != m_ueventFds.end()) {
        if (u->second.listed) ::unlink((m_dir.UeventDir() + "/" + std::to_string(u->second.port)).c_str());
        m_ueventFds.erase(u);
        m_descriptors.fetch_sub(1, std::memory_order_acq_rel);
    }
}

}  // namespace emu
