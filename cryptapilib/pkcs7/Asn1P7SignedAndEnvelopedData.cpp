/*
 * Parses and rebuilds SignedAndEnvelopedData and its ContentInfo wrapper, reusing the recipient,
 * encrypted-content, certificate and signer classes and the list helpers. Set reads the members in
 * a fixed order and stops at the first failure, keeping any list members parsed before it. Get
 * writes the same order through one CWriter, so any failure appends nothing.
 */
#include "cryptapilib/pkcs7/Asn1P7SignedAndEnvelopedData.h"

using namespace asn1der;

int CAsn1SignedAndEnvelopedData::Set(const BYTE* data, int len) {
    Clear();
    CAsn1Parser p;
    int rc = p.Open(TAG_SEQUENCE, data, len);
    if (rc == DER_OK) rc = p.Field(m_version);
    if (rc == DER_OK) rc = asn1p7::ParseListIn(p.Cursor(), TAG_SET, m_recipientInfos);
    if (rc == DER_OK) rc = asn1p7::ParseListIn(p.Cursor(), TAG_SET, m_digestAlgorithms);
    if (rc == DER_OK) rc = p.Field(m_encryptedContentInfo);
    // Certificates are optional. When the next tag is not a constructed context-specific one, this
    // returns 0 and the signerInfos SET is read next.
    if (rc == DER_OK) rc = asn1p7::ParseOptionalCertificates(p.Cursor(), m_certificates);
    if (rc == DER_OK) rc = asn1p7::ParseListIn(p.Cursor(), TAG_SET, m_signerInfos);
    return rc;
}

int CAsn1SignedAndEnvelopedData::Get(std::vector<BYTE>& out) const {
    asn1p7::CWriter w;
    w.Add(m_version);
    w.AddList(TAG_SET, m_recipientInfos);
    w.AddList(TAG_SET, m_digestAlgorithms);
    w.Add(m_encryptedContentInfo);
    asn1p7::AddOptionalCertificates(w, m_certificates);
    w.AddList(TAG_SET, m_signerInfos);
    return w.Finish(TAG_SEQUENCE, out);
}

void CAsn1SignedAndEnvelopedData::Clear() {
    m_version.Clear();
    m_recipientInfos.clear();
    m_digestAlgorithms.clear();
    m_encryptedContentInfo.Clear();
    m_certificates.clear();
    m_signerInfos.clear();
}

int CAsn1P7SignedAndEnvelopedData::Set(const BYTE* data, int len) {
    Clear();
    return asn1p7::ParseWrapped(data, len, m_contentType, m_signedAndEnvelopedData);
}

int CAsn1P7SignedAndEnvelopedData::Get(std::vector<BYTE>& out) const {
    return asn1p7::GetWrapped(m_contentType, m_signedAndEnvelopedData, out);
}

void CAsn1P7SignedAndEnvelopedData::Clear() {
    m_contentType.Clear();
    m_signedAndEnvelopedData.Clear();
}
