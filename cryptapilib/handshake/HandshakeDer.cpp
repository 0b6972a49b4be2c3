/*
 * Writes and reads the small DER pieces of the hello messages through the asn1der encoder and
 * cursor. Writers build the inner element in a scratch buffer first, so its length is known before
 * the outer context tag is appended. Readers open a cursor on a context element's content and pull
 * the expected inner element out. The decoder's codes are passed through; MessageCode turns a
 * length error into the message-level malformed code.
 */
#include "cryptapilib/handshake/HandshakeDer.h"

#include "include/cryptapi.h"

using namespace asn1der;

namespace handshakeder {

namespace {

void SmallIntegerContent(uint32_t v, std::vector<BYTE>& content) {
    // Counts bytes until the rest of v is zero: 0x1234 gives two bytes 12 34, and 0 still gives
    // the single byte 00.
    int bytes = 1;
    while (bytes < 4 && (v >> (8 * bytes)) != 0) ++bytes;
    for (int i = bytes - 1; i >= 0; --i) content.push_back(static_cast<BYTE>(v >> (8 * i)));
}

}  // namespace

int AppendSmallInteger(std::vector<BYTE>& out, uint32_t v) {
    std::vector<BYTE> content;
    SmallIntegerContent(v, content);
    return AppendElement(out, TAG_INTEGER, content.data(), content.size());
}

int AppendContextOctets(std::vector<BYTE>& out, int n, const std::vector<BYTE>& bytes) {
    std::vector<BYTE> inner;
    int rc = AppendElement(inner, TAG_OCTET_STRING, bytes.data(), bytes.size());
    if (rc != DER_OK) return rc;
    return AppendElement(out, static_cast<BYTE>(TAG_CONTEXT + n), inner.data(), inner.size());
}

int AppendContextIntegers(std::vector<BYTE>& out, int n, const std::vector<uint32_t>& values) {
    std::vector<BYTE> integers;
    // Values keep the given order; a SET is not sorted here.
    for (uint32_t v : values) {
        int rc = AppendSmallInteger(integers, v);
        if (rc != DER_OK) return rc;
    }
    std::vector<BYTE> set;
    int rc = AppendElement(set, TAG_SET, integers.data(), integers.size());
    if (rc != DER_OK) return rc;
    return AppendElement(out, static_cast<BYTE>(TAG_CONTEXT + n), set.data(), set.size());
}

int ReadSmallInteger(DerCursor& cur, uint32_t& v) {
    Element el;
    int rc = cur.next(TAG_INTEGER, el);
    if (rc != DER_OK) return rc;
    // More than 4 content bytes cannot fit a uint32_t, so such an INTEGER is malformed; content 01
    // 00 reads as 256.
    if (el.contentLen > 4) return CRYPT_ERR_MALFORMED;
    uint32_t value = 0;
    for (size_t i = 0; i < el.contentLen; ++i) value = (value << 8) | el.content[i];
    v = value;
    return DER_OK;
}

int ReadContextOctets(const Element& el, std::vector<BYTE>& bytes) {
    DerCursor inner(el.content, el.contentLen);
    Element octets;
    int rc = inner.next(TAG_OCTET_STRING, octets);
    if (rc != DER_OK) return rc;
    bytes.assign(octets.content, octets.content + octets.contentLen);
    return DER_OK;
}

int ReadContextIntegers(const Element& el, std::vector<uint32_t>& values) {
    DerCursor inner(el.content, el.contentLen);
    DerCursor set;
    int rc = inner.enter(TAG_SET, set);
    if (rc != DER_OK) return rc;
    // Values are gathered apart and swapped in only when every INTEGER has been read, so a failure
    // leaves the caller's vector as it was.
    std::vector<uint32_t> read;
    while (!set.atEnd()) {
        uint32_t v = 0;
        rc = ReadSmallInteger(set, v);
        if (rc != DER_OK) return rc;
        read.push_back(v);
    }
    values.swap(read);
    return DER_OK;
}

int MessageCode(int derCode) { return derCode == DER_ERR_LENGTH ? CRYPT_ERR_MALFORMED : derCode; }

}  // namespace handshakeder
