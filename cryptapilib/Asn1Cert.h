#pragma once
#include <vector>

#include "algrithm/skf_blobs.h"
#include "cryptapilib/Asn1Base.h"
#include "cryptapilib/Asn1Name.h"

// Object identifiers as NUL-terminated content octets.
namespace asn1oid {
extern const char kCommonName[];              // 2.5.4.3
extern const char kOrganizationalUnitName[];  // 2.5.4.11
extern const char kInfo70[];                  // 1.3.6.1.4.1.5315.100.5.8
extern const char kInfo71[];                  // 1.3.6.1.4.1.5315.100.5.11
extern const char kInfo83[];                  // 1.2.86.11.7.3
extern const char kInfo84[];                  // 1.2.86.11.7.4
extern const char kSubjectKeyIdentifier[];    // 2.5.29.14
}  // namespace asn1oid

// Result codes of the certificate-information getters.
constexpr int ASN1_ERR_NOT_FOUND = 23;      // extension missing or its value not an element
constexpr int ASN1_ERR_EMPTY_SERIAL = 105;  // info 1 of a certificate without serial number

// AlgorithmIdentifier: parameters NULL (kept as an empty value), an OCTET STRING, or absent.
// Absent parameters are written back absent; an object built here writes empty parameters as NULL.
class CAsn1AlgorithmIdentifier : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override;

    CAsn1ObjectIdentifier algorithm;
    CAsn1OCTETString parameters;
    bool parametersAbsent = false;
};

// AlgorithmIdentifier of a subject public key. Beside NULL, OCTET STRING and absent parameters
// it takes any other parameters element (the named curve of an elliptic-curve or SM2 key, or
// explicit domain parameters) and keeps that element raw, to be written back unchanged.
class CAsn1KeyAlgorithmIdentifier : public CAsn1AlgorithmIdentifier {
public:
    using CAsn1AlgorithmIdentifier::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override;

    // The whole parameters element when it is neither NULL nor an OCTET STRING; empty otherwise.
    std::vector<BYTE> domainParameters;
};

class CAsn1Validity : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override;

    CAsn1UTCTime notBefore;
    CAsn1UTCTime notAfter;
};

class CAsn1SubjectPublicKeyInfo : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override;

    CAsn1KeyAlgorithmIdentifier algorithm;
    CAsn1BitString subjectPublicKey;
};

// PKCS#1 RSAPublicKey.
class CAsn1RSAPublicKey : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override;

    CAsn1Integer modulus;
    CAsn1Integer publicExponent;
};

class CAsn1Extension : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override;

    CAsn1ObjectIdentifier extnID;
    CAsn1Boolean critical;  // empty when absent
    CAsn1OCTETString extnValue;
};

class CAsn1Extensions : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override { list.Clear(); }

    // First extension with the given identifier, or null.
    const CAsn1Extension* Find(const char* oid) const;

    CAsn1ListOf<CAsn1Extension> list;
};

// TBSCertificate. The octets read by Set are kept and written back by Get, so that a hash of
// Get's output is the hash of what the issuer signed.
class CAsn1TBSCertificate : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override;

    // Encodes from the fields, whatever was read.
    int GetFromFields(std::vector<BYTE>& out) const;
    // The octets of the last successful Set (empty for an object built here).
    const std::vector<BYTE>& ReadOctets() const { return m_read; }

    CAsn1Context version;
    CAsn1Integer serialNumber;
    CAsn1AlgorithmIdentifier signature;
    CAsn1RDNSequence issuer;
    CAsn1Validity validity;
    CAsn1RDNSequence subject;
    CAsn1SubjectPublicKeyInfo subjectPublicKeyInfo;
    std::vector<BYTE> issuerUniqueID;   // raw [1] elements
    std::vector<BYTE> subjectUniqueID;  // raw [2] elements
    CAsn1Extensions extensions;

private:
    std::vector<BYTE> m_read;
};

class CAsn1CertX509 : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override;

    int GetSerialNumber(std::vector<BYTE>& out) const;  // the serialNumber element
    int GetIssuer(std::vector<BYTE>& out) const;        // the issuer Name element
    int GetSubject(std::vector<BYTE>& out) const;       // the subject Name element

    // Certificate information by number; each appends text to out. The names (9, 25, 27) append
    // nothing and answer ASN1_ERR_NAME_NOT_TEXT for a value that is no text (GetPrintData of
    // Asn1Name.h); an absent attribute is 0 with nothing appended.
    int GetInfo01(std::vector<BYTE>& out) const;  // serial number, upper-case hexadecimal
    int GetInfo09(std::vector<BYTE>& out) const;  // issuer commonName
    int GetInfo21(std::vector<BYTE>& out) const;  // notBefore without the final Z
    int GetInfo22(std::vector<BYTE>& out) const;  // notAfter without the final Z
    int GetInfo25(std::vector<BYTE>& out) const;  // subject organizationalUnitName
    int GetInfo27(std::vector<BYTE>& out) const;  // subject commonName
    int GetInfo70(std::vector<BYTE>& out) const;
    int GetInfo71(std::vector<BYTE>& out) const;
    int GetInfo83(std::vector<BYTE>& out) const;
    int GetInfo84(std::vector<BYTE>& out) const;
    int GetInfoCKAID(std::vector<BYTE>& out) const;  // subjectKeyIdentifier

    // The RSA modulus without its sign octet; nothing when there is no RSA key (a key whose
    // algorithm is not rsaEncryption, or carries domain parameters, is not RSA).
    void GetModule(std::vector<BYTE>& out) const;
    // The RSA key as a GM/T 0016 record. Returns 0, or 1 (record untouched) when the certificate
    // has no RSA key, the modulus is longer than 256 octets or the exponent longer than 4.
    int Export(Struct_RSAPUBLICKEYBLOB& blob) const;

    CAsn1TBSCertificate tbsCertificate;
    CAsn1AlgorithmIdentifier signatureAlgorithm;
    CAsn1BitString signatureValue;

private:
    int GetExtensionValue(const char* oid, std::vector<BYTE>& out) const;
    bool GetRsaKey(CAsn1RSAPublicKey& key) const;
};

// PKCS#1 DigestInfo.
class CAsn1DigestInfo : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override;

    CAsn1AlgorithmIdentifier digestAlgorithm;
    CAsn1OCTETString digest;
};
