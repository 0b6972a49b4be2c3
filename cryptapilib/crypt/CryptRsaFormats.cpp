/*
 * Builds the two byte forms that RSA signing and verification hand to the SKF layer. DigestInfo
 * picks the digest from the signature algorithm and has digestinfo::Encode put the DigestInfo
 * prefix in front of the hash. CertificateKeyBlob parses a DER certificate and exports its RSA key
 * into a public key record that it zeroes first. Neither keeps state between calls.
 */
#include "cryptapilib/crypt/CryptRsaFormats.h"

#include <cstring>

#include "cryptapilib/Asn1Cert.h"
#include "cryptapilib/DigestInfoPrefixes.h"
#include "include/cryptapi.h"
#include "util/ErrorCodes.h"

namespace cryptformat {

using asn1der::DER_OK;

int DigestInfo(uint32_t signAlg, const BYTE* hash, size_t hashLen, std::vector<BYTE>& out) {
    digestinfo::Digest digest;
    switch (signAlg) {
    case CRYPT_ALG_MD5_RSA: digest = digestinfo::Digest::Md5; break;
    case CRYPT_ALG_SHA1_RSA: digest = digestinfo::Digest::Sha1; break;
    default: return CRYPT_ERR_ALGORITHM;
    }
    return digestinfo::Encode(digest, hash, hashLen, out) ? CRYPT_OK : static_cast<int>(SAR_INDATALENERR);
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
