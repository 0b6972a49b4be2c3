/*
 * Lays out and reads the two fixed-header binary messages of version 3. Build fills a zeroed
 * buffer of the exact final size through ByteWriter at fixed offsets, then appends it to the
 * caller's vector. Parse takes lengths from the header with Get16 and reads each field through
 * ByteReader, which fails rather than reading past the end. ClientAuth adds a 4-byte MD5 check
 * value at offset 36, computed over the finished message with those four bytes counted as zero.
 * For that reason Build writes it last, and Parse recomputes it the same way.
 */
#include "cryptapilib/handshake/HandshakeV3Messages.h"

#include <cstring>

#include "algrithm/md5.h"
#include "cryptapilib/handshake/ClientAuthCertFields.h"
#include "cryptapilib/handshake/HandshakeRandom.h"
#include "include/cryptapi.h"
#include "util/ByteReader.h"
#include "util/ByteWriter.h"

namespace hsv3 {

// Each magic is 16 characters, so only the text is written or compared, never its terminating
// null.
const char kServerHelloMagic[] = "AUTHSERVERHELLO2";
const char kClientAuthMagic[] = "AUTHCLIENTAUTH_2";

bool HasMagic(const BYTE* data, size_t len, const char* magic) {
    // A null pointer or a message shorter than 16 bytes fails before memcmp reads anything.
    return data != nullptr && len >= kMagicLength && std::memcmp(data, magic, kMagicLength) == 0;
}

}  // namespace hsv3

namespace {

// The largest value a 16-bit length field holds; every length is checked against it before being
// written.
constexpr size_t kMax16 = 0xFFFF;

// Little-endian numbers and bytes at fixed offsets of a message whose size the builder fixed
// beforehand (so every one fits; one that did not would write nothing).
void Put16(ByteWriter& m, size_t at, size_t v) { (void)(m.seek(at) && m.writeU16LE(static_cast<uint16_t>(v))); }
void Put32(ByteWriter& m, size_t at, uint32_t v) { (void)(m.seek(at) && m.writeU32LE(v)); }
void PutBytes(ByteWriter& m, size_t at, const std::vector<BYTE>& bytes) { (void)(m.seek(at) && m.writeBytes(bytes)); }
void PutDate(ByteWriter& m, size_t at, const CClientAuthCertFields::Date& d) {
    // A date takes 8 bytes: a 16-bit year, five single bytes and a zero pad. That is why notBefore
    // at 50 and notAfter at 58 are followed by the issuer at 66.
    const BYTE rest[] = {d.month, d.day, d.hour, d.minute, d.second, 0};
    (void)(m.seek(at) && m.writeU16LE(d.year) && m.writeBytes(rest, sizeof rest));
}

// The 16-bit little-endian number at an offset of a message; 0 when the message ends before it
// (callers have checked the header's length).
size_t Get16(const BYTE* data, size_t len, size_t at) {
    ByteReader r(data, len);
    uint16_t v = 0;
    return r.skip(at) && r.readU16LE(v) ? v : 0;
}

}  // namespace

// ---- ServerHello

int CServerHello3::Build(std::vector<BYTE>& out) const {
    // a, b and c are the lengths of the client random, the signature and the certificate, written
    // at offsets 24, 26 and 28.
    const size_t a = clientRandom.size(), b = signature.size(), c = cert.size();
    // Each length must fit its own 16-bit field, and so must the body length at 30. Checking the
    // parts first keeps the sum from wrapping.
    if (serverRandom.size() != CHandshakeRandom::kServerRandomLength ||
        sessionId.size() != CHandshakeRandom::kSessionIdLength || a > kMax16 || b > kMax16 || c > kMax16 ||
        kFixedBodyLength + a + b + c > kMax16)
        return CRYPT_ERR_MALFORMED;
    const size_t body = kFixedBodyLength + a + b + c;
    // With a 20-byte client random, a 128-byte signature and an 800-byte certificate, the body is
    // 36 + 20 + 128 + 800 = 984 bytes and the message is 1016. The zero fill leaves every header
    // byte not set below as zero.
    std::vector<BYTE> m(kHeaderLength + body, 0);
    std::memcpy(m.data(), hsv3::kServerHelloMagic, hsv3::kMagicLength);
    ByteWriter w(m.data(), m.size());
    Put16(w, 16, hsv3::kVersion);
    Put16(w, 18, kFixedBodyLength);
    Put32(w, 20, hsv3::kSignatureAlgorithm);
    Put16(w, 24, a);
    Put16(w, 26, b);
    Put16(w, 28, c);
    Put16(w, 30, body);
    size_t at = kHeaderLength;
    // Fields follow the header in this order with no gaps, so the server random sits at 32, the
    // session ID at 52 and the client random at 68.
    for (const std::vector<BYTE>* field : {&serverRandom, &sessionId, &clientRandom, &signature, &cert}) {
        PutBytes(w, at, *field);
        at += field->size();
    }
    // Appended, so out keeps whatever it held before.
    out.insert(out.end(), m.begin(), m.end());
    return CRYPT_OK;
}

int CServerHello3::Parse(const BYTE* data, size_t len) {
    // Requiring the header plus 36 bytes keeps offsets 16 to 29 inside the message, so no Get16
    // below falls back to 0 for a short read.
    if (!hsv3::HasMagic(data, len, hsv3::kServerHelloMagic) || len < kMinLength) return CRYPT_ERR_MALFORMED;
    const size_t a = Get16(data, len, 24), b = Get16(data, len, 26), c = Get16(data, len, 28);
    ByteReader r(data, len);
    std::vector<BYTE> fields[5];
    // The server random and session ID have fixed sizes; only the last three fields take their
    // lengths from the header. The lengths at 18 and 30 are not read.
    const size_t sizes[5] = {CHandshakeRandom::kServerRandomLength, CHandshakeRandom::kSessionIdLength, a, b, c};
    if (!r.skip(kHeaderLength)) return CRYPT_ERR_MALFORMED;
    for (int i = 0; i < 5; ++i)
        if (!r.readBytes(fields[i], sizes[i])) return CRYPT_ERR_MALFORMED;
    // The version is stored as read; the caller compares it with 3.
    version = static_cast<uint16_t>(Get16(data, len, 16));
    // Members change only once all five fields have been read.
    serverRandom.swap(fields[0]);
    sessionId.swap(fields[1]);
    clientRandom.swap(fields[2]);
    signature.swap(fields[3]);
    cert.swap(fields[4]);
    return CRYPT_OK;
}

// ---- ClientAuth

void CClientAuth3::CheckValue(const BYTE* data, size_t len, BYTE out[kCheckLength]) {
    static const BYTE zeros[kCheckLength] = {0};
    MD5_CTX ctx;
    MD5Init(&ctx);
    // The message in pieces of at most 1 MiB (the digest takes an unsigned int length), with
    // the check value's bytes replaced by zeros.
    const auto update = [&ctx](const BYTE* p, size_t n) {
        while (n > 0) {
            const unsigned int piece = static_cast<unsigned int>(n < (1u << 20) ? n : (1u << 20));
            MD5Update(&ctx, p, piece);
            p += piece;
            n -= piece;
        }
    };
    // For example, with len 38 the first 36 bytes are hashed, then two zeros, and nothing after.
    // For a full message, bytes 40 onward follow the four zeros.
    const size_t before = len < kCheckOffset ? len : kCheckOffset;
    update(data, before);
    if (len > kCheckOffset) {
        const size_t zeroed = len - kCheckOffset < kCheckLength ? len - kCheckOffset : kCheckLength;
        update(zeros, zeroed);
        const size_t after = kCheckOffset + kCheckLength;
        if (len > after) update(data + after, len - after);
    }
    MD5Final(&ctx);
    // Only the first 4 of the 16 digest bytes are kept.
    std::memcpy(out, ctx.digest, kCheckLength);
}

int CClientAuth3::Build(std::vector<BYTE>& out) const {
    constexpr size_t kSessionIdLengthByte = 1;
    const size_t s = signature.size(), k = cert.size();
    if (serverRandom.size() != CHandshakeRandom::kServerRandomLength ||
        sessionId.size() != CHandshakeRandom::kSessionIdLength || s > kMax16 || k > kMax16)
        return CRYPT_ERR_MALFORMED;
    // With s = 128 and k = 800 this is 86 + 20 + 128 + 800 + 1 + 16 = 1051 bytes.
    const size_t total = kHeaderLength + serverRandom.size() + s + k + kSessionIdLengthByte + sessionId.size();
    // The count at offset 40 is the largest 16-bit number the message holds; every offset into
    // the body is smaller.
    if (total - 42 > kMax16) return CRYPT_ERR_MALFORMED;

    // The walk yields each certificate field's length and its offset from the certificate's start,
    // along with both dates.
    CClientAuthCertFields fields;
    int rc = fields.Walk(cert.data(), cert.size());
    if (rc != 0) return rc;

    std::vector<BYTE> m(total, 0);
    std::memcpy(m.data(), hsv3::kClientAuthMagic, hsv3::kMagicLength);
    ByteWriter w(m.data(), m.size());
    Put16(w, 16, hsv3::kVersion);
    // Offsets 18 and 20 stay zero; Parse adds them to this length at 22 to find where the
    // signature starts.
    Put16(w, 22, serverRandom.size());
    Put32(w, 24, hsv3::kSignatureAlgorithm);
    Put32(w, 28, hsv3::kKeySpecCertificate);
    Put16(w, 32, s);
    Put16(w, 34, k);
    // For the 1051-byte example this count is 1009.
    Put16(w, 40, total - 42);
    // Offsets count from the start of the body, where the server random and the signature
    // come before the certificate.
    const size_t certAt = serverRandom.size() + s;
    // Each located field takes 4 bytes: its length, then its place in the body. In the example, a
    // field at certificate offset 4 is written as 148 + 4 = 152.
    const auto putField = [&](size_t at, const CClientAuthCertFields::Field& f) {
        Put16(w, at, f.length);
        Put16(w, at + 2, certAt + f.offset);
    };
    putField(42, fields.tbs);
    putField(46, fields.serialNumber);
    PutDate(w, 50, fields.notBefore);
    PutDate(w, 58, fields.notAfter);
    putField(66, fields.issuer);
    putField(70, fields.subject);
    putField(74, fields.modulus);
    Put32(w, 78, hsv3::kSignatureAlgorithm);
    putField(82, fields.signature);

    size_t at = kHeaderLength;
    PutBytes(w, at, serverRandom);
    at += serverRandom.size();
    PutBytes(w, at, signature);
    at += s;
    PutBytes(w, at, cert);
    at += k;
    // One length byte, 16, precedes the session ID.
    m[at++] = static_cast<BYTE>(sessionId.size());
    PutBytes(w, at, sessionId);

    // The check value is computed over the message in place and stored into it last. Its four
    // bytes are still zero at that point, and CheckValue substitutes zeros anyway.
    CheckValue(m.data(), m.size(), m.data() + kCheckOffset);
    out.insert(out.end(), m.begin(), m.end());
    return CRYPT_OK;
}

int CClientAuth3::Parse(const BYTE* data, size_t len) {
    if (!hsv3::HasMagic(data, len, hsv3::kClientAuthMagic) || len < kHeaderLength) return CRYPT_ERR_MALFORMED;
    // The bytes before the signature are skipped using the sum of the lengths at 18, 20 and 22, as
    // Build writes them; the server random is not kept.
    const size_t before = Get16(data, len, 18) + Get16(data, len, 20) + Get16(data, len, 22);
    const size_t s = Get16(data, len, 32), k = Get16(data, len, 34);
    ByteReader r(data, len);
    std::vector<BYTE> sig, certificate;
    // ByteReader fails on any length that runs past the end, so a header that names more bytes
    // than the message holds is refused.
    if (!r.skip(kHeaderLength) || !r.skip(before) || !r.readBytes(sig, s) || !r.readBytes(certificate, k))
        return CRYPT_ERR_MALFORMED;
    BYTE check[kCheckLength];
    CheckValue(data, len, check);
    // Recomputing over the received bytes with the check value zeroed must give the stored value.
    // Because len is at least 86, bytes 36 to 39 exist.
    if (std::memcmp(check, data + kCheckOffset, kCheckLength) != 0) return CRYPT_ERR_MALFORMED;
    // Members change only once the check value matches.
    signature.swap(sig);
    cert.swap(certificate);
    return CRYPT_OK;
}
