/*
 * Reads and writes single DER elements, either over a ByteReader or into a vector or a malloc
 * buffer. The three Read functions check the tag at the reader's position, then share
 * ReadAfterTag. ReadAfterTag parses on a copy of the reader, so the caller's reader moves only on
 * success. The writers all go through WriteHeader, which picks the shortest length form, and they
 * refuse content above kMaxContent so three length octets always suffice.
 */
#include "cryptapilib/asn1_der.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace asn1der {

// A content under 128 octets needs 2 header octets, and each extra length byte adds one; 300 is
// written 82 01 2C, so 4.
size_t HeaderSize(size_t len) {
    if (len < 0x80) return 2;
    if (len <= 0xFF) return 3;
    if (len <= 0xFFFF) return 4;
    return 5;
}

int ReadLengthAndContent(ByteReader& r, size_t& contentLen, const BYTE*& content) {
    BYTE first = 0;
    if (!r.readU8(first)) return DER_ERR_LENGTH;
    size_t len = first;
    if (first >= 0x80) {
        // 80 (indefinite) and forms with more than three length octets are not supported.
        size_t count = first & 0x7F;
        if (count == 0 || count > 3) return DER_ERR_LENGTH;
        len = 0;
        for (size_t i = 0; i < count; ++i) {
            BYTE b = 0;
            if (!r.readU8(b)) return DER_ERR_LENGTH;
            // The octets are accumulated big-endian; with at most three of them, len stays below
            // 0x1000000.
            len = (len << 8) | b;
        }
    }
    // A length that runs past the input is refused before the content pointer is exposed.
    if (r.remaining() < len) return DER_ERR_LENGTH;
    content = r.current();
    r.skip(len);
    contentLen = len;
    return DER_OK;
}

namespace {

int ReadAfterTag(ByteReader& r, BYTE tag, Element& el) {
    ByteReader work = r;
    const size_t start = work.position();
    work.skip(1);
    size_t len = 0;
    const BYTE* content = nullptr;
    int rc = ReadLengthAndContent(work, len, content);
    if (rc != DER_OK) return rc;
    el.tag = tag;
    el.content = content;
    el.contentLen = len;
    // headerLen is derived from what was consumed, for example 2 for a short-form length and 4 for
    // 82 xx xx.
    el.totalLen = work.position() - start;
    el.headerLen = el.totalLen - len;
    r = work;
    return DER_OK;
}

}  // namespace

int ReadElement(ByteReader& r, BYTE tag, Element& el) {
    BYTE t = 0;
    // Fewer than two octets cannot hold a tag and a length, so this fails as a length error, not a
    // tag error.
    if (r.remaining() < 2) return DER_ERR_LENGTH;
    r.peekU8(t);
    if (t != tag) return DER_ERR_TAG;
    return ReadAfterTag(r, t, el);
}

int ReadAnyElement(ByteReader& r, Element& el) {
    BYTE t = 0;
    if (r.remaining() < 2) return DER_ERR_LENGTH;
    r.peekU8(t);
    return ReadAfterTag(r, t, el);
}

int ReadContextElement(ByteReader& r, int& n, Element& el) {
    BYTE t = 0;
    if (r.remaining() < 2) return DER_ERR_LENGTH;
    r.peekU8(t);
    // The mask keeps the context class with bit 4 clear and ignores the constructed bit 0x20; A3 &
    // D0 is 80, so n is 3, while 90 & D0 is 90 and is refused.
    if ((t & 0xD0) != 0x80) return DER_ERR_TAG;
    n = t & 0x0F;
    return ReadAfterTag(r, t, el);
}

namespace {

// Writes tag and shortest-form length octets; dst has room for HeaderSize(len) octets.
size_t WriteHeader(BYTE* dst, BYTE tag, size_t len) {
    size_t n = 0;
    dst[n++] = tag;
    if (len >= 0x10000) {
        dst[n++] = 0x83;
        dst[n++] = static_cast<BYTE>(len >> 16);
        dst[n++] = static_cast<BYTE>(len >> 8);
    } else if (len >= 0x100) {
        dst[n++] = 0x82;
        dst[n++] = static_cast<BYTE>(len >> 8);
    } else if (len >= 0x80) {
        dst[n++] = 0x81;
    }
    dst[n++] = static_cast<BYTE>(len);
    return n;
}

}  // namespace

int AppendElement(std::vector<BYTE>& out, BYTE tag, const BYTE* content, size_t len) {
    if (len > kMaxContent) return DER_ERR_TOO_LONG;
    BYTE header[5];
    const size_t h = WriteHeader(header, tag, len);
    const size_t before = out.size();
    try {
        out.reserve(before + h + len);
        out.insert(out.end(), header, header + h);
        if (len) out.insert(out.end(), content, content + len);
    } catch (const std::bad_alloc&) {
        // Trimming back to the old size leaves the vector as it was on failure.
        out.resize(before);
        return DER_ERR_NO_MEMORY;
    }
    return DER_OK;
}

int AppendHeader(std::vector<BYTE>& out, BYTE tag, size_t len) {
    if (len > kMaxContent) return DER_ERR_TOO_LONG;
    BYTE header[5];
    const size_t h = WriteHeader(header, tag, len);
    try {
        out.insert(out.end(), header, header + h);
    } catch (const std::bad_alloc&) {
        return DER_ERR_NO_MEMORY;
    }
    return DER_OK;
}

int EncodeToHeap(BYTE tag, const BYTE* content, size_t len, BYTE** out, ULONG* outLen) {
    if (len > kMaxContent) return DER_ERR_TOO_LONG;
    const size_t total = HeaderSize(len) + len;
    if (content == nullptr || out == nullptr) {
        if (outLen) *outLen = static_cast<ULONG>(total);
        return DER_OK;
    }
    BYTE* buf = static_cast<BYTE*>(std::malloc(total));
    if (buf == nullptr) return DER_ERR_NO_MEMORY;
    const size_t h = WriteHeader(buf, tag, len);
    if (len) std::memcpy(buf + h, content, len);
    *out = buf;
    if (outLen) *outLen = static_cast<ULONG>(total);
    return DER_OK;
}

}  // namespace asn1der
