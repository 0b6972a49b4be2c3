#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "include/cryptapi.h"
#include "test_certs.h"

using namespace crypttest;

namespace {

struct InfoResult {
    int rc;
    int32_t len;
    std::string text;
};

// GetCertInfo into a buffer of `capacity` bytes followed by guard bytes.
InfoResult Info(const Bytes& cert, int32_t infoNo, int32_t capacity = 2000) {
    std::string buf(size_t(capacity > 0 ? capacity : 0) + 8, '#');
    int32_t len = capacity;
    const int rc = GetCertInfo(int32_t(cert.size()), cert.data(), infoNo, nullptr, &len, &buf[0]);
    return {rc, len, buf};
}

// The subject's key, and with it the certificate's signature: an RSA key under the test CA, or an
// elliptic-curve key that signs its own certificate (ecdsa-with-SHA256, SM2 with SM3), whose
// key algorithm carries the curve as parameters and whose signature algorithm has none.
enum class KeyKind { Rsa, P256, Sm2 };

Bytes UserCert(KeyKind kind) {
    CertSpec spec;
    spec.cn = "\xE5\xBC\xA0\xE4\xB8\x89 user";  // UTF-8 text with two CJK characters
    spec.ou = "Finance";
    spec.serial = 0x0123ABCD;
    spec.notBefore = "990101000000Z";
    spec.notAfter = "491231235959Z";
    // 1.2.86.11.7.3 holds a 200-character string: its length is in long form (81 C8).
    spec.extensions.push_back({"1.2.86.11.7.3", Tlv(0x0C, Bytes(200, 'x'))});
    spec.extensions.push_back({"1.3.6.1.4.1.5315.100.5.8", Tlv(0x13, Str("91330000MA2"))});
    if (kind == KeyKind::Rsa) {
        Pkey ca = LoadCaKey();
        return ca ? IssueCert(spec, ca.get()) : Bytes();
    }
    Pkey key = NewEcKey(kind == KeyKind::Sm2 ? "SM2" : "prime256v1");
    if (!key) return Bytes();
    spec.publicKey = key.get();
    spec.md = kind == KeyKind::Sm2 ? EVP_sm3() : EVP_sha256();
    return IssueCert(spec, key.get());
}

class CertInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        cert = UserCert(KeyKind::Rsa);
        ASSERT_FALSE(cert.empty());
    }
    Bytes cert;
};

class CertInfoFieldsTest : public ::testing::TestWithParam<KeyKind> {};

TEST_P(CertInfoFieldsTest, FieldsByNumber) {
    const Bytes cert = UserCert(GetParam());
    ASSERT_FALSE(cert.empty());
    struct Case {
        int32_t no;
        int rc;
        std::string text;
    };
    const Case cases[] = {
        {CERT_INFO_SERIAL_NUMBER, 0, "0123ABCD"},
        {CERT_INFO_ISSUER_CN, 0, "token RSA CA"},
        {CERT_INFO_NOT_BEFORE, 0, "990101000000"},
        {CERT_INFO_NOT_AFTER, 0, "491231235959"},
        {CERT_INFO_SUBJECT_OU, 0, "Finance"},
        {CERT_INFO_SUBJECT_CN, 0, "\xE5\xBC\xA0\xE4\xB8\x89 user"},
        {CERT_INFO_EXT_5315_100_5_8, 0, "91330000MA2"},
        {CERT_INFO_EXT_86_11_7_3, 0, std::string(200, 'x')},
        {CERT_INFO_EXT_5315_100_5_11, CRYPT_ERR_UNSUPPORTED, ""},  // absent extension
        {CERT_INFO_EXT_86_11_7_4, CRYPT_ERR_UNSUPPORTED, ""},
    };
    for (const Case& c : cases) {
        const InfoResult r = Info(cert, c.no);
        EXPECT_EQ(c.rc, r.rc) << c.no;
        ASSERT_EQ(int32_t(c.text.size()), r.len) << c.no;
        EXPECT_EQ(c.text, r.text.substr(0, c.text.size())) << c.no;
        EXPECT_EQ('\0', r.text[c.text.size()]) << c.no;  // room was left: the text ends in a NUL
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, CertInfoFieldsTest, ::testing::Values(KeyKind::Rsa, KeyKind::P256, KeyKind::Sm2),
                         [](const ::testing::TestParamInfo<KeyKind>& i) {
                             return std::string(i.param == KeyKind::Rsa    ? "Rsa"
                                                : i.param == KeyKind::P256 ? "P256"
                                                                           : "Sm2");
                         });

// A certificate under the test CA whose subject (or issuer) is one attribute `nid` holding
// `octets` as a value of the string type `type`. OpenSSL writes the name with a placeholder of
// the same length (it would not write octets that are no text of their type); the placeholder is
// then replaced in the to-be-signed bytes, which the CA's key signs again.
Bytes CertWithName(bool issuer, int nid, int type, const std::string& octets) {
    Pkey ca = LoadCaKey();
    X509Ptr x = ca ? MakeCert(CertSpec(), ca.get()) : nullptr;
    X509_NAME* name = X509_NAME_new();
    const std::string placeholder(octets.size(), 'Q');
    if (!x || !name ||
        !X509_NAME_add_entry_by_NID(name, nid, type, reinterpret_cast<const unsigned char*>(placeholder.data()),
                                    int(placeholder.size()), -1, 0) ||
        !(issuer ? X509_set_issuer_name(x.get(), name) : X509_set_subject_name(x.get(), name)) ||
        X509_sign(x.get(), ca.get(), EVP_sha256()) <= 0) {
        X509_NAME_free(name);
        return Bytes();
    }
    X509_NAME_free(name);
    Bytes tbs = TbsOf(x.get());
    const auto at = std::search(tbs.begin(), tbs.end(), placeholder.begin(), placeholder.end());
    if (at == tbs.end()) return Bytes();
    std::copy(octets.begin(), octets.end(), at);
    return AssembleCert(tbs, SignatureAlgorithmOf(x.get()), SignPkcs1(ca.get(), EVP_sha256(), tbs));
}

// UCS-2 big-endian octets of an ASCII text (its NULs included).
std::string Ucs2(const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += {'\0', c};
    return out;
}

// A name is the text it holds, whole, or an error: never the part before a NUL, which a caller
// comparing names would take for the name ("good\0evil" for "good"), and never an empty text for
// a string type the library does not convert.
TEST(CertInfoNames, NulCharactersAndUnconvertedTypesAreRefused) {
    const std::string nul("good\0evil", 9);
    struct Case {
        const char* name;
        bool issuer;
        int nid, type;
        std::string octets;
        int32_t infoNo;
        int rc;
        std::string text;
    };
    const Case cases[] = {
        {"BMPString CN", false, NID_commonName, V_ASN1_BMPSTRING, Ucs2("good"), CERT_INFO_SUBJECT_CN, 0, "good"},
        {"BMPString CN with a NUL", false, NID_commonName, V_ASN1_BMPSTRING, Ucs2(nul), CERT_INFO_SUBJECT_CN,
         CRYPT_ERR_NAME_NOT_TEXT, ""},
        {"UTF8String CN", false, NID_commonName, V_ASN1_UTF8STRING, "good", CERT_INFO_SUBJECT_CN, 0, "good"},
        {"UTF8String CN with a NUL", false, NID_commonName, V_ASN1_UTF8STRING, nul, CERT_INFO_SUBJECT_CN,
         CRYPT_ERR_NAME_NOT_TEXT, ""},
        {"UTF8String CN with an overlong NUL", false, NID_commonName, V_ASN1_UTF8STRING,
         "good\xC0\x80"
         "evil",
         CERT_INFO_SUBJECT_CN, CRYPT_ERR_NAME_NOT_TEXT, ""},
        {"PrintableString CN with a NUL", false, NID_commonName, V_ASN1_PRINTABLESTRING, nul, CERT_INFO_SUBJECT_CN,
         CRYPT_ERR_NAME_NOT_TEXT, ""},
        {"T61String CN", false, NID_commonName, V_ASN1_T61STRING, "good", CERT_INFO_SUBJECT_CN, CRYPT_ERR_NAME_NOT_TEXT,
         ""},
        {"IA5String CN", false, NID_commonName, V_ASN1_IA5STRING, "good", CERT_INFO_SUBJECT_CN, CRYPT_ERR_NAME_NOT_TEXT,
         ""},
        {"UTF8String OU with a NUL", false, NID_organizationalUnitName, V_ASN1_UTF8STRING, nul, CERT_INFO_SUBJECT_OU,
         CRYPT_ERR_NAME_NOT_TEXT, ""},
        {"BMPString issuer CN with a NUL", true, NID_commonName, V_ASN1_BMPSTRING, Ucs2(nul), CERT_INFO_ISSUER_CN,
         CRYPT_ERR_NAME_NOT_TEXT, ""},
    };
    for (const Case& c : cases) {
        const Bytes cert = CertWithName(c.issuer, c.nid, c.type, c.octets);
        ASSERT_FALSE(cert.empty()) << c.name;
        int32_t size = -5;
        EXPECT_EQ(c.rc, GetCertInfo(int32_t(cert.size()), cert.data(), c.infoNo, nullptr, &size, nullptr)) << c.name;
        EXPECT_EQ(int32_t(c.text.size()), size) << c.name;
        const InfoResult r = Info(cert, c.infoNo);
        EXPECT_EQ(c.rc, r.rc) << c.name;
        EXPECT_EQ(int32_t(c.text.size()), r.len) << c.name;
        EXPECT_EQ(c.text, r.text.substr(0, c.text.size())) << c.name;
        EXPECT_EQ('\0', r.text[c.text.size()]) << c.name;
        // The other fields of the certificate are not touched by the name.
        EXPECT_EQ(0, Info(cert, CERT_INFO_SERIAL_NUMBER).rc) << c.name;
    }
}

TEST_F(CertInfoTest, UnknownNumberWritesNothing) {
    for (int32_t no : {0, 2, 26, 85, -1}) {
        const InfoResult r = Info(cert, no);
        EXPECT_EQ(CRYPT_ERR_UNSUPPORTED, r.rc) << no;
        EXPECT_EQ(2000, r.len) << no;
        EXPECT_EQ(std::string(2008, '#'), r.text) << no;
    }
}

TEST_F(CertInfoTest, BufferSizes) {
    const std::string cn = "\xE5\xBC\xA0\xE4\xB8\x89 user";
    const int32_t size = int32_t(cn.size());
    int32_t len = 0;
    // Size query.
    EXPECT_EQ(0, GetCertInfo(int32_t(cert.size()), cert.data(), CERT_INFO_SUBJECT_CN, nullptr, &len, nullptr));
    EXPECT_EQ(size, len);
    // Exactly the text's size: copied, and nothing written after it.
    InfoResult r = Info(cert, CERT_INFO_SUBJECT_CN, size);
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ(size, r.len);
    EXPECT_EQ(cn + std::string(8, '#'), r.text);
    // One byte short, and a negative capacity: 8 with the size, nothing written.
    for (int32_t capacity : {size - 1, int32_t(-1)}) {
        r = Info(cert, CERT_INFO_SUBJECT_CN, capacity);
        EXPECT_EQ(CRYPT_ERR_BUFFER_TOO_SMALL, r.rc) << capacity;
        EXPECT_EQ(size, r.len) << capacity;
        EXPECT_EQ(std::string::npos, r.text.find_first_not_of('#')) << capacity;
    }
}

TEST_F(CertInfoTest, CertificateInputThatIsRefused) {
    int32_t len = 100;
    char buf[100];
    EXPECT_EQ(1, GetCertInfo(-1, cert.data(), CERT_INFO_SUBJECT_CN, nullptr, &len, buf));
    EXPECT_EQ(1, GetCertInfo(INT32_MIN, cert.data(), CERT_INFO_SUBJECT_CN, nullptr, &len, buf));
    EXPECT_EQ(4, GetCertInfo(int32_t(cert.size()), nullptr, CERT_INFO_SUBJECT_CN, nullptr, &len, buf));
    EXPECT_EQ(4, GetCertInfo(int32_t(cert.size()), cert.data(), CERT_INFO_SUBJECT_CN, nullptr, nullptr, buf));
    // A certificate cut short is not read past the length given.
    EXPECT_NE(0, GetCertInfo(int32_t(cert.size()) - 1, cert.data(), CERT_INFO_SUBJECT_CN, nullptr, &len, buf));
    EXPECT_EQ(100, len);
}

}  // namespace
