#pragma once
// The algorithm identifiers a PKCS#7 signer carries (digest and digest encryption), set and
// compared as DER, for the code that builds and checks SignedData signers.
#include <vector>

#include "cryptapilib/Asn1Cert.h"

namespace signeralg {

inline constexpr char kSha1[] = "\x2B\x0E\x03\x02\x1A";                           // 1.3.14.3.2.26
inline constexpr char kMd5[] = "\x2A\x86\x48\x86\xF7\x0D\x02\x05";                // 1.2.840.113549.2.5
inline constexpr char kRsaEncryption[] = "\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01";  // 1.2.840.113549.1.1.1

// AlgorithmIdentifier { algorithm, NULL }.
inline void SetAlgorithm(CAsn1AlgorithmIdentifier& id, const char* oid) {
    id.Clear();
    id.algorithm = CAsn1ObjectIdentifier(oid);
}

// True when the identifier encodes exactly as { oid, NULL }.
inline bool IsAlgorithm(const CAsn1AlgorithmIdentifier& id, const char* oid) {
    CAsn1AlgorithmIdentifier expected;
    SetAlgorithm(expected, oid);
    std::vector<unsigned char> a, b;
    return id.Get(a) == asn1der::DER_OK && expected.Get(b) == asn1der::DER_OK && a == b;
}

// A digest algorithm: { oid, NULL } or { oid } without parameters, which verifiers take alike
// (RFC 5754 for SHA-1, RFC 3370 for MD5).
inline bool IsDigestAlgorithm(const CAsn1AlgorithmIdentifier& id, const char* oid) {
    if (IsAlgorithm(id, oid)) return true;
    CAsn1AlgorithmIdentifier expected;
    SetAlgorithm(expected, oid);
    expected.parametersAbsent = true;
    std::vector<unsigned char> a, b;
    return id.Get(a) == asn1der::DER_OK && expected.Get(b) == asn1der::DER_OK && a == b;
}

}  // namespace signeralg
