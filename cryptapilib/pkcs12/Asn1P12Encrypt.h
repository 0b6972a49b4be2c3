#pragma once
#include <map>
#include <vector>

#include "cryptapilib/Asn1Base.h"

// The encrypted structures inside a PKCS#12 (RFC 7292) file: EncryptedData with its
// EncryptedContentInfo, the PBE AlgorithmIdentifier with its parameters, and the PKCS#8
// EncryptedPrivateKeyInfo. Structure only: nothing is deciphered, no identifier compared.

namespace asn1oid {
extern const char kPbeSha1TripleDesCbc[];  // 1.2.840.113549.1.12.1.3 pbeWithSHAAnd3-KeyTripleDES-CBC
extern const char kPbeSha1Rc2_128Cbc[];    // 1.2.840.113549.1.12.1.5 pbeWithSHAAnd128BitRC2-CBC
extern const char kPbeSha1Rc2_40Cbc[];     // 1.2.840.113549.1.12.1.6 pbeWithSHAAnd40BitRC2-CBC
}  // namespace asn1oid

// pbeParams: salt and iteration count.
class CAsn1P12pbeParams : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override;

    CAsn1OCTETString m_salt;
    CAsn1Integer m_iterations;
};

// AlgorithmIdentifier of a PBE scheme; its parameters are required.
class CAsn1P12encryptAlrogithm : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override;

    CAsn1ObjectIdentifier m_algorithm;
    CAsn1P12pbeParams m_parameters;
};

// EncryptedContentInfo of the certificate safe.
class CAsn1P12encryptCert : public CAsn1Base {
public:
    using CAsn1Base::Set;
    // The context-specific elements after the algorithm go to m_content by number. Entry 0, the
    // encryptedContent, is one [0] IMPLICIT OCTET STRING: primitive, or constructed from OCTET
    // STRING pieces that are joined; a second [0] is refused.
    int Set(const BYTE* data, int len) override;
    // Entry 0 is written as a primitive [0] (80 L), other entries as A0 + n; empty entries are
    // left out.
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override;

    CAsn1ObjectIdentifier m_contentType;
    CAsn1P12encryptAlrogithm m_contentEncryptionAlgorithm;
    std::map<int, std::vector<BYTE>> m_content;  // entry 0 holds the enciphered octets
};

// EncryptedData (the content of an encryptedData ContentInfo of the authenticated safe).
class CAsn1P12encryptData : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override;

    CAsn1Integer m_version;
    CAsn1P12encryptCert m_encryptedContentInfo;
};

// PKCS#8 EncryptedPrivateKeyInfo (the value of a shrouded key bag).
class CAsn1P12encryptPrivateKeyInfo : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override;

    CAsn1P12encryptAlrogithm m_encryptionAlgorithm;
    CAsn1OCTETString m_encryptedData;
};
