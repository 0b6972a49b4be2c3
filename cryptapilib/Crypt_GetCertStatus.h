#pragma once
#include <ctime>
#include <string>

#include "util/base_types.h"

// Certificate status: whether a user certificate was issued by the trusted CA (CCryptTrustAnchor;
// none trusted when none is named) and is valid at the current time, taken from a network time server (settings
// "crypt.time_server", default "pool.ntp.org", and "crypt.time_server_port", default 123; an
// empty host name asks no server) with the local clock as fallback. Touches no device and takes
// no lock.
class CCrypt_GetCertStatus {
public:
    CCrypt_GetCertStatus() = delete;

    // flags must be 1 (else 23, status untouched); a null status pointer is 4.
    static int L_Crypt_GetCertStatus(const void* hProv, const BYTE* cert, ULONG certLen, ULONG flags, ULONG* status);
    // 0 with the status stored (0 valid, 5 outside its validity, 63 not issued by the CA, also
    // when no CA is trusted), or the parser's code for a certificate that does not parse, or the
    // code of a CA certificate that cannot be read (nothing stored).
    static int L_Crypt_GetCertStatus_flag1(const BYTE* cert, ULONG certLen, ULONG* status);

    // Asks an SNTP server for the time. Returns the answer's length (48) with the time stored,
    // 0 when no answer came within 3 seconds, or a negative number (nothing stored) when the
    // name cannot be resolved, no socket can be opened or connected, the request cannot be sent
    // or the answer is refused. An answer counts only when it is 48 bytes long, comes from a
    // server (mode 4) that is synchronised (stratum not 0) and carries the request's transmit
    // time as its origin time.
    static int ntp_gettime(const char* host, int port, time_t* now);

    // The time server settings.
    static std::string TimeServerHost();
    // -1 (no server is asked) when the port setting has the wrong form.
    static int TimeServerPort();
};
