/*
 * Parses and rebuilds the enveloped-data structures layer by layer. The ContentInfo wrapper hands
 * its [0] content to EnvelopedData, which reads a version, a SET of RecipientInfo and an
 * EncryptedContentInfo by calling each member's Set. Each Set clears its object first and returns
 * the code of the first failing field. Each Get builds through a CWriter or returns before
 * appending, so a failure leaves the output untouched.
 */
#include "cryptapilib/pkcs7/Asn1P7EnvelopedData.h"

using namespace asn1der;

// ---- RecipientInfo

int CAsn1RecipientInfo::Set(const BYTE* data, int len) {
    Clear();
    CAsn1Parser p;
    int rc = p.Open(TAG_SEQUENCE, data, len);
    if (rc == DER_OK) rc = p.Field(m_version);
    if (rc == DER_OK) rc = p.Field(m_issuerAndSerialNumber);
    if (rc == DER_OK) rc = p.Field(m_keyEncryptionAlgorithm);
    if (rc == DER_OK) rc = p.Field(m_encryptedKey);
    return rc;
}

int CAsn1RecipientInfo::Get(std::vector<BYTE>& out) const {
    asn1p7::CWriter w;
    w.Add(m_version);
    w.Add(m_issuerAndSerialNumber);
    w.Add(m_keyEncryptionAlgorithm);
    w.Add(m_encryptedKey);
    return w.Finish(TAG_SEQUENCE, out);
}

void CAsn1RecipientInfo::Clear() {
    m_version.Clear();
    m_issuerAndSerialNumber.Clear();
    m_keyEncryptionAlgorithm.Clear();
    m_encryptedKey.Clear();
}

// ---- EncryptedContentInfo

void CAsn1EncryptedContentInfo::SetEncryptedContent(const BYTE* data, int len) {
    // Appends instead of replacing, which lets Set join the pieces of a constructed encoding. Only
    // Clear empties the value, and a null pointer or a non-positive length adds nothing.
    if (data && len > 0) m_encryptedContent.insert(m_encryptedContent.end(), data, data + len);
}

int CAsn1EncryptedContentInfo::Set(const BYTE* data, int len) {
    Clear();
    CAsn1Parser p;
    int rc = p.Open(TAG_SEQUENCE, data, len);
    if (rc == DER_OK) rc = p.Field(m_contentType);
    if (rc == DER_OK) rc = p.Field(m_contentEncryptionAlgorithm);
    // Returning here on success means a missing encryptedContent leaves m_encryptedContent empty,
    // with code 0.
    if (rc != DER_OK || p.AtEnd()) return rc;

    Element el;
    int n = 0;
    rc = p.Cursor().nextContext(n, el);
    if (rc != DER_OK) return rc;
    // A [1] or any later element gets the same tag code.
    if (n != 0 || !p.AtEnd()) return DER_ERR_TAG;
    if (el.tag == TAG_CONTEXT) {
        // Constructed form: the content is OCTET STRING pieces, joined in order.
        DerCursor pieces(el.content, el.contentLen);
        while (!pieces.atEnd()) {
            Element piece;
            rc = pieces.next(TAG_OCTET_STRING, piece);
            if (rc != DER_OK) {
                // Drops the pieces already joined, so a failure leaves no partial content.
                m_encryptedContent.clear();
                return rc;
            }
            SetEncryptedContent(piece.content, static_cast<int>(piece.contentLen));
        }
    } else {
        SetEncryptedContent(el.content, static_cast<int>(el.contentLen));
    }
    return DER_OK;
}

int CAsn1EncryptedContentInfo::Get(std::vector<BYTE>& out) const {
    asn1p7::CWriter w;
    w.Add(m_contentType);
    w.Add(m_contentEncryptionAlgorithm);
    // Constructed input such as A0 { 04 02 .., 04 01 .. } comes back as one primitive 80 03
    // followed by the joined octets. An empty content omits the element entirely.
    if (!m_encryptedContent.empty()) w.AddElement(0x80, m_encryptedContent);
    return w.Finish(TAG_SEQUENCE, out);
}

void CAsn1EncryptedContentInfo::Clear() {
    m_contentType.Clear();
    m_contentEncryptionAlgorithm.Clear();
    m_encryptedContent.clear();
}

// ---- EnvelopedData

int CAsn1EnvelopedData::Set(const BYTE* data, int len) {
    Clear();
    CAsn1Parser p;
    int rc = p.Open(TAG_SEQUENCE, data, len);
    if (rc == DER_OK) rc = p.Field(m_version);
    DerCursor set;
    if (rc == DER_OK) rc = p.Cursor().enter(TAG_SET, set);
    // Each RecipientInfo is parsed into a local and pushed only on success. A failure ends the
    // loop and keeps the members read before it.
    while (rc == DER_OK && !set.atEnd()) {
        CAsn1RecipientInfo recipient;
        rc = asn1p7::ParseMember(set, recipient);
        if (rc == DER_OK) m_recipientInfos.push_back(recipient);
    }
    if (rc == DER_OK) rc = p.Field(m_encryptedContentInfo);
    return rc;
}

int CAsn1EnvelopedData::Get(std::vector<BYTE>& out) const {
    asn1p7::CWriter w;
    w.Add(m_version);
    std::vector<BYTE> recipients;
    for (const auto& r : m_recipientInfos) {
        // A recipient that fails to encode returns before Finish, so out stays unchanged.
        int rc = r.Get(recipients);
        if (rc != DER_OK) return rc;
    }
    w.AddElement(TAG_SET, recipients);
    w.Add(m_encryptedContentInfo);
    return w.Finish(TAG_SEQUENCE, out);
}

void CAsn1EnvelopedData::Clear() {
    m_version.Clear();
    m_recipientInfos.clear();
    m_encryptedContentInfo.Clear();
}

// ---- ContentInfo of type envelopedData

int CAsn1P7EnvelopedData::Set(const BYTE* data, int len) {
    Clear();
    return asn1p7::ParseWrapped(data, len, m_contentType, m_envelopedData);
}

int CAsn1P7EnvelopedData::Get(std::vector<BYTE>& out) const {
    return asn1p7::GetWrapped(m_contentType, m_envelopedData, out);
}

void CAsn1P7EnvelopedData::Clear() {
    m_contentType.Clear();
    m_envelopedData.Clear();
}
