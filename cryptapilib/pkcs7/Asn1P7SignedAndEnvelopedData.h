#pragma once
#include <vector>

#include "cryptapilib/pkcs7/Asn1P7EnvelopedData.h"
#include "cryptapilib/pkcs7/Asn1P7SignedData.h"

// PKCS#7 (RFC 2315) SignedAndEnvelopedData, without crls. Structure only. The lists own their
// members.
class CAsn1SignedAndEnvelopedData : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override;

    CAsn1Integer m_version;
    CAsn1OwnedList<CAsn1RecipientInfo> m_recipientInfos;
    CAsn1OwnedList<CAsn1AlgorithmIdentifier> m_digestAlgorithms;
    CAsn1EncryptedContentInfo m_encryptedContentInfo;
    CAsn1OwnedList<CAsn1CertX509> m_certificates;
    CAsn1OwnedList<CAsn1SignerInfo> m_signerInfos;
};

// ContentInfo whose content is a SignedAndEnvelopedData.
class CAsn1P7SignedAndEnvelopedData : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override;

    CAsn1ObjectIdentifier m_contentType;  // stored by the user (signedAndEnvelopedData)
    CAsn1SignedAndEnvelopedData m_signedAndEnvelopedData;
};
