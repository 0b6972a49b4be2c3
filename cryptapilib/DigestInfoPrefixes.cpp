/*
 * Builds PKCS#1 v1.5 DigestInfo encodings from one fixed table of AlgorithmIdentifier prefixes.
 * Encode finds the digest's row with RowOf and checks the hash length against that row. It then
 * writes the outer SEQUENCE header, the stored prefix, and an OCTET STRING holding the hash. The
 * compile-time ShortForm check is why Encode can write every length as one octet.
 */
#include "cryptapilib/DigestInfoPrefixes.h"

namespace digestinfo {

namespace {

// AlgorithmIdentifier { digest, NULL } in DER, as PKCS#1 v1.5 writes it (RFC 8017, section 9.2,
// note 1).
constexpr BYTE kMd2[] = {0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x02, 0x05, 0x00};
constexpr BYTE kMd5[] = {0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05, 0x05, 0x00};
constexpr BYTE kSha1[] = {0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00};
constexpr BYTE kSha256[] = {0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00};

// One digest: its hash length in bytes and its DER prefix with that prefix's length.
struct Row {
    Digest digest;
    size_t length;
    const BYTE* algorithm;
    size_t algorithmLength;
};

// clang-format off
constexpr Row kRows[] = {
    {Digest::Md2, 16, kMd2, sizeof(kMd2)},
    {Digest::Md5, 16, kMd5, sizeof(kMd5)},
    {Digest::Sha1, 20, kSha1, sizeof(kSha1)},
    {Digest::Sha256, 32, kSha256, sizeof(kSha256)},
};
// clang-format on

// Every DigestInfo of the table is shorter than 128 bytes, so each DER length is one byte.
constexpr bool ShortForm() {
    for (const Row& r : kRows)
        if (r.algorithmLength + 2 + r.length >= 0x80) return false;
    return true;
}
static_assert(ShortForm(), "a DigestInfo of 128 bytes or more needs long-form DER lengths");

const Row* RowOf(Digest digest) {
    for (const Row& r : kRows)
        if (r.digest == digest) return &r;
    return nullptr;
}

}  // namespace

bool Encode(Digest digest, const BYTE* hash, size_t length, std::vector<BYTE>& out) {
    const Row* row = RowOf(digest);
    if (!row || !hash || length != row->length) return false;
    const Row& r = *row;
    // Content is the prefix plus the OCTET STRING's two header octets plus the hash; for SHA-256
    // that is 15 + 2 + 32 = 49, so the whole DigestInfo is 51 bytes.
    const size_t content = r.algorithmLength + 2 + r.length;
    std::vector<BYTE> info;
    info.reserve(2 + content);
    info.push_back(0x30);
    info.push_back(static_cast<BYTE>(content));
    info.insert(info.end(), r.algorithm, r.algorithm + r.algorithmLength);
    info.push_back(0x04);
    info.push_back(static_cast<BYTE>(r.length));
    info.insert(info.end(), hash, hash + length);
    // Earlier returns leave out unchanged, because out is only replaced here.
    out.swap(info);
    return true;
}

}  // namespace digestinfo
