#pragma once
#include <map>
#include <vector>

#include "cryptapilib/Asn1Base.h"
#include "cryptapilib/Asn1Cert.h"
#include "cryptapilib/pkcs7/Asn1P7Common.h"

// PKCS#7 (RFC 2315) ContentInfo, IssuerAndSerialNumber, SignerInfo and SignedData.
//
// Structure only: no identifier is compared, no signature verified, no version chosen. Every Set
// empties the object first, bounds each member by its parent's content and moves on by the octets
// the member consumed.

// Object identifiers of the PKCS#7 content types, as NUL-terminated content octets.
namespace asn1oid {
extern const char kPkcs7Data[];                // 1.2.840.113549.1.7.1
extern const char kPkcs7SignedData[];          // 1.2.840.113549.1.7.2
extern const char kPkcs7EnvelopedData[];       // 1.2.840.113549.1.7.3
extern const char kPkcs7SignedAndEnveloped[];  // 1.2.840.113549.1.7.4
extern const char kPkcs7EncryptedData[];       // 1.2.840.113549.1.7.6
}  // namespace asn1oid

class CAsn1ContentInfo : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override;

    CAsn1ObjectIdentifier m_contentType;
    // Content octets of each context-specific element [n]; entry 0 is the [0] EXPLICIT content,
    // that is the complete DER of the inner value. Written back in constructed form A0 + n.
    std::map<int, std::vector<BYTE>> m_content;
};

class CAsn1IssuerAndSerialNumber : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override;

    // Appends the octets of a whole Name element to m_issuer.
    void SetIssuer(const BYTE* data, int len);
    void GetIssuer(std::vector<BYTE>& out) const { out.insert(out.end(), m_issuer.begin(), m_issuer.end()); }

    std::vector<BYTE> m_issuer;  // the issuer Name element, kept raw
    CAsn1Integer m_serialNumber;
};

// SignerInfo without authenticated or unauthenticated attributes.
class CAsn1SignerInfo : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override;

    CAsn1Integer m_version;
    CAsn1IssuerAndSerialNumber m_issuerAndSerialNumber;
    CAsn1AlgorithmIdentifier m_digestAlgorithm;
    CAsn1AlgorithmIdentifier m_digestEncryptionAlgorithm;
    CAsn1OCTETString m_encryptedDigest;
};

// SignedData without crls. The lists own their members.
class CAsn1SignedData : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override;

    CAsn1Integer m_version;
    CAsn1OwnedList<CAsn1AlgorithmIdentifier> m_digestAlgorithms;
    CAsn1ContentInfo m_contentInfo;
    CAsn1OwnedList<CAsn1CertX509> m_certificates;
    CAsn1OwnedList<CAsn1SignerInfo> m_signerInfos;
};

// ContentInfo whose content is a SignedData.
class CAsn1P7SignedData : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override;

    CAsn1ObjectIdentifier m_contentType;  // stored by the user (signedData)
    CAsn1SignedData m_signedData;
};

namespace asn1p7 {
// Parses the optional certificates [0] IMPLICIT at the cursor (a constructed context-specific
// element): a number other than 0 gives ASN1_ERR_UNEXPECTED_CONTEXT.
int ParseOptionalCertificates(asn1der::DerCursor& cur, CAsn1OwnedList<CAsn1CertX509>& certs);
// Appends [0] { certificates } when the list's DER is not empty.
void AddOptionalCertificates(CWriter& w, const CAsn1OwnedList<CAsn1CertX509>& certs);
}  // namespace asn1p7
