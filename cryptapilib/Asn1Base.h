#pragma once
#include <ctime>
#include <memory>
#include <vector>

#include "cryptapilib/asn1_der.h"
#include "util/base_types.h"

// Root of every ASN.1 class. Set parses one DER element from a bounded input, Get appends the
// DER encoding to a vector, Clear empties the object.
//
// Parsing rules that every class follows:
//  - every member is parsed from the octets between its position and its parent's content end;
//  - the parent advances by the octets the member actually consumed (the consumed form of Set),
//    never by the length of a re-encoding.
// Get appends the whole element or, on failure (content over 0xFFFFFF octets, no memory),
// nothing, and returns the codec's code.
class CAsn1Base {
public:
    CAsn1Base() = default;
    CAsn1Base(const CAsn1Base&) = default;
    CAsn1Base& operator=(const CAsn1Base&) = default;

    virtual int Set(const BYTE* data, int len) = 0;
    // Parses the element at data and stores the number of octets it occupies in consumed.
    // The base form reads the element's header and parses exactly that element.
    virtual int Set(const BYTE* data, int len, int& consumed);
    virtual int Get(std::vector<BYTE>& out) const = 0;
    virtual void Clear() = 0;
    virtual ~CAsn1Base() = default;

    // Copies the encoding to a caller's buffer: a null dst asks for the size, a short buffer
    // gives 8 with the size. An encoding failure is returned as its code.
    int Get1(BYTE* dst, ULONG* len) const;
    // Number of octets Get appends; 0 when the object cannot be encoded.
    ULONG GetLength() const;
    // The same with the encoder's code.
    int GetLength(ULONG& len) const;
};

// Result code of Get1 when the caller's buffer is too small.
constexpr int ASN1_ERR_BUFFER_TOO_SMALL = 8;

// The content octets of one element: base of every primitive class. The octets are wiped when
// they are replaced or released, since an INTEGER may hold private key material.
class CAsn1Universal : public CAsn1Base {
public:
    using CAsn1Base::Set;
    CAsn1Universal() = default;
    CAsn1Universal(const CAsn1Universal&) = default;
    CAsn1Universal& operator=(const CAsn1Universal& other);
    ~CAsn1Universal() override;
    void Clear() override;

    void SetData(const BYTE* data, int len);
    void GetData(std::vector<BYTE>& out) const { out.insert(out.end(), m_data.begin(), m_data.end()); }
    const std::vector<BYTE>& Data() const { return m_data; }
    bool IsEmpty() const { return m_data.empty(); }

protected:
    // Decodes an element with the given tag and keeps its content (unchanged on failure).
    int SetTagged(BYTE tag, const BYTE* data, int len);
    void Replace(const BYTE* data, size_t len);
    int GetTagged(BYTE tag, std::vector<BYTE>& out) const;

    std::vector<BYTE> m_data;
};

#define ASN1_PRIMITIVE_CLASS(Name, TAG)                                                    \
    class Name : public CAsn1Universal {                                                   \
    public:                                                                                \
        using CAsn1Universal::Set;                                                         \
        static constexpr BYTE kTag = TAG;                                                  \
        int Set(const BYTE* data, int len) override { return SetTagged(kTag, data, len); } \
        int Get(std::vector<BYTE>& out) const override { return GetTagged(kTag, out); }    \
    }

ASN1_PRIMITIVE_CLASS(CAsn1Boolean, asn1der::TAG_BOOLEAN);
ASN1_PRIMITIVE_CLASS(CAsn1BitString, asn1der::TAG_BIT_STRING);  // content starts with the unused-bits octet
ASN1_PRIMITIVE_CLASS(CAsn1UTF8String, asn1der::TAG_UTF8_STRING);
ASN1_PRIMITIVE_CLASS(CAsn1PrintableString, asn1der::TAG_PRINTABLE_STRING);  // no character-set check
ASN1_PRIMITIVE_CLASS(CAsn1BmpString, asn1der::TAG_BMP_STRING);              // UCS-2 big-endian as stored
ASN1_PRIMITIVE_CLASS(CAsn1Sequence, asn1der::TAG_SEQUENCE);                 // raw content, members not parsed
ASN1_PRIMITIVE_CLASS(CAsn1Set, asn1der::TAG_SET);                           // raw content, members not parsed

#undef ASN1_PRIMITIVE_CLASS

// INTEGER; the content is kept and written unchanged (sign octet included).
class CAsn1Integer : public CAsn1Universal {
public:
    using CAsn1Universal::Set;
    int Set(const BYTE* data, int len) override { return SetTagged(asn1der::TAG_INTEGER, data, len); }
    int Get(std::vector<BYTE>& out) const override { return GetTagged(asn1der::TAG_INTEGER, out); }
    // The value as a non-negative int; -1 for a negative value or one that does not fit in
    // 31 bits. An empty content gives 0.
    int GetInteger() const;
};

// OCTET STRING that also stands for parameters that may be a NULL or absent (AlgorithmIdentifier):
// a NULL (exactly 05 00) parses to an empty value, and an empty value is written as 05 00.
class CAsn1OCTETString : public CAsn1Universal {
public:
    using CAsn1Universal::Set;
    // A missing element fails; a NULL must be exactly 05 00 (2 otherwise).
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
};

// NULL: exactly 05 00.
class CAsn1Null : public CAsn1Base {
public:
    using CAsn1Base::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override {}
};

class CAsn1ObjectIdentifier : public CAsn1Universal {
public:
    using CAsn1Universal::Set;
    CAsn1ObjectIdentifier() = default;
    CAsn1ObjectIdentifier(const BYTE* content, int len) { SetData(content, len); }
    // From a NUL-terminated string of content octets (identifier constants hold no 00 octet).
    explicit CAsn1ObjectIdentifier(const char* content);

    int Set(const BYTE* data, int len) override { return SetTagged(asn1der::TAG_OID, data, len); }
    int Get(std::vector<BYTE>& out) const override { return GetTagged(asn1der::TAG_OID, out); }
    // Equal when both hold the same non-empty content; two empty identifiers are unequal.
    bool operator==(const CAsn1ObjectIdentifier& other) const;
    bool operator!=(const CAsn1ObjectIdentifier& other) const { return !(*this == other); }
};

// X.509 Time: a UTCTime (17), or a GeneralizedTime (18) which is kept and re-encoded as such.
class CAsn1UTCTime : public CAsn1Universal {
public:
    using CAsn1Universal::Set;
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override {
        CAsn1Universal::Clear();
        m_tag = asn1der::TAG_UTC_TIME;
    }
    bool IsGeneralized() const { return m_tag == asn1der::TAG_GENERALIZED_TIME; }
    void SetGeneralized(bool generalized) {
        m_tag = generalized ? asn1der::TAG_GENERALIZED_TIME : asn1der::TAG_UTC_TIME;
    }
    // Seconds since the epoch of the time read as UTC: YYMMDDhhmmss (YY >= 50 is 19YY, else
    // 20YY) or YYYYMMDDhhmmss; -1 when the text is too short or not a valid date and time.
    time_t ToTime() const;

private:
    BYTE m_tag = asn1der::TAG_UTC_TIME;
};

// Context-specific [n]: an empty content is not written (the optional element is left out);
// written in constructed form A0 + n.
class CAsn1Context : public CAsn1Universal {
public:
    using CAsn1Universal::Set;
    explicit CAsn1Context(int n = 0) : m_n(n) {}
    int Set(const BYTE* data, int len) override;
    int Get(std::vector<BYTE>& out) const override;
    int GetNumber() const { return m_n; }
    void SetNumber(int n) { m_n = n; }

private:
    int m_n;
};

// Octet counts inside are size_t; the classes' interface takes int.
inline int Asn1ClampLen(size_t n) { return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n); }

// Parses the members of one constructed element: a bounded cursor over its content.
class CAsn1Parser {
public:
    // Decodes the outer element (tag) at data; the cursor then covers its content.
    int Open(BYTE tag, const BYTE* data, int len);
    // Parses one member at the cursor and moves past the octets it consumed.
    int Field(CAsn1Base& member);
    asn1der::DerCursor& Cursor() { return m_cur; }
    bool AtEnd() const { return m_cur.atEnd(); }
    // The whole outer element as read.
    const BYTE* ElementStart() const { return m_elem; }
    size_t ElementLength() const { return m_elemLen; }

private:
    asn1der::DerCursor m_cur;
    const BYTE* m_elem = nullptr;
    size_t m_elemLen = 0;
};

// Encodes members one after the other and wraps them in an outer element.
class CAsn1Builder {
public:
    int Add(const CAsn1Base& member);
    void AddRaw(const std::vector<BYTE>& octets) { m_content.insert(m_content.end(), octets.begin(), octets.end()); }
    int Finish(BYTE tag, std::vector<BYTE>& out) const;
    int Status() const { return m_rc; }
    std::vector<BYTE>& Content() { return m_content; }

private:
    std::vector<BYTE> m_content;
    int m_rc = 0;
};

// SEQUENCE OF / SET OF: members on the heap, owned by the list.
template <class T>
class CAsn1ListOf {
public:
    std::vector<std::unique_ptr<T>> items;

    // Parses members until the cursor's end; a failing member is dropped and its code returned
    // (members parsed before it stay).
    int ParseAll(asn1der::DerCursor& cur) {
        while (!cur.atEnd()) {
            auto member = std::make_unique<T>();
            int consumed = 0;
            int rc = member->Set(cur.current(), Asn1ClampLen(cur.remaining()), consumed);
            if (rc != 0) return rc;
            if (consumed <= 0 || !cur.skip(static_cast<size_t>(consumed))) return asn1der::DER_ERR_LENGTH;
            items.push_back(std::move(member));
        }
        return 0;
    }
    int EncodeAll(CAsn1Builder& b) const {
        for (const auto& m : items) {
            int rc = b.Add(*m);
            if (rc != 0) return rc;
        }
        return 0;
    }
    void Clear() { items.clear(); }
    size_t size() const { return items.size(); }
    bool empty() const { return items.empty(); }
};
