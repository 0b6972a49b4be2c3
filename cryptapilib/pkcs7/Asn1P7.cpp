/*
 * Reads and writes a PKCS#7 SignedData message, keeping only the parts needed to rebuild one: the
 * digestAlgorithms SET content, the data octets, the certificates field, and the first signer's
 * issuer, serial, the two SEQUENCEs after them and the signature. SetP7 walks the DER with
 * DerCursor and stores those parts in the members; GetP7 assembles a message from them, with flags
 * choosing whether the data, the certificates and a SignerInfo go in. Issuer, serial and the two
 * SEQUENCEs are stored as whole elements and written back unchanged, while the other parts are
 * stored as content and re-wrapped with their tag. The Out helper carries the first encoding error
 * through the build.
 */
#include "cryptapilib/pkcs7/Asn1P7.h"

#include <cstring>

#include "cryptapilib/asn1_der.h"
#include "cryptapilib/pkcs7/Asn1P7Common.h"

using namespace asn1der;

namespace {

const BYTE kOidData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
const BYTE kOidSignedData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
const BYTE kVersion1[] = {0x01};

// The whole element (header and content) that a cursor has just read.
void WholeElement(const Element& el, std::vector<BYTE>& out) { out.assign(el.whole(), el.whole() + el.totalLen); }

// Appends tag { content }, remembering the first failure.
struct Out {
    // After a failure every later add does nothing, so the caller checks rc once at the end; raw
    // copies already-encoded elements and cannot fail.
    int rc = DER_OK;
    void add(std::vector<BYTE>& v, BYTE tag, const BYTE* p, size_t n) {
        if (rc == DER_OK) rc = AppendElement(v, tag, p, n);
    }
    void add(std::vector<BYTE>& v, BYTE tag, const std::vector<BYTE>& c) { add(v, tag, c.data(), c.size()); }
    void raw(std::vector<BYTE>& v, const std::vector<BYTE>& c) { v.insert(v.end(), c.begin(), c.end()); }
};

}  // namespace

void CAsn1P7::ClearAll() {
    // Every member is emptied first, so nothing from an earlier message remains.
    for (auto* v : {&m_oid0, &m_data, &m_cert, &m_issuer1, &m_serial, &m_oid1, &m_oid2, &m_signature1}) v->clear();
}

int CAsn1P7::SetP7(const BYTE* data, int len) {
    ClearAll();
    if (data == nullptr) return DER_ERR_NULL;
    // A non-positive len gives an empty cursor, so the first enter fails.
    DerCursor top(data, len > 0 ? static_cast<size_t>(len) : 0);
    DerCursor ci, sd;
    Element el;
    int n = 0;
    int rc = top.enter(TAG_SEQUENCE, ci);
    if (rc == DER_OK) rc = ci.next(TAG_OID, el);   // contentType, not kept
    if (rc == DER_OK) rc = ci.nextContext(n, el);  // [0] EXPLICIT, number not checked
    if (rc != DER_OK) return rc;
    DerCursor wrapped(el.content, el.contentLen);
    rc = wrapped.enter(TAG_SEQUENCE, sd);             // SignedData
    if (rc == DER_OK) rc = sd.next(TAG_INTEGER, el);  // version, not kept
    if (rc == DER_OK) rc = sd.next(TAG_SET, el);      // digestAlgorithms
    if (rc != DER_OK) return rc;
    // Only the content of the digestAlgorithms SET is kept; GetP7 wraps it in a SET again.
    m_oid0.assign(el.content, el.content + el.contentLen);

    DerCursor content;
    rc = sd.enter(TAG_SEQUENCE, content);  // content info
    if (rc != DER_OK) return rc;
    if (content.atEnd()) return DER_ERR_TAG;  // a content info without its contentType
    rc = content.next(TAG_OID, el);
    // After the contentType, each context element is read; only [0] is opened as an OCTET STRING,
    // and a later [0] replaces an earlier m_data.
    while (rc == DER_OK && !content.atEnd()) {
        rc = content.nextContext(n, el);
        if (rc == DER_OK && n == 0) {
            DerCursor inner(el.content, el.contentLen);
            Element octets;
            rc = inner.next(TAG_OCTET_STRING, octets);
            if (rc == DER_OK) m_data.assign(octets.content, octets.content + octets.contentLen);
        }
    }
    if (rc != DER_OK) return rc;

    // certificates [0] and crls [1], the latter stepped over; a later [0] replaces an earlier one.
    BYTE tag = 0;
    // The loop stops at the first element that is not a constructed context tag, which is then
    // entered as the signerInfos SET.
    while (sd.peekTag(tag) && asn1p7::IsConstructedContext(tag)) {
        rc = sd.nextContext(n, el);
        if (rc != DER_OK) return rc;
        if (n == 0) m_cert.assign(el.content, el.content + el.contentLen);
    }

    DerCursor signers, signer, iasn;
    rc = sd.enter(TAG_SET, signers);
    if (rc == DER_OK) rc = signers.enter(TAG_SEQUENCE, signer);  // the first SignerInfo only
    if (rc == DER_OK) rc = signer.next(TAG_INTEGER, el);         // version, not kept
    if (rc == DER_OK) rc = signer.enter(TAG_SEQUENCE, iasn);
    if (rc != DER_OK) return rc;
    // An empty IssuerAndSerialNumber is accepted and leaves issuer and serial empty.
    if (!iasn.atEnd()) {
        rc = iasn.next(TAG_SEQUENCE, el);
        if (rc != DER_OK) return rc;
        WholeElement(el, m_issuer1);
        rc = iasn.next(TAG_INTEGER, el);
        if (rc != DER_OK) return rc;
        WholeElement(el, m_serial);
    }
    // Two SEQUENCEs must follow, kept whole in m_oid1 and m_oid2, then directly the signature
    // OCTET STRING.
    rc = signer.next(TAG_SEQUENCE, el);
    if (rc != DER_OK) return rc;
    WholeElement(el, m_oid1);
    rc = signer.next(TAG_SEQUENCE, el);
    if (rc != DER_OK) return rc;
    WholeElement(el, m_oid2);
    rc = signer.next(TAG_OCTET_STRING, el);
    if (rc != DER_OK) return rc;
    m_signature1.assign(el.content, el.content + el.contentLen);
    return DER_OK;
}

int CAsn1P7::GetP7(std::vector<BYTE>& out, unsigned flags) const {
    Out o;
    // content info
    std::vector<BYTE> contentInfo;
    // The content type written is always data and both versions are always 1, whatever SetP7 read.
    o.add(contentInfo, TAG_OID, kOidData, sizeof kOidData);
    if (flags & P7_WITH_DATA) {
        std::vector<BYTE> octets;
        o.add(octets, TAG_OCTET_STRING, m_data);
        o.add(contentInfo, TAG_CONTEXT, octets);
    }
    // signerInfos
    std::vector<BYTE> signerInfos;
    // With P7_NO_SIGNER_INFO the signerInfos SET is written empty.
    if (!(flags & P7_NO_SIGNER_INFO)) {
        std::vector<BYTE> signer, iasnContent;
        o.add(signer, TAG_INTEGER, kVersion1, sizeof kVersion1);
        // Issuer and serial already hold whole elements, so they are joined raw inside the new
        // SEQUENCE.
        o.raw(iasnContent, m_issuer1);
        o.raw(iasnContent, m_serial);
        o.add(signer, TAG_SEQUENCE, iasnContent);
        o.raw(signer, m_oid1);
        o.raw(signer, m_oid2);
        o.add(signer, TAG_OCTET_STRING, m_signature1);
        o.add(signerInfos, TAG_SEQUENCE, signer);
    }
    std::vector<BYTE> sd;
    o.add(sd, TAG_INTEGER, kVersion1, sizeof kVersion1);
    o.add(sd, TAG_SET, m_oid0);
    o.add(sd, TAG_SEQUENCE, contentInfo);
    if (flags & P7_WITH_CERT) o.add(sd, TAG_CONTEXT, m_cert);
    o.add(sd, TAG_SET, signerInfos);

    std::vector<BYTE> sdElement, outer;
    o.add(sdElement, TAG_SEQUENCE, sd);
    o.add(outer, TAG_OID, kOidSignedData, sizeof kOidSignedData);
    o.add(outer, TAG_CONTEXT, sdElement);
    std::vector<BYTE> message;
    o.add(message, TAG_SEQUENCE, outer);
    if (o.rc != DER_OK) return o.rc;
    // The message is appended to out, keeping its earlier contents, and only when every step
    // succeeded.
    out.insert(out.end(), message.begin(), message.end());
    return DER_OK;
}

int CAsn1P7::GetP7(BYTE* out, ULONG* outLen, unsigned flags) const {
    if (outLen == nullptr) return DER_ERR_NULL;
    std::vector<BYTE> message;
    int rc = GetP7(message, flags);
    if (rc != DER_OK) return rc;
    const ULONG n = static_cast<ULONG>(message.size());
    // A null buffer asks for the size: the length is returned with DER_OK and nothing is written.
    if (out == nullptr) {
        *outLen = n;
        return DER_OK;
    }
    // When the buffer is too small the needed length is returned with P7_ERR_BUFFER_TOO_SMALL, so
    // the caller can retry with a larger one.
    if (*outLen < n) {
        *outLen = n;
        return P7_ERR_BUFFER_TOO_SMALL;
    }
    std::memcpy(out, message.data(), n);
    *outLen = n;
    return DER_OK;
}
