#include "cryptapilib/Asn1Name.h"

#include <algorithm>
#include <cstdio>

#include "cryptapilib/utf8_unicode_conv.h"

using namespace asn1der;

bool Asn1BmpToUtf8(const BYTE* data, size_t len, std::vector<BYTE>& out) {
    if (len % 2 != 0) return false;
    std::vector<wchar_t> wide;
    wide.reserve(len / 2 + 1);
    for (size_t i = 0; i < len; i += 2) {
        uint32_t c = (uint32_t(data[i]) << 8) | data[i + 1];
        // A NUL would end the text where the caller reads it: "good\0evil" is not "good".
        if (c == 0) return false;
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < len) {
            const uint32_t low = (uint32_t(data[i + 2]) << 8) | data[i + 3];
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        wide.push_back(static_cast<wchar_t>(c));
    }
    wide.push_back(0);
    // A lone surrogate does not convert (0): the whole text is refused, an empty one aside.
    const int n = enc_unicode_to_utf8(wide.data(), nullptr);
    if (n <= 0) return wide.size() == 1;
    std::vector<char> text(static_cast<size_t>(n));
    if (enc_unicode_to_utf8(wide.data(), text.data()) != n) return false;
    out.insert(out.end(), text.begin(), text.end());
    return true;
}

int CAsn1AttributeTypeAndValue::Set(const BYTE* data, int len) {
    CAsn1Parser p;
    int rc = p.Open(TAG_SEQUENCE, data, len);
    if (rc != DER_OK) return rc;
    if ((rc = p.Field(type)) != DER_OK) return rc;
    BYTE tag = 0;
    if (!p.Cursor().peekTag(tag)) return DER_ERR_LENGTH;  // the value is missing
    valueTag = tag;
    switch (tag) {
    case TAG_PRINTABLE_STRING: return p.Field(printableValue);
    case TAG_BMP_STRING: return p.Field(bmpValue);
    case TAG_UTF8_STRING: return p.Field(utf8Value);
    default: {
        DerCursor& cur = p.Cursor();
        rawValue.insert(rawValue.end(), cur.current(), cur.current() + cur.remaining());
        return DER_OK;
    }
    }
}

int CAsn1AttributeTypeAndValue::Get(std::vector<BYTE>& out) const {
    CAsn1Builder b;
    b.Add(type);
    switch (valueTag) {
    case TAG_PRINTABLE_STRING: b.Add(printableValue); break;
    case TAG_BMP_STRING: b.Add(bmpValue); break;
    case TAG_UTF8_STRING: b.Add(utf8Value); break;
    default: b.AddRaw(rawValue); break;
    }
    return b.Finish(TAG_SEQUENCE, out);
}

void CAsn1AttributeTypeAndValue::Clear() {
    type.Clear();
    valueTag = 0;
    printableValue.Clear();
    bmpValue.Clear();
    utf8Value.Clear();
    rawValue.clear();
}

bool CAsn1AttributeTypeAndValue::CompareOID(const char* oid) const { return CAsn1ObjectIdentifier(oid) == type; }

void CAsn1AttributeTypeAndValue::GetData(std::vector<BYTE>& out) const {
    switch (valueTag) {
    case TAG_PRINTABLE_STRING: printableValue.GetData(out); break;
    case TAG_BMP_STRING: bmpValue.GetData(out); break;
    case TAG_UTF8_STRING: utf8Value.GetData(out); break;
    default: break;
    }
}

int CAsn1AttributeTypeAndValue::GetPrintData(std::vector<BYTE>& out) const {
    std::vector<BYTE> text;
    switch (valueTag) {
    case TAG_PRINTABLE_STRING: printableValue.GetData(text); break;
    case TAG_UTF8_STRING: utf8Value.GetData(text); break;
    case TAG_BMP_STRING:
        if (!Asn1BmpToUtf8(bmpValue.Data().data(), bmpValue.Data().size(), text)) return ASN1_ERR_NAME_NOT_TEXT;
        break;
    // T61String, IA5String and the others are not converted: no text rather than an empty one.
    default: return ASN1_ERR_NAME_NOT_TEXT;
    }
    // Valid UTF-8 holds a NUL character only as a 00 octet; an overlong form of it (C0 80), which
    // a lenient reader takes for a NUL, is no UTF-8, nor are octets outside it that a
    // PrintableString or a UTF8String may bring.
    if (std::find(text.begin(), text.end(), BYTE(0)) != text.end()) return ASN1_ERR_NAME_NOT_TEXT;
    if (!text.empty()) {
        std::vector<char> terminated(text.begin(), text.end());
        terminated.push_back('\0');
        if (enc_utf8_to_unicode(terminated.data(), nullptr) <= 0) return ASN1_ERR_NAME_NOT_TEXT;
    }
    out.insert(out.end(), text.begin(), text.end());
    return DER_OK;
}

void CAsn1AttributeTypeAndValue::PrintfData() const {
    std::vector<BYTE> text;
    if (GetPrintData(text) != DER_OK) return;
    if (valueTag == TAG_PRINTABLE_STRING) {
        // The stored octets up to the first 00 (or their end), without a line end.
        size_t n = 0;
        while (n < text.size() && text[n] != 0) ++n;
        std::fwrite(text.data(), 1, n, stdout);
    } else if (valueTag == TAG_BMP_STRING || valueTag == TAG_UTF8_STRING) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
    }
}

int CAsn1RelativeDistinguishedName::Set(const BYTE* data, int len) {
    CAsn1Parser p;
    int rc = p.Open(TAG_SET, data, len);
    if (rc != DER_OK) return rc;
    return attributes.ParseAll(p.Cursor());
}

int CAsn1RelativeDistinguishedName::Get(std::vector<BYTE>& out) const {
    CAsn1Builder b;
    attributes.EncodeAll(b);
    return b.Finish(TAG_SET, out);
}

int CAsn1RDNSequence::Set(const BYTE* data, int len) {
    CAsn1Parser p;
    int rc = p.Open(TAG_SEQUENCE, data, len);
    if (rc != DER_OK) return rc;
    return rdns.ParseAll(p.Cursor());
}

int CAsn1RDNSequence::Get(std::vector<BYTE>& out) const {
    CAsn1Builder b;
    rdns.EncodeAll(b);
    return b.Finish(TAG_SEQUENCE, out);
}

int CAsn1RDNSequence::FindText(const char* oid, std::vector<BYTE>& out) const {
    for (const auto& rdn : rdns.items) {
        for (const auto& atv : rdn->attributes.items) {
            if (atv->CompareOID(oid)) return atv->GetPrintData(out);
        }
    }
    return DER_OK;
}
