/*
 * Gives PKCS#11 code DER encoding and decoding. p11der wraps asn1der's element reader and heap
 * encoder under CK_RV codes, and the exported C functions build on it. An attribute is a single
 * malloc block with its value stored right after the CK_ATTRIBUTE structure. RSA private keys are
 * encoded from eight attributes as a version-0 SEQUENCE of INTEGERs and decoded back into eight
 * new attributes. PrivateKeyInfo wraps or unwraps a key beside an AlgorithmIdentifier, and a
 * certificate walk returns its serial number, issuer, subject or RSA modulus. Encoders answer a
 * length query when out is null and wipe the key content they build in memory.
 */
#include "cryptapilib/p11_der.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "cryptapilib/asn1_der.h"
#include "util/SecureMemory.h"

using namespace asn1der;

namespace p11der {

namespace {

// Reads one element with the expected tag from at most avail bytes and hands back pointers into
// in, not copies. Each output may be null to skip it, and lengths are narrowed to ULONG.
CK_RV Decode(BYTE tag, const BYTE* in, ULONG avail, const BYTE** content, ULONG* contentLen, ULONG* totalLen) {
    if (in == nullptr) return CKR_FUNCTION_FAILED;
    ByteReader r(in, avail);
    Element el;
    if (ReadElement(r, tag, el) != DER_OK) return CKR_FUNCTION_FAILED;
    if (content) *content = el.content;
    if (contentLen) *contentLen = static_cast<ULONG>(el.contentLen);
    if (totalLen) *totalLen = static_cast<ULONG>(el.totalLen);
    return CKR_OK;
}

// Only running out of memory is told apart; every other encoder error becomes CKR_FUNCTION_FAILED.
CK_RV Encode(BYTE tag, BYTE** out, ULONG* outLen, const BYTE* content, ULONG len) {
    switch (EncodeToHeap(tag, content, len, out, outLen)) {
    case DER_OK: return CKR_OK;
    case DER_ERR_NO_MEMORY: return CKR_HOST_MEMORY;
    default: return CKR_FUNCTION_FAILED;
    }
}

}  // namespace

CK_RV DecodeSequence(const BYTE* in, ULONG avail, const BYTE** c, ULONG* cl, ULONG* tl) {
    return Decode(TAG_SEQUENCE, in, avail, c, cl, tl);
}
CK_RV DecodeInteger(const BYTE* in, ULONG avail, const BYTE** c, ULONG* cl, ULONG* tl) {
    return Decode(TAG_INTEGER, in, avail, c, cl, tl);
}
CK_RV DecodeOctetString(const BYTE* in, ULONG avail, const BYTE** c, ULONG* cl, ULONG* tl) {
    return Decode(TAG_OCTET_STRING, in, avail, c, cl, tl);
}

// A BIT STRING's first content byte counts its unused bits; it is skipped, so the returned content
// starts one byte in. Empty content has no such byte and is refused.
CK_RV PassBitString(const BYTE* in, ULONG avail, const BYTE** content, ULONG* contentLen, ULONG* totalLen) {
    if (in == nullptr) return CKR_FUNCTION_FAILED;
    ByteReader r(in, avail);
    Element el;
    if (ReadElement(r, TAG_BIT_STRING, el) != DER_OK || el.contentLen == 0) return CKR_FUNCTION_FAILED;
    if (content) *content = el.content + 1;
    if (contentLen) *contentLen = static_cast<ULONG>(el.contentLen - 1);
    if (totalLen) *totalLen = static_cast<ULONG>(el.totalLen);
    return CKR_OK;
}

CK_RV EncodeSequence(BYTE** out, ULONG* outLen, const BYTE* c, ULONG len) {
    return Encode(TAG_SEQUENCE, out, outLen, c, len);
}
CK_RV EncodeInteger(BYTE** out, ULONG* outLen, const BYTE* c, ULONG len) {
    return Encode(TAG_INTEGER, out, outLen, c, len);
}
CK_RV EncodeOctetString(BYTE** out, ULONG* outLen, const BYTE* c, ULONG len) {
    return Encode(TAG_OCTET_STRING, out, outLen, c, len);
}

// The version INTEGER must be present, but its value is not looked at, and nothing after the key
// OCTET STRING is examined. The algorithm outputs are the AlgorithmIdentifier SEQUENCE's content
// without its tag and length. They are set before the key is read, so a failure at the key leaves
// them filled.
CK_RV DecodePrivateKeyInfo(const BYTE* in, ULONG avail, const BYTE** algContent, ULONG* algLen, const BYTE** keyContent,
                           ULONG* keyLen) {
    if (in == nullptr || avail == 0) return CKR_FUNCTION_FAILED;
    DerCursor top(in, avail);
    DerCursor seq;
    Element version, alg, key;
    if (top.enter(TAG_SEQUENCE, seq) != DER_OK) return CKR_FUNCTION_FAILED;
    if (seq.next(TAG_INTEGER, version) != DER_OK) return CKR_FUNCTION_FAILED;
    if (seq.next(TAG_SEQUENCE, alg) != DER_OK) return CKR_FUNCTION_FAILED;
    if (algContent) *algContent = alg.content;
    if (algLen) *algLen = static_cast<ULONG>(alg.contentLen);
    if (seq.next(TAG_OCTET_STRING, key) != DER_OK) return CKR_FUNCTION_FAILED;
    if (keyContent) *keyContent = key.content;
    if (keyLen) *keyLen = static_cast<ULONG>(key.contentLen);
    return CKR_OK;
}

}  // namespace p11der

// Allocates the structure and its value as one block: the value is copied right after the
// structure and pValue points there, so one free releases both. A zero-length value gives a null
// pValue.
TOKEN_C_EXPORT CK_RV build_attribute(CK_ATTRIBUTE_TYPE type, const BYTE* value, CK_ULONG len, CK_ATTRIBUTE** out) {
    if (out == nullptr || (value == nullptr && len != 0)) return CKR_FUNCTION_FAILED;
    auto* attr = static_cast<CK_ATTRIBUTE*>(std::malloc(sizeof(CK_ATTRIBUTE) + len));
    if (attr == nullptr) return CKR_DEVICE_MEMORY;
    attr->type = type;
    attr->ulValueLen = len;
    if (len) {
        BYTE* v = reinterpret_cast<BYTE*>(attr) + sizeof(CK_ATTRIBUTE);
        std::memcpy(v, value, len);
        attr->pValue = v;
    } else {
        attr->pValue = nullptr;
    }
    *out = attr;
    return CKR_OK;
}

// Drops leading zero bytes in place by moving the rest down; the allocation keeps its size. For
// example, 00 00 80 01 becomes 80 01 with length 2, and an all-zero value ends with length 0.
TOKEN_C_EXPORT CK_RV remove_leading_zeros(CK_ATTRIBUTE* attr) {
    if (attr == nullptr || (attr->pValue == nullptr && attr->ulValueLen != 0)) return CKR_FUNCTION_FAILED;
    BYTE* v = static_cast<BYTE*>(attr->pValue);
    CK_ULONG zeros = 0;
    while (zeros < attr->ulValueLen && v[zeros] == 0) ++zeros;
    if (zeros) {
        std::memmove(v, v + zeros, attr->ulValueLen - zeros);
        attr->ulValueLen -= zeros;
    }
    return CKR_OK;
}

namespace {

// An attribute value (unsigned big-endian) as a non-negative INTEGER: leading zeros dropped,
// one 00 before a high bit, a single 00 for zero or an empty value.
struct IntegerView {
    const BYTE* value = nullptr;
    size_t len = 0;
    bool pad = false;
    size_t contentLen() const { return len + (pad ? 1 : 0); }
};

// For example, 00 00 80 01 gives value 80 01, len 2 and pad true, so contentLen is 3 and the
// INTEGER holds 00 80 01. 00 05 gives 05 with no pad. An empty or all-zero value gives len 0 with
// pad, that is, one 00 byte; value[0] is read only when len is non-zero.
bool ViewInteger(const CK_ATTRIBUTE* attr, IntegerView& v) {
    if (attr == nullptr) return false;
    const CK_ULONG n = attr->ulValueLen;
    const BYTE* p = static_cast<const BYTE*>(attr->pValue);
    if (p == nullptr && n != 0) return false;
    CK_ULONG i = 0;
    while (i < n && p[i] == 0) ++i;
    v.value = p + i;
    v.len = n - i;
    v.pad = v.len == 0 || (v.value[0] & 0x80);
    return v.contentLen() <= kMaxContent;
}

// The whole capacity is wiped, not only the size, so reserved bytes are covered too.
void Wipe(std::vector<BYTE>& v) {
    SecureWipe(v.data(), v.capacity());
    v.clear();
}

}  // namespace

TOKEN_C_EXPORT CK_RV ber_encode_RSAPrivateKey(BYTE** out, CK_ULONG* outLen, const CK_ATTRIBUTE* modulus,
                                              const CK_ATTRIBUTE* publicExponent, const CK_ATTRIBUTE* privateExponent,
                                              const CK_ATTRIBUTE* prime1, const CK_ATTRIBUTE* prime2,
                                              const CK_ATTRIBUTE* exponent1, const CK_ATTRIBUTE* exponent2,
                                              const CK_ATTRIBUTE* coefficient) {
    // Only outLen is required; a null out asks for the full encoded length, outer header included.
    if (outLen == nullptr) return CKR_FUNCTION_FAILED;
    const CK_ATTRIBUTE* values[8] = {modulus, publicExponent, privateExponent, prime1,
                                     prime2,  exponent1,      exponent2,       coefficient};
    IntegerView views[8];
    // Three bytes for the version INTEGER's tag, length and single zero byte, appended below.
    size_t contentLen = 3;  // version 0
    for (int i = 0; i < 8; ++i) {
        if (!ViewInteger(values[i], views[i])) return CKR_FUNCTION_FAILED;
        // Each INTEGER adds its header, its optional 00 and its value.
        contentLen += HeaderSize(views[i].contentLen()) + views[i].contentLen();
    }
    if (contentLen > kMaxContent) return CKR_FUNCTION_FAILED;
    if (out == nullptr) {
        *outLen = static_cast<CK_ULONG>(HeaderSize(contentLen) + contentLen);
        return CKR_OK;
    }
    // Built in one buffer of the exact size, so that no copy of the key is left behind by a
    // reallocation; wiped after use.
    std::vector<BYTE> content;
    try {
        content.reserve(contentLen);
    } catch (const std::bad_alloc&) {
        return CKR_HOST_MEMORY;
    }
    static const BYTE kVersion0[] = {TAG_INTEGER, 0x01, 0x00};
    content.insert(content.end(), kVersion0, kVersion0 + sizeof(kVersion0));
    for (const IntegerView& v : views) {
        AppendHeader(content, TAG_INTEGER, v.contentLen());
        if (v.pad) content.push_back(0x00);
        content.insert(content.end(), v.value, v.value + v.len);
    }
    // The content is wiped whether or not encoding succeeds.
    CK_RV rv = p11der::EncodeSequence(out, outLen, content.data(), static_cast<ULONG>(content.size()));
    Wipe(content);
    return rv;
}

TOKEN_C_EXPORT CK_RV ber_decode_RSAPrivateKey(const BYTE* in, CK_ULONG avail, CK_ATTRIBUTE** modulus,
                                              CK_ATTRIBUTE** publicExponent, CK_ATTRIBUTE** privateExponent,
                                              CK_ATTRIBUTE** prime1, CK_ATTRIBUTE** prime2, CK_ATTRIBUTE** exponent1,
                                              CK_ATTRIBUTE** exponent2, CK_ATTRIBUTE** coefficient) {
    CK_ATTRIBUTE** outs[8] = {modulus, publicExponent, privateExponent, prime1,
                              prime2,  exponent1,      exponent2,       coefficient};
    static const CK_ATTRIBUTE_TYPE kTypes[8] = {CKA_MODULUS,    CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT,
                                                CKA_PRIME_1,    CKA_PRIME_2,         CKA_EXPONENT_1,
                                                CKA_EXPONENT_2, CKA_COEFFICIENT};
    // All eight outputs must be given, and none is written unless every attribute is built.
    if (in == nullptr) return CKR_FUNCTION_FAILED;
    for (CK_ATTRIBUTE** o : outs)
        if (o == nullptr) return CKR_FUNCTION_FAILED;

    DerCursor top(in, avail);
    DerCursor seq;
    if (top.enter(TAG_SEQUENCE, seq) != DER_OK) return CKR_FUNCTION_FAILED;
    Element version;
    // Only a two-prime key (version 0, nothing after the coefficient) is taken; a multi-prime
    // key (version 1 with otherPrimeInfos) is refused.
    if (seq.next(TAG_INTEGER, version) != DER_OK || version.contentLen != 1 || version.content[0] != 0)
        return CKR_FUNCTION_FAILED;
    Element values[8];
    // The eight INTEGERs are taken in the order of outs and kTypes, which is the RSAPrivateKey
    // field order.
    for (Element& v : values)
        if (seq.next(TAG_INTEGER, v) != DER_OK) return CKR_FUNCTION_FAILED;
    // Anything after the coefficient fails, which is what rejects otherPrimeInfos.
    if (!seq.atEnd()) return CKR_FUNCTION_FAILED;

    CK_ATTRIBUTE* built[8] = {};
    for (int i = 0; i < 8; ++i) {
        // Each attribute holds the INTEGER's content exactly as encoded, so a 00 sign byte before
        // a high bit is kept; remove_leading_zeros can drop it.
        CK_RV rv =
            build_attribute(kTypes[i], values[i].content, static_cast<CK_ULONG>(values[i].contentLen), &built[i]);
        if (rv != CKR_OK) {
            // Attributes already built are wiped, value included, and freed, so none outlives a
            // failure.
            for (int j = 0; j < i; ++j) {
                SecureWipe(built[j], sizeof(CK_ATTRIBUTE) + built[j]->ulValueLen);
                std::free(built[j]);
            }
            return rv;
        }
    }
    for (int i = 0; i < 8; ++i) *outs[i] = built[i];
    return CKR_OK;
}

TOKEN_C_EXPORT CK_RV ber_encode_PrivateKeyInfo(BYTE** out, CK_ULONG* outLen, const BYTE* algId, CK_ULONG algIdLen,
                                               const BYTE* key, CK_ULONG keyLen) {
    if (outLen == nullptr) return CKR_FUNCTION_FAILED;
    static const BYTE kVersion[] = {TAG_INTEGER, 0x01, 0x00};
    // keyLen is checked before it reaches HeaderSize and the sum; algIdLen is added as given.
    if (keyLen > kMaxContent) return CKR_FUNCTION_FAILED;
    const size_t contentLen = sizeof(kVersion) + size_t(algIdLen) + HeaderSize(keyLen) + keyLen;
    if (contentLen > kMaxContent) return CKR_FUNCTION_FAILED;
    // A null out, algId or key turns the call into a length query.
    if (out == nullptr || algId == nullptr || key == nullptr) {
        *outLen = static_cast<CK_ULONG>(HeaderSize(contentLen) + contentLen);
        return CKR_OK;
    }
    std::vector<BYTE> content;
    try {
        content.reserve(contentLen);
    } catch (const std::bad_alloc&) {
        return CKR_HOST_MEMORY;
    }
    content.insert(content.end(), kVersion, kVersion + sizeof(kVersion));
    // algId is copied as a complete DER element, tag and length included, such as
    // ber_AlgIdRSAEncryption.
    content.insert(content.end(), algId, algId + algIdLen);
    AppendElement(content, TAG_OCTET_STRING, key, keyLen);
    CK_RV rv = p11der::EncodeSequence(out, outLen, content.data(), static_cast<ULONG>(content.size()));
    Wipe(content);
    return rv;
}

TOKEN_C_EXPORT CK_RV ber_decode_PrivateKeyInfo(const BYTE* in, CK_ULONG avail, BYTE** algContent, CK_ULONG* algLen,
                                               BYTE** keyContent) {
    // The outputs point into in and nothing is copied; the caller gets the key's start through
    // keyContent.
    const BYTE* alg = nullptr;
    const BYTE* key = nullptr;
    ULONG len = 0;
    ULONG keyLen = 0;
    // The AlgorithmIdentifier outputs are stored as soon as it is decoded.
    CK_RV rv = p11der::DecodePrivateKeyInfo(in, avail, &alg, &len, &key, &keyLen);
    if (alg) {
        if (algContent) *algContent = const_cast<BYTE*>(alg);
        if (algLen) *algLen = len;
    }
    // The key pointer is stored only when the whole decode succeeded.
    if (rv == CKR_OK && keyContent) *keyContent = const_cast<BYTE*>(key);
    return rv;
}

namespace {

// Returns the whole element, tag and length included, and always succeeds so that callers can
// return it directly.
bool WholeElement(const Element& el, const BYTE*& item, size_t& itemLen) {
    item = el.whole();
    itemLen = el.totalLen;
    return true;
}

// Walks a certificate to the requested item. Every element is bounded by its parent.
bool CertItem(const BYTE* cert, ULONG certLen, ULONG type, const BYTE*& item, size_t& itemLen) {
    DerCursor top(cert, certLen);
    DerCursor certSeq, tbs;
    if (top.enter(TAG_SEQUENCE, certSeq) != DER_OK) return false;
    if (certSeq.enter(TAG_SEQUENCE, tbs) != DER_OK) return false;
    Element el;
    BYTE tag = 0;
    // A context tag in this place is taken as the optional version and skipped whole.
    if (tbs.peekTag(tag) && tag == TAG_CONTEXT) {  // [0] version; absent in a version 1 certificate
        if (tbs.nextAny(el) != DER_OK) return false;
    }
    if (tbs.next(TAG_INTEGER, el) != DER_OK) return false;  // serialNumber
    // type 0 stops at the serial number, 2 at the issuer and 4 at the subject; any other value, 1
    // included, goes on to the RSA modulus.
    if (type == 0) return WholeElement(el, item, itemLen);
    if (tbs.next(TAG_SEQUENCE, el) != DER_OK) return false;  // signature
    if (tbs.next(TAG_SEQUENCE, el) != DER_OK) return false;  // issuer
    if (type == 2) return WholeElement(el, item, itemLen);
    if (tbs.next(TAG_SEQUENCE, el) != DER_OK) return false;  // validity
    if (tbs.next(TAG_SEQUENCE, el) != DER_OK) return false;  // subject
    if (type == 4) return WholeElement(el, item, itemLen);
    DerCursor spki;
    if (tbs.enter(TAG_SEQUENCE, spki) != DER_OK) return false;
    if (spki.next(TAG_SEQUENCE, el) != DER_OK) return false;  // algorithm
    const BYTE* bits = nullptr;
    ULONG bitsLen = 0;
    // The subject public key BIT STRING's content, after its unused-bits byte, is parsed as DER in
    // turn: a SEQUENCE whose first INTEGER is the modulus.
    if (p11der::PassBitString(spki.current(), static_cast<ULONG>(spki.remaining()), &bits, &bitsLen, nullptr) != CKR_OK)
        return false;
    DerCursor keyCur(bits, bitsLen), rsa;
    if (keyCur.enter(TAG_SEQUENCE, rsa) != DER_OK) return false;
    if (rsa.next(TAG_INTEGER, el) != DER_OK) return false;  // modulus
    item = el.content;
    itemLen = el.contentLen;
    // One leading 00 sign byte is dropped, so a 2048-bit modulus encoded in 257 bytes comes back
    // as 256.
    if (itemLen && item[0] == 0x00) {
        ++item;
        --itemLen;
    }
    return true;
}

}  // namespace

// Returns 1 or 0. On entry *dstLen gives dst's room; on success it gives the item's length. A null
// argument or too little room returns 0 and leaves dst and *dstLen as they were.
TOKEN_C_EXPORT int cert_x509_get_param(const BYTE* cert, ULONG certLen, ULONG type, BYTE* dst, ULONG* dstLen) {
    if (cert == nullptr || dst == nullptr || dstLen == nullptr) return 0;
    const BYTE* item = nullptr;
    size_t itemLen = 0;
    if (!CertItem(cert, certLen, type, item, itemLen)) return 0;
    // With a 256-byte modulus, a *dstLen of 255 fails here and 256 succeeds.
    if (itemLen > *dstLen) return 0;
    if (itemLen) std::memcpy(dst, item, itemLen);
    *dstLen = static_cast<ULONG>(itemLen);
    return 1;
}

TOKEN_C_EXPORT int cert_x509_get_modulus(const BYTE* cert, ULONG certLen, BYTE* dst, ULONG* dstLen) {
    return cert_x509_get_param(cert, certLen, 1, dst, dstLen);
}

// Each byte table is followed by a length constant equal to its array size.
TOKEN_C_EXPORT const BYTE ber_sha256WithRSAEncryption[15] = {0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                                             0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00};
TOKEN_C_EXPORT const CK_ULONG ber_sha256WithRSAEncryptionLen = 15;
TOKEN_C_EXPORT const BYTE ber_sha1WithRSAEncryption[11] = {0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                                           0x03, 0x02, 0x1A, 0x05, 0x00};
TOKEN_C_EXPORT const CK_ULONG ber_sha1WithRSAEncryptionLen = 11;
TOKEN_C_EXPORT const BYTE ber_md5WithRSAEncryption[14] = {0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                                          0x86, 0xF7, 0x0D, 0x02, 0x05, 0x05, 0x00};
TOKEN_C_EXPORT const CK_ULONG ber_md5WithRSAEncryptionLen = 14;
TOKEN_C_EXPORT const BYTE ber_md4WithRSAEncryption[14] = {0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                                          0x86, 0xF7, 0x0D, 0x02, 0x04, 0x05, 0x00};
TOKEN_C_EXPORT const CK_ULONG ber_md4WithRSAEncryptionLen = 14;
TOKEN_C_EXPORT const BYTE ber_md2WithRSAEncryption[14] = {0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                                          0x86, 0xF7, 0x0D, 0x02, 0x02, 0x05, 0x00};
TOKEN_C_EXPORT const CK_ULONG ber_md2WithRSAEncryptionLen = 14;
TOKEN_C_EXPORT const BYTE ber_rsaEncryption[11] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
TOKEN_C_EXPORT const CK_ULONG ber_rsaEncryptionLen = 11;
TOKEN_C_EXPORT const BYTE ber_idDSA[9] = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x01};
TOKEN_C_EXPORT const CK_ULONG ber_idDSALen = 9;
TOKEN_C_EXPORT const BYTE ber_AlgIdRSAEncryption[15] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                                        0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};
