/*
 * Implements ContentInfo, IssuerAndSerialNumber, SignerInfo, SignedData and the signedData
 * wrapper, plus the certificate helpers that both signed types share. ContentInfo keeps its
 * context-specific elements in a map by number, and IssuerAndSerialNumber keeps the issuer Name as
 * raw octets. The other classes read and write their members in a fixed order. Each Set clears
 * first and returns the first failing code. The content-type identifier constants are defined
 * here.
 */
#include "cryptapilib/pkcs7/Asn1P7SignedData.h"

using namespace asn1der;

namespace asn1oid {
const char kPkcs7Data[] = "\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01";
const char kPkcs7SignedData[] = "\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02";
const char kPkcs7EnvelopedData[] = "\x2A\x86\x48\x86\xF7\x0D\x01\x07\x03";
const char kPkcs7SignedAndEnveloped[] = "\x2A\x86\x48\x86\xF7\x0D\x01\x07\x04";
const char kPkcs7EncryptedData[] = "\x2A\x86\x48\x86\xF7\x0D\x01\x07\x06";
}  // namespace asn1oid

namespace asn1p7 {

int ParseOptionalCertificates(DerCursor& cur, CAsn1OwnedList<CAsn1CertX509>& certs) {
    BYTE tag = 0;
    // When no element is left, or the tag is outside A0..AF, the certificates count as absent and
    // parsing continues with the next member.
    if (!cur.peekTag(tag) || !IsConstructedContext(tag)) return DER_OK;
    Element el;
    int n = 0;
    int rc = cur.nextContext(n, el);
    if (rc != DER_OK) return rc;
    if (n != 0) return ASN1_ERR_UNEXPECTED_CONTEXT;
    DerCursor inner(el.content, el.contentLen);
    // The [0] content is read as certificates up to its own end, while the outer cursor is already
    // past the whole element.
    return ParseList(inner, certs);
}

void AddOptionalCertificates(CWriter& w, const CAsn1OwnedList<CAsn1CertX509>& certs) {
    std::vector<BYTE> content;
    int rc = EncodeList(certs, content);
    // The encode failure is recorded in the writer so that the caller's Finish reports it.
    if (rc != DER_OK) return w.Fail(rc);
    // An empty list writes no [0] at all, so parsing that output finds no certificates.
    if (!content.empty()) w.AddElement(TAG_CONTEXT, content);
}

}  // namespace asn1p7

// ---- ContentInfo

int CAsn1ContentInfo::Set(const BYTE* data, int len) {
    Clear();
    CAsn1Parser p;
    int rc = p.Open(TAG_SEQUENCE, data, len);
    if (rc != DER_OK) return rc;
    rc = p.Field(m_contentType);
    if (rc != DER_OK) return rc;
    return asn1p7::ParseContextMap(p.Cursor(), m_content);
}

int CAsn1ContentInfo::Get(std::vector<BYTE>& out) const {
    asn1p7::CWriter b;
    b.Add(m_contentType);
    for (const auto& entry : m_content) {
        // Numbers 0 through 15 fit the low nibble of a one-octet tag, so entry 3 is written as A3.
        // Any other number returns at once without touching out.
        if (entry.first < 0 || entry.first > 15) return DER_ERR_TAG;
        b.AddElement(static_cast<BYTE>(TAG_CONTEXT + entry.first), entry.second);
    }
    return b.Finish(TAG_SEQUENCE, out);
}

void CAsn1ContentInfo::Clear() {
    m_contentType.Clear();
    m_content.clear();
}

// ---- IssuerAndSerialNumber

void CAsn1IssuerAndSerialNumber::SetIssuer(const BYTE* data, int len) {
    if (data && len > 0) m_issuer.insert(m_issuer.end(), data, data + len);
}

int CAsn1IssuerAndSerialNumber::Set(const BYTE* data, int len) {
    Clear();
    CAsn1Parser p;
    int rc = p.Open(TAG_SEQUENCE, data, len);
    if (rc != DER_OK) return rc;
    // The start is taken before next consumes the Name, so that totalLen, header included, covers
    // the whole element. For example, a Name 30 0A ... yields 12 octets.
    const BYTE* nameStart = p.Cursor().current();
    Element name;
    rc = p.Cursor().next(TAG_SEQUENCE, name);
    if (rc != DER_OK) return rc;
    // SetIssuer appends, so this relies on Clear above having emptied m_issuer.
    SetIssuer(nameStart, static_cast<int>(name.totalLen));
    return p.Field(m_serialNumber);
}

int CAsn1IssuerAndSerialNumber::Get(std::vector<BYTE>& out) const {
    asn1p7::CWriter b;
    // The Name is copied raw and not re-encoded, so its octets come out exactly as read.
    b.AddRaw(m_issuer);
    b.Add(m_serialNumber);
    return b.Finish(TAG_SEQUENCE, out);
}

void CAsn1IssuerAndSerialNumber::Clear() {
    m_issuer.clear();
    m_serialNumber.Clear();
}

// ---- SignerInfo

int CAsn1SignerInfo::Set(const BYTE* data, int len) {
    Clear();
    CAsn1Parser p;
    int rc = p.Open(TAG_SEQUENCE, data, len);
    if (rc == DER_OK) rc = p.Field(m_version);
    if (rc == DER_OK) rc = p.Field(m_issuerAndSerialNumber);
    if (rc == DER_OK) rc = p.Field(m_digestAlgorithm);
    if (rc == DER_OK) rc = p.Field(m_digestEncryptionAlgorithm);
    if (rc == DER_OK) rc = p.Field(m_encryptedDigest);
    return rc;
}

int CAsn1SignerInfo::Get(std::vector<BYTE>& out) const {
    asn1p7::CWriter b;
    b.Add(m_version);
    b.Add(m_issuerAndSerialNumber);
    b.Add(m_digestAlgorithm);
    b.Add(m_digestEncryptionAlgorithm);
    b.Add(m_encryptedDigest);
    return b.Finish(TAG_SEQUENCE, out);
}

void CAsn1SignerInfo::Clear() {
    m_version.Clear();
    m_issuerAndSerialNumber.Clear();
    m_digestAlgorithm.Clear();
    m_digestEncryptionAlgorithm.Clear();
    m_encryptedDigest.Clear();
}

// ---- SignedData

int CAsn1SignedData::Set(const BYTE* data, int len) {
    Clear();
    CAsn1Parser p;
    int rc = p.Open(TAG_SEQUENCE, data, len);
    if (rc == DER_OK) rc = p.Field(m_version);
    // Each list is entered as a SET of its own and read to that SET's end. A failing member stops
    // Set, and earlier members are kept.
    if (rc == DER_OK) rc = asn1p7::ParseListIn(p.Cursor(), TAG_SET, m_digestAlgorithms);
    if (rc == DER_OK) rc = p.Field(m_contentInfo);
    if (rc == DER_OK) rc = asn1p7::ParseOptionalCertificates(p.Cursor(), m_certificates);
    if (rc == DER_OK) rc = asn1p7::ParseListIn(p.Cursor(), TAG_SET, m_signerInfos);
    return rc;
}

int CAsn1SignedData::Get(std::vector<BYTE>& out) const {
    asn1p7::CWriter b;
    b.Add(m_version);
    b.AddList(TAG_SET, m_digestAlgorithms);
    b.Add(m_contentInfo);
    asn1p7::AddOptionalCertificates(b, m_certificates);
    // Unlike the certificates element, the signerInfos SET is written even when the list is empty.
    b.AddList(TAG_SET, m_signerInfos);
    return b.Finish(TAG_SEQUENCE, out);
}

void CAsn1SignedData::Clear() {
    m_version.Clear();
    m_digestAlgorithms.clear();
    m_contentInfo.Clear();
    m_certificates.clear();
    m_signerInfos.clear();
}

// ---- ContentInfo of type signedData

int CAsn1P7SignedData::Set(const BYTE* data, int len) {
    Clear();
    return asn1p7::ParseWrapped(data, len, m_contentType, m_signedData);
}

int CAsn1P7SignedData::Get(std::vector<BYTE>& out) const {
    return asn1p7::GetWrapped(m_contentType, m_signedData, out);
}

void CAsn1P7SignedData::Clear() {
    m_contentType.Clear();
    m_signedData.Clear();
}
