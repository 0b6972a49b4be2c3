/*
 * Holds the out-of-line helpers shared by the PKCS#7 content classes. ParseContextMap collects
 * context-specific elements into a map. ParseWrapped and GetWrapped read and write the SEQUENCE {
 * contentType, [n] inner } wrapper that each ContentInfo-typed class hands its Set and Get to.
 */
#include "cryptapilib/pkcs7/Asn1P7Common.h"

using namespace asn1der;

namespace asn1p7 {

int ParseContextMap(DerCursor& cur, std::map<int, std::vector<BYTE>>& content) {
    while (!cur.atEnd()) {
        Element el;
        int n = 0;
        int rc = cur.nextContext(n, el);
        if (rc != DER_OK) return rc;
        content[n].assign(el.content, el.content + el.contentLen);
    }
    return DER_OK;
}

int ParseWrapped(const BYTE* data, int len, CAsn1ObjectIdentifier& contentType, CAsn1Base& inner) {
    CAsn1Parser p;
    int rc = p.Open(TAG_SEQUENCE, data, len);
    if (rc != DER_OK) return rc;
    rc = p.Field(contentType);
    if (rc != DER_OK) return rc;
    Element el;
    int n = 0;
    rc = p.Cursor().nextContext(n, el);
    if (rc != DER_OK) return rc;
    // An empty [n] is refused here instead of being passed to inner.Set as zero octets.
    if (el.contentLen == 0) return DER_ERR_LENGTH;
    return inner.Set(el.content, Asn1ClampLen(el.contentLen));
}

int GetWrapped(const CAsn1ObjectIdentifier& contentType, const CAsn1Base& inner, std::vector<BYTE>& out) {
    CWriter w;
    w.Add(contentType);
    std::vector<BYTE> innerDer;
    int rc = inner.Get(innerDer);
    if (rc != DER_OK) return rc;
    // The inner DER is always wrapped in [0], so a message parsed with another number is written
    // back with [0].
    w.AddElement(TAG_CONTEXT, innerDer);
    return w.Finish(TAG_SEQUENCE, out);
}

}  // namespace asn1p7
