/*
 * Implements DER parsing and encoding for the ASN.1 object classes. Set decodes one element from
 * an input that is bounded by a length, and Get appends an element's encoding to a vector.
 * Primitive classes keep only the content octets in m_data, which are wiped whenever they are
 * replaced or released, and they supply the tag again on each Set and Get. CAsn1Parser walks the
 * content of a constructed element one member at a time, advancing by the octets each member
 * consumed. CAsn1Builder collects member encodings and holds on to the first failure code so that
 * Finish can report it.
 */
#include "cryptapilib/Asn1Base.h"

#include <cstring>

#include "cryptapilib/asn1_encode.h"
#include "util/SecureMemory.h"

using namespace asn1der;

namespace {

// A length of zero or less becomes an empty reader, so reads fail instead of turning a negative
// int into a huge size_t; for example, -1 gives a reader of 0 octets.
ByteReader Bounded(const BYTE* data, int len) { return ByteReader(data, len > 0 ? static_cast<size_t>(len) : 0); }

}  // namespace

// Reads only the header to learn the element's total size, then calls the two-argument Set with
// exactly that length, so a derived parser never sees a following sibling's octets; consumed is
// written only on success.
int CAsn1Base::Set(const BYTE* data, int len, int& consumed) {
    if (data == nullptr) return DER_ERR_NULL;
    ByteReader r = Bounded(data, len);
    Element el;
    int rc = ReadAnyElement(r, el);
    if (rc != DER_OK) return rc;
    // totalLen counts the header and the content: for 02 01 05 it is 3.
    rc = Set(data, static_cast<int>(el.totalLen));
    if (rc != DER_OK) return rc;
    consumed = static_cast<int>(el.totalLen);
    return DER_OK;
}

namespace {

// A scratch encoding that may hold private key octets: wiped when it goes.
struct ScratchEncoding {
    std::vector<BYTE> der;
    // Wipes the whole capacity, not just the size, so octets lying beyond size() in the buffer are
    // cleared too.
    ~ScratchEncoding() { SecureWipe(der.data(), der.capacity()); }
};

}  // namespace

// Each call encodes again into a scratch buffer that is wiped on return; the object itself is not
// changed.
int CAsn1Base::Get1(BYTE* dst, ULONG* len) const {
    if (len == nullptr) return DER_ERR_NULL;
    ScratchEncoding tmp;
    int rc = Get(tmp.der);
    if (rc != DER_OK) return rc;
    const ULONG n = static_cast<ULONG>(tmp.der.size());
    // Size query: for a 300-octet encoding, *len becomes 300 and nothing is copied.
    if (dst == nullptr) {
        *len = n;
        return DER_OK;
    }
    // dst is left untouched; *len reports the size the caller must supply.
    if (*len < n) {
        *len = n;
        return ASN1_ERR_BUFFER_TOO_SMALL;
    }
    if (n) std::memcpy(dst, tmp.der.data(), n);
    *len = n;
    return DER_OK;
}

// Measures by doing a full encoding, so it costs as much as Get.
int CAsn1Base::GetLength(ULONG& len) const {
    ScratchEncoding tmp;
    int rc = Get(tmp.der);
    if (rc == DER_OK) len = static_cast<ULONG>(tmp.der.size());
    return rc;
}

ULONG CAsn1Base::GetLength() const {
    ULONG len = 0;
    // A result of 0 also stands for a failed encoding; use the two-argument form to tell the two
    // apart.
    return GetLength(len) == DER_OK ? len : 0;
}

CAsn1Universal& CAsn1Universal::operator=(const CAsn1Universal& other) {
    // The self-check is needed because Replace wipes m_data first, which would destroy the source
    // before it is copied.
    if (this != &other) Replace(other.m_data.data(), other.m_data.size());
    return *this;
}

CAsn1Universal::~CAsn1Universal() { SecureWipe(m_data.data(), m_data.capacity()); }

void CAsn1Universal::Clear() {
    SecureWipe(m_data.data(), m_data.capacity());
    m_data.clear();
}

// When the new content fits in the current capacity, the same buffer is wiped and reused;
// otherwise the data is copied into a fresh buffer first, and the old one is wiped before the swap
// releases it.
void CAsn1Universal::Replace(const BYTE* data, size_t len) {
    if (len > m_data.capacity()) {
        // A new buffer: wipe the old one before it is released.
        std::vector<BYTE> fresh(data, data + len);
        Clear();
        m_data.swap(fresh);
        return;
    }
    Clear();
    // With len 0, the object is left empty after the wipe.
    if (len) m_data.assign(data, data + len);
}

void CAsn1Universal::SetData(const BYTE* data, int len) {
    // Null or non-positive input empties the object and is not reported as an error.
    if (data == nullptr || len <= 0) {
        Clear();
        return;
    }
    Replace(data, static_cast<size_t>(len));
}

// A tag mismatch or a malformed header returns the reader's code, and m_data is kept unchanged.
int CAsn1Universal::SetTagged(BYTE tag, const BYTE* data, int len) {
    if (data == nullptr) return DER_ERR_NULL;
    ByteReader r = Bounded(data, len);
    Element el;
    int rc = ReadElement(r, tag, el);
    if (rc != DER_OK) return rc;
    Replace(el.content, el.contentLen);
    return DER_OK;
}

int CAsn1Universal::GetTagged(BYTE tag, std::vector<BYTE>& out) const {
    // An empty content is still written as an element of length zero; the codec's code is
    // returned.
    return AppendElement(out, tag, m_data.data(), m_data.size());
}

// Trace: content 00 FF skips the zero and gives 255; content 80 gives -1; 00 00 00 00 01 gives 1,
// because leading zeros do not count toward the four-octet limit.
int CAsn1Integer::GetInteger() const {
    if (m_data.empty()) return 0;
    if (m_data[0] & 0x80) return -1;  // negative
    size_t i = 0;
    while (i < m_data.size() && m_data[i] == 0) ++i;
    // More than four significant octets, for example 01 00 00 00 00, cannot fit and gives -1.
    if (m_data.size() - i > 4) return -1;
    uint32_t v = 0;
    for (; i < m_data.size(); ++i) v = (v << 8) | m_data[i];
    // Four octets with the top bit set, such as 00 80 00 00 00 (v = 0x80000000), exceed int and
    // give -1.
    if (v > 0x7FFFFFFF) return -1;
    return static_cast<int>(v);
}

int CAsn1OCTETString::Set(const BYTE* data, int len) {
    if (data == nullptr) return DER_ERR_NULL;
    if (len <= 0) return DER_ERR_LENGTH;
    // A leading NULL tag is checked as a NULL and leaves the value empty, which Get writes back as
    // 05 00.
    if (data[0] == TAG_NULL) {
        CAsn1Null null;
        int rc = null.Set(data, len);
        if (rc != DER_OK) return rc;
        Clear();
        return DER_OK;
    }
    return SetTagged(TAG_OCTET_STRING, data, len);
}

int CAsn1OCTETString::Get(std::vector<BYTE>& out) const {
    if (m_data.empty()) {
        out.push_back(TAG_NULL);
        out.push_back(0x00);
        return DER_OK;
    }
    return GetTagged(TAG_OCTET_STRING, out);
}

int CAsn1Null::Set(const BYTE* data, int len) {
    if (data == nullptr) return DER_ERR_NULL;
    // Only the first two octets are checked; anything after them within len is not looked at here,
    // and a nonzero length octet gives DER_ERR_TOO_LONG.
    if (len < 2) return DER_ERR_LENGTH;
    if (data[0] != TAG_NULL) return DER_ERR_TAG;
    if (data[1] != 0x00) return DER_ERR_TOO_LONG;
    return DER_OK;
}

int CAsn1Null::Get(std::vector<BYTE>& out) const {
    out.push_back(TAG_NULL);
    out.push_back(0x00);
    return DER_OK;
}

CAsn1ObjectIdentifier::CAsn1ObjectIdentifier(const char* content) {
    // strlen stops at the first 00 octet, so the content ends there.
    if (content) SetData(reinterpret_cast<const BYTE*>(content), static_cast<int>(std::strlen(content)));
}

bool CAsn1ObjectIdentifier::operator==(const CAsn1ObjectIdentifier& other) const {
    // The same object compares equal even when it is empty; two distinct empty identifiers do not.
    if (this == &other) return true;
    return !m_data.empty() && m_data == other.m_data;
}

int CAsn1UTCTime::Set(const BYTE* data, int len) {
    if (data == nullptr) return DER_ERR_NULL;
    // A GeneralizedTime tag is kept; any other first octet is parsed as UTCTime, so a wrong tag
    // fails in SetTagged.
    const BYTE tag = (len >= 1 && data[0] == TAG_GENERALIZED_TIME) ? TAG_GENERALIZED_TIME : TAG_UTC_TIME;
    int rc = SetTagged(tag, data, len);
    // m_tag changes only when the parse succeeds, so a failed Set keeps the previous form.
    if (rc == DER_OK) m_tag = tag;
    return rc;
}

int CAsn1UTCTime::Get(std::vector<BYTE>& out) const { return GetTagged(m_tag, out); }

namespace {

// Reads count ASCII digits starting at pos; it fails on a non-digit or on running past the end.
// For example, "2501" with pos 0 and count 2 gives 25.
bool Digits(const std::vector<BYTE>& s, size_t pos, size_t count, int& value) {
    value = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

time_t CAsn1UTCTime::ToTime() const {
    size_t pos = 0;
    int year = 0;
    if (IsGeneralized()) {
        if (!Digits(m_data, 0, 4, year)) return -1;
        pos = 4;
    } else {
        if (!Digits(m_data, 0, 2, year)) return -1;
        // Two-digit years: 49 gives 2049, and 50 gives 1950.
        year += year >= 50 ? 1900 : 2000;
        pos = 2;
    }
    int mon, day, hour, min, sec;
    if (!Digits(m_data, pos, 2, mon) || !Digits(m_data, pos + 2, 2, day) || !Digits(m_data, pos + 4, 2, hour) ||
        !Digits(m_data, pos + 6, 2, min) || !Digits(m_data, pos + 8, 2, sec))
        return -1;
    // pos now points just past the seconds: 12 for UTCTime, 14 for GeneralizedTime.
    pos += 10;
    // Only a UTC time (final Z, or no zone) is read; an offset or fraction is refused.
    if (pos < m_data.size() && !(m_data[pos] == 'Z' && pos + 1 == m_data.size())) return -1;
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mon < 1 || mon > 12 || day < 1) return -1;
    // February 2024 allows 29 days; February 2100 allows 28, since 2100 is not a leap year.
    const int maxDay = kDays[mon - 1] + ((mon == 2 && IsLeap(year)) ? 1 : 0);
    if (day > maxDay || hour > 23 || min > 59 || sec > 59) return -1;
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    // timegm reads the fields as UTC rather than local time.
    return timegm(&t);
}

// Reads a context-specific element of any number n; the number and the content are both stored
// only on success.
int CAsn1Context::Set(const BYTE* data, int len) {
    if (data == nullptr) return DER_ERR_NULL;
    ByteReader r = Bounded(data, len);
    Element el;
    int n = 0;
    int rc = ReadContextElement(r, n, el);
    if (rc != DER_OK) return rc;
    m_n = n;
    Replace(el.content, el.contentLen);
    return DER_OK;
}

int CAsn1Context::Get(std::vector<BYTE>& out) const {
    // An empty content writes nothing and still succeeds, so an optional [n] is left out.
    if (m_data.empty()) return DER_OK;
    return CAsn1Encode::Asn1EncodeContext(m_n, out, m_data.data(), static_cast<int>(m_data.size()));
}

int CAsn1Parser::Open(BYTE tag, const BYTE* data, int len) {
    if (data == nullptr) return DER_ERR_NULL;
    ByteReader r = Bounded(data, len);
    Element el;
    int rc = ReadElement(r, tag, el);
    if (rc != DER_OK) return rc;
    // From here on, the cursor covers only the outer element's content, so members cannot read
    // past its end.
    m_cur = DerCursor(el.content, el.contentLen);
    m_elem = data;
    // m_elem and m_elemLen cover the whole outer element including its header, as it was read.
    m_elemLen = el.totalLen;
    return DER_OK;
}

int CAsn1Parser::Field(CAsn1Base& member) {
    if (m_cur.atEnd()) return DER_ERR_LENGTH;  // a required member is missing
    int consumed = 0;
    // Each member is bounded by what is left of the parent's content, clamped to int.
    int rc = member.Set(m_cur.current(), Asn1ClampLen(m_cur.remaining()), consumed);
    if (rc != DER_OK) return rc;
    // If the member claims more octets than remain, skip fails and DER_ERR_LENGTH is returned.
    if (consumed < 0 || !m_cur.skip(static_cast<size_t>(consumed))) return DER_ERR_LENGTH;
    return DER_OK;
}

int CAsn1Builder::Add(const CAsn1Base& member) {
    // After the first failure, later Adds no longer encode and return that same code, so callers
    // may ignore Add and check Finish instead.
    if (m_rc == DER_OK) m_rc = member.Get(m_content);
    return m_rc;
}

int CAsn1Builder::Finish(BYTE tag, std::vector<BYTE>& out) const {
    if (m_rc != DER_OK) return m_rc;
    return AppendElement(out, tag, m_content.data(), m_content.size());
}
