#include "cryptapilib/crypt/CryptRsaFormats.h"

#include <cstring>

#include "cryptapilib/Asn1Cert.h"
#include "include/cryptapi.h"
#include "util/ErrorCodes.h"

namespace cryptformat {

using asn1der::DER_OK;

namespace {

// DER DigestInfo prefixes of PKCS#1 v1.5 (RFC 8017, section 9.2, note 1).
const BYTE kMd5Prefix[] = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                           0x86, 0xF7, 0x0D, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
const BYTE kSha1Prefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};

}  // namespace

int DigestInfo(uint32_t signAlg, const BYTE* hash, size_t hashLen, std::vector<BYTE>& out) {
    const BYTE* prefix;
    size_t prefixLen, digestLen;
    switch (signAlg) {
    case CRYPT_ALG_MD5_RSA:
        prefix = kMd5Prefix;
        prefixLen = sizeof(kMd5Prefix);
        digestLen = 16;
        break;
    case CRYPT_ALG_SHA1_RSA:
        prefix = kSha1Prefix;
        prefixLen = sizeof(kSha1Prefix);
        digestLen = 20;
        break;
    default: return CRYPT_ERR_ALGORITHM;
    }
    if (hash == nullptr || hashLen != digestLen) return static_cast<int>(SAR_INDATALENERR);
    out.assign(prefix, prefix + prefixLen);
    out.insert(out.end(), hash, hash + hashLen);
    return CRYPT_OK;
}

int CertificateKeyBlob(const BYTE* cert, size_t certLen, Struct_RSAPUBLICKEYBLOB& blob) {
    CAsn1CertX509 x509;
    const int rc = x509.Set(cert, Asn1ClampLen(certLen));
    if (rc != DER_OK) return rc;
    std::vector<BYTE> modulus;
    x509.GetModule(modulus);
    if (modulus.empty()) return CRYPT_ERR_ALGORITHM;
    std::memset(&blob, 0, sizeof(blob));
    if (modulus.size() > sizeof(blob.Modulus) || x509.Export(blob) != DER_OK)
        return static_cast<int>(SAR_MODULUSLENERR);
    return CRYPT_OK;
}

}  // namespace cryptformat
