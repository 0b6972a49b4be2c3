// The PKCS#11 side's DER helpers, called through their exported names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "cryptapilib/p11_der.h"
#include "cryptapilib/p11_der_exports.h"
#include "der_build.h"
#include "hex_util.h"

namespace {

// Tests the PKCS#11 side's DER helpers through their exported names, building inputs with Hex, Tlv
// and Seq and comparing results with ToHex. Attributes from build_attribute and the RSA decoder
// are single malloc'd blocks with the value placed right after the 16-octet record, so AttrPtr
// frees each with one free. The tests cover the TLV decoders and encoders on short, truncated and
// oversized input; RSAPrivateKey decoding, which refuses any shape but two-prime version 0 and
// leaves its outputs untouched on refusal; minimal non-negative INTEGER encoding; PrivateKeyInfo;
// and the exported algorithm constants. The encoders are called twice, first with a null output to
// get the size and then for the real bytes.
struct FreeAttr {
    void operator()(CK_ATTRIBUTE* a) const { std::free(a); }
};
using AttrPtr = std::unique_ptr<CK_ATTRIBUTE, FreeAttr>;

// A failed build is recorded by EXPECT, but the returned pointer may then be null.
AttrPtr Attr(CK_ULONG type, const Bytes& value) {
    CK_ATTRIBUTE* a = nullptr;
    EXPECT_EQ(CKR_OK, build_attribute(type, value.data(), static_cast<CK_ULONG>(value.size()), &a));
    return AttrPtr(a);
}

std::string Value(const CK_ATTRIBUTE* a) { return ToHex(static_cast<const BYTE*>(a->pValue), a->ulValueLen); }

TEST(P11Der, BuildAttributeIsOneBlock) {
    static_assert(sizeof(CK_ATTRIBUTE) == 16, "packed record");
    AttrPtr empty = Attr(0x11, {});
    // An empty value is stored as a null pointer with length 0, not a pointer past the record.
    EXPECT_EQ(nullptr, static_cast<void*>(empty->pValue));  // by value: the field is unaligned
    EXPECT_EQ(0u, empty->ulValueLen);
    EXPECT_EQ(0x11u, empty->type);
    AttrPtr three = Attr(0x120, {1, 2, 3});
    EXPECT_EQ(reinterpret_cast<BYTE*>(three.get()) + 16, static_cast<void*>(three->pValue));
    EXPECT_EQ("010203", Value(three.get()));
    CK_ATTRIBUTE* out = nullptr;
    // A null value with a nonzero length is refused, and the output stays null.
    EXPECT_EQ(CKR_FUNCTION_FAILED, build_attribute(1, nullptr, 3, &out));
    EXPECT_EQ(nullptr, out);
}

TEST(P11Der, RemoveLeadingZeros) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"00 00 01 02", "0102"}, {"00 00", ""}, {"01 00", "0100"}, {"", ""}};
    for (const auto& c : cases) {
        AttrPtr a = Attr(1, Hex(c.in));
        EXPECT_EQ(CKR_OK, remove_leading_zeros(a.get()));
        // Value is called only when the length is nonzero, so pValue is never read for an empty
        // result.
        EXPECT_EQ(c.out, a->ulValueLen ? Value(a.get()) : "");
        EXPECT_EQ(std::strlen(c.out) / 2, a->ulValueLen);
    }
}

TEST(P11Der, DecodersAndEncodersUnderTheSharedNames) {
    // The 0x81 marks a long-form length: the content is 5 octets, the header 3, so the total is 8.
    // The trailing FF lies outside the element.
    Bytes in = Hex("30 81 05 01 02 03 04 05 FF");
    BYTE* content = nullptr;
    ULONG cl = 0, tl = 0;
    EXPECT_EQ(CKR_OK, ber_decode_SEQUENCE(in.data(), 9, &content, &cl, &tl));
    EXPECT_EQ(5u, cl);
    EXPECT_EQ(8u, tl);
    EXPECT_EQ(in.data() + 3, content);
    // With 7 octets available, the 5-octet content runs past the input and is refused.
    EXPECT_EQ(CKR_FUNCTION_FAILED, ber_decode_SEQUENCE(in.data(), 7, &content, &cl, &tl));
    // The decoders check the tag, so a SEQUENCE fails as an INTEGER.
    EXPECT_EQ(CKR_FUNCTION_FAILED, ber_decode_INTEGER(in.data(), 9, &content, &cl, &tl));
    EXPECT_EQ(CKR_FUNCTION_FAILED, ber_decode_OCTET_STRING(nullptr, 9, &content, &cl, &tl));
    Bytes indefinite = Hex("30 80 00 00");
    // The indefinite length 0x80 is refused.
    EXPECT_EQ(CKR_FUNCTION_FAILED, ber_decode_SEQUENCE(indefinite.data(), 4, &content, &cl, &tl));

    Bytes bits = Hex("03 03 00 AB CD");
    // The first content octet, the unused-bits count, is skipped, leaving AB CD. The total stays
    // 5.
    EXPECT_EQ(CKR_OK, pass_bit_string(bits.data(), 5, &content, &cl, &tl));
    EXPECT_EQ("ABCD", ToHex(content, cl));
    EXPECT_EQ(5u, tl);
    Bytes noBits = Hex("03 00");
    // A zero-length BIT STRING lacks even the unused-bits octet and is refused.
    EXPECT_EQ(CKR_FUNCTION_FAILED, pass_bit_string(noBits.data(), 2, &content, &cl, &tl));

    BYTE value[] = {0x80};
    BYTE* out = nullptr;
    ULONG outLen = 0;
    ASSERT_EQ(CKR_OK, ber_encode_INTEGER(&out, &outLen, value, 1));
    EXPECT_EQ("020180", ToHex(out, outLen));
    std::free(out);
    // 300 octets need a long-form length, 04 82 01 2C, so the total is 4 + 300 = 304. A null
    // output only sizes.
    EXPECT_EQ(CKR_OK, ber_encode_OCTET_STRING(nullptr, &outLen, value, 300));
    EXPECT_EQ(304u, outLen);
    std::vector<BYTE> big(0x1000000);
    out = nullptr;
    // A 16 MiB content is refused, and the output stays null.
    EXPECT_EQ(CKR_FUNCTION_FAILED, ber_encode_SEQUENCE(&out, &outLen, big.data(), 0x1000000));
    EXPECT_EQ(nullptr, out);
}

Bytes Int(const Bytes& v) { return Tlv(0x02, v); }

// Builds an RSAPrivateKey with the given version, then INTEGERs 80+i,i for i from 0 to 7, or to 6
// when the coefficient is dropped, then any extra elements. The first gets a 00 prefix, so the
// modulus content is 00 80 00.
Bytes TwoPrimeKey(const Bytes& version, bool dropCoefficient, const Bytes& extra) {
    Bytes content = Int(version);
    for (int i = 0; i < (dropCoefficient ? 7 : 8); ++i) {
        Bytes v = {static_cast<uint8_t>(0x80 + i), static_cast<uint8_t>(i)};
        if (i == 0) v.insert(v.begin(), 0x00);
        Bytes e = Int(v);
        content.insert(content.end(), e.begin(), e.end());
    }
    content.insert(content.end(), extra.begin(), extra.end());
    return Tlv(0x30, content);
}

TEST(P11Der, RsaPrivateKeyDecodeRefusals) {
    const struct {
        const char* name;
        Bytes der;
        CK_RV rv;
    } cases[] = {
        {"two-prime", TwoPrimeKey({0x00}, false, {}), CKR_OK},
        {"coefficient missing", TwoPrimeKey({0x00}, true, {}), CKR_FUNCTION_FAILED},
        {"multi-prime", TwoPrimeKey({0x01}, false, Seq({Seq({Int({3}), Int({4}), Int({5})})})), CKR_FUNCTION_FAILED},
        {"version 1 without other primes", TwoPrimeKey({0x01}, false, {}), CKR_FUNCTION_FAILED},
        {"trailing element", TwoPrimeKey({0x00}, false, Int({9})), CKR_FUNCTION_FAILED},
    };
    for (const auto& c : cases) {
        CK_ATTRIBUTE* a[8];
        // Each output is preset to 1 so that a refusal can be shown to write nothing.
        for (auto& p : a) p = reinterpret_cast<CK_ATTRIBUTE*>(1);
        CK_RV rv = ber_decode_RSAPrivateKey(c.der.data(), static_cast<CK_ULONG>(c.der.size()), &a[0], &a[1], &a[2],
                                            &a[3], &a[4], &a[5], &a[6], &a[7]);
        EXPECT_EQ(c.rv, rv) << c.name;
        if (rv != CKR_OK) {
            for (auto* p : a) EXPECT_EQ(reinterpret_cast<CK_ATTRIBUTE*>(1), p) << c.name;  // untouched
            continue;
        }
        // The decoder keeps the value exactly as encoded. The last element, i=7, holds 87 07.
        EXPECT_EQ("008000", Value(a[0]));  // sign octet kept
        EXPECT_EQ("8707", Value(a[7]));
        for (auto* p : a) std::free(p);
    }
    // Every truncation fails.
    Bytes good = TwoPrimeKey({0x00}, false, {});
    // Every prefix shorter than the full key, the empty one included, must fail.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        CK_ATTRIBUTE* a[8] = {};
        EXPECT_EQ(CKR_FUNCTION_FAILED, ber_decode_RSAPrivateKey(good.data(), static_cast<CK_ULONG>(cut), &a[0], &a[1],
                                                                &a[2], &a[3], &a[4], &a[5], &a[6], &a[7]));
    }
}

TEST(P11Der, RsaPrivateKeyEncodeWritesNonNegativeMinimalIntegers) {
    // The cases are a modulus with its top bit set, an exponent with surplus leading zeros, an
    // empty value for zero, and a small value with its top bit clear.
    AttrPtr n = Attr(CKA_MODULUS, {0xC0, 0x01});
    AttrPtr e = Attr(CKA_PUBLIC_EXPONENT, {0x00, 0x00, 0x03});
    AttrPtr zero = Attr(CKA_PRIVATE_EXPONENT, {});
    AttrPtr small = Attr(CKA_PRIME_1, {0x7F});
    CK_ULONG size = 0;
    ASSERT_EQ(CKR_OK, ber_encode_RSAPrivateKey(nullptr, &size, n.get(), e.get(), zero.get(), small.get(), small.get(),
                                               small.get(), small.get(), small.get()));
    BYTE* out = nullptr;
    CK_ULONG outLen = 0;
    ASSERT_EQ(CKR_OK, ber_encode_RSAPrivateKey(&out, &outLen, n.get(), e.get(), zero.get(), small.get(), small.get(),
                                               small.get(), small.get(), small.get()));
    EXPECT_EQ(size, outLen);
    // The version 0 comes first. C0 01 gains a 00 sign octet, 00 00 03 shrinks to 03, and the
    // empty value becomes 00. The content is 3+5+3+3+5×3 = 29 = 0x1D.
    EXPECT_EQ(
        "301D"
        "020100"
        "020300C001"
        "020103"
        "020100"
        "02017F"
        "02017F"
        "02017F"
        "02017F"
        "02017F",
        ToHex(out, outLen));
    std::free(out);
    // A null attribute is refused.
    EXPECT_EQ(CKR_FUNCTION_FAILED, ber_encode_RSAPrivateKey(&out, &outLen, nullptr, e.get(), zero.get(), small.get(),
                                                            small.get(), small.get(), small.get(), small.get()));
}

TEST(P11Der, PrivateKeyInfo) {
    BYTE* alg = nullptr;
    CK_ULONG algLen = 0;
    BYTE* key = nullptr;
    Bytes any = Hex("30 00");
    // Zero length and null input are both refused.
    EXPECT_EQ(CKR_FUNCTION_FAILED, ber_decode_PrivateKeyInfo(any.data(), 0, &alg, &algLen, &key));
    EXPECT_EQ(CKR_FUNCTION_FAILED, ber_decode_PrivateKeyInfo(nullptr, 10, &alg, &algLen, &key));

    const BYTE keyOctets[] = {0x30, 0x00};
    CK_ULONG size = 0;
    ASSERT_EQ(CKR_OK, ber_encode_PrivateKeyInfo(nullptr, &size, ber_AlgIdRSAEncryption, 15, keyOctets, 2));
    BYTE* out = nullptr;
    CK_ULONG outLen = 0;
    ASSERT_EQ(CKR_OK, ber_encode_PrivateKeyInfo(&out, &outLen, ber_AlgIdRSAEncryption, 15, keyOctets, 2));
    EXPECT_EQ(size, outLen);
    EXPECT_EQ(
        "3016020100300D06092A864886F70D0101010500"
        "04023000",
        ToHex(out, outLen));
    ASSERT_EQ(CKR_OK, ber_decode_PrivateKeyInfo(out, outLen, &alg, &algLen, &key));
    // The algorithm output skips 30 16, 02 01 00 and 30 0D: 2+3+2 = 7 octets. Its 13 octets are
    // the identifier's content.
    EXPECT_EQ(out + 7, alg);
    EXPECT_EQ(13u, algLen);
    // The key points at the OCTET STRING content, the last 2 of the 24 octets.
    EXPECT_EQ(out + outLen - 2, key);
    // A key OCTET STRING running past the input: the algorithm outputs are already stored.
    alg = nullptr;
    key = nullptr;
    EXPECT_EQ(CKR_FUNCTION_FAILED, ber_decode_PrivateKeyInfo(out, outLen - 1, &alg, &algLen, &key));
    std::free(out);
}

TEST(P11Der, ExportedConstants) {
    const struct {
        const BYTE* data;
        CK_ULONG len;
        const char* hex;
    } cases[] = {
        {ber_sha256WithRSAEncryption, ber_sha256WithRSAEncryptionLen, "300D060960864801650304020105 00"},
        {ber_sha1WithRSAEncryption, ber_sha1WithRSAEncryptionLen, "300906052B0E03021A0500"},
        {ber_md5WithRSAEncryption, ber_md5WithRSAEncryptionLen, "300C06082A864886F70D02050500"},
        {ber_md4WithRSAEncryption, ber_md4WithRSAEncryptionLen, "300C06082A864886F70D02040500"},
        {ber_md2WithRSAEncryption, ber_md2WithRSAEncryptionLen, "300C06082A864886F70D02020500"},
        {ber_rsaEncryption, ber_rsaEncryptionLen, "06092A864886F70D010101"},
        {ber_idDSA, ber_idDSALen, "06072A8648CE380401"},
        {ber_AlgIdRSAEncryption, 15, "300D06092A864886F70D0101010500"},
    };
    // Hex ignores the spaces, so ToHex(Hex(...)) normalizes the expected text before comparing it.
    for (const auto& c : cases) EXPECT_EQ(ToHex(Hex(c.hex)), ToHex(c.data, c.len));
}

}  // namespace
