#pragma once
#include <ctime>
#include <string>

#include "util/base_types.h"

// Certificate status: whether a user certificate was issued by the trusted CA (CCryptTrustAnchor;
// none trusted when none is named) and is valid at the current time, taken from a network time
// server (settings "crypt.time_server", default "pool.ntp.org", and "crypt.time_server_port",
// default 123; an empty host name asks no server) when its answer is within
// "crypt.time_max_offset" seconds (default 300) of the local clock, else from the local clock.
// Touches no device and takes no lock.
class CCrypt_GetCertStatus {
public:
    CCrypt_GetCertStatus() = delete;

    // How a certificate stands: issued by the trusted CA and valid now, issued by it but outside
    // its validity now, not issued by it, or no CA is trusted at all.
    enum class Trust { Valid, OutOfValidity, NotFromCa, NoCa };
    // The check that the status, the handshake and the signed messages share: 0 with `trust` set,
    // or the parser's code for a certificate that does not parse, the code of a CA certificate
    // that cannot be read, or that of the signature check (nothing set).
    static int CheckTrust(const BYTE* cert, ULONG certLen, Trust& trust);

    // flags must be 1 (else 23, status untouched); a null status pointer is 4.
    static int L_Crypt_GetCertStatus(const void* hProv, const BYTE* cert, ULONG certLen, ULONG flags, ULONG* status);
    // 0 with the status stored (0 valid, 5 outside its validity, 63 not issued by the CA, also
    // when no CA is trusted), or the parser's code for a certificate that does not parse, or the
    // code of a CA certificate that cannot be read (nothing stored).
    static int L_Crypt_GetCertStatus_flag1(const BYTE* cert, ULONG certLen, ULONG* status);

    // Asks an SNTP server for the time. Returns the answer's length (48) with the time stored,
    // 0 when no answer came within 3 seconds, or a negative number (nothing stored) when the
    // bound setting has the wrong form, the name cannot be resolved, no socket can be opened or
    // connected, the request cannot be sent or the answer is refused. An answer counts only when
    // it is 48 bytes long, comes from a server (mode 4) that is synchronised (stratum not 0,
    // leap indicator not 3) and carries the request's transmit time as its origin time, and its
    // time lies at most TimeMaxOffset() seconds from the local time the request carried. An answer
    // not synchronised and one too far off each leave a log line of their own.
    static int ntp_gettime(const char* host, int port, time_t* now);
    // The time the certificate checks use: the time server's (ntp_gettime), else the local clock.
    static time_t CurrentTime();

    // The time server settings.
    static std::string TimeServerHost();
    // -1 (no server is asked) when the port setting has the wrong form.
    static int TimeServerPort();
    // The largest distance in seconds from the local clock of a time taken from the server;
    // -1 (no time is taken from the server) when the setting has the wrong form.
    static long TimeMaxOffset();
};
