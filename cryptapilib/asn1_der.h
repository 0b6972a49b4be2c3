#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/ByteReader.h"
#include "util/base_types.h"

// The DER element reader and writer under every encoder, decoder and ASN.1 class.
// Definite lengths of up to three length octets, single-octet tags; the content octets are
// never interpreted here.
namespace asn1der {

// Result codes of the DER codec (0 is success).
enum : int {
    DER_OK = 0,
    DER_ERR_LENGTH = 1,     // unsupported length form, or the element runs past the octets available
    DER_ERR_TOO_LONG = 2,   // content longer than kMaxContent
    DER_ERR_NO_MEMORY = 3,  // the output buffer could not be allocated
    DER_ERR_NULL = 4,       // null input
    DER_ERR_TAG = 5,        // the tag octet is not the expected one (or not writable)
};

constexpr size_t kMaxContent = 0xFFFFFF;

enum : BYTE {
    TAG_BOOLEAN = 0x01,
    TAG_INTEGER = 0x02,
    TAG_BIT_STRING = 0x03,
    TAG_OCTET_STRING = 0x04,
    TAG_NULL = 0x05,
    TAG_OID = 0x06,
    TAG_UTF8_STRING = 0x0C,
    TAG_PRINTABLE_STRING = 0x13,
    TAG_IA5_STRING = 0x16,
    TAG_UTC_TIME = 0x17,
    TAG_GENERALIZED_TIME = 0x18,
    TAG_BMP_STRING = 0x1E,
    TAG_SEQUENCE = 0x30,
    TAG_SET = 0x31,
    TAG_CONTEXT = 0xA0,  // constructed context-specific [0]; add the number
};

// One decoded element; content points into the input.
struct Element {
    BYTE tag = 0;
    const BYTE* content = nullptr;
    size_t contentLen = 0;
    size_t headerLen = 0;
    size_t totalLen = 0;
    // The element's whole encoding (tag, length and content): totalLen octets from here.
    const BYTE* whole() const { return content - headerLen; }
};

// Size of tag plus length octets for a content of len octets (len <= kMaxContent).
size_t HeaderSize(size_t len);

// Reads the length octets and the content of the element whose tag the reader has just passed.
// On success the reader stands after the element.
int ReadLengthAndContent(ByteReader& r, size_t& contentLen, const BYTE*& content);

// Reads one element at the reader's position. The tag must equal `tag` (checked before any length
// octet is read). On failure the reader does not move.
int ReadElement(ByteReader& r, BYTE tag, Element& el);
// The same, accepting any tag octet.
int ReadAnyElement(ByteReader& r, Element& el);
// The same for context-specific [n] in primitive (80-8F) or constructed (A0-AF) form; n is stored
// as soon as the tag is accepted.
int ReadContextElement(ByteReader& r, int& n, Element& el);

// Appends tag, length and content; nothing is appended on failure (DER_ERR_TOO_LONG,
// DER_ERR_NO_MEMORY).
int AppendElement(std::vector<BYTE>& out, BYTE tag, const BYTE* content, size_t len);
// Appends only tag and length octets for a content of len octets that the caller appends.
int AppendHeader(std::vector<BYTE>& out, BYTE tag, size_t len);

// Builds one element in a buffer from malloc that the caller frees. A null content or a null
// output address only stores the total size (size query).
int EncodeToHeap(BYTE tag, const BYTE* content, size_t len, BYTE** out, ULONG* outLen);

// Bounded cursor over the content of one constructed element.
class DerCursor {
public:
    DerCursor() = default;
    DerCursor(const BYTE* data, size_t len) : m_r(data, len) {}

    size_t remaining() const { return m_r.remaining(); }
    bool atEnd() const { return m_r.empty(); }
    const BYTE* current() const { return m_r.current(); }
    bool peekTag(BYTE& tag) const { return m_r.peekU8(tag); }
    bool skip(size_t n) { return m_r.skip(n); }

    int next(BYTE tag, Element& el) { return ReadElement(m_r, tag, el); }
    int nextAny(Element& el) { return ReadAnyElement(m_r, el); }
    int nextContext(int& n, Element& el) { return ReadContextElement(m_r, n, el); }
    // A cursor over the content of the next element with the given tag.
    int enter(BYTE tag, DerCursor& inner) {
        Element el;
        int rc = next(tag, el);
        if (rc == DER_OK) inner = DerCursor(el.content, el.contentLen);
        return rc;
    }

private:
    ByteReader m_r;
};

}  // namespace asn1der
