#pragma once
#include <cstddef>
#include <vector>

#include "util/base_types.h"

// The certificate authority that the certificate status and the handshake trust: the DER
// certificate file that the setting crypt.ca_cert names, or else the one built into the library
// (ZEBCA_RSA). A library that is given neither trusts no CA.
class CCryptTrustAnchor {
public:
    CCryptTrustAnchor() = delete;

    static constexpr const char* kSetting = "crypt.ca_cert";
    // A CA certificate file larger than this is refused.
    static constexpr size_t kMaxCertificateSize = 64 * 1024;

    // CRYPT_OK with the CA certificate's DER in `der`, empty when no CA is named;
    // CRYPT_ERR_MALFORMED, with a log line naming the setting, when the file it names cannot be
    // read or is larger than kMaxCertificateSize.
    static int Load(std::vector<BYTE>& der);
    // The certificate built into the library, its length taken from its own DER header as the
    // library's callers take it; empty when the build names none.
    static std::vector<BYTE> BuiltIn();
};
