#pragma once
#include <cstddef>
#include <vector>

#include "cryptapilib/handshake/HandshakeKeys.h"
#include "cryptapilib/pkcs7/Asn1P7SignedData.h"

// The PKCS#7 SignedData of the version-1 messages: SHA-1 with RSA, the content embedded as the
// bytes inside the inner contentInfo's [0] (no OCTET STRING around them), the signing certificate
// embedded, one SignerInfo without attributes.
class CHandshakeSignedData {
public:
    CHandshakeSignedData() = delete;

    // Signs content with the container's signing key and appends the SignedData's DER.
    static int Sign(IHandshakeKeys& keys, const std::vector<BYTE>& content, std::vector<BYTE>& der);

    // Opens a SignedData: its first SignerInfo must have signed the embedded content, with the
    // public key of the first embedded certificate. On success the content and that certificate's
    // DER are stored. The certificate's trust is not looked at. Codes: the parser's; 10 without
    // content, certificate or usable SignerInfo; those of CheckSigner.
    static int Open(IHandshakeKeys& keys, const BYTE* data, size_t len, std::vector<BYTE>& content,
                    std::vector<BYTE>& cert);

    // Checks that `signer` belongs to the certificate and that `signature` is its SHA-1 with RSA
    // signature of content: 10 for an empty signer field or certificate part, 105 when the
    // certificate's issuer or serial number differs from the signer's, 57 for a digest other than
    // SHA-1 or a signature algorithm other than rsaEncryption, the parser's code for a certificate
    // that does not parse, else the verification's result.
    static int CheckSigner(IHandshakeKeys& keys, const CAsn1SignerInfo& signer, const std::vector<BYTE>& signature,
                           const std::vector<BYTE>& content, const std::vector<BYTE>& cert);
};
