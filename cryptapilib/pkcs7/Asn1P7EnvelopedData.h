#pragma once
#include <vector>

#include "cryptapilib/Asn1Base.h"
#include "cryptapilib/Asn1Cert.h"
#include "cryptapilib/pkcs7/Asn1P7SignedData.h"

// PKCS#7 (RFC 2315) RecipientInfo, EncryptedContentInfo and EnvelopedData. Structure only:
// nothing is enciphered or deciphered, no identifier compared.

class CAsn1RecipientInfo : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override;

    CAsn1Integer m_version;
    CAsn1IssuerAndSerialNumber m_issuerAndSerialNumber;
    CAsn1AlgorithmIdentifier m_keyEncryptionAlgorithm;
    CAsn1OCTETString m_encryptedKey;
};

class CAsn1EncryptedContentInfo : public CAsn1Base {
public:
    using CAsn1Base::Set;
    // The optional encryptedContent is one [0] IMPLICIT OCTET STRING: primitive (80), or
    // constructed (A0) from OCTET STRING pieces that are joined. Anything after it is refused.
    int Set(const BYTE* data, int len) override;
    // Writes the encryptedContent, when there is one, as a primitive [0] (80 L).
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override;

    void SetEncryptedContent(const BYTE* data, int len);
    void GetEncryptedContent(std::vector<BYTE>& out) const {
        out.insert(out.end(), m_encryptedContent.begin(), m_encryptedContent.end());
    }

    CAsn1ObjectIdentifier m_contentType;
    CAsn1AlgorithmIdentifier m_contentEncryptionAlgorithm;  // parameters: the IV as an OCTET STRING
    std::vector<BYTE> m_encryptedContent;
};

class CAsn1EnvelopedData : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override;

    CAsn1Integer m_version;
    std::vector<CAsn1RecipientInfo> m_recipientInfos;  // held by value
    CAsn1EncryptedContentInfo m_encryptedContentInfo;
};

// ContentInfo whose content is an EnvelopedData.
class CAsn1P7EnvelopedData : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override;

    CAsn1ObjectIdentifier m_contentType;  // stored by the user (envelopedData)
    CAsn1EnvelopedData m_envelopedData;
};
