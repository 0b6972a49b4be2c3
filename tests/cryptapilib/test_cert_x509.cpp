/*
 * Builds certificates octet by octet from small DER helpers and checks that CAsn1CertX509 parses
 * them, writes them back unchanged, and returns the expected results from its GetInfo getters,
 * GetModule, Export and GetSerialNumber. CertParts holds one default encoding of each
 * TBSCertificate field. Each test changes one field, and MakeCert joins them under a fixed
 * algorithm identifier and a short bit string; Set must succeed on the result before any getter is
 * asked. The cases cover empty serials, version 1 certificates, unknown context tags, non-minimal
 * lengths, odd extension values, oversized keys, unknown key algorithms and every truncation. The
 * last test runs the openssl command through OpensslScratch and round-trips the certificates it
 * writes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "cryptapilib/Asn1Cert.h"
#include "cryptapilib/p11_der.h"
#include "der_build.h"
#include "hex_util.h"
#include "openssl_peer.h"

namespace {

// Complete OID elements, tag 06 with content, ready to be the first member of an
// AttributeTypeAndValue built by Name.
const Bytes kOidCN = Tlv(0x06, {0x55, 0x04, 0x03});
const Bytes kOidOU = Tlv(0x06, {0x55, 0x04, 0x0B});
// MakeCert uses this AlgorithmIdentifier both inside the TBSCertificate and as the outer signature
// algorithm, so the two always match.
const Bytes kSha256Rsa = Hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 0B 05 00");

// Each pair becomes its own RDN: a SET (31) holding one SEQUENCE of OID and PrintableString (13).
// Two pairs therefore give two single-attribute RDNs, not one RDN with two attributes. The RDNs
// are joined in the order given and wrapped in one SEQUENCE.
Bytes Name(std::initializer_list<std::pair<Bytes, std::string>> rdns) {
    Bytes content;
    for (const auto& r : rdns) {
        Bytes rdn = Tlv(0x31, Seq({r.first, Tlv(0x13, Str(r.second))}));
        content.insert(content.end(), rdn.begin(), rdn.end());
    }
    return Tlv(0x30, content);
}

// Both INTEGERs are written as given, so the caller supplies any leading 00 of the modulus. The
// key SEQUENCE is prefixed with 00, the BIT STRING's unused-bits count, and paired with a fixed
// AlgorithmIdentifier.
Bytes RsaSpki(const Bytes& modulus, const Bytes& exponent) {
    Bytes key = Seq({Tlv(0x02, modulus), Tlv(0x02, exponent)});
    Bytes bits = {0x00};
    bits.insert(bits.end(), key.begin(), key.end());
    return Seq({Hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00"), Tlv(0x03, bits)});
}

// The OID is followed directly by the OCTET STRING value, so no critical BOOLEAN is ever written.
Bytes Extension(const Bytes& oid, const Bytes& value) { return Seq({oid, Tlv(0x04, value)}); }

// The defaults give a version 3 certificate with serial 00 8A 01, issuer CN "Issuer CA", two CN
// RDNs in the subject, and a 1024-bit RSA key whose 129-octet modulus starts with 00.
struct CertParts {
    Bytes version = Tlv(0xA0, Tlv(0x02, {0x02}));
    Bytes serial = Tlv(0x02, {0x00, 0x8A, 0x01});
    Bytes issuer = Name({{kOidCN, "Issuer CA"}});
    Bytes validity = Seq({Tlv(0x17, Str("260101000000Z")), Tlv(0x17, Str("360101000000Z"))});
    Bytes subject = Name({{kOidCN, "First"}, {kOidCN, "Second"}});
    Bytes spki = RsaSpki(Cat({{0x00}, Bytes(128, 0xC5)}), {0x01, 0x00, 0x01});
    Bytes tail;  // [1], [2], [3] elements
};

// Fields are concatenated as stored, so an emptied field simply drops out, as the version does in
// the version 1 test. The outer signature is the three-octet BIT STRING 00 01 02, which these
// tests never inspect.
Bytes MakeCert(const CertParts& p) {
    Bytes tbs = Tlv(0x30, Cat({p.version, p.serial, kSha256Rsa, p.issuer, p.validity, p.subject, p.spki, p.tail}));
    return Seq({tbs, kSha256Rsa, Tlv(0x03, {0x00, 0x01, 0x02})});
}

// A non-zero result from Get is recorded as a test failure, but the vector is still returned.
Bytes Reencoded(const CAsn1Base& o) {
    Bytes v;
    EXPECT_EQ(0, o.Get(v));
    return v;
}

TEST(CertX509, HandMadeCertificateInfo) {
    CertParts p;
    // The certificate gets one extension whose value is an OCTET STRING of twenty 11 octets;
    // GetInfoCKAID below returns exactly those octets.
    p.tail = Tlv(0xA3, Seq({Extension(Tlv(0x06, {0x55, 0x1D, 0x0E}), Tlv(0x04, Bytes(20, 0x11)))}));
    Bytes der = MakeCert(p);
    CAsn1CertX509 cert;
    ASSERT_EQ(0, cert.Set(der.data(), static_cast<int>(der.size())));
    EXPECT_EQ(ToHex(der), ToHex(Reencoded(cert)));

    Bytes out;
    EXPECT_EQ(0, cert.GetInfo01(out));
    // GetInfo01 writes the serial content as upper-case hex text with the leading 00 kept: 00 8A
    // 01 gives 008A01.
    EXPECT_EQ("008A01", Text(out));
    out.clear();
    EXPECT_EQ(0, cert.GetInfo09(out));
    EXPECT_EQ("Issuer CA", Text(out));
    out.clear();
    EXPECT_EQ(0, cert.GetInfo27(out));
    EXPECT_EQ("First", Text(out));  // the first CN wins
    out.clear();
    // GetInfo25 succeeds here but appends nothing, so out needs no clearing before GetInfo21.
    EXPECT_EQ(0, cert.GetInfo25(out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(0, cert.GetInfo21(out));
    // The UTCTime 260101000000Z comes back without its trailing Z.
    EXPECT_EQ("260101000000", Text(out));
    out.clear();
    EXPECT_EQ(0, cert.GetInfoCKAID(out));
    EXPECT_EQ(ToHex(Bytes(20, 0x11)), ToHex(out));
    for (auto getter :
         {&CAsn1CertX509::GetInfo70, &CAsn1CertX509::GetInfo71, &CAsn1CertX509::GetInfo83, &CAsn1CertX509::GetInfo84}) {
        out.clear();
        // This certificate lacks what these four getters read, so each returns 23 and appends
        // nothing.
        EXPECT_EQ(23, (cert.*getter)(out));
        EXPECT_TRUE(out.empty());
    }
    out.clear();
    EXPECT_EQ(0, cert.GetSerialNumber(out));
    // Unlike GetInfo01, GetSerialNumber returns the whole INTEGER element, tag and length
    // included.
    EXPECT_EQ("0203008A01", ToHex(out));
}

TEST(CertX509, InfoOneAppendsTheSerialTextOrRefusesAnEmptySerial) {
    CertParts p;
    p.serial = Tlv(0x02, {0x0F, 0xA0, 0x7B, 0xFF});
    Bytes der = MakeCert(p);
    CAsn1CertX509 cert;
    ASSERT_EQ(0, cert.Set(der.data(), static_cast<int>(der.size())));
    // The leading ">" shows that GetInfo01 appends to out rather than replacing it.
    Bytes out = Str(">");
    EXPECT_EQ(0, cert.GetInfo01(out));
    EXPECT_EQ(">0FA07BFF", Text(out));  // appended, upper case, no terminator

    // An INTEGER with no content octets is still accepted by Set, but GetInfo01 refuses it with
    // 105 and writes nothing.
    p.serial = Tlv(0x02, {});
    der = MakeCert(p);
    // The object is reused, so it is cleared before the second Set.
    cert.Clear();
    ASSERT_EQ(0, cert.Set(der.data(), static_cast<int>(der.size())));
    out.clear();
    EXPECT_EQ(105, cert.GetInfo01(out));
    EXPECT_TRUE(out.empty());
}

TEST(CertX509, VersionOneParsesAndUnknownContextElementsFail) {
    // Version 1 has no [0] version element: it parses and is written back without one.
    CertParts v1;
    v1.version.clear();
    Bytes der = MakeCert(v1);
    CAsn1CertX509 cert;
    ASSERT_EQ(0, cert.Set(der.data(), static_cast<int>(der.size())));
    Bytes out;
    ASSERT_EQ(0, cert.Get(out));
    EXPECT_EQ(der, out);
    out.clear();
    // GetFromFields rebuilds the TBSCertificate from the parsed fields. With only minimal lengths,
    // it equals the octets that Get returns.
    ASSERT_EQ(0, cert.tbsCertificate.GetFromFields(out));
    Bytes tbs;
    ASSERT_EQ(0, cert.tbsCertificate.Get(tbs));
    EXPECT_EQ(tbs, out);
    out.clear();
    ASSERT_EQ(0, cert.GetSerialNumber(out));
    // Even without a version element, the serial is found as the first field.
    EXPECT_EQ(v1.serial, out);

    CertParts four;
    // [4] is not one of the [1], [2] or [3] elements a TBSCertificate may end with, so Set returns
    // 5.
    four.tail = Tlv(0xA4, Tlv(0x05, {}));
    der = MakeCert(four);
    cert.Clear();
    EXPECT_EQ(5, cert.Set(der.data(), static_cast<int>(der.size())));
}

TEST(CertX509, UniqueIdsAreKeptRawBesideExtensions) {
    CertParts p;
    // 81 03 00 AA BB is a primitive [1] element placed ahead of the [3] extensions.
    p.tail = Cat({Hex("81 03 00 AA BB"),
                  Tlv(0xA3, Seq({Extension(Tlv(0x06, {0x2A, 0x56, 0x0B, 0x07, 0x03}), Tlv(0x0C, Str("tax")))}))});
    Bytes der = MakeCert(p);
    CAsn1CertX509 cert;
    ASSERT_EQ(0, cert.Set(der.data(), static_cast<int>(der.size())));
    // issuerUniqueID keeps the whole element, tag and length included.
    EXPECT_EQ("810300AABB", ToHex(cert.tbsCertificate.issuerUniqueID));
    Bytes fields;
    ASSERT_EQ(0, cert.tbsCertificate.GetFromFields(fields));
    // All lengths here are minimal, so rebuilding from the fields reproduces the octets read.
    EXPECT_EQ(ToHex(cert.tbsCertificate.ReadOctets()), ToHex(fields));
    Bytes out;
    // GetInfo83 returns the UTF8String content of the extension added above, without its tag and
    // length.
    EXPECT_EQ(0, cert.GetInfo83(out));
    EXPECT_EQ("tax", Text(out));
}

TEST(CertX509, SignedPartIsTheOctetsRead) {
    // Non-minimal lengths inside the TBSCertificate: a re-encoding would differ from what was
    // signed, the kept octets do not.
    CertParts p;
    // The serial's length is written in the 81 long form although 3 fits the short form.
    p.serial = Hex("02 81 03 00 8A 01");
    Bytes der = MakeCert(p);
    CAsn1CertX509 cert;
    ASSERT_EQ(0, cert.Set(der.data(), static_cast<int>(der.size())));
    Bytes tbs = Reencoded(cert.tbsCertificate);
    const size_t start = 4;  // after 30 82 xx xx of the certificate
    ASSERT_LE(start + tbs.size(), der.size());
    // Get on tbsCertificate returns exactly the octets found at offset 4 of the certificate, the
    // non-minimal length included.
    EXPECT_EQ(ToHex(Bytes(der.begin() + start, der.begin() + start + tbs.size())), ToHex(tbs));
    Bytes fields;
    ASSERT_EQ(0, cert.tbsCertificate.GetFromFields(fields));
    // GetFromFields writes the minimal length form, so its output differs from what was signed.
    EXPECT_NE(ToHex(tbs), ToHex(fields));
    cert.Clear();
    // Clear also drops the kept octets.
    EXPECT_TRUE(cert.tbsCertificate.ReadOctets().empty());
}

// Each row places one value as the extension's OCTET STRING content. GetInfo70 unwraps one further
// element inside it, either an OCTET STRING or a UTF8String, and accepts an empty one as well as a
// 300-octet one with a long-form length. It returns 23 with nothing appended when the inner
// element is a lone tag or its length runs past the value.
TEST(CertX509, ExtensionValueTable) {
    const struct {
        Bytes value;
        int rc;
        std::string info;
    } cases[] = {
        {Tlv(0x04, Bytes(20, 0x42)), 0, std::string(20, 'B')},
        {Hex("04 00"), 0, ""},
        {Hex("04"), 23, ""},
        {Tlv(0x0C, Str(std::string(300, 'x'))), 0, std::string(300, 'x')},  // long-form length
        {Hex("0C 05 41 42"), 23, ""},                                       // inner length past the value
    };
    for (const auto& c : cases) {
        CertParts p;
        p.tail = Tlv(
            0xA3, Seq({Extension(Tlv(0x06, {0x2B, 0x06, 0x01, 0x04, 0x01, 0xA9, 0x43, 0x64, 0x05, 0x08}), c.value)}));
        Bytes der = MakeCert(p);
        CAsn1CertX509 cert;
        // Set accepts every row, malformed inner values included; only GetInfo70 reports them.
        ASSERT_EQ(0, cert.Set(der.data(), static_cast<int>(der.size())));
        Bytes out;
        EXPECT_EQ(c.rc, cert.GetInfo70(out)) << ToHex(c.value);
        EXPECT_EQ(c.info, Text(out));
    }
}

TEST(CertX509, ValidityTextAndGeneralizedTime) {
    CertParts p;
    // notBefore is a UTCTime without Z, and notAfter is a GeneralizedTime (tag 18).
    p.validity = Seq({Tlv(0x17, Str("260101000000")), Tlv(0x18, Str("20600101000000Z"))});
    Bytes der = MakeCert(p);
    CAsn1CertX509 cert;
    ASSERT_EQ(0, cert.Set(der.data(), static_cast<int>(der.size())));
    // Both time forms still round-trip unchanged.
    EXPECT_EQ(ToHex(der), ToHex(Reencoded(cert)));
    Bytes out;
    cert.GetInfo21(out);
    EXPECT_EQ("260101000000", Text(out));  // without Z: returned whole
    out.clear();
    cert.GetInfo22(out);
    // The GeneralizedTime also loses its Z and keeps its four-digit year.
    EXPECT_EQ("20600101000000", Text(out));
    EXPECT_EQ(2840140800, cert.tbsCertificate.validity.notAfter.ToTime());
}

// The rows show the limits of Export: a modulus of 256 octets after its 00 gives 2048 bits, while
// 257 octets are refused with 1. A five-octet exponent is refused unless its extra octets are
// leading zeros, as 00 00 01 00 01 shows by yielding 00010001.
TEST(CertX509, ModuleAndExport) {
    const struct {
        Bytes modulus;
        Bytes exponent;
        int rc;
        ULONG bits;
        const char* exp;
    } cases[] = {
        {Cat({{0x00}, Bytes(256, 0xC1)}), {0x01, 0x00, 0x01}, 0, 2048, "00010001"},
        {Cat({{0x00}, Bytes(128, 0xC2)}), {0x03}, 0, 1024, "00000003"},
        {Cat({{0x00}, Bytes(257, 0xC3)}), {0x03}, 1, 0, ""},                          // modulus too long
        {Cat({{0x00}, Bytes(128, 0xC4)}), {0x01, 0x00, 0x00, 0x00, 0x01}, 1, 0, ""},  // exponent too long
        {Cat({{0x00}, Bytes(128, 0xC5)}), {0x00, 0x00, 0x01, 0x00, 0x01}, 0, 1024, "00010001"},
    };
    for (const auto& c : cases) {
        CertParts p;
        p.spki = RsaSpki(c.modulus, c.exponent);
        Bytes der = MakeCert(p);
        CAsn1CertX509 cert;
        ASSERT_EQ(0, cert.Set(der.data(), static_cast<int>(der.size())));
        Bytes mod;
        cert.GetModule(mod);
        // GetModule drops the modulus's leading 00 octet.
        EXPECT_EQ(ToHex(Bytes(c.modulus.begin() + 1, c.modulus.end())), ToHex(mod));

        Struct_RSAPUBLICKEYBLOB blob;
        // Filling the blob with 77 octets lets an untouched field be told apart from a written
        // one.
        std::memset(&blob, 0x77, sizeof(blob));
        EXPECT_EQ(c.rc, cert.Export(blob));
        if (c.rc != 0) {
            EXPECT_EQ(0x77777777u, blob.BitLen);  // untouched
            continue;
        }
        EXPECT_EQ(0x00010000u, blob.AlgID);
        EXPECT_EQ(c.bits, blob.BitLen);
        // The modulus is right-aligned in a 256-octet field. For 1024 bits, n is 128, so the first
        // 128 octets are zero and the key fills the rest.
        const size_t n = c.bits / 8;
        EXPECT_EQ(ToHex(Bytes(256 - n, 0)), ToHex(blob.Modulus, 256 - n));  // zeroed in front
        EXPECT_EQ(ToHex(mod), ToHex(blob.Modulus + 256 - n, n));
        // The exponent is a four-octet big-endian field, so 03 becomes 00000003.
        EXPECT_EQ(c.exp, ToHex(blob.PublicExponent, 4));
    }
    // The same key bits under another algorithm (rsaEncryption with one arc changed, as a
    // certificate of some other kind of key would name it) are no RSA key.
    CertParts p;
    p.spki = RsaSpki(Cat({{0x00}, Bytes(128, 0xC6)}), {0x01, 0x00, 0x01});
    // Index 9 falls inside the AlgorithmIdentifier's OID, after the three-octet SPKI header and
    // the 30 0D 06 09 prefix.
    p.spki[9] = 0x40;  // 1.2.832.113549.1.1.1
    Bytes der = MakeCert(p);
    CAsn1CertX509 cert;
    ASSERT_EQ(0, cert.Set(der.data(), static_cast<int>(der.size())));
    Bytes mod;
    cert.GetModule(mod);
    // With the changed algorithm, GetModule yields nothing and Export returns 1.
    EXPECT_TRUE(mod.empty());
    Struct_RSAPUBLICKEYBLOB blob;
    EXPECT_EQ(1, cert.Export(blob));
}

TEST(CertX509, P11WalkerItems) {
    CertParts p;
    p.serial = Hex("02 01 05");
    Bytes der = MakeCert(p);
    BYTE buf[1024];
    ULONG len = sizeof(buf);
    // cert_x509_get_param returns 1 on success and 0 on failure. It takes the buffer size in len
    // and sets len to the octets written. Item 0 is the serial element, while 2 and 4 are the
    // issuer and subject Names, each with tag and length.
    ASSERT_EQ(1, cert_x509_get_param(der.data(), static_cast<ULONG>(der.size()), 0, buf, &len));
    EXPECT_EQ("020105", ToHex(buf, len));
    // Two octets are too few for the three-octet serial element, so the call fails.
    len = 2;
    EXPECT_EQ(0, cert_x509_get_param(der.data(), static_cast<ULONG>(der.size()), 0, buf, &len));
    len = sizeof(buf);
    ASSERT_EQ(1, cert_x509_get_param(der.data(), static_cast<ULONG>(der.size()), 2, buf, &len));
    EXPECT_EQ(ToHex(p.issuer), ToHex(buf, len));
    len = sizeof(buf);
    ASSERT_EQ(1, cert_x509_get_param(der.data(), static_cast<ULONG>(der.size()), 4, buf, &len));
    EXPECT_EQ(ToHex(p.subject), ToHex(buf, len));
    len = sizeof(buf);
    ASSERT_EQ(1, cert_x509_get_modulus(der.data(), static_cast<ULONG>(der.size()), buf, &len));
    // The modulus comes back without its leading 00: 128 octets.
    EXPECT_EQ(128u, len);
    // Every truncation of the certificate fails cleanly.
    for (size_t cut = 0; cut < der.size(); ++cut) {
        len = sizeof(buf);
        EXPECT_EQ(0, cert_x509_get_param(der.data(), static_cast<ULONG>(cut), 4, buf, &len)) << cut;
    }
}

TEST(CertX509, EveryTruncationFailsToParse) {
    CertParts p;
    p.tail = Tlv(0xA3, Seq({Extension(Tlv(0x06, {0x55, 0x1D, 0x0E}), Tlv(0x04, Bytes(20, 0x11)))}));
    Bytes der = MakeCert(p);
    // Every prefix shorter than the whole certificate, the empty one included, is refused by Set.
    for (size_t cut = 0; cut < der.size(); ++cut) {
        CAsn1CertX509 cert;
        EXPECT_NE(0, cert.Set(der.data(), static_cast<int>(cut))) << cut;
    }
}

}  // namespace

namespace {

// Self-signed certificates as the openssl command writes them without extensions: version 1,
// names in UTF-8.
TEST(CertX509, VersionOneCertificatesOfTheOpensslCommandRoundTrip) {
    OpensslScratch dir;
    ASSERT_TRUE(dir.ok());
    // Extra RDNs after the CN check that GetInfo27 returns the CN alone.
    const char* names[] = {"张三", "李四/O=国家税务总局", "王五/OU=征管科/O=税务局"};
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i);
        ASSERT_TRUE(dir.run("openssl req -new -newkey rsa:1024 -nodes -keyout k" + n +
                            ".pem -utf8 -subj '/CN=" + names[i] + "' -out r" + n + ".csr && openssl x509 -req -in r" +
                            n + ".csr -signkey k" + n + ".pem -days 30 -outform DER -out c" + n + ".der"));
        const Bytes der = dir.read("c" + n + ".der");
        ASSERT_FALSE(der.empty());
        CAsn1CertX509 cert;
        ASSERT_EQ(0, cert.Set(der.data(), static_cast<int>(der.size()))) << i;
        Bytes out;
        ASSERT_EQ(0, cert.Get(out));
        EXPECT_EQ(der, out) << i;
        out.clear();
        EXPECT_EQ(0, cert.GetInfo27(out));
        // The expected CN is the subject text before the first "/".
        const std::string cn(names[i], std::strcspn(names[i], "/"));
        EXPECT_EQ(cn, std::string(out.begin(), out.end()));
        out.clear();
        // These certificates carry no extensions, so GetInfoCKAID returns 23.
        EXPECT_EQ(23, cert.GetInfoCKAID(out));
        Struct_RSAPUBLICKEYBLOB blob;
        ASSERT_EQ(0, cert.Export(blob));
        EXPECT_EQ(1024u, blob.BitLen);
    }
}

}  // namespace
