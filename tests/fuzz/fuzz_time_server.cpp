// The time server's answer: a server on the loopback address answers each SNTP request of the
// certificate status check with the input's bytes. The first input byte chooses whether the
// answer echoes the request's transmit time as its origin time (as a real server's answer does,
// so that the rest of the answer is read) and whether a second datagram follows; the rest is the
// datagram, of any length. Any result is fine except a crash, an overrun, or a time taken from an
// answer that is not one the request may accept. The run lets the answer move the clock as far
// as the bound setting allows, so that the times of the inputs are read.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "cryptapilib/Crypt_GetCertStatus.h"
#include "util/Settings.h"

namespace {

// One answering server for the whole run, on an ephemeral loopback port.
class Responder {
public:
    Responder() {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) std::abort();
        socklen_t len = sizeof(a);
        if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) std::abort();
        m_port = ntohs(a.sin_port);
        std::thread([this] { Serve(); }).detach();
    }
    int port() const { return m_port; }

    // The answer to the next request.
    void Prepare(const uint8_t* data, size_t size) {
        std::lock_guard<std::mutex> g(m_mu);
        m_answer.assign(data, data + size);
    }

private:
    void Serve() {
        for (;;) {
            uint8_t request[512];
            sockaddr_in from{};
            socklen_t len = sizeof(from);
            const ssize_t n = recvfrom(m_fd, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) continue;
            std::vector<uint8_t> answer;
            {
                std::lock_guard<std::mutex> g(m_mu);
                answer = m_answer;
            }
            const uint8_t mode = answer.empty() ? 0 : answer[0];
            std::vector<uint8_t> datagram(answer.begin() + (answer.empty() ? 0 : 1), answer.end());
            if ((mode & 1) && datagram.size() >= 32 && n >= 48) std::memcpy(datagram.data() + 24, request + 40, 8);
            sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
            if (mode & 2) sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }

    int m_fd = -1;
    int m_port = 0;
    std::mutex m_mu;
    std::vector<uint8_t> m_answer;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Responder* responder = new Responder();
    static const bool anyOffset = (CSettings::Set("crypt.time_max_offset", "2147483647"), true);
    (void)anyOffset;
    if (size > 1024) return 0;
    responder->Prepare(data, size);
    time_t now = 12345;
    const int rc = CCrypt_GetCertStatus::ntp_gettime("127.0.0.1", responder->port(), &now);
    // A time counts only from an answer of exactly 48 bytes; anything else leaves it alone.
    if (rc > 0 && rc != 48) std::abort();
    if (rc <= 0 && now != 12345) std::abort();
    if (rc == 48) {
        const uint8_t* answer = data + 1;
        if (size != 49 || (answer[0] & 0x07) != 4 || (answer[0] >> 6) == 3 || answer[1] == 0) std::abort();
    }
    return 0;
}
