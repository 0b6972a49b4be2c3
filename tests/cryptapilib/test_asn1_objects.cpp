/*
 * Checks the ASN.1 classes against hand-built DER: the size-first Get1 rule, result codes on
 * failed encoding or malformed input, integer and time decoding, how a parent bounds and advances
 * over its members, and re-encoding after a parse. Each test builds octets from hex, parses them
 * with Set, compares fields and return codes, and encodes back through Get via Encoded.
 */
#include <gtest/gtest.h>

#include "cryptapilib/Asn1Base.h"
#include "cryptapilib/Asn1Cert.h"
#include "hex_util.h"

namespace {

// Get appends to the vector given, so starting from an empty one gives exactly the object's
// encoding; any non-zero result fails the test.
std::vector<BYTE> Encoded(const CAsn1Base& o) {
    std::vector<BYTE> v;
    EXPECT_EQ(0, o.Get(v));
    return v;
}

TEST(Asn1Objects, Get1BufferRule) {
    CAsn1OCTETString s;
    s.SetData(reinterpret_cast<const BYTE*>("abc"), 3);
    ULONG len = 0;
    EXPECT_EQ(0, s.Get1(nullptr, &len));
    // The needed length covers the tag, the length octet and the three content octets: 04 03 61 62
    // 63 is 5.
    EXPECT_EQ(5u, len);
    BYTE buf[8] = {};
    len = 4;
    // A buffer declared one octet short returns 8, reports the needed 5 and leaves the buffer
    // untouched.
    EXPECT_EQ(8, s.Get1(buf, &len));
    EXPECT_EQ(5u, len);
    EXPECT_EQ(0, buf[0]);
    len = 5;
    EXPECT_EQ(0, s.Get1(buf, &len));
    EXPECT_EQ("0403616263", ToHex(buf, len));
    EXPECT_EQ(5u, s.GetLength());
}

TEST(Asn1Objects, FailedEncodeIsReportedNotTruncated) {
    CAsn1Integer big;
    // Content of 0x1000000 octets is too long to encode, so each call fails with 2.
    std::vector<BYTE> content(0x1000000, 0x01);
    big.SetData(content.data(), static_cast<int>(content.size()));
    std::vector<BYTE> out = {0xEE};
    EXPECT_EQ(2, big.Get(out));
    // On failure nothing is appended; the vector keeps only its earlier 0xEE, and len keeps 123.
    EXPECT_EQ(1u, out.size());
    ULONG len = 123;
    EXPECT_EQ(2, big.Get1(nullptr, &len));
    EXPECT_EQ(123u, len);
    EXPECT_EQ(2, big.GetLength(len));
    EXPECT_EQ(0u, big.GetLength());

    // A member that cannot be encoded fails its parent too, which appends nothing.
    CAsn1RSAPublicKey key;
    key.modulus = big;
    out.assign(1, 0xEE);
    EXPECT_EQ(2, key.Get(out));
    EXPECT_EQ(1u, out.size());
}

// Leading zero octets are dropped before the fit check; a value with its high bit set, or needing
// more than 31 bits, gives -1. For example, 00 80 00 00 00 is 2^31 and is refused.
TEST(Asn1Objects, GetIntegerRefusesNegativeAndOversizedValues) {
    const struct {
        const char* content;
        int value;
    } cases[] = {
        {"", 0},
        {"00", 0},
        {"7F", 127},
        {"00 80", 128},
        {"01 00 01", 65537},
        {"7F FF FF FF", 0x7FFFFFFF},
        {"00 00 08 00", 2048},
        {"FF FF FF FF", -1},       // negative
        {"80", -1},                // negative
        {"00 80 00 00 00", -1},    // 2^31 does not fit
        {"01 02 03 04 05", -1},    // over four octets
        {"00 00 00 00 00 01", 1},  // redundant zeros are only padding
    };
    for (const auto& c : cases) {
        CAsn1Integer i;
        auto v = Hex(c.content);
        i.SetData(v.data(), static_cast<int>(v.size()));
        EXPECT_EQ(c.value, i.GetInteger()) << c.content;
    }
}

TEST(Asn1Objects, OctetStringNullAndMissing) {
    CAsn1OCTETString s;
    auto null = Hex("05 00");
    // A NULL (05 00) is taken as an absent OCTET STRING: it leaves the object empty and encodes
    // back as 05 00.
    EXPECT_EQ(0, s.Set(null.data(), 2));
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ("0500", ToHex(Encoded(s)));
    int consumed = 0;
    EXPECT_EQ(0, s.Set(null.data(), 2, consumed));
    EXPECT_EQ(2, consumed);

    auto bad = Hex("05 01 00");
    // A NULL with content gives 2, a zero length gives 1, and a null pointer gives 4.
    EXPECT_EQ(2, s.Set(bad.data(), 3));
    auto empty = Hex("");
    BYTE dummy = 0x04;
    EXPECT_EQ(1, s.Set(&dummy, 0));  // a required OCTET STRING that is missing fails
    EXPECT_EQ(4, s.Set(nullptr, 5));

    auto ab = Hex("04 01 AB");
    EXPECT_EQ(0, s.Set(ab.data(), 3));
    EXPECT_EQ("0401AB", ToHex(Encoded(s)));
}

TEST(Asn1Objects, NullIsExactlyTwoOctets) {
    CAsn1Null n;
    auto a = Hex("05 00"), b = Hex("05 01 00"), c = Hex("04 00");
    EXPECT_EQ(0, n.Set(a.data(), 2));
    // Wrong content length gives 2, a wrong tag gives 5, and input cut short gives 1.
    EXPECT_EQ(2, n.Set(b.data(), 3));
    EXPECT_EQ(5, n.Set(c.data(), 2));
    EXPECT_EQ(1, n.Set(a.data(), 1));
    EXPECT_EQ("0500", ToHex(Encoded(n)));
}

TEST(Asn1Objects, ObjectIdentifierEquality) {
    CAsn1ObjectIdentifier fromText("\x55\x04\x03");
    CAsn1ObjectIdentifier parsed;
    auto der = Hex("06 03 55 04 03");
    ASSERT_EQ(0, parsed.Set(der.data(), 5));
    EXPECT_TRUE(fromText == parsed);
    CAsn1ObjectIdentifier e1, e2;
    // Two empty identifiers never compare equal, though an object still equals itself; a prefix of
    // an identifier is not equal to it either.
    EXPECT_FALSE(e1 == e2);
    EXPECT_TRUE(e1 == e1);
    EXPECT_FALSE(CAsn1ObjectIdentifier("\x55\x04") == parsed);
}

// Two-digit years 50 to 99 read as 19xx and 00 to 49 as 20xx, so 500101000000Z is 1950 and gives
// -631152000.
TEST(Asn1Objects, TimeReadsUtcWithTheCenturyRule) {
    const struct {
        BYTE tag;
        const char* text;
        time_t value;
    } cases[] = {
        {0x17, "491231235959Z", 2524607999},  // 2049-12-31 23:59:59 UTC
        {0x17, "500101000000Z", -631152000},  // 1950-01-01 00:00:00 UTC
        {0x17, "700101000000Z", 0},
        {0x17, "000229120000Z", 951825600},  // 2000 is a leap year
        {0x17, "491231235959", 2524607999},  // no zone letter
        {0x18, "20680108084333Z", 3093237813},
        {0x17, "4912312359", -1},         // too short
        {0x17, "49123123595AZ", -1},      // not a digit
        {0x17, "491331235959Z", -1},      // month 13
        {0x17, "010229000000Z", -1},      // 29 February 2001
        {0x17, "491231235959+0800", -1},  // only UTC is read
    };
    for (const auto& c : cases) {
        std::vector<BYTE> der = {c.tag, static_cast<BYTE>(std::strlen(c.text))};
        der.insert(der.end(), c.text, c.text + std::strlen(c.text));
        CAsn1UTCTime t;
        // Set accepts every case, including text that ToTime refuses with -1, and the encoding
        // keeps the tag it was read with (0x17 or 0x18).
        ASSERT_EQ(0, t.Set(der.data(), static_cast<int>(der.size()))) << c.text;
        EXPECT_EQ(c.value, t.ToTime()) << c.text;
        EXPECT_EQ(ToHex(der), ToHex(Encoded(t))) << c.text;  // written back with its own tag
    }
    CAsn1UTCTime t;
    auto wrong = Hex("04 00");
    // A tag that is neither time type gives 5.
    EXPECT_EQ(5, t.Set(wrong.data(), 2));
}

TEST(Asn1Objects, ContextWritesConstructedAndLeavesOutEmpty) {
    CAsn1Context c;
    auto prim = Hex("83 02 30 00");
    // A primitive [3] is read, its number kept, and it is written back constructed, so 83 becomes
    // A3; an empty context writes nothing at all.
    ASSERT_EQ(0, c.Set(prim.data(), 4));
    EXPECT_EQ(3, c.GetNumber());
    EXPECT_EQ("A3023000", ToHex(Encoded(c)));
    CAsn1Context empty;
    EXPECT_EQ("", ToHex(Encoded(empty)));
}

TEST(Asn1Objects, ParentAdvancesByOctetsConsumedNotByReencoding) {
    // Non-minimal length forms re-encode shorter than they were read; the members after them
    // must still be found.
    auto der = Hex("30 0B  02 81 02 00 C5  02 83 00 00 01 03");
    CAsn1RSAPublicKey key;
    ASSERT_EQ(0, key.Set(der.data(), static_cast<int>(der.size())));
    EXPECT_EQ("00C5", ToHex(key.modulus.Data()));
    EXPECT_EQ("03", ToHex(key.publicExponent.Data()));

    // AlgorithmIdentifier without parameters followed by more members.
    auto digestInfo = Hex("30 0D 30 07 06 05 2B 0E 03 02 1A  04 02 AA BB");
    // The outer length is recomputed from the vector size: 15 octets minus the 2 header octets
    // gives 0x0D.
    digestInfo[1] = static_cast<BYTE>(digestInfo.size() - 2);
    CAsn1DigestInfo di;
    ASSERT_EQ(0, di.Set(digestInfo.data(), static_cast<int>(digestInfo.size())));
    EXPECT_TRUE(di.digestAlgorithm.parametersAbsent);
    EXPECT_EQ("AABB", ToHex(di.digest.Data()));
    EXPECT_EQ(ToHex(digestInfo), ToHex(Encoded(di)));  // absent parameters stay absent
}

TEST(Asn1Objects, MemberIsBoundedByItsParent) {
    // The SEQUENCE claims 3 octets; the INTEGER inside claims 4 that lie outside the SEQUENCE.
    auto der = Hex("30 03 02 04 01 02 03 04");
    CAsn1RSAPublicKey key;
    // The INTEGER runs past the 3 octets its SEQUENCE allows, so the parse fails with 1.
    EXPECT_EQ(1, key.Set(der.data(), static_cast<int>(der.size())));
    // A missing second member fails instead of reading the octets after the parent.
    auto shortKey = Hex("30 03 02 01 05 02 01 03");
    CAsn1RSAPublicKey key2;
    // The SEQUENCE of 3 octets holds only one INTEGER; the INTEGER after it lies outside the
    // parent and must not be taken as the second member.
    EXPECT_NE(0, key2.Set(shortKey.data(), static_cast<int>(shortKey.size())));
}

TEST(Asn1Objects, ListKeepsMembersParsedBeforeAFailure) {
    // Three extensions, the third one broken (a BOOLEAN where the value should be).
    auto der =
        Hex("30 1B"
            "30 07 06 03 55 1D 0E 04 00"
            "30 07 06 03 55 1D 0F 04 00"
            "30 07 06 03 55 1D 13 01 00");
    CAsn1Extensions exts;
    // The third extension fails with 1, but the two parsed before it stay in the list.
    EXPECT_EQ(1, exts.Set(der.data(), static_cast<int>(der.size())));
    EXPECT_EQ(2u, exts.list.size());
}

TEST(Asn1Objects, AlgorithmIdentifierParameters) {
    const struct {
        const char* der;
        int rc;
        const char* reencoded;
    } cases[] = {
        {"30 0D 06 09 2A 86 48 86 F7 0D 01 01 0B 05 00", 0, "300D06092A864886F70D01010B0500"},
        {"30 0B 06 09 2A 86 48 86 F7 0D 01 01 0B", 0, "300B06092A864886F70D01010B"},
        {"30 0F 06 08 2A 86 48 86 F7 0D 03 07 04 03 01 02 03", 0,
         "300F06082A864886F70D0307040301020"
         "3"},
        {"30 13 06 07 2A 86 48 CE 3D 02 01 06 08 2A 86 48 CE 3D 03 01 07", 5, ""},
    };
    // A NULL parameter, absent parameters and octet-string parameters each re-encode exactly; the
    // last case, whose parameter is an identifier, gives 5.
    for (const auto& c : cases) {
        auto der = Hex(c.der);
        CAsn1AlgorithmIdentifier a;
        int consumed = 0;
        EXPECT_EQ(c.rc, a.Set(der.data(), static_cast<int>(der.size()), consumed)) << c.der;
        if (c.rc == 0) {
            EXPECT_EQ(static_cast<int>(der.size()), consumed);
            EXPECT_EQ(c.reencoded, ToHex(Encoded(a)));
        }
    }
    CAsn1AlgorithmIdentifier built;
    built.algorithm = CAsn1ObjectIdentifier("\x2B\x0E\x03\x02\x1A");
    // A built identifier with no parameters set encodes a NULL parameter (05 00), whereas one
    // parsed without parameters stays without.
    EXPECT_EQ("300906052B0E03021A0500", ToHex(Encoded(built)));
}

}  // namespace
