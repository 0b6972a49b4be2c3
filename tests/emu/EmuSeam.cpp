/*
 * Emulates the OS calls the device layer makes, all kept behind one mutex. Nodes are keyed by
 * path, each with an INQUIRY answer, a command handler, queued faults and a command log.
 * Descriptors from 1000 map to nodes, and uevent sockets from 5000 each hold a message queue. SgIo
 * logs each request before anything can fail. It answers INQUIRY from the stored bytes, hands
 * other blocks to the handler with the lock released, and then layers faults on in a fixed order.
 * A condition variable wakes pollers and WaitForListeners when messages, binds or poll failures
 * arrive.
 */
#include "emu/EmuSeam.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace emu {

CEmuOsSeam::CEmuOsSeam() : m_pciePath("/nonexistent/emu/vortan/pcie"), m_lockFolderOwner(::getpid()) {
    // Named after the process and the seam, so that a process forked from this one finds the
    // same folder whichever of them makes it first.
    const char* tmp = std::getenv("TMPDIR");
    char suffix[64];
    std::snprintf(suffix, sizeof(suffix), "/emu-nodes.%ld.%p", static_cast<long>(m_lockFolderOwner),
                  static_cast<const void*>(this));
    m_lockFolder = std::string(tmp && *tmp ? tmp : "/tmp") + suffix;
}

CEmuOsSeam::~CEmuOsSeam() {
    // Only the process that made the seam removes the folder (a forked child that returns may
    // destroy its copy of the seam).
    if (m_lockFolderOwner != ::getpid()) return;
    // Entries starting with '.' are skipped, which passes over "." and "..". The files OpenToLock
    // makes always start with '_', and rmdir succeeds only once the folder is empty.
    if (DIR* dir = ::opendir(m_lockFolder.c_str())) {
        while (const dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.') ::unlinkat(::dirfd(dir), e->d_name, 0);
        ::closedir(dir);
        ::rmdir(m_lockFolder.c_str());
    }
}

// ---------------------------------------------------------------- registry

void CEmuOsSeam::AddNode(const std::string& path, std::vector<uint8_t> inquiry, CommandHandler handler) {
    // Replaces any node already at this path, so its faults, log and handler start over.
    auto node = std::make_shared<Node>();
    node->path = path;
    node->isSg = true;
    node->inquiry = std::move(inquiry);
    node->handler = std::move(handler);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only a new path joins the listing order, so re-adding keeps its place. A path outside /dev
    // is registered but never listed.
    if (!m_nodes.count(path)) {
        const std::string prefix = "/dev/";
        if (path.compare(0, prefix.size(), prefix) == 0) m_dirOrder.push_back(path.substr(prefix.size()));
    }
    m_nodes[path] = node;
}

void CEmuOsSeam::AddDirEntry(const std::string& name, int openErrno) {
    // isSg stays false, so a descriptor opened on this entry gets its SG_IO requests logged and
    // then failed with ENOTTY.
    auto node = std::make_shared<Node>();
    node->path = "/dev/" + name;
    node->openErrno = openErrno;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_nodes.count(node->path)) m_dirOrder.push_back(name);
    m_nodes[node->path] = node;
}

// Descriptors already open hold their own shared_ptr to the node and keep working. Commands on
// this path return empty from now on.
void CEmuOsSeam::RemoveNode(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nodes.erase(path);
    const std::string prefix = "/dev/";
    if (path.compare(0, prefix.size(), prefix) == 0) {
        std::string name = path.substr(prefix.size());
        for (auto it = m_dirOrder.begin(); it != m_dirOrder.end(); ++it)
            if (*it == name) {
                m_dirOrder.erase(it);
                break;
            }
    }
}

// Takes no lock, so every caller must already hold m_mutex.
std::shared_ptr<CEmuOsSeam::Node> CEmuOsSeam::FindNode(const std::string& path) const {
    auto it = m_nodes.find(path);
    return it == m_nodes.end() ? nullptr : it->second;
}

void CEmuOsSeam::SetHandler(const std::string& path, CommandHandler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (auto n = FindNode(path)) n->handler = std::move(handler);
}

void CEmuOsSeam::SetInquiry(const std::string& path, std::vector<uint8_t> inquiry) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (auto n = FindNode(path)) n->inquiry = std::move(inquiry);
}

void CEmuOsSeam::InjectFault(const std::string& path, Fault fault) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (auto n = FindNode(path)) n->faults.push_back(fault);
}

void CEmuOsSeam::ClearFaults(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (auto n = FindNode(path)) n->faults.clear();
}

std::vector<SgCommand> CEmuOsSeam::Commands(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto n = FindNode(path);
    // Returns a copy, so the caller can read it while other threads keep logging.
    return n ? n->log : std::vector<SgCommand>();
}

std::vector<SgCommand> CEmuOsSeam::VendorCommands(const std::string& path) const {
    std::vector<SgCommand> out;
    // Commands locks for itself; locking here too would deadlock on the non-recursive mutex.
    for (auto& c : Commands(path))
        if (!c.IsInquiry()) out.push_back(c);
    return out;
}

void CEmuOsSeam::ClearCommands(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (auto n = FindNode(path)) n->log.clear();
}

bool CEmuOsSeam::Idle() const {
    // try_lock succeeds only if no thread holds the mutex at this instant. SgIo releases the mutex
    // around a handler call, so a running handler still counts as idle.
    std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
    return lock.owns_lock();
}

int CEmuOsSeam::OpenDescriptors() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_open.size());
}

void CEmuOsSeam::FailDirectoryListing(int err) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dirErrno = err;
}

void CEmuOsSeam::SetPcieConfigPath(std::string path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pciePath = std::move(path);
}

// The first fault in injection order whose kind matches, and whose direction is 0 or equal, wins.
// A times of 2 drops to 1 on the first match, and the fault is erased on the second. A times of 0
// or below is never counted down, so that fault stays.
bool CEmuOsSeam::TakeFault(Node& node, int direction, Fault::Kind kind, Fault* out) {
    for (auto it = node.faults.begin(); it != node.faults.end(); ++it) {
        if (it->kind != kind || (it->direction != 0 && it->direction != direction)) continue;
        *out = *it;
        if (it->times > 0 && --it->times == 0) node.faults.erase(it);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- nodes

int CEmuOsSeam::Open(const char* path, int flags) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto node = path ? FindNode(path) : nullptr;
    if (!node) {
        errno = ENOENT;
        return -1;
    }
    if (node->openErrno) {
        errno = node->openErrno;
        return -1;
    }
    Fault f;
    // Direction 0 here means only OpenFails faults injected with direction 0 can match.
    if (TakeFault(*node, 0, Fault::Kind::OpenFails, &f)) {
        errno = f.value ? f.value : EACCES;
        return -1;
    }
    // Numbers only rise and are never reused, so a closed descriptor keeps failing with EBADF.
    int fd = m_nextFd++;
    m_open[fd] = {node, flags};
    return fd;
}

// Returns a real kernel descriptor that is absent from m_open. Close and OpenDescriptors therefore
// do not see it.
int CEmuOsSeam::OpenToLock(const char* path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto node = path ? FindNode(path) : nullptr;
    if (!node) {
        errno = ENOENT;
        return -1;
    }
    // A node that does not open does not open for a lock either; the faults injected for the
    // commands are left to them.
    if (node->openErrno) {
        errno = node->openErrno;
        return -1;
    }
    // A node stands as a file of its own, which the processes forked from this one share.
    if (::mkdir(m_lockFolder.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    struct stat st;
    // lstat does not follow a link, so a symbolic link at the folder's name fails S_ISDIR. The
    // folder must also be owned by the effective user.
    if (::lstat(m_lockFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        errno = EACCES;
        return -1;
    }
    // Example: "/dev/sg3" becomes the file "_dev_sg3".
    std::string name = node->path;
    for (char& c : name)
        if (c == '/') c = '_';
    // O_CREAT makes the file on first use. O_NOFOLLOW makes the open fail if the name is a
    // symbolic link. Each call returns a fresh descriptor.
    return ::open((m_lockFolder + "/" + name).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

int CEmuOsSeam::Close(int fd) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_open.erase(fd)) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

int CEmuOsSeam::SgIo(int fd, sg_io_hdr_t* hdr) {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto it = m_open.find(fd);
    // An unknown descriptor and a null header both fail with EBADF.
    if (it == m_open.end() || !hdr) {
        errno = EBADF;
        return -1;
    }
    // Holding this copy keeps the node alive if RemoveNode runs while its handler executes
    // unlocked.
    std::shared_ptr<Node> node = it->second.first;
    SgCommand cmd;
    // With a null cmdp or zero cmd_len the block stays empty; it then is not INQUIRY and goes to
    // the handler.
    if (hdr->cmdp && hdr->cmd_len) cmd.cdb.assign(hdr->cmdp, hdr->cmdp + hdr->cmd_len);
    cmd.direction = hdr->dxfer_direction;
    cmd.transferLength = hdr->dxfer_len;
    if (cmd.ToDevice() && hdr->dxferp && hdr->dxfer_len) {
        const uint8_t* p = static_cast<const uint8_t*>(hdr->dxferp);
        cmd.data.assign(p, p + hdr->dxfer_len);
    }
    cmd.interfaceId = hdr->interface_id;
    cmd.senseLength = hdr->mx_sb_len;
    cmd.hasSenseBuffer = hdr->sbp != nullptr;
    cmd.iovecCount = hdr->iovec_count;
    cmd.timeoutMs = hdr->timeout;
    cmd.flags = hdr->flags;
    cmd.openFlags = it->second.second;
    // The request is logged before the isSg and fault checks, so failed requests still show in
    // Commands.
    node->log.push_back(cmd);

    if (!node->isSg) {
        errno = ENOTTY;
        return -1;
    }
    Fault f;
    // This fault returns before the header is written, leaving the caller's header values
    // untouched.
    if (TakeFault(*node, cmd.direction, Fault::Kind::IoctlFails, &f)) {
        errno = f.value ? f.value : EIO;
        return -1;
    }
    hdr->status = hdr->masked_status = hdr->msg_status = 0;
    hdr->host_status = hdr->driver_status = 0;
    hdr->sb_len_wr = 0;
    hdr->info = SG_INFO_OK;
    hdr->resid = 0;
    hdr->duration = 1;

    // Only a from-device transfer writes into dxferp. Any other direction gets capacity 0 and a
    // null answer pointer.
    const bool receive = cmd.direction == SG_DXFER_FROM_DEV;
    uint8_t* answer = receive ? static_cast<uint8_t*>(hdr->dxferp) : nullptr;
    size_t capacity = receive && answer ? hdr->dxfer_len : 0;
    // A short or empty answer: the device sends fewer bytes than it would.
    size_t limit = capacity;
    // Because of the short-circuit, a non-receive command never consumes these faults. Example:
    // capacity 64 with a ShortAnswer value of 10 gives a limit of 10.
    if (receive && TakeFault(*node, cmd.direction, Fault::Kind::EmptyAnswer, &f)) limit = 0;
    if (receive && TakeFault(*node, cmd.direction, Fault::Kind::ShortAnswer, &f) &&
        limit > static_cast<size_t>(f.value))
        limit = static_cast<size_t>(f.value);
    size_t placed = 0;
    bool unknownCommand = false;
    // INQUIRY is answered from the stored bytes even without a handler, and never reaches the
    // handler. The count is the minimum of the stored size, the allocation length in cdb[4] and
    // the limit. Example: 36 stored and cdb[4]=5 gives 5.
    if (cmd.IsInquiry()) {
        size_t n = node->inquiry.size();
        if (cmd.cdb.size() > 4 && cmd.cdb[4] < n) n = cmd.cdb[4];
        if (n > limit) n = limit;
        if (n) std::memcpy(answer, node->inquiry.data(), n);
        placed = n;
    } else if (node->handler) {
        // The handler is copied and the lock released, so the handler may call back into the seam
        // (for example SetHandler or InjectFault) without deadlock.
        CommandHandler handler = node->handler;
        lock.unlock();
        // The handler writes into a scratch buffer of the device's full answer size; only the
        // bytes that "arrive" reach the host's buffer.
        std::vector<uint8_t> scratch(capacity);
        size_t n = handler(cmd, receive ? scratch.data() : nullptr, capacity);
        lock.lock();
        // The count is capped by the limit, which never exceeds capacity. A handler returning more
        // than it wrote is therefore still bounded by the buffer size.
        placed = receive ? (n < limit ? n : limit) : 0;
        if (placed) std::memcpy(answer, scratch.data(), placed);
    } else {
        unknownCommand = true;
    }

    // Example: capacity 64 with 36 bytes placed gives a resid of 28.
    if (receive) {
        // Bytes the device did not send are whatever the buffer held; leave them alone, as the
        // driver does, and report the shortfall in resid.
        hdr->resid = static_cast<int>(capacity - placed);
    }
    // Reached only for a non-INQUIRY block on a node with no handler. The masked status is the
    // status shifted right by one.
    if (unknownCommand) {
        // ILLEGAL REQUEST, as a device answers a command block it does not know.
        hdr->status = 0x02;
        hdr->masked_status = 0x01;
        hdr->driver_status = 0x08;
        hdr->info = SG_INFO_CHECK;
        // Sense is written only when the buffer holds at least 3 bytes. The whole buffer is zeroed
        // first, and byte 2 carries sense key 5.
        if (hdr->sbp && hdr->mx_sb_len >= 3) {
            std::memset(hdr->sbp, 0, hdr->mx_sb_len);
            hdr->sbp[0] = 0x70;
            hdr->sbp[2] = 0x05;
            hdr->sb_len_wr = 3;
        }
    }
    // Status faults come after the normal answer, so data and resid stay as placed. Each kind is
    // taken separately, so several can combine on one command. Example: a value of 0x02 gives a
    // masked status of 0x01.
    if (TakeFault(*node, cmd.direction, Fault::Kind::Status, &f)) {
        hdr->status = static_cast<unsigned char>(f.value ? f.value : 0x02);
        hdr->masked_status = static_cast<unsigned char>(hdr->status >> 1);
        hdr->info |= SG_INFO_CHECK;
    }
    if (TakeFault(*node, cmd.direction, Fault::Kind::HostStatus, &f)) {
        hdr->host_status = static_cast<unsigned short>(f.value ? f.value : 0x01);
        hdr->info |= SG_INFO_CHECK;
    }
    if (TakeFault(*node, cmd.direction, Fault::Kind::DriverStatus, &f)) {
        hdr->driver_status = static_cast<unsigned short>(f.value ? f.value : 0x08);
        hdr->info |= SG_INFO_CHECK;
    }
    if (TakeFault(*node, cmd.direction, Fault::Kind::InfoError, &f)) hdr->info |= SG_INFO_CHECK;
    // Returns 0 even when faults fired; they show only in the header.
    return 0;
}

int CEmuOsSeam::ListDirectory(const char* dir, std::vector<std::string>& names) {
    std::function<void()> after;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only the exact string "/dev" lists. Names are appended to the caller's vector without
        // clearing it.
        if (!dir || std::string(dir) != "/dev") {
            errno = ENOENT;
            return -1;
        }
        if (m_dirErrno) {
            errno = m_dirErrno;
            return -1;
        }
        names.push_back(".");
        names.push_back("..");
        names.insert(names.end(), m_dirOrder.begin(), m_dirOrder.end());
        // Swapping takes the action out, so it runs once. It runs after the lock is released, so
        // it may call AddNode or RemoveNode.
        after.swap(m_afterListing);
    }
    if (after) after();
    return 0;
}

void CEmuOsSeam::AfterNextListing(std::function<void()> action) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_afterListing = std::move(action);
}

bool CEmuOsSeam::NodeExists(const char* path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return path && FindNode(path) != nullptr;
}

std::string CEmuOsSeam::PcieConfigPath() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pciePath;
}

// ---------------------------------------------------------------- uevent source

void CEmuOsSeam::InjectUevent(const std::string& line, uint32_t senderPort) {
    uint64_t seq;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Sequence numbers start at 1000 and rise by one per message. The message itself is built
        // outside the lock.
        seq = m_seqnum++;
    }
    InjectUeventRaw(UeventMessage(line, seq), senderPort);
}

void CEmuOsSeam::InjectUeventRaw(const std::vector<char>& bytes, uint32_t senderPort) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only sockets bound at this moment get the message, and a later bind misses it. That is
        // why tests wait with WaitForListeners first.
        for (auto& s : m_sockets)
            if (s.second.bound) s.second.queue.emplace_back(bytes, senderPort);
    }
    m_cv.notify_all();
}

bool CEmuOsSeam::WaitForListeners(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate recounts bound sockets on every wake, and UeventBind notifies. The result is
    // false on timeout.
    return m_cv.wait_for(lock, timeout, [&] {
        size_t bound = 0;
        for (auto& s : m_sockets) bound += s.second.bound ? 1 : 0;
        return bound >= n;
    });
}

size_t CEmuOsSeam::Listeners() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t bound = 0;
    for (auto& s : m_sockets) bound += s.second.bound ? 1 : 0;
    return bound;
}

size_t CEmuOsSeam::QueuedUevents() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t queued = 0;
    for (auto& s : m_sockets) queued += s.second.queue.size();
    return queued;
}

void CEmuOsSeam::FailUeventSocket(int err) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_socketErrno = err;
}
void CEmuOsSeam::FailUeventBind(int err) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bindErrno = err;
}
void CEmuOsSeam::TakeChosenUeventPorts(bool taken) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_chosenPortsTaken = taken;
}
void CEmuOsSeam::DenyForcedReceiveBuffer(bool deny) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_denyForce = deny;
}
void CEmuOsSeam::FailPoll(int err) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pollErrno = err;
    }
    // Notifying wakes a PollReadable that waits without a timeout, so it returns this error.
    m_cv.notify_all();
}
void CEmuOsSeam::FailReceive(int err) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recvErrno = err;
}
std::vector<std::pair<int, bool>> CEmuOsSeam::ReceiveBufferRequests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rcvbuf;
}
std::vector<std::pair<uint32_t, uint32_t>> CEmuOsSeam::Binds() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_binds;
}
int CEmuOsSeam::PollCalls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pollCalls;
}

int CEmuOsSeam::UeventSocket() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_socketErrno) {
        errno = m_socketErrno;
        return -1;
    }
    int fd = m_nextSocket++;
    m_sockets[fd] = Socket();
    return fd;
}

int CEmuOsSeam::SetReceiveBuffer(int fd, int bytes, bool force) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Every request is recorded before validation, so failing calls appear in
    // ReceiveBufferRequests too.
    m_rcvbuf.emplace_back(bytes, force);
    if (!m_sockets.count(fd)) {
        errno = EBADF;
        return -1;
    }
    if (force && m_denyForce) {
        errno = EPERM;
        return -1;
    }
    return 0;
}

int CEmuOsSeam::UeventBind(int fd, uint32_t portId, uint32_t groups) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Every attempt is recorded before any check, so failed binds appear in Binds too.
        m_binds.emplace_back(portId, groups);
        auto it = m_sockets.find(fd);
        if (it == m_sockets.end()) {
            errno = EBADF;
            return -1;
        }
        if (m_bindErrno) {
            errno = m_bindErrno;
            return -1;
        }
        if (m_chosenPortsTaken && portId != 0) {
            errno = EADDRINUSE;
            return -1;
        }
        // Only the kernel event group carries device events.
        it->second.bound = (groups & 1u) != 0;
    }
    m_cv.notify_all();
    return 0;
}

int CEmuOsSeam::PollReadable(int fd, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counted even when the descriptor turns out unknown.
    ++m_pollCalls;
    if (!m_sockets.count(fd)) {
        errno = EBADF;
        return -1;
    }
    // A pending receive failure wakes the poll, as a socket error does.
    auto ready = [&] { return m_pollErrno != 0 || m_recvErrno != 0 || !m_sockets[fd].queue.empty(); };
    // A negative timeout waits until ready; otherwise the wait gives up after timeoutMs.
    if (timeoutMs < 0)
        m_cv.wait(lock, ready);
    else
        m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    // A poll failure wins even when messages are queued.
    if (m_pollErrno) {
        errno = m_pollErrno;
        return -1;
    }
    // Reports readable while a receive failure is pending, so the caller's next UeventReceive gets
    // that error.
    return (m_recvErrno != 0 || !m_sockets[fd].queue.empty()) ? 1 : 0;
}

ssize_t CEmuOsSeam::UeventReceive(int fd, char* buffer, size_t capacity, uint32_t* senderPort) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_sockets.find(fd);
    if (it == m_sockets.end()) {
        errno = EBADF;
        return -1;
    }
    // The error stays set until cleared, so every receive fails and queued messages remain.
    if (m_recvErrno) {
        errno = m_recvErrno;
        return -1;
    }
    if (it->second.queue.empty()) {
        errno = EAGAIN;
        return -1;
    }
    auto msg = std::move(it->second.queue.front());
    it->second.queue.pop_front();
    // A datagram longer than the buffer is cut, as recvfrom does.
    size_t n = msg.first.size() < capacity ? msg.first.size() : capacity;
    if (n) std::memcpy(buffer, msg.first.data(), n);
    if (senderPort) *senderPort = msg.second;
    return static_cast<ssize_t>(n);
}

int CEmuOsSeam::UeventClose(int fd) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Any messages still queued are discarded with the socket.
    if (!m_sockets.erase(fd)) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

}  // namespace emu
