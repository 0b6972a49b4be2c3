#pragma once
#include <vector>

#include "util/base_types.h"

// Whether a peer's certificate may be trusted before its key is used: it must have been issued by
// the trusted CA (CCryptTrustAnchor) and be within its validity now, as the certificate status says.
class CHandshakePeerTrust {
public:
    CHandshakePeerTrust() = delete;

    // 0 for a trusted certificate; CRYPT_ERR_PEER_NOT_TRUSTED when it was not issued by the CA
    // or is outside its validity; the parser's code when it does not parse.
    static int Check(const std::vector<BYTE>& cert);
};
