/*
 * Exercises the C-style DER encoders and decoders and the vector wrappers in CAsn1Encode and
 * CAsn1Decode. The encoders allocate their output, which the caller releases with free, or only
 * report the size when given a null output. They handle lengths up to 0xFFFFFF with at most three
 * length octets and return 2 beyond that. The decoders take a buffer and the octets available and
 * give back the content pointer, the content length and the total element length, leaving all
 * three untouched on failure. The codes shown are 1 for a bad or overrunning length, 4 for null
 * input and 5 for a wrong tag.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "cryptapilib/asn1_encode.h"
#include "hex_util.h"

namespace {

struct HeaderCase {
    size_t len;
    const char* header;
};

// Each row is a length at an edge of a length form, paired with the header the encoder must write.
TEST(DerCodec, LengthFormsAtEveryBoundary) {
    const HeaderCase cases[] = {
        {0, "30 00"},         {127, "30 7F"},         {128, "30 81 80"},         {255, "30 81 FF"},
        {256, "30 82 01 00"}, {65535, "30 82 FF FF"}, {65536, "30 83 01 00 00"}, {0xFFFFFF, "30 83 FF FF FF"},
    };
    // One buffer of 0xFFFFFF octets serves every row; only the first c.len octets are encoded.
    std::vector<BYTE> content(0xFFFFFF, 0x5A);
    for (const auto& c : cases) {
        BYTE* out = nullptr;
        ULONG outLen = 0;
        const auto header = Hex(c.header);
        ASSERT_EQ(0, ber_encode_SEQUENCE(&out, &outLen, content.data(), static_cast<ULONG>(c.len))) << c.len;
        ASSERT_EQ(header.size() + c.len, outLen);
        EXPECT_EQ(ToHex(header), ToHex(out, header.size())) << c.len;

        // The decoder reads back what the encoder wrote.
        const BYTE* got = nullptr;
        ULONG gotLen = 0, total = 0;
        ASSERT_EQ(0, ber_decode_SEQUENCE(out, outLen, &got, &gotLen, &total));
        EXPECT_EQ(c.len, gotLen);
        EXPECT_EQ(outLen, total);
        // got points into out just past the header, not into a copy.
        EXPECT_EQ(out + header.size(), got);
        std::free(out);
    }
    // The extra octet makes room to ask for 0x1000000 octets, one past the largest length. The
    // encoder returns 2 and leaves the sentinel values 1 and 77 in out and outLen.
    content.push_back(0);
    BYTE* out = reinterpret_cast<BYTE*>(1);
    ULONG outLen = 77;
    EXPECT_EQ(2, ber_encode_SEQUENCE(&out, &outLen, content.data(), 0x1000000));
    EXPECT_EQ(reinterpret_cast<BYTE*>(1), out);
    EXPECT_EQ(77u, outLen);
}

TEST(DerCodec, EncodersWriteTheirTagAndContentUnchanged) {
    using Enc = int (*)(BYTE**, ULONG*, const BYTE*, ULONG);
    const struct {
        Enc fn;
        BYTE tag;
    } encoders[] = {
        {ber_encode_BOOLEAN, 0x01},         {ber_encode_INTEGER, 0x02}, {ber_encode_BIT_STRING, 0x03},
        {ber_encode_OCTET_STRING, 0x04},    {ber_encode_OID, 0x06},     {ber_encode_UTF8String, 0x0C},
        {ber_encode_PrintableString, 0x13}, {ber_encode_UTCTime, 0x17}, {ber_encode_BmpString, 0x1E},
        {ber_encode_SEQUENCE, 0x30},        {ber_encode_SET, 0x31},
    };
    const BYTE content[] = {0x80};
    // All encoders share one signature and write the tag, a short-form length and the content as
    // given.
    for (const auto& e : encoders) {
        BYTE* out = nullptr;
        ULONG outLen = 0;
        ASSERT_EQ(0, e.fn(&out, &outLen, content, 1));
        ASSERT_EQ(3u, outLen);
        EXPECT_EQ(e.tag, out[0]);
        EXPECT_EQ(0x01, out[1]);
        EXPECT_EQ(0x80, out[2]);  // no sign octet added to an INTEGER
        std::free(out);
    }
}

TEST(DerCodec, SizeQueryWithNullContentOrNullOutput) {
    ULONG len = 0;
    const BYTE c[200] = {};
    // A null output pointer only reports the size: 200 octets need the length 81 C8, so 1 + 2 +
    // 200 = 203.
    EXPECT_EQ(0, ber_encode_OCTET_STRING(nullptr, &len, c, 200));
    EXPECT_EQ(203u, len);
    BYTE* out = nullptr;
    // With no content, the size is 2 for the tag and 00, and out stays null.
    EXPECT_EQ(0, ber_encode_OCTET_STRING(&out, &len, nullptr, 0));
    EXPECT_EQ(2u, len);
    EXPECT_EQ(nullptr, out);
}

TEST(DerCodec, ContextEncoderAcceptsOnlyNumbersZeroToFifteen) {
    const BYTE c[] = {0x05, 0x00};
    for (int n : {0, 3, 15}) {
        BYTE* out = nullptr;
        ULONG len = 0;
        ASSERT_EQ(0, ber_encode_CONTEXT(n, &out, &len, c, 2));
        // The tag is A0 plus n. Numbers outside 0 to 15 return 5 and leave out null.
        EXPECT_EQ(0xA0 + n, out[0]);
        std::free(out);
    }
    for (int n : {-1, 16, 31, 96}) {
        BYTE* out = nullptr;
        ULONG len = 0;
        EXPECT_EQ(5, ber_encode_CONTEXT(n, &out, &len, c, 2)) << n;
        EXPECT_EQ(nullptr, out);
    }
}

struct DecodeCase {
    const char* name;
    const char* input;
    int avail;  // -1: the whole input
    int rc;
    // contentLen and total are checked only when rc is 0.
    size_t contentLen;
    size_t total;
};

TEST(DerCodec, SequenceDecoderTable) {
    // Long forms 81 to 83 are accepted even when not minimal. The indefinite form 80 and four
    // length octets fail with 1, as does any length running past the octets available. total
    // counts header and content only, never octets after them.
    const DecodeCase cases[] = {
        {"short form", "30 03 01 02 03", -1, 0, 3, 5},
        {"81 form with extra octets after", "30 81 05 01 02 03 04 05", 8, 0, 5, 8},
        {"non-minimal long form accepted", "30 82 00 01 AA", -1, 0, 1, 5},
        {"three length octets", "30 83 00 00 02 AA BB", -1, 0, 2, 7},
        {"indefinite", "30 80 00 00", -1, 1, 0, 0},
        {"four length octets", "30 84 00 00 00 01 AA", -1, 1, 0, 0},
        {"wrong tag", "31 00", -1, 5, 0, 0},
        {"one octet", "30", -1, 1, 0, 0},
        {"content past the end", "30 05 01 02", -1, 1, 0, 0},
        {"length octets past the end", "30 82 01", -1, 1, 0, 0},
        {"huge length near 2^24", "30 83 FF FF FF 00", -1, 1, 0, 0},
        {"empty", "30 00", -1, 0, 0, 2},
    };
    for (const auto& c : cases) {
        auto in = Hex(c.input);
        const BYTE* content = reinterpret_cast<const BYTE*>(1);
        ULONG contentLen = 99, total = 99;
        ULONG avail = c.avail < 0 ? static_cast<ULONG>(in.size()) : static_cast<ULONG>(c.avail);
        EXPECT_EQ(c.rc, ber_decode_SEQUENCE(in.data(), avail, &content, &contentLen, &total)) << c.name;
        if (c.rc == 0) {
            EXPECT_EQ(c.contentLen, contentLen) << c.name;
            EXPECT_EQ(c.total, total) << c.name;
            // The content starts total - contentLen octets in, which is the header size.
            EXPECT_EQ(in.data() + (c.total - c.contentLen), content) << c.name;
        } else {
            // On failure, all three outputs keep their sentinel values.
            EXPECT_EQ(reinterpret_cast<const BYTE*>(1), content) << c.name;
            EXPECT_EQ(99u, contentLen) << c.name;
            EXPECT_EQ(99u, total) << c.name;
        }
    }
    // A null input with null outputs returns 4.
    EXPECT_EQ(4, ber_decode_SEQUENCE(nullptr, 10, nullptr, nullptr, nullptr));
}

TEST(DerCodec, DecodersCheckTheirOwnTag) {
    using Dec = int (*)(const BYTE*, ULONG, const BYTE**, ULONG*, ULONG*);
    const struct {
        Dec fn;
        BYTE tag;
    } decoders[] = {
        {ber_decode_BOOLEAN, 0x01},     {ber_decode_INTEGER, 0x02},
        {pass_bit_string, 0x03},        {ber_decode_OCTET_STRING, 0x04},
        {ber_decode_OCET, 0x04},        {ber_decode_OID, 0x06},
        {ber_decode_UTF8_STRING, 0x0C}, {ber_decode_PRINTABLE_STRING, 0x13},
        {ber_decode_UTCTime, 0x17},     {ber_decode_BMP_STRING, 0x1E},
        {ber_decode_SEQUENCE, 0x30},    {ber_decode_SET, 0x31},
    };
    for (const auto& d : decoders) {
        BYTE good[] = {d.tag, 0x01, 0xAB};
        // XOR with 40 changes the class bits, so each bad tag differs from the good one.
        BYTE bad[] = {static_cast<BYTE>(d.tag ^ 0x40), 0x01, 0xAB};
        const BYTE* c = nullptr;
        ULONG cl = 0, tl = 0;
        EXPECT_EQ(0, d.fn(good, 3, &c, &cl, &tl));
        EXPECT_EQ(1u, cl);
        EXPECT_EQ(0xAB, *c);
        EXPECT_EQ(5, d.fn(bad, 3, &c, &cl, &tl));
        EXPECT_EQ(1, d.fn(good, 2, &c, &cl, &tl));  // content runs past the octets available
    }
    // INTEGER 02 05 with four octets available.
    auto in = Hex("02 05 01 02");
    // A length of 5 with only two content octets present fails with 1 even when all outputs are
    // null.
    EXPECT_EQ(1, ber_decode_INTEGER(in.data(), 4, nullptr, nullptr, nullptr));
}

TEST(DerCodec, BitStringContentKeepsTheUnusedBitsOctet) {
    auto in = Hex("03 03 00 AB CD");
    const BYTE* c = nullptr;
    ULONG cl = 0, tl = 0;
    // pass_bit_string returns the whole content, unused-bits octet first: 3 content octets and 5
    // in total.
    ASSERT_EQ(0, pass_bit_string(in.data(), 5, &c, &cl, &tl));
    EXPECT_EQ(3u, cl);
    EXPECT_EQ(5u, tl);
    EXPECT_EQ("00ABCD", ToHex(c, cl));
}

TEST(DerCodec, ContextDecoder) {
    const struct {
        const char* input;
        int rc;
        int n;  // expected number, -1: untouched
        const char* content;
    } cases[] = {
        {"83 01 FF", 0, 3, "FF"}, {"A5 00", 0, 5, ""},    {"AF 01 00", 0, 15, "00"},
        {"BF 00", 5, -1, ""},     {"30 00", 5, -1, ""},   {"9F 00", 5, -1, ""},
        {"A2 80", 1, 2, ""},      {"A4 05 00", 1, 4, ""},  // number stored even though the length fails
    };
    for (const auto& c : cases) {
        auto in = Hex(c.input);
        // n starts at -1 so that an untouched number shows.
        int n = -1;
        const BYTE* content = nullptr;
        ULONG cl = 0, tl = 0;
        EXPECT_EQ(c.rc, ber_decode_CONTEXT(&n, in.data(), static_cast<ULONG>(in.size()), &content, &cl, &tl))
            << c.input;
        EXPECT_EQ(c.n, n) << c.input;
        if (c.rc == 0) EXPECT_EQ(c.content, ToHex(content, cl)) << c.input;
    }
}

TEST(DerCodec, VectorWrappers) {
    std::vector<BYTE> v;
    // The wrappers append to the vector instead of replacing it, and append nothing when they
    // fail.
    EXPECT_EQ(0, CAsn1Encode::Asn1EncodeSequence(v, nullptr, 0));
    EXPECT_EQ("3000", ToHex(v));
    const BYTE c[] = {0x30, 0x00};
    EXPECT_EQ(0, CAsn1Encode::Asn1EncodeContext(3, v, c, 2));
    EXPECT_EQ("3000A3023000", ToHex(v));
    EXPECT_EQ(5, CAsn1Encode::Asn1EncodeContext(16, v, c, 2));
    EXPECT_EQ("3000A3023000", ToHex(v));  // nothing appended on failure

    // 0x1000000 octets is one past the largest length, so the call returns 2 and v keeps its six
    // octets.
    std::vector<BYTE> big(0x1000000);
    EXPECT_EQ(2, CAsn1Encode::Asn1EncodeOCTETString(v, big.data(), static_cast<int>(big.size())));
    EXPECT_EQ(6u, v.size());

    std::vector<BYTE> out;
    auto in = Hex("03 03 00 AB CD");
    EXPECT_EQ(0, CAsn1Decode::Asn1DecodeBitString(out, in.data(), 5));
    EXPECT_EQ("00ABCD", ToHex(out));
    // The BIT STRING octets fail as an INTEGER with 5 on the tag. Four available octets cut the
    // content and give 1, and out keeps its earlier value.
    EXPECT_EQ(5, CAsn1Decode::Asn1DecodeInteger(out, in.data(), 5));
    EXPECT_EQ(1, CAsn1Decode::Asn1DecodeBitString(out, in.data(), 4));
    EXPECT_EQ("00ABCD", ToHex(out));
    int n = -1;
    auto ctx = Hex("A1 01 07");
    // The context number 1 is stored in n, and the content 07 is appended to out.
    EXPECT_EQ(0, CAsn1Decode::Asn1DecodeCtx(n, out, ctx.data(), 3));
    EXPECT_EQ(1, n);
    EXPECT_EQ("00ABCD07", ToHex(out));
}

}  // namespace
