/*
 * Parses and re-encodes the encrypted containers of a PKCS#12 file: pbeParams inside a PBE
 * AlgorithmIdentifier, which sits in an EncryptedContentInfo (inside EncryptedData) or in an
 * EncryptedPrivateKeyInfo. Every Set clears first, opens a SEQUENCE with CAsn1Parser and reads the
 * fields in declaration order through Field, stopping at the first code other than DER_OK. Every
 * Get adds the same fields to an asn1p7::CWriter and closes it as a SEQUENCE. Only the
 * EncryptedContentInfo does more: it files its trailing context-specific elements in a map by
 * number and joins a constructed encryptedContent into one buffer.
 */
#include "cryptapilib/pkcs12/Asn1P12Encrypt.h"

#include "cryptapilib/pkcs7/Asn1P7Common.h"

using namespace asn1der;

namespace asn1oid {
const char kPbeSha1TripleDesCbc[] = "\x2A\x86\x48\x86\xF7\x0D\x01\x0C\x01\x03";
const char kPbeSha1Rc2_128Cbc[] = "\x2A\x86\x48\x86\xF7\x0D\x01\x0C\x01\x05";
const char kPbeSha1Rc2_40Cbc[] = "\x2A\x86\x48\x86\xF7\x0D\x01\x0C\x01\x06";
}  // namespace asn1oid

// ---- pbeParams

int CAsn1P12pbeParams::Set(const BYTE* data, int len) {
    Clear();
    CAsn1Parser p;
    int rc = p.Open(TAG_SEQUENCE, data, len);
    if (rc == DER_OK) rc = p.Field(m_salt);
    if (rc == DER_OK) rc = p.Field(m_iterations);
    return rc;
}

int CAsn1P12pbeParams::Get(std::vector<BYTE>& out) const {
    asn1p7::CWriter w;
    w.Add(m_salt);
    w.Add(m_iterations);
    return w.Finish(TAG_SEQUENCE, out);
}

void CAsn1P12pbeParams::Clear() {
    m_salt.Clear();
    m_iterations.Clear();
}

// ---- PBE AlgorithmIdentifier

int CAsn1P12encryptAlrogithm::Set(const BYTE* data, int len) {
    Clear();
    CAsn1Parser p;
    int rc = p.Open(TAG_SEQUENCE, data, len);
    if (rc == DER_OK) rc = p.Field(m_algorithm);
    if (rc == DER_OK) rc = p.Field(m_parameters);
    return rc;
}

int CAsn1P12encryptAlrogithm::Get(std::vector<BYTE>& out) const {
    asn1p7::CWriter w;
    w.Add(m_algorithm);
    w.Add(m_parameters);
    return w.Finish(TAG_SEQUENCE, out);
}

void CAsn1P12encryptAlrogithm::Clear() {
    m_algorithm.Clear();
    m_parameters.Clear();
}

// ---- EncryptedContentInfo

int CAsn1P12encryptCert::Set(const BYTE* data, int len) {
    Clear();
    CAsn1Parser p;
    int rc = p.Open(TAG_SEQUENCE, data, len);
    if (rc == DER_OK) rc = p.Field(m_contentType);
    if (rc == DER_OK) rc = p.Field(m_contentEncryptionAlgorithm);
    // Every element after the algorithm is read as context-specific. Entries other than 0 are kept
    // raw, and a repeated number overwrites the earlier one.
    while (rc == DER_OK && !p.AtEnd()) {
        Element el;
        int n = 0;
        rc = p.Cursor().nextContext(n, el);
        if (rc != DER_OK) break;
        if (n != 0) {
            m_content[n].assign(el.content, el.content + el.contentLen);
            continue;
        }
        // The check comes before m_content[0] creates the entry, so the first [0] passes.
        if (m_content.count(0)) return DER_ERR_TAG;  // one encryptedContent only
        std::vector<BYTE>& octets = m_content[0];
        // A constructed [0] holds OCTET STRING pieces that are appended in order. For example,
        // pieces of 3 and 5 octets leave 8 octets in entry 0. The other form is copied whole.
        if (el.tag == TAG_CONTEXT) {
            DerCursor pieces(el.content, el.contentLen);
            while (rc == DER_OK && !pieces.atEnd()) {
                Element piece;
                rc = pieces.next(TAG_OCTET_STRING, piece);
                if (rc == DER_OK) octets.insert(octets.end(), piece.content, piece.content + piece.contentLen);
            }
            // A bad piece drops the partly built entry, and the error in rc also ends the outer
            // loop.
            if (rc != DER_OK) m_content.erase(0);
        } else {
            octets.assign(el.content, el.content + el.contentLen);
        }
    }
    return rc;
}

int CAsn1P12encryptCert::Get(std::vector<BYTE>& out) const {
    asn1p7::CWriter w;
    w.Add(m_contentType);
    w.Add(m_contentEncryptionAlgorithm);
    // std::map iterates by ascending number, so entry 0 is written before any other.
    for (const auto& entry : m_content) {
        if (entry.second.empty()) continue;
        // A number outside 0..15 records DER_ERR_TAG in the writer and stops the loop. Entries
        // added before it stay in the writer.
        if (entry.first < 0 || entry.first > 15) {
            w.Fail(DER_ERR_TAG);
            break;
        }
        // Entry 0 is always written primitive, even when it was read constructed, because its
        // pieces were already joined. For example, n = 2 gives the tag byte TAG_CONTEXT + 2.
        const BYTE tag = entry.first == 0 ? BYTE(0x80) : static_cast<BYTE>(TAG_CONTEXT + entry.first);
        w.AddElement(tag, entry.second);
    }
    return w.Finish(TAG_SEQUENCE, out);
}

void CAsn1P12encryptCert::Clear() {
    m_contentType.Clear();
    m_contentEncryptionAlgorithm.Clear();
    m_content.clear();
}

// ---- EncryptedData

int CAsn1P12encryptData::Set(const BYTE* data, int len) {
    Clear();
    CAsn1Parser p;
    int rc = p.Open(TAG_SEQUENCE, data, len);
    if (rc == DER_OK) rc = p.Field(m_version);
    if (rc == DER_OK) rc = p.Field(m_encryptedContentInfo);
    return rc;
}

int CAsn1P12encryptData::Get(std::vector<BYTE>& out) const {
    asn1p7::CWriter w;
    w.Add(m_version);
    w.Add(m_encryptedContentInfo);
    return w.Finish(TAG_SEQUENCE, out);
}

void CAsn1P12encryptData::Clear() {
    m_version.Clear();
    m_encryptedContentInfo.Clear();
}

// ---- EncryptedPrivateKeyInfo

int CAsn1P12encryptPrivateKeyInfo::Set(const BYTE* data, int len) {
    Clear();
    CAsn1Parser p;
    int rc = p.Open(TAG_SEQUENCE, data, len);
    if (rc == DER_OK) rc = p.Field(m_encryptionAlgorithm);
    if (rc == DER_OK) rc = p.Field(m_encryptedData);
    return rc;
}

int CAsn1P12encryptPrivateKeyInfo::Get(std::vector<BYTE>& out) const {
    asn1p7::CWriter w;
    w.Add(m_encryptionAlgorithm);
    w.Add(m_encryptedData);
    return w.Finish(TAG_SEQUENCE, out);
}

void CAsn1P12encryptPrivateKeyInfo::Clear() {
    m_encryptionAlgorithm.Clear();
    m_encryptedData.Clear();
}
