// Certificates and keys that OpenSSL writes are read here and give what OpenSSL reports;
// keys written here are accepted by OpenSSL.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "cryptapilib/Asn1Cert.h"
#include "cryptapilib/p11_der.h"
#include "hex_util.h"
#include "openssl_peer.h"

namespace {

// Builds RSA keys, self-signed certificates and RSA private keys with the openssl command line in
// an OpensslScratch directory, then reads them back as bytes. Each certificate goes through
// CAsn1CertX509, which must re-encode it byte for byte and report serial, names, validity, key
// identifier, an extension, modulus and the RSA public-key record as OpenSSL prints them or as
// libcrypto decodes them. EC and SM2 certificates must also parse and re-encode, but they yield no
// RSA key. RSA private keys go from PKCS#8 to PKCS#1 to eight PKCS#11 attributes and back, and
// OpenSSL must accept the re-encoded keys. Every test case uses its own scratch directory, and
// every later step depends on the files the earlier openssl commands wrote.
struct CertCase {
    const char* name;
    int bits;
    const char* exponent;
    bool subjectKeyId;
    const char* stringMask;  // utf8only: UTF8String names; pkix: BMPString for non-ASCII text
    const char* subject;
    const char* serial;  // -set_serial argument, or null for a random one
    int days;            // beyond 2049 the notAfter is a GeneralizedTime
    bool longExtension;  // add a 300-octet UTF8String extension (long-form length)
};

// The cases vary key size, exponent, key identifier, string mask, serial and lifetime. The serial
// 0x8A0102 has its top bit set, so the INTEGER content gains a 00 sign octet. The 15000-day case
// is the only one whose notAfter falls past 2049.
const CertCase kCertCases[] = {
    {"rsa1024_ski_utf8", 1024, "65537", true, "utf8only", "/CN=中文测试/OU=研发部/O=Test Org", nullptr, 30, true},
    {"rsa1024_noski_bmp", 1024, "3", false, "pkix", "/CN=税务证书 BMP/OU=开发/O=Org", "0x8A0102", 365, false},
    {"rsa2048_ski_bmp", 2048, "65537", true, "pkix", "/C=CN/O=测试/OU=部门甲/CN=张三", nullptr, 15000, false},
    {"rsa2048_noski_utf8", 2048, "65537", false, "utf8only", "/CN=李四/OU=Unit+OU=第二/O=Org", "7", 30, true},
};

// Every non-digit, the trailing Z included, is dropped. The UTCTime form then loses the first two
// digits, the century.
std::string ExpectedTimeText(const std::string& iso, bool generalized) {
    // "2026-12-14 08:43:33Z" -> YYMMDDhhmmss (UTCTime) or YYYYMMDDhhmmss
    std::string digits;
    for (char c : iso)
        if (c >= '0' && c <= '9') digits += c;
    return generalized ? digits : digits.substr(2);
}

// The format ends at the seconds, so strptime ignores the trailing Z, and timegm reads the fields
// as UTC. The function returns -2 when parsing fails.
time_t IsoToTime(const std::string& iso) {
    struct tm t = {};
    if (!strptime(iso.c_str(), "%Y-%m-%d %H:%M:%S", &t)) return -2;
    return timegm(&t);
}

// Only hex digits are kept, in upper case. For example, "a1:B2" becomes "A1B2", which is the same
// form ToHex produces.
std::string Hex2(const std::string& colonHex) {
    std::string s;
    for (char c : colonHex)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The octets are copied as they are, with no decoding, so UTF-8 text from the certificate compares
// directly with OpenSSL's UTF-8 output.
std::string Utf8(const std::vector<BYTE>& v) { return std::string(v.begin(), v.end()); }

// First value of an attribute in `openssl x509 -nameopt multiline` output; a multi-valued RDN
// shows as "first + type = second".
std::string NameValue(const std::string& block, const std::string& type) {
    // For the RDN "OU=Unit+OU=第二" this returns "Unit", which is also the value the library gives
    // for the first OU.
    std::string v = FieldAfter(block, type);
    const size_t plus = v.find(" + ");
    return plus == std::string::npos ? v : v.substr(0, plus);
}

class CertPeer : public ::testing::TestWithParam<CertCase> {};

// Only the self-signed case is built, so the issuer checks reuse the subject's expected values.
TEST_P(CertPeer, ParsesLikeOpenssl) {
    const CertCase& c = GetParam();
    OpensslScratch dir;
    ASSERT_TRUE(dir.ok());
    std::string out;
    // The req config holds only the string mask and utf8=yes. The mask decides whether non-ASCII
    // name text is written as BMPString or UTF8String.
    ASSERT_TRUE(dir.run(std::string("printf '[req]\\ndistinguished_name=dn\\nstring_mask=") + c.stringMask +
                            "\\nutf8=yes\\n[dn]\\n' > req.cnf",
                        &out))
        << out;
    ASSERT_TRUE(dir.run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(c.bits) +
                            " -pkeyopt rsa_keygen_pubexp:" + c.exponent + " -out key.pem",
                        &out))
        << out;
    // -multivalue-rdn turns "+" in the subject into several attributes within one RDN rather than
    // literal text.
    std::string cmd = std::string("openssl req -x509 -new -key key.pem -config req.cnf -utf8 -multivalue-rdn -subj '") +
                      c.subject + "' -days " + std::to_string(c.days) + " -outform DER -out cert.der";
    // "none" leaves the key identifier out, and the else branch below relies on that.
    cmd += c.subjectKeyId ? " -addext subjectKeyIdentifier=hash" : " -addext subjectKeyIdentifier=none";
    if (c.serial) cmd += std::string(" -set_serial ") + c.serial;
    // A 300-octet value is longer than 127, so its length needs the long form.
    if (c.longExtension) cmd += " -addext '1.3.6.1.4.1.5315.100.5.8=ASN1:UTF8String:" + std::string(300, 'q') + "'";
    ASSERT_TRUE(dir.run(cmd, &out)) << out;
    std::string info;
    // multiline,utf8,-esc_msb prints non-ASCII name text as raw UTF-8 instead of escapes, so it
    // can be compared with the library's octets.
    ASSERT_TRUE(
        dir.run("openssl x509 -inform DER -in cert.der -noout -serial -modulus -dates -dateopt iso_8601 "
                "-subject -issuer -nameopt multiline,utf8,-esc_msb -ext subjectKeyIdentifier",
                &info))
        << info;
    const std::vector<BYTE> der = dir.read("cert.der");
    ASSERT_FALSE(der.empty());

    CAsn1CertX509 cert;
    // Set returns 0 on success, and every getter below depends on this parse.
    ASSERT_EQ(0, cert.Set(der.data(), static_cast<int>(der.size())));

    // Byte-for-byte re-encoding.
    std::vector<BYTE> again;
    // Get must reproduce the input exactly. GetFromFields rebuilds the signed part from the parsed
    // fields, and the result must equal the raw octets kept at parse time.
    ASSERT_EQ(0, cert.Get(again));
    EXPECT_EQ(ToHex(der), ToHex(again));
    std::vector<BYTE> fromFields;
    ASSERT_EQ(0, cert.tbsCertificate.GetFromFields(fromFields));
    EXPECT_EQ(ToHex(cert.tbsCertificate.ReadOctets()), ToHex(fromFields));

    // Serial: info 1 is the INTEGER content, so a sign octet shows as a leading 00.
    std::vector<BYTE> v;
    ASSERT_EQ(0, cert.GetInfo01(v));
    std::string serial = Utf8(v);
    // One leading "00" sign octet is stripped. For 0x8A0102, info 1 gives "008A0102", which
    // becomes "8A0102".
    if (serial.size() > 2 && serial.compare(0, 2, "00") == 0) serial = serial.substr(2);
    std::string expectedSerial = FieldAfter(info, "serial=");
    // OpenSSL can print an odd number of digits, as for serial 7. Padding to an even count lines
    // its text up with octet hex such as "07".
    if (expectedSerial.size() % 2) expectedSerial = "0" + expectedSerial;
    EXPECT_EQ(expectedSerial, serial);

    // Names (the subject and issuer are the same in a self-signed certificate). The CN holds
    // Chinese text: BMPString under the pkix mask, UTF8String under utf8only.
    int cnTag = 0;
    // Only the first commonName across all RDNs counts. cnTag stays 0 when there is none, which
    // fails the check.
    for (const auto& rdn : cert.tbsCertificate.subject.rdns.items)
        for (const auto& atv : rdn->attributes.items)
            if (!cnTag && atv->CompareOID(asn1oid::kCommonName)) cnTag = atv->valueTag;
    EXPECT_EQ(std::string(c.stringMask) == "pkix" ? 0x1E : 0x0C, cnTag);
    // Each block runs to the end of the output. FieldAfter takes the first match after the start,
    // so the subject block's first commonName is the subject's own.
    const std::string subjectBlock = info.substr(info.find("subject="));
    const std::string issuerBlock = info.substr(info.find("issuer="));
    v.clear();
    // Info 27 is compared with the subject CN, info 25 with the subject OU, and info 09 with the
    // issuer CN.
    cert.GetInfo27(v);
    EXPECT_EQ(NameValue(subjectBlock, "commonName"), Utf8(v));
    v.clear();
    cert.GetInfo25(v);
    EXPECT_EQ(NameValue(subjectBlock, "organizationalUnitName"), Utf8(v));
    v.clear();
    cert.GetInfo09(v);
    EXPECT_EQ(NameValue(issuerBlock, "commonName"), Utf8(v));

    // Validity.
    const std::string notBefore = FieldAfter(info, "notBefore=");
    const std::string notAfter = FieldAfter(info, "notAfter=");
    const auto& validity = cert.tbsCertificate.validity;
    // ToTime must give the same epoch seconds that OpenSSL's ISO date parses to.
    EXPECT_EQ(IsoToTime(notBefore), validity.notBefore.ToTime());
    EXPECT_EQ(IsoToTime(notAfter), validity.notAfter.ToTime());
    v.clear();
    cert.GetInfo21(v);
    // The expected text length follows the stored encoding: 12 digits for UTCTime, 14 for
    // GeneralizedTime.
    EXPECT_EQ(ExpectedTimeText(notBefore, validity.notBefore.IsGeneralized()), Utf8(v));
    v.clear();
    cert.GetInfo22(v);
    EXPECT_EQ(ExpectedTimeText(notAfter, validity.notAfter.IsGeneralized()), Utf8(v));
    // The threshold only has to separate 15000 days from the 30- and 365-day cases.
    EXPECT_EQ(c.days > 9000, validity.notAfter.IsGeneralized());

    // Key identifier.
    v.clear();
    // OpenSSL prints the identifier on the line after the heading as colon-separated hex. Hex2
    // removes the indentation and colons.
    const size_t skiPos = info.find("Subject Key Identifier");
    if (c.subjectKeyId) {
        ASSERT_NE(std::string::npos, skiPos);
        const size_t lineStart = info.find('\n', skiPos) + 1;
        const std::string line = info.substr(lineStart, info.find('\n', lineStart) - lineStart);
        ASSERT_EQ(0, cert.GetInfoCKAID(v));
        EXPECT_EQ(Hex2(line), ToHex(v));
    } else {
        EXPECT_EQ(std::string::npos, skiPos);
        // Without the extension, GetInfoCKAID returns 23, the same code GetInfo70 gives for a
        // missing extension.
        EXPECT_EQ(23, cert.GetInfoCKAID(v));
    }
    v.clear();
    if (c.longExtension) {
        EXPECT_EQ(0, cert.GetInfo70(v));
        EXPECT_EQ(std::string(300, 'q'), Utf8(v));
    } else {
        EXPECT_EQ(23, cert.GetInfo70(v));
    }

    // Modulus and the GM/T 0016 record.
    v.clear();
    cert.GetModule(v);
    EXPECT_EQ(FieldAfter(info, "Modulus="), ToHex(v));
    Struct_RSAPUBLICKEYBLOB blob;
    // The 0xEE fill shows any octet that Export leaves unwritten.
    std::memset(&blob, 0xEE, sizeof(blob));
    ASSERT_EQ(0, cert.Export(blob));
    EXPECT_EQ(static_cast<ULONG>(c.bits), blob.BitLen);
    // The modulus is right-aligned in a 256-octet field. A 1024-bit key takes octets 128 to 255
    // with 128 zeros before it. A 2048-bit key fills the field with no padding.
    EXPECT_EQ(ToHex(v), ToHex(blob.Modulus + 256 - c.bits / 8, c.bits / 8));
    EXPECT_EQ(ToHex(std::vector<BYTE>(256 - c.bits / 8, 0)), ToHex(blob.Modulus, 256 - c.bits / 8));
    // The record stores the exponent big-endian in four octets: 65537 becomes 00 01 00 01 and 3
    // becomes 00 00 00 03.
    const unsigned long e = std::strtoul(c.exponent, nullptr, 10);
    const BYTE expectedExp[4] = {static_cast<BYTE>(e >> 24), static_cast<BYTE>(e >> 16), static_cast<BYTE>(e >> 8),
                                 static_cast<BYTE>(e)};
    EXPECT_EQ(ToHex(expectedExp, 4), ToHex(blob.PublicExponent, 4));

    // Names and serial as libcrypto encodes them, and through the PKCS#11-side walker.
    const unsigned char* p = der.data();
    // libcrypto parses the same bytes independently. The unique_ptr frees the X509 on every exit
    // path, including failed ASSERTs.
    std::unique_ptr<X509, decltype(&X509_free)> x(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
    ASSERT_TRUE(x);
    const unsigned char* nameDer = nullptr;
    size_t nameLen = 0;
    // X509_NAME_get0_der gives the name's full DER encoding, tag included, and GetIssuer must
    // match it exactly.
    ASSERT_EQ(1, X509_NAME_get0_der(X509_get_issuer_name(x.get()), &nameDer, &nameLen));
    v.clear();
    ASSERT_EQ(0, cert.GetIssuer(v));
    EXPECT_EQ(ToHex(nameDer, nameLen), ToHex(v));
    BYTE item[1024];
    ULONG itemLen = sizeof(item);
    // cert_x509_get_param returns 1 on success. Index 2 is compared with the issuer, 4 with the
    // subject and 0 with the serial. itemLen is both capacity and result, so it is reset before
    // each call.
    ASSERT_EQ(1, cert_x509_get_param(der.data(), static_cast<ULONG>(der.size()), 2, item, &itemLen));
    EXPECT_EQ(ToHex(nameDer, nameLen), ToHex(item, itemLen));
    ASSERT_EQ(1, X509_NAME_get0_der(X509_get_subject_name(x.get()), &nameDer, &nameLen));
    itemLen = sizeof(item);
    ASSERT_EQ(1, cert_x509_get_param(der.data(), static_cast<ULONG>(der.size()), 4, item, &itemLen));
    EXPECT_EQ(ToHex(nameDer, nameLen), ToHex(item, itemLen));
    v.clear();
    cert.GetSerialNumber(v);
    itemLen = sizeof(item);
    ASSERT_EQ(1, cert_x509_get_param(der.data(), static_cast<ULONG>(der.size()), 0, item, &itemLen));
    EXPECT_EQ(ToHex(v), ToHex(item, itemLen));
    itemLen = sizeof(item);
    ASSERT_EQ(1, cert_x509_get_modulus(der.data(), static_cast<ULONG>(der.size()), item, &itemLen));
    EXPECT_EQ(FieldAfter(info, "Modulus="), ToHex(item, itemLen));

    // The signed part as kept here verifies under the certificate's own key.
    std::vector<BYTE> tbs;
    // The bytes checked are those produced from the parsed certificate, not a slice of the input,
    // so a faulty re-encoding of the signed part fails verification.
    ASSERT_EQ(0, cert.tbsCertificate.Get(tbs));
    const std::vector<BYTE>& sig = cert.signatureValue.Data();
    ASSERT_GT(sig.size(), 1u);
    EVP_PKEY* pub = X509_get0_pubkey(x.get());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    ASSERT_EQ(1, EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, pub));
    // The first octet of the BIT STRING content is the unused-bits count, so the signature starts
    // one octet later.
    EXPECT_EQ(1, EVP_DigestVerify(md.get(), sig.data() + 1, sig.size() - 1, tbs.data(), tbs.size()));
}

// Each instance is named after its case so failures name the certificate shape.
INSTANTIATE_TEST_SUITE_P(Openssl, CertPeer, ::testing::ValuesIn(kCertCases),
                         [](const ::testing::TestParamInfo<CertCase>& i) { return std::string(i.param.name); });

// ---- Elliptic-curve and SM2 certificates ----

struct EcCertCase {
    const char* name;
    const char* keyCommand;     // writes k.pem
    const char* signOptions;    // digest and signature options of openssl req
    const char* keyParameters;  // openssl ecparam options that print the parameters element
};

// Each case gives the key-generation command, the req signing options and the ecparam options. The
// ecparam output must equal the key's parameters element.
const EcCertCase kEcCertCases[] = {
    {"p256_ecdsa_sha256", "openssl ecparam -name prime256v1 -genkey -out k.pem", "-sha256", "-name prime256v1"},
    {"sm2_sm3", "openssl ecparam -name SM2 -genkey -out k.pem", "-sm3 -sigopt distid:1234567812345678", "-name SM2"},
    // Explicit domain parameters: a SEQUENCE in place of the curve's identifier.
    {"p256_explicit", "openssl ecparam -name prime256v1 -param_enc explicit -genkey -out k.pem", "-sha256",
     "-name prime256v1 -param_enc explicit"},
};

// gtest prints only the case name when a parameter is reported.
void PrintTo(const EcCertCase& c, std::ostream* os) { *os << c.name; }

class EcCertPeer : public ::testing::TestWithParam<EcCertCase> {};

TEST_P(EcCertPeer, ReadsAndReencodesButHasNoRsaKey) {
    const EcCertCase& c = GetParam();
    OpensslScratch dir;
    ASSERT_TRUE(dir.ok());
    std::string out;
    ASSERT_TRUE(dir.run(c.keyCommand, &out)) << out;
    ASSERT_TRUE(dir.run(std::string("openssl req -new -x509 -key k.pem ") + c.signOptions +
                            " -subj '/OU=Unit/CN=EC user' -set_serial 0x5A0102 -days 30 -outform DER -out c.der",
                        &out))
        << out;
    // ecparam with the same options writes the parameters element on its own: the curve identifier
    // for a named curve, or a SEQUENCE for explicit parameters.
    ASSERT_TRUE(dir.run(std::string("openssl ecparam ") + c.keyParameters + " -outform DER -out params.der", &out))
        << out;
    const std::vector<BYTE> der = dir.read("c.der");
    const std::vector<BYTE> params = dir.read("params.der");
    ASSERT_FALSE(der.empty());
    ASSERT_FALSE(params.empty());

    CAsn1CertX509 cert;
    ASSERT_EQ(0, cert.Set(der.data(), static_cast<int>(der.size())));
    std::vector<BYTE> again;
    ASSERT_EQ(0, cert.Get(again));
    EXPECT_EQ(ToHex(der), ToHex(again));
    std::vector<BYTE> fromFields;
    ASSERT_EQ(0, cert.tbsCertificate.GetFromFields(fromFields));
    EXPECT_EQ(ToHex(cert.tbsCertificate.ReadOctets()), ToHex(fromFields));

    // id-ecPublicKey with the curve as its parameters; the signature algorithm has none.
    const CAsn1KeyAlgorithmIdentifier& keyAlg = cert.tbsCertificate.subjectPublicKeyInfo.algorithm;
    EXPECT_EQ("2A8648CE3D0201", ToHex(keyAlg.algorithm.Data()));
    EXPECT_EQ(ToHex(params), ToHex(keyAlg.domainParameters));
    // With ECDSA or SM2 signatures, the algorithm identifier has no parameters field, not even
    // NULL.
    EXPECT_TRUE(cert.signatureAlgorithm.parametersAbsent);

    std::vector<BYTE> v;
    ASSERT_EQ(0, cert.GetInfo01(v));
    // 0x5A0102 has its top bit clear, so no sign octet precedes it.
    EXPECT_EQ("5A0102", Utf8(v));
    v.clear();
    cert.GetInfo27(v);
    EXPECT_EQ("EC user", Utf8(v));
    v.clear();
    cert.GetInfo25(v);
    EXPECT_EQ("Unit", Utf8(v));

    // An EC point is not an RSA key: no modulus, and the RSA record is refused untouched.
    v.clear();
    cert.GetModule(v);
    EXPECT_TRUE(v.empty());
    Struct_RSAPUBLICKEYBLOB blob;
    std::memset(&blob, 0xEE, sizeof(blob));
    // Export refuses with 1, and BitLen still holding the 0xEE fill shows nothing was written.
    EXPECT_EQ(1, cert.Export(blob));
    EXPECT_EQ(0xEEEEEEEEu, blob.BitLen);
}

INSTANTIATE_TEST_SUITE_P(Openssl, EcCertPeer, ::testing::ValuesIn(kEcCertCases),
                         [](const ::testing::TestParamInfo<EcCertCase>& i) { return std::string(i.param.name); });

// ---- PKCS#1 and PKCS#8 keys ----

struct FreeAttr {
    // A decoded attribute is one malloc'd block holding both record and value, so a single free
    // releases it.
    void operator()(CK_ATTRIBUTE* a) const { std::free(a); }
};
using AttrPtr = std::unique_ptr<CK_ATTRIBUTE, FreeAttr>;

// Leading zero octets are stripped so that a sign octet the decoder kept still matches BIGNUM's
// minimal bytes. An all-zero value gives an empty string.
std::string AttrHex(const CK_ATTRIBUTE* a) {
    std::vector<BYTE> v(static_cast<const BYTE*>(a->pValue), static_cast<const BYTE*>(a->pValue) + a->ulValueLen);
    size_t i = 0;
    while (i < v.size() && v[i] == 0) ++i;
    return ToHex(v.data() + i, v.size() - i);
}

// The function returns "?" when the parameter is missing, which can never equal a hex string.
// BN_bn2bin writes exactly BN_num_bytes octets, big-endian, with no sign octet.
std::string BnHex(const EVP_PKEY* pkey, const char* name) {
    BIGNUM* bn = nullptr;
    if (!EVP_PKEY_get_bn_param(pkey, name, &bn)) return "?";
    std::vector<BYTE> v(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, v.data());
    BN_free(bn);
    return ToHex(v);
}

class KeyPeer : public ::testing::TestWithParam<int> {};

TEST_P(KeyPeer, Pkcs1AndPkcs8BothWays) {
    const int bits = GetParam();
    OpensslScratch dir;
    ASSERT_TRUE(dir.ok());
    std::string out;
    // All three commands run as one shell line joined by &&, so a failure stops the rest and fails
    // the ASSERT.
    ASSERT_TRUE(dir.run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(bits) +
                            " -out key.pem && openssl pkcs8 -topk8 -nocrypt -in key.pem -outform DER -out key8.der"
                            " && openssl rsa -in key.pem -traditional -outform DER -out key1.der",
                        &out))
        << out;
    const std::vector<BYTE> pkcs8 = dir.read("key8.der");
    const std::vector<BYTE> pkcs1 = dir.read("key1.der");
    ASSERT_FALSE(pkcs8.empty());
    ASSERT_FALSE(pkcs1.empty());

    const unsigned char* p = pkcs8.data();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(pkcs8.size())), EVP_PKEY_free);
    ASSERT_TRUE(pkey);
    // The parameter order matches the attribute order in types below, from the modulus to the
    // coefficient.
    const char* names[8] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
                            OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
                            OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                            OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};

    // PKCS#8 -> algorithm identifier and key octets -> PKCS#1 -> eight attributes.
    BYTE* alg = nullptr;
    CK_ULONG algLen = 0;
    BYTE* key = nullptr;
    // The outputs point into the input buffer. The algorithm must begin with the rsaEncryption
    // identifier.
    ASSERT_EQ(CKR_OK,
              ber_decode_PrivateKeyInfo(pkcs8.data(), static_cast<CK_ULONG>(pkcs8.size()), &alg, &algLen, &key));
    ASSERT_GE(algLen, static_cast<CK_ULONG>(ber_rsaEncryptionLen));
    EXPECT_EQ(0, std::memcmp(alg, ber_rsaEncryption, ber_rsaEncryptionLen));
    const BYTE* keyOctets = nullptr;
    ULONG keyLen = 0;
    // The p11der decoder must find the same key octets, at the same address, and they must equal
    // the PKCS#1 file OpenSSL wrote.
    ASSERT_EQ(CKR_OK, p11der::DecodePrivateKeyInfo(pkcs8.data(), static_cast<ULONG>(pkcs8.size()), nullptr, nullptr,
                                                   &keyOctets, &keyLen));
    EXPECT_EQ(key, keyOctets);
    EXPECT_EQ(ToHex(pkcs1), ToHex(keyOctets, keyLen));

    for (const auto* src : {&pkcs1}) {
        CK_ATTRIBUTE* a[8] = {};
        ASSERT_EQ(CKR_OK, ber_decode_RSAPrivateKey(src->data(), static_cast<CK_ULONG>(src->size()), &a[0], &a[1], &a[2],
                                                   &a[3], &a[4], &a[5], &a[6], &a[7]));
        AttrPtr owned[8];
        // Ownership is taken right away, so an ASSERT failure that returns early still frees every
        // attribute.
        for (int i = 0; i < 8; ++i) owned[i].reset(a[i]);
        const CK_ULONG types[8] = {CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1,
                                   CKA_PRIME_2, CKA_EXPONENT_1,      CKA_EXPONENT_2,       CKA_COEFFICIENT};
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(types[i], a[i]->type);
            EXPECT_EQ(BnHex(pkey.get(), names[i]), AttrHex(a[i])) << names[i];
            // The value lies right after the 16-octet record, in the same block.
            EXPECT_EQ(reinterpret_cast<BYTE*>(a[i]) + 16, static_cast<void*>(a[i]->pValue));
        }

        // Strip the sign octets the way callers do, encode again: OpenSSL accepts the result,
        // and it equals what OpenSSL wrote.
        for (auto& o : owned) ASSERT_EQ(CKR_OK, remove_leading_zeros(o.get()));
        CK_ULONG size = 0;
        // A null output pointer only computes the size, which must equal the length of the real
        // encoding.
        ASSERT_EQ(CKR_OK, ber_encode_RSAPrivateKey(nullptr, &size, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]));
        BYTE* enc = nullptr;
        CK_ULONG encLen = 0;
        ASSERT_EQ(CKR_OK, ber_encode_RSAPrivateKey(&enc, &encLen, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]));
        std::unique_ptr<BYTE, decltype(&std::free)> encOwned(enc, std::free);
        EXPECT_EQ(size, encLen);
        EXPECT_EQ(ToHex(pkcs1), ToHex(enc, encLen));
        dir.write("ours1.der", enc, encLen);
        ASSERT_TRUE(dir.run("openssl rsa -inform DER -in ours1.der -check -noout", &out)) << out;
        EXPECT_NE(std::string::npos, out.find("RSA key ok")) << out;

        BYTE* info = nullptr;
        CK_ULONG infoLen = 0;
        // The 15 is the length of ber_AlgIdRSAEncryption.
        ASSERT_EQ(CKR_OK, ber_encode_PrivateKeyInfo(&info, &infoLen, ber_AlgIdRSAEncryption, 15, enc, encLen));
        std::unique_ptr<BYTE, decltype(&std::free)> infoOwned(info, std::free);
        EXPECT_EQ(ToHex(pkcs8), ToHex(info, infoLen));  // no trailer after the OCTET STRING
        dir.write("ours8.der", info, infoLen);
        ASSERT_TRUE(dir.run("openssl rsa -inform DER -in ours8.der -check -noout", &out)) << out;
        EXPECT_NE(std::string::npos, out.find("RSA key ok")) << out;
    }
}

// The two key sizes give moduli of 128 and 256 octets.
INSTANTIATE_TEST_SUITE_P(Openssl, KeyPeer, ::testing::Values(1024, 2048));

}  // namespace
