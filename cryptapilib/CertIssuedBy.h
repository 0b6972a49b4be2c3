#pragma once
#include "cryptapilib/Asn1Cert.h"

// Whether a certificate was signed by a certificate authority's RSA key with PKCS#1 v1.5:
// the certificate's issuer must equal the authority's subject, its signature algorithm (the same
// in the certificate and in its to-be-signed part, without parameters other than NULL) must be
// RSA with SHA-1, SHA-256, SHA-384 or SHA-512, its signature must be exactly as long as the
// authority's modulus and below it, and the public operation with the authority's own exponent must give back
// the whole block 00 01 FF..FF 00 DigestInfo, the DigestInfo naming that digest and holding the
// digest of the to-be-signed octets exactly as they were read.
class CCertIssuedBy {
public:
    CCertIssuedBy() = delete;

    // 0 with `issued` set; 0xFFFFFFFF when the authority has no usable RSA key (none, or a
    // modulus over 256 bytes or an exponent over 4); the code of the RSA computation when it
    // fails.
    static int Check(const CAsn1CertX509& cert, const CAsn1CertX509& authority, bool& issued);
};
