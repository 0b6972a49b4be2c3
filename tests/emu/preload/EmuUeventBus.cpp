/*
 * Keeps a listing of uevent listeners as numeric file names in the state directory's uevent
 * folder, and delivers one message to each listener as a datagram on an abstract local socket.
 * UeventListeners reads those names back as ports. BroadcastUevent builds each port's address with
 * UeventSocketName, sends without blocking, counts the sends that succeed and deletes the listing
 * of any port whose socket refuses.
 */
#include "emu/preload/EmuUeventBus.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace emu {

namespace {

bool PortFromName(const char* name, uint32_t& port) {
    // Empty names and names longer than the ten digits of the largest 32-bit value are refused;
    // "." and ".." fail the digit test.
    if (!name[0] || std::strlen(name) > 10) return false;
    for (const char* p = name; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    unsigned long long v = std::strtoull(name, nullptr, 10);
    // Ten digits can still overflow, e.g. "4294967296" is refused here.
    if (v > 0xFFFFFFFFull) return false;
    port = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

std::string UeventSocketName(const std::string& dirKey, uint32_t port) {
    return "token-emu/" + dirKey + "/uevent/" + std::to_string(port);
}

std::vector<uint32_t> UeventListeners(const EmuStateDir& dir) {
    std::vector<uint32_t> ports;
    DIR* d = ::opendir(dir.UeventDir().c_str());
    if (!d) return ports;
    while (dirent* e = ::readdir(d)) {
        uint32_t port;
        if (PortFromName(e->d_name, port)) ports.push_back(port);
    }
    ::closedir(d);
    return ports;
}

int BroadcastUevent(const EmuStateDir& dir, const std::vector<char>& message) {
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    const std::string key = dir.Key();
    int delivered = 0;
    for (uint32_t port : UeventListeners(dir)) {
        std::string name = UeventSocketName(key, port);
        sockaddr_un addr;
        std::memset(&addr, 0, sizeof(addr));
        addr.sun_family = AF_UNIX;
        if (name.size() + 1 > sizeof(addr.sun_path)) continue;
        // The memset leaves sun_path[0] zero, which makes the name abstract; the length counts
        // that byte plus the name, with no terminator.
        std::memcpy(addr.sun_path + 1, name.data(), name.size());
        socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        // A listener whose queue is full loses the message, as a netlink socket overruns.
        ssize_t n;
        do {
            n = ::sendto(fd, message.data(), message.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&addr), length);
        } while (n < 0 && errno == EINTR);
        if (n >= 0)
            ++delivered;
        else if (errno == ECONNREFUSED)
            ::unlink((dir.UeventDir() + "/" + std::to_string(port)).c_str());
    }
    ::close(fd);
    return delivered;
}

}  // namespace emu
