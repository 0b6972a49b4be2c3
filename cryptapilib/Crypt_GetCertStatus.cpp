#include "cryptapilib/Crypt_GetCertStatus.h"

#include <optional>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include "cryptapilib/Asn1Cert.h"
#include "cryptapilib/CertIssuedBy.h"
#include "cryptapilib/CryptTrustAnchor.h"
#include "include/cryptapi.h"
#include "util/ByteReader.h"
#include "util/Endian.h"
#include "util/InfoLog.h"
#include "util/SecureRandom.h"
#include "util/Settings.h"

namespace {

const char kHostSetting[] = "crypt.time_server";
const char kPortSetting[] = "crypt.time_server_port";
const char kMaxOffsetSetting[] = "crypt.time_max_offset";
const char kDefaultHost[] = "pool.ntp.org";
const int kDefaultPort = 123;
// The answer is not authenticated: whoever can answer in the server's place sets the clock of the
// validity checks. A correction beyond a few minutes is not taken from it.
const long kDefaultMaxOffset = 300;
const long kLargestMaxOffset = 2147483647;
// Leap indicator 3: the server's clock is not synchronised (RFC 4330, section 4).
constexpr uint8_t kLeapNotSynchronised = 3;

constexpr size_t kPacketSize = 48;
constexpr int kAnswerWaitMs = 3000;
// Seconds from 1900-01-01 (NTP era 0) to 1970-01-01.
constexpr int64_t kNtpToUnix = 2208988800LL;

// Unix time of an NTP seconds value. Values with the top bit clear lie in era 1 (from 2036 on),
// as SNTP clients read them (RFC 4330, section 3).
time_t UnixFromNtp(uint32_t seconds) {
    const int64_t s = (seconds & 0x80000000u) ? int64_t(seconds) : int64_t(seconds) + (int64_t(1) << 32);
    return static_cast<time_t>(s - kNtpToUnix);
}

// A connected UDP socket to the first address of host that accepts one, or -1.
int ConnectUdp(const char* host, int port) {
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    const std::string service = std::to_string(port);
    struct addrinfo* list = nullptr;
    if (getaddrinfo(host, service.c_str(), &hints, &list) != 0 || list == nullptr) {
        TOKEN_LOG_INFO << "getaddrinfo failed for " << host;
        return -1;
    }
    int fd = -1;
    for (struct addrinfo* ai = list; ai != nullptr && fd < 0; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(list);
    return fd;
}

// What an answer to a request is worth.
enum class Answer { Refused, NotSynchronised, Taken };

// The answer's transmit time, when the answer is one this request may accept.
Answer ReadAnswer(const BYTE* answer, size_t len, const BYTE* request, time_t& now) {
    if (len != kPacketSize) return Answer::Refused;
    ByteReader r(answer, len);
    uint8_t flags = 0, stratum = 0;
    BYTE origin[8];
    uint32_t seconds = 0;
    // Bytes 0 and 1, the origin timestamp at 24 to 31, the transmit seconds at 40 to 43.
    if (!r.readU8(flags) || !r.readU8(stratum) || !r.skip(22) || !r.readBytes(origin, sizeof(origin)) || !r.skip(8) ||
        !r.readU32BE(seconds))
        return Answer::Refused;
    if ((flags & 0x07) != 4 || stratum == 0) return Answer::Refused;
    // The server echoes the request's transmit timestamp (bytes 40 to 47) as the origin time.
    if (std::memcmp(origin, request + 40, sizeof(origin)) != 0) return Answer::Refused;
    if (seconds == 0) return Answer::Refused;
    if ((flags >> 6) == kLeapNotSynchronised) return Answer::NotSynchronised;
    now = UnixFromNtp(seconds);
    return Answer::Taken;
}

}  // namespace

std::string CCrypt_GetCertStatus::TimeServerHost() { return CSettings::GetText(kHostSetting, kDefaultHost); }

int CCrypt_GetCertStatus::TimeServerPort() {
    // A port of the wrong form asks no server (the local clock decides), never the default's.
    const std::optional<long> port = CSettings::GetNumber(kPortSetting, kDefaultPort, 1, 65535);
    return port ? static_cast<int>(*port) : -1;
}

long CCrypt_GetCertStatus::TimeMaxOffset() {
    const std::optional<long> offset = CSettings::GetNumber(kMaxOffsetSetting, kDefaultMaxOffset, 0, kLargestMaxOffset);
    return offset ? *offset : -1;
}

int CCrypt_GetCertStatus::ntp_gettime(const char* host, int port, time_t* now) {
    if (host == nullptr || *host == '\0' || now == nullptr || port < 1 || port > 65535) return -1;
    // A bound of the wrong form takes no time from the network at all (the local clock decides).
    const long maxOffset = TimeMaxOffset();
    if (maxOffset < 0) return -1;
    const int fd = ConnectUdp(host, port);
    if (fd < 0) return -1;

    // Client request (version 3, mode 3) whose transmit timestamp is the local time with a random
    // fraction: the server echoes it as the origin time, which ties its answer to this request.
    const time_t sentAt = time(nullptr);
    BYTE request[kPacketSize] = {0x1B};
    StoreBE32(request + 40, static_cast<uint32_t>(int64_t(sentAt) + kNtpToUnix));
    if (!SecureRandomFill(request + 44, 4)) {
        close(fd);
        return -1;
    }
    const ssize_t sent = send(fd, request, sizeof(request), MSG_NOSIGNAL);
    if (sent != static_cast<ssize_t>(sizeof(request))) {
        close(fd);
        return sent < 0 ? static_cast<int>(sent) : -1;
    }

    struct pollfd pfd = {fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&pfd, 1, kAnswerWaitMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
        TOKEN_LOG_INFO << "select time out";
        close(fd);
        return 0;
    }
    if (ready < 0) {
        TOKEN_LOG_INFO << "select ret = " << ready;
        close(fd);
        return ready;
    }
    // Room for more than one packet, so that a longer answer is seen as such.
    BYTE answer[512];
    const ssize_t got = recv(fd, answer, sizeof(answer), 0);
    close(fd);
    if (got <= 0) return static_cast<int>(got);
    time_t t = 0;
    switch (ReadAnswer(answer, static_cast<size_t>(got), request, t)) {
    case Answer::Refused: TOKEN_LOG_INFO << "ntp answer refused, length = " << got; return -1;
    case Answer::NotSynchronised:
        TOKEN_LOG_INFO << "ntp answer refused: the server is not synchronised (leap indicator 3), the local clock "
                          "decides";
        return -1;
    case Answer::Taken: break;
    }
    // Measured from the local time the request carried, which the answer echoes: the same for the
    // server's answer and for the check, whatever the wait.
    const int64_t offset = int64_t(t) - int64_t(sentAt);
    if (offset > maxOffset || offset < -maxOffset) {
        TOKEN_LOG_INFO << "ntp time refused: " << offset << " seconds from the local clock, more than "
                       << kMaxOffsetSetting << " = " << maxOffset << ", the local clock decides";
        return -1;
    }
    *now = t;
    return static_cast<int>(got);
}

int CCrypt_GetCertStatus::L_Crypt_GetCertStatus(const void* /*hProv*/, const BYTE* cert, ULONG certLen, ULONG flags,
                                                ULONG* status) {
    if (flags != CRYPT_CERT_STATUS_FLAG) return CRYPT_ERR_UNSUPPORTED;
    if (status == nullptr) return CRYPT_ERR_NULL_ARGUMENT;
    return L_Crypt_GetCertStatus_flag1(cert, certLen, status);
}

time_t CCrypt_GetCertStatus::CurrentTime() {
    time_t now = 0;
    const std::string host = TimeServerHost();
    if (ntp_gettime(host.c_str(), TimeServerPort(), &now) < 1) now = time(nullptr);
    return now;
}

int CCrypt_GetCertStatus::CheckTrust(const BYTE* cert, ULONG certLen, Trust& trust) {
    CAsn1CertX509 user;
    int rc = user.Set(cert, Asn1ClampLen(certLen));
    if (rc != 0) return rc;
    std::vector<BYTE> caDer;
    rc = CCryptTrustAnchor::Load(caDer);
    if (rc != 0) return rc;
    if (caDer.empty()) {
        trust = Trust::NoCa;
        return CRYPT_OK;
    }
    CAsn1CertX509 ca;
    rc = ca.Set(caDer.data(), Asn1ClampLen(caDer.size()));
    if (rc != 0) return rc;

    bool issued = false;
    rc = CCertIssuedBy::Check(user, ca, issued);
    if (rc != 0) return rc;
    if (!issued) {
        trust = Trust::NotFromCa;
        return CRYPT_OK;
    }

    const time_t notBefore = user.tbsCertificate.validity.notBefore.ToTime();
    const time_t notAfter = user.tbsCertificate.validity.notAfter.ToTime();
    const time_t now = CurrentTime();
    const bool valid = notBefore != -1 && notAfter != -1 && now >= notBefore && now <= notAfter;
    trust = valid ? Trust::Valid : Trust::OutOfValidity;
    return CRYPT_OK;
}

int CCrypt_GetCertStatus::L_Crypt_GetCertStatus_flag1(const BYTE* cert, ULONG certLen, ULONG* status) {
    Trust trust = Trust::NoCa;
    const int rc = CheckTrust(cert, certLen, trust);
    if (rc != 0) return rc;
    switch (trust) {
    case Trust::Valid: *status = CRYPT_CERT_VALID; break;
    case Trust::OutOfValidity: *status = CRYPT_CERT_OUT_OF_VALIDITY; break;
    // Without a CA, no certificate is one the CA issued.
    case Trust::NotFromCa:
    case Trust::NoCa: *status = CRYPT_CERT_NOT_FROM_CA; break;
    }
    return CRYPT_OK;
}
