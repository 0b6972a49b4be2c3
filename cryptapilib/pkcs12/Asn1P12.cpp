/*
 * Parses and re-encodes the outer DER structures of a PKCS#12 file: the PFX, its MacData,
 * SafeContents, bag attributes, and certificate and shrouded key bags. Each Set clears the object,
 * opens the expected outer tag with a CAsn1Parser and reads the fields in order, stopping at the
 * first code other than DER_OK. Each Get collects the same fields in an asn1p7::CWriter and wraps
 * them in the outer tag with Finish. Nested members parse themselves through Field, so one Set
 * call descends the whole structure, and fields read before a failure keep their values.
 */
#include "cryptapilib/pkcs12/Asn1P12.h"

using namespace asn1der;

namespace asn1oid {
const char kP12KeyBag[] = "\x2A\x86\x48\x86\xF7\x0D\x01\x0C\x0A\x01\x01";
const char kP12Pkcs8ShroudedKeyBag[] = "\x2A\x86\x48\x86\xF7\x0D\x01\x0C\x0A\x01\x02";
const char kP12CertBag[] = "\x2A\x86\x48\x86\xF7\x0D\x01\x0C\x0A\x01\x03";
const char kP12X509Certificate[] = "\x2A\x86\x48\x86\xF7\x0D\x01\x09\x16\x01";
}  // namespace asn1oid

// ---- MacData

int CAsn1MacData::Set(const BYTE* data, int len) {
    Clear();
    CAsn1Parser p;
    int rc = p.Open(TAG_SEQUENCE, data, len);
    if (rc == DER_OK) rc = p.Field(m_mac);
    if (rc == DER_OK) rc = p.Field(m_macSalt);
    // iterations is read only when the SEQUENCE holds more after the salt. Otherwise it stays
    // cleared, and GetIterations reports 1.
    if (rc == DER_OK && !p.AtEnd()) rc = p.Field(m_iterations);
    return rc;
}

int CAsn1MacData::Get(std::vector<BYTE>& out) const {
    asn1p7::CWriter w;
    w.Add(m_mac);
    w.Add(m_macSalt);
    // Leaving out an empty count mirrors Set, so a MacData without iterations re-encodes without
    // it.
    if (!m_iterations.IsEmpty()) w.Add(m_iterations);
    return w.Finish(TAG_SEQUENCE, out);
}

void CAsn1MacData::Clear() {
    m_mac.Clear();
    m_macSalt.Clear();
    m_iterations.Clear();
}

// ---- PFX

int CAsn1P12::Set(const BYTE* data, int len) {
    Clear();
    CAsn1Parser p;
    int rc = p.Open(TAG_SEQUENCE, data, len);
    if (rc == DER_OK) rc = p.Field(m_version);
    if (rc == DER_OK) rc = p.Field(m_authSafe);
    // There is no AtEnd guard here, unlike iterations above, so the macData field is read
    // unconditionally.
    if (rc == DER_OK) rc = p.Field(m_macData);
    return rc;
}

int CAsn1P12::Get(std::vector<BYTE>& out) const {
    asn1p7::CWriter w;
    w.Add(m_version);
    w.Add(m_authSafe);
    w.Add(m_macData);
    return w.Finish(TAG_SEQUENCE, out);
}

void CAsn1P12::Clear() {
    m_version.Clear();
    m_authSafe.Clear();
    m_macData.Clear();
}

// ---- SafeContents

int CAsn1P12SafeContents::Set(const BYTE* data, int len) {
    Clear();
    CAsn1Parser p;
    int rc = p.Open(TAG_SEQUENCE, data, len);
    // Each SafeBag is stored as a raw CAsn1Sequence. On an error the loop stops, and the bags read
    // so far stay in m_safeBags.
    while (rc == DER_OK && !p.AtEnd()) {
        CAsn1Sequence bag;
        rc = p.Field(bag);
        if (rc == DER_OK) m_safeBags.push_back(bag);
    }
    return rc;
}

int CAsn1P12SafeContents::Get(std::vector<BYTE>& out) const {
    asn1p7::CWriter w;
    for (const auto& bag : m_safeBags) w.Add(bag);
    return w.Finish(TAG_SEQUENCE, out);
}

// ---- Attributes

int CAsn1P12Attribute::Set(const BYTE* data, int len) {
    Clear();
    CAsn1Parser p;
    int rc = p.Open(TAG_SEQUENCE, data, len);
    if (rc == DER_OK) rc = p.Field(m_attrId);
    if (rc == DER_OK) rc = p.Field(m_attrValues);
    return rc;
}

int CAsn1P12Attribute::Get(std::vector<BYTE>& out) const {
    asn1p7::CWriter w;
    w.Add(m_attrId);
    w.Add(m_attrValues);
    return w.Finish(TAG_SEQUENCE, out);
}

void CAsn1P12Attribute::Clear() {
    m_attrId.Clear();
    m_attrValues.Clear();
}

int CAsn1P12AttributeSet::Set(const BYTE* data, int len) {
    Clear();
    CAsn1Parser p;
    int rc = p.Open(TAG_SET, data, len);
    if (rc == DER_OK) rc = asn1p7::ParseList(p.Cursor(), m_attributes);
    return rc;
}

int CAsn1P12AttributeSet::Get(std::vector<BYTE>& out) const {
    std::vector<BYTE> content;
    int rc = asn1p7::EncodeList(m_attributes, content);
    // An empty attribute list writes nothing, not an empty SET, so an optional bagAttributes
    // disappears on re-encoding. An encode error is returned unchanged.
    if (rc != DER_OK || content.empty()) return rc;
    return AppendElement(out, TAG_SET, content.data(), content.size());
}

namespace {

// The optional bagAttributes at the end of a SafeBag.
int ParseOptionalAttributes(CAsn1Parser& p, CAsn1P12AttributeSet& attrs) { return p.AtEnd() ? DER_OK : p.Field(attrs); }

}  // namespace

// ---- CertBag value

int CAsn1P12BagTypeX509Certificate::Set(const BYTE* data, int len) {
    Clear();
    CAsn1Parser p;
    int rc = p.Open(TAG_SEQUENCE, data, len);
    if (rc == DER_OK) rc = p.Field(m_certId);
    Element el;
    int n = 0;
    // nextContext reads the next context-specific element and reports its number in n. n is not
    // compared here, so whatever [n] follows certId is taken as the certificate value.
    if (rc == DER_OK) rc = p.Cursor().nextContext(n, el);
    // The content of that element is parsed as the OCTET STRING holding the certificate, with its
    // length passed through Asn1ClampLen to fit Set's int parameter.
    if (rc == DER_OK) rc = m_certValue.Set(el.content, Asn1ClampLen(el.contentLen));
    return rc;
}

int CAsn1P12BagTypeX509Certificate::Get(std::vector<BYTE>& out) const {
    std::vector<BYTE> value;
    int rc = m_certValue.Get(value);
    if (rc != DER_OK) return rc;
    asn1p7::CWriter w;
    w.Add(m_certId);
    // The value is wrapped in TAG_CONTEXT, whatever number Set read.
    w.AddElement(TAG_CONTEXT, value);
    return w.Finish(TAG_SEQUENCE, out);
}

void CAsn1P12BagTypeX509Certificate::Clear() {
    m_certId.Clear();
    m_certValue.Clear();
}

// ---- certificate bag

int CAsn1P12CertBag::Set(const BYTE* data, int len) {
    Clear();
    CAsn1Parser p;
    int rc = p.Open(TAG_SEQUENCE, data, len);
    if (rc == DER_OK) rc = p.Field(m_bagId);
    Element el;
    int n = 0;
    if (rc == DER_OK) rc = p.Cursor().nextContext(n, el);
    if (rc == DER_OK) rc = m_bagValue.Set(el.content, Asn1ClampLen(el.contentLen));
    // The attributes are parsed only when something follows the bag value.
    if (rc == DER_OK) rc = ParseOptionalAttributes(p, m_bagAttributes);
    return rc;
}

int CAsn1P12CertBag::Get(std::vector<BYTE>& out) const {
    std::vector<BYTE> value;
    int rc = m_bagValue.Get(value);
    if (rc != DER_OK) return rc;
    asn1p7::CWriter w;
    w.Add(m_bagId);
    w.AddElement(TAG_CONTEXT, value);
    w.Add(m_bagAttributes);
    return w.Finish(TAG_SEQUENCE, out);
}

void CAsn1P12CertBag::Clear() {
    m_bagId.Clear();
    m_bagValue.Clear();
    m_bagAttributes.Clear();
}

// ---- shrouded key bag

int CAsn1P12Pkcs8ShroudedKeyBag::Set(const BYTE* data, int len) {
    Clear();
    CAsn1Parser p;
    int rc = p.Open(TAG_SEQUENCE, data, len);
    if (rc == DER_OK) rc = p.Field(m_bagId);
    BYTE tag = 0;
    // The loop runs while the next tag is context-specific. Masking with 0xD0 keeps the class bits
    // and bit 0x10, so 0x80, 0xA0 and 0xA1 give 0x80 and pass. A SET tag 0x31 gives 0x10 and ends
    // the loop, leaving the attributes to ParseOptionalAttributes.
    while (rc == DER_OK && p.Cursor().peekTag(tag) && (tag & 0xD0) == 0x80) {
        Element el;
        int n = 0;
        rc = p.Cursor().nextContext(n, el);
        // Elements numbered other than 0 are stepped over. continue re-tests the loop condition,
        // so an error ends the loop with rc set.
        if (rc != DER_OK || n != 0) continue;
        auto info = std::make_unique<CAsn1P12encryptPrivateKeyInfo>();
        rc = info->Set(el.content, Asn1ClampLen(el.contentLen));
        // A later [0] replaces an earlier one. If parsing fails, the loop ends and m_keyInfo keeps
        // the earlier [0], if any.
        if (rc == DER_OK) m_keyInfo = std::move(info);
    }
    if (rc == DER_OK) rc = ParseOptionalAttributes(p, m_bagAttributes);
    return rc;
}

int CAsn1P12Pkcs8ShroudedKeyBag::Get(std::vector<BYTE>& out) const {
    asn1p7::CWriter w;
    w.Add(m_bagId);
    // A bag with no [0] is written with only its bagId and attributes.
    if (m_keyInfo) {
        std::vector<BYTE> value;
        int rc = m_keyInfo->Get(value);
        if (rc != DER_OK) return rc;
        w.AddElement(TAG_CONTEXT, value);
    }
    w.Add(m_bagAttributes);
    return w.Finish(TAG_SEQUENCE, out);
}

void CAsn1P12Pkcs8ShroudedKeyBag::Clear() {
    m_bagId.Clear();
    m_keyInfo.reset();
    m_bagAttributes.Clear();
}

// ---- list of shrouded key bags

int CAsn1P12Pkcs8ShroudedKeyBags::Set(const BYTE* data, int len) {
    // Clear is pure virtual in this class, so this call reaches the derived class's Clear.
    Clear();
    CAsn1Parser p;
    int rc = p.Open(TAG_SEQUENCE, data, len);
    if (rc == DER_OK) rc = asn1p7::ParseList(p.Cursor(), m_keyBags);
    return rc;
}

int CAsn1P12Pkcs8ShroudedKeyBags::Get(std::vector<BYTE>& out) const {
    std::vector<BYTE> content;
    int rc = asn1p7::EncodeList(m_keyBags, content);
    if (rc != DER_OK) return rc;
    // Unlike the attribute set, an empty list still writes an empty SEQUENCE.
    return AppendElement(out, TAG_SEQUENCE, content.data(), content.size());
}
