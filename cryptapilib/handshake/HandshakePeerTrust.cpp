#include "cryptapilib/handshake/HandshakePeerTrust.h"

#include "cryptapilib/Asn1Cert.h"
#include "cryptapilib/Crypt_GetCertStatus.h"
#include "include/cryptapi.h"

int CHandshakePeerTrust::Check(const std::vector<BYTE>& cert) {
    if (cert.empty()) return CRYPT_ERR_MALFORMED;
    CAsn1CertX509 parsed;
    const int rc = parsed.Set(cert.data(), Asn1ClampLen(cert.size()));
    if (rc != 0) return rc;
    // A certificate the CA's key cannot have signed (for one, a signature value that is not
    // below the CA's modulus) makes the status check fail: not trusted either.
    ULONG status = CRYPT_CERT_NOT_FROM_CA;
    if (CCrypt_GetCertStatus::L_Crypt_GetCertStatus_flag1(cert.data(), static_cast<ULONG>(Asn1ClampLen(cert.size())),
                                                          &status) != 0)
        return CRYPT_ERR_PEER_NOT_TRUSTED;
    return status == CRYPT_CERT_VALID ? CRYPT_OK : CRYPT_ERR_PEER_NOT_TRUSTED;
}
