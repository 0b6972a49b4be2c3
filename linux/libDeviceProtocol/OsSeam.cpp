/*
 * Supplies the system-call seam of the device layer: a real implementation that forwards each call
 * to Linux, and a process-wide atomic pointer through which OsSeam() returns either an installed
 * test seam or the real one. SetOsSeam swaps that pointer and bumps a generation counter, so
 * holders of descriptors can tell that the seam changed under them.
 */
#include "linux/libDeviceProtocol/OsSeam.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "util/NeverDestroyed.h"

namespace {

class CRealOsSeam final : public IOsSeam {
public:
    // O_CLOEXEC is added to whatever the caller asks, so node descriptors do not leak into
    // programs the process executes.
    int Open(const char* path, int flags) override { return ::open(path, flags | O_CLOEXEC); }
    int SgIo(int fd, sg_io_hdr_t* hdr) override { return ::ioctl(fd, SG_IO, hdr); }
    int Close(int fd) override { return ::close(fd); }
    int OpenToLock(const char* path) override { return ::open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC); }

    int ListDirectory(const char* dir, std::vector<std::string>& names) override {
        DIR* d = ::opendir(dir);
        if (!d) return -1;
        errno = 0;
        while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
        ::closedir(d);
        return 0;
    }
    bool NodeExists(const char* path) override {
        struct stat st;
        return ::stat(path, &st) == 0;
    }
    std::string PcieConfigPath() override { return "/etc/vortan/pcie"; }

    int UeventSocket() override { return ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT); }
    int SetReceiveBuffer(int fd, int bytes, bool force) override {
        // SO_RCVBUFFORCE can exceed the system's receive-buffer ceiling but needs privilege;
        // SO_RCVBUF is capped by that ceiling.
        return ::setsockopt(fd, SOL_SOCKET, force ? SO_RCVBUFFORCE : SO_RCVBUF, &bytes, sizeof(bytes));
    }
    int UeventBind(int fd, uint32_t portId, uint32_t groups) override {
        sockaddr_nl addr;
        std::memset(&addr, 0, sizeof(addr));
        addr.nl_family = AF_NETLINK;
        addr.nl_pid = portId;
        addr.nl_groups = groups;
        return ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    }
    int PollReadable(int fd, int timeoutMs) override {
        pollfd p;
        p.fd = fd;
        p.events = POLLIN;
        p.revents = 0;
        int rc = ::poll(&p, 1, timeoutMs);
        if (rc > 0 && !(p.revents & POLLIN)) {
            // POLLERR/POLLHUP/POLLNVAL without data: the socket is broken.
            errno = (p.revents & POLLNVAL) ? EBADF : EIO;
            return -1;
        }
        return rc;
    }
    ssize_t UeventReceive(int fd, char* buffer, size_t capacity, uint32_t* senderPort) override {
        sockaddr_nl from;
        std::memset(&from, 0, sizeof(from));
        socklen_t fromLen = sizeof(from);
        ssize_t n = ::recvfrom(fd, buffer, capacity, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        // 0xFFFFFFFF marks a failed receive or an address shorter than a netlink one, so it cannot
        // be mistaken for the kernel's port 0.
        if (senderPort) *senderPort = (n >= 0 && fromLen >= sizeof(from)) ? from.nl_pid : 0xFFFFFFFFu;
        return n;
    }
    int UeventClose(int fd) override { return ::close(fd); }
};

CRealOsSeam& RealSeamInstance() {
    // Never destroyed: objects destroyed at exit (a hot-plug waiter closing its sockets) still
    // call it.
    static NeverDestroyed<CRealOsSeam> seam;
    return seam.get();
}

// Null means the real seam; an installed seam is not deleted here.
std::atomic<IOsSeam*> g_seam{nullptr};
std::atomic<uint64_t> g_seamGeneration{0};

}  // namespace

IOsSeam& RealOsSeam() { return RealSeamInstance(); }

IOsSeam& OsSeam() {
    // The acquire load pairs with the exchange in SetOsSeam, so a seam installed by another thread
    // is seen fully constructed.
    IOsSeam* s = g_seam.load(std::memory_order_acquire);
    return s ? *s : RealSeamInstance();
}

IOsSeam* SetOsSeam(IOsSeam* seam) {
    // Every call bumps the generation, even one that reinstalls the same seam or restores the real
    // one.
    g_seamGeneration.fetch_add(1, std::memory_order_acq_rel);
    return g_seam.exchange(seam, std::memory_order_acq_rel);
}

uint64_t OsSeamGeneration() { return g_seamGeneration.load(std::memory_order_acquire); }
