#pragma once
// A small SNTP server on the loopback address, written from the message layout (RFC 4330):
// it answers each request with the time it was given, or misbehaves as a test asks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

namespace crypttest {

class SntpResponder {
public:
    enum class Behaviour {
        Answer,          // a proper server answer
        Silent,          // reads requests, never answers
        ClientMode,      // answer in mode 3 instead of 4
        Stratum0,        // "kiss-of-death": stratum 0
        WrongOrigin,     // origin timestamp not the request's transmit timestamp
        Short,           // only the first 44 bytes
        Long,            // 48 bytes and a 20-byte authenticator
        Unsynchronised,  // leap indicator 3: the server's clock is not synchronised
    };
    // Answers with the time the request carries (the client's clock) moved by `seconds`, so that
    // a test knows the distance the client sees to the second.
    struct FromRequest {
        int64_t seconds;
    };

    explicit SntpResponder(Behaviour behaviour, time_t answerTime = time(nullptr))
        : m_behaviour(behaviour), m_time(answerTime) {
        Start();
    }
    explicit SntpResponder(FromRequest offset, Behaviour behaviour = Behaviour::Answer)
        : m_behaviour(behaviour), m_fromRequest(true), m_offset(offset.seconds) {
        Start();
    }
    ~SntpResponder() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) close(m_fd);
    }
    SntpResponder(const SntpResponder&) = delete;
    SntpResponder& operator=(const SntpResponder&) = delete;

    int Port() const { return m_port; }
    int Requests() const { return m_requests; }
    // Waits until at least n requests were read (a request sent is read by the server's thread
    // some time later); false when that has not happened within `limit`.
    bool WaitForRequests(int n, std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        std::unique_lock<std::mutex> g(m_mu);
        return m_read.wait_for(g, limit, [&] { return m_requests >= n; });
    }
    std::vector<uint8_t> LastRequest() const {
        std::lock_guard<std::mutex> g(m_mu);
        return m_last;
    }

private:
    void Start() {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        socklen_t len = sizeof(addr);
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }

    void Serve() {
        while (!m_stop) {
            pollfd p = {m_fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            uint8_t req[512];
            sockaddr_in from{};
            socklen_t fromLen = sizeof(from);
            const ssize_t n = recvfrom(m_fd, req, sizeof(req), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n <= 0) continue;
            {
                std::lock_guard<std::mutex> g(m_mu);
                m_last.assign(req, req + n);
                ++m_requests;
            }
            m_read.notify_all();
            if (m_behaviour == Behaviour::Silent || n < 48) continue;
            uint8_t ans[68] = {};
            ans[0] = m_behaviour == Behaviour::ClientMode ? 0x23 : 0x24;  // version 4, mode 4 (3)
            if (m_behaviour == Behaviour::Unsynchronised) ans[0] |= 0xC0;
            ans[1] = m_behaviour == Behaviour::Stratum0 ? 0 : 2;
            if (m_behaviour != Behaviour::WrongOrigin) std::memcpy(ans + 24, req + 40, 8);
            // NTP seconds, modulo 2^32 (era 1 from 2036 on).
            const uint32_t requestSeconds =
                uint32_t(req[40]) << 24 | uint32_t(req[41]) << 16 | uint32_t(req[42]) << 8 | req[43];
            const uint32_t seconds = m_fromRequest ? static_cast<uint32_t>(requestSeconds + uint32_t(m_offset))
                                                   : static_cast<uint32_t>(int64_t(m_time) + 2208988800LL);
            for (int i = 0; i < 4; ++i) {
                ans[32 + i] = static_cast<uint8_t>(seconds >> (24 - 8 * i));  // receive timestamp
                ans[40 + i] = static_cast<uint8_t>(seconds >> (24 - 8 * i));  // transmit timestamp
            }
            const size_t len = m_behaviour == Behaviour::Short ? 44 : m_behaviour == Behaviour::Long ? 68 : 48;
            sendto(m_fd, ans, len, 0, reinterpret_cast<sockaddr*>(&from), fromLen);
        }
    }

    Behaviour m_behaviour;
    time_t m_time = 0;
    bool m_fromRequest = false;
    int64_t m_offset = 0;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    mutable std::mutex m_mu;
    mutable std::condition_variable m_read;
    std::vector<uint8_t> m_last;
    std::thread m_thread;
};

// A loopback UDP port on which no server answers, kept so for the object's life: a socket holds
// the port, so that no other program's server can be given it, and is connected to itself, so
// that a request from any other socket is refused at once, as on a port that nobody holds.
class ClosedUdpPort {
public:
    ClosedUdpPort() {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
            connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
            return;
        m_port = ntohs(addr.sin_port);
    }
    ~ClosedUdpPort() {
        if (m_fd >= 0) close(m_fd);
    }
    ClosedUdpPort(const ClosedUdpPort&) = delete;
    ClosedUdpPort& operator=(const ClosedUdpPort&) = delete;

    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

}  // namespace crypttest
