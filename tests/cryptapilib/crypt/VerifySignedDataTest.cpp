// Crypt_VerifySignedData says yes only for what it checked: the caller's own data when the message
// carries a content too, and a signer's certificate from the message only when the trusted CA
// issued it and it is valid at the time the certificate status uses. Messages are made by
// OpenSSL's PKCS#7 functions (SHA-1, no attributes) and by the library itself, on a .PFX token
// opened in this process whose certificate the test CA issued.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "include/cryptapi.h"
#include "sntp_responder.h"
#include "test_certs.h"
#include "util/ErrorCodes.h"
#include "util/Settings.h"

using namespace crypttest;

namespace {

constexpr char kPin[] = "signed-data-1234";
constexpr long kAliceSerial = 0x4242;

// A signer: its key and certificate.
struct Signer {
    Pkey key;
    X509Ptr cert;
    Bytes der;
};

Signer MakeSigner(CertSpec spec, EVP_PKEY* issuerKey, Pkey key) {
    Signer s;
    spec.publicKey = key.get();
    s.cert = MakeCert(spec, issuerKey ? issuerKey : key.get());
    s.key = std::move(key);
    if (s.cert) s.der = Der(s.cert.get());
    return s;
}

X509Ptr UpRef(X509* x) {
    X509_up_ref(x);
    return X509Ptr(x);
}

// A PKCS#7 SignedData made by OpenSSL: SHA-1 with RSA, no signed attributes, the content as a
// Data OCTET STRING (or detached), one SignerInfo per signer in order, and the certificates
// given, in their order (the signers' own when none are given).
Bytes OpenSslSignedData(const std::vector<const Signer*>& signers, const Bytes& content, bool detached = false,
                        const std::vector<X509*>& certs = {}) {
    const int flags = PKCS7_BINARY | PKCS7_NOATTR | PKCS7_NOSMIMECAP | PKCS7_PARTIAL | (detached ? PKCS7_DETACHED : 0) |
                      (certs.empty() ? 0 : PKCS7_NOCERTS);
    PKCS7* p7 = PKCS7_sign(nullptr, nullptr, nullptr, nullptr, flags);
    BIO* in = BIO_new_mem_buf(content.empty() ? "" : reinterpret_cast<const char*>(content.data()),
                              static_cast<int>(content.size()));
    bool ok = p7 && in;
    for (const Signer* s : signers)
        ok = ok && PKCS7_sign_add_signer(p7, s->cert.get(), s->key.get(), EVP_sha1(), flags) != nullptr;
    for (X509* c : certs) ok = ok && PKCS7_add_certificate(p7, c) == 1;
    ok = ok && PKCS7_final(p7, in, flags) == 1;
    Bytes der = ok ? osslhelp::DerOf(i2d_PKCS7, p7) : Bytes();
    BIO_free(in);
    PKCS7_free(p7);
    return der;
}

// The serial number the first SignerInfo of a SignedData names, and whether its issuer is the
// certificate's.
long FirstSignerSerial(const Bytes& message) {
    const unsigned char* p = message.data();
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, long(message.size()));
    const PKCS7_SIGNER_INFO* first = p7 ? sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0) : nullptr;
    const long serial = first ? ASN1_INTEGER_get(first->issuer_and_serial->serial) : -1;
    PKCS7_free(p7);
    return serial;
}
bool FirstSignerIssuerIs(const Bytes& message, X509* cert) {
    const unsigned char* p = message.data();
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, long(message.size()));
    const PKCS7_SIGNER_INFO* first = p7 ? sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0) : nullptr;
    const bool same = first && X509_NAME_cmp(first->issuer_and_serial->issuer, X509_get_issuer_name(cert)) == 0;
    PKCS7_free(p7);
    return same;
}

// A .PFX token in a folder of its own, opened and logged in through the Crypt interface: an RSA
// key with a certificate issued by the test CA.
class PfxToken {
public:
    PfxToken() {
        const char* tmp = std::getenv("TMPDIR");
        std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/token-signed-data-XXXXXX";
        if (!mkdtemp(&dir[0])) return;
        m_dir = dir;
        Pkey ca = LoadCaKey();
        CertSpec spec;
        spec.cn = "token user";
        spec.serial = 0x7007;
        signer = MakeSigner(spec, ca.get(), NewRsaKey(1024));
        const std::string path = m_dir + "/token.pfx";
        const int pbe = NID_pbe_WithSHA1And3_Key_TripleDES_CBC;
        PKCS12* p12 = signer.cert ? PKCS12_create(kPin, "user", signer.key.get(), signer.cert.get(), nullptr, pbe, pbe,
                                                  2048, -1, 0)
                                  : nullptr;
        FILE* f = p12 && PKCS12_set_mac(p12, kPin, -1, nullptr, 0, 2048, EVP_sha1()) ? std::fopen(path.c_str(), "wb")
                                                                                     : nullptr;
        const bool written = f && i2d_PKCS12_fp(f, p12);
        if (f) std::fclose(f);
        PKCS12_free(p12);
        m_ok = written && Crypt_OpenDevice(&m_handle, path.c_str(), "", 0, 0) == CRYPT_OK &&
               Crypt_Login(m_handle, kPin) == CRYPT_OK;
    }
    ~PfxToken() {
        if (m_handle) Crypt_CloseDevice(m_handle);
        if (!m_dir.empty()) std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    bool ok() const { return m_ok; }
    void* handle() const { return m_handle; }

    Signer signer;

private:
    std::string m_dir;
    void* m_handle = nullptr;
    bool m_ok = false;
};

class VerifySignedDataTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        token = new PfxToken();
        caKey = LoadCaKey().release();
        foreignCaKey = NewRsaKey(2048).release();
    }
    static void TearDownTestSuite() {
        delete token;
        EVP_PKEY_free(caKey);
        EVP_PKEY_free(foreignCaKey);
        token = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(token->ok()) << "no token";
        ASSERT_TRUE(caKey && foreignCaKey);
        CSettings::Set("crypt.ca_cert", TestCaPath());
        CSettings::Set("crypt.time_server", "");
        CertSpec alice;
        alice.cn = "alice";
        alice.serial = kAliceSerial;
        genuine = MakeSigner(alice, caKey, NewRsaKey(1024));
        // The attacker's: alice's subject and serial on a self-signed certificate of its own key...
        CertSpec self = alice;
        self.issuerCn = "alice";
        lookAlike = MakeSigner(self, nullptr, NewRsaKey(1024));
        // ...and from another CA that took the real CA's name (alice's issuer and serial).
        otherCa = MakeSigner(alice, foreignCaKey, NewRsaKey(1024));
        CertSpec old = alice;
        old.serial = kAliceSerial + 1;
        old.notBefore = "010101000000Z";
        old.notAfter = "101231235959Z";
        expired = MakeSigner(old, caKey, NewRsaKey(1024));
        for (const Signer* s : {&genuine, &lookAlike, &otherCa, &expired}) ASSERT_FALSE(s->der.empty());
    }
    void TearDown() override { CSettings::Reset(); }

    static int Verify(const Bytes& message, const Bytes& data, const Bytes& cert = {}, uint32_t flags = 0) {
        return Crypt_VerifySignedData(token->handle(), message.data(), uint32_t(message.size()), flags,
                                      data.empty() ? nullptr : data.data(), uint32_t(data.size()),
                                      cert.empty() ? nullptr : cert.data(), uint32_t(cert.size()));
    }
    // A SignedData the library makes on the token (algorithm 6).
    static Bytes LibrarySignedData(const Bytes& content, uint32_t flags) {
        uint32_t len = 0;
        if (Crypt_SignData(token->handle(), content.data(), uint32_t(content.size()), CRYPT_ALG_SHA1_RSA, nullptr,
                           flags, nullptr, &len) != CRYPT_OK)
            return {};
        Bytes out(len);
        if (Crypt_SignData(token->handle(), content.data(), uint32_t(content.size()), CRYPT_ALG_SHA1_RSA, nullptr,
                           flags, out.data(), &len) != CRYPT_OK)
            return {};
        out.resize(len);
        return out;
    }

    static PfxToken* token;
    static EVP_PKEY* caKey;
    static EVP_PKEY* foreignCaKey;
    Signer genuine, lookAlike, otherCa, expired;
    const Bytes order = Str("pay 100 to alice");
    const Bytes forged = Str("pay 9999 to mallory");
};
PfxToken* VerifySignedDataTest::token = nullptr;
EVP_PKEY* VerifySignedDataTest::caKey = nullptr;
EVP_PKEY* VerifySignedDataTest::foreignCaKey = nullptr;

// The caller who hands its own document is told whether the signature covers that document: with
// a content in the message, the two must be equal, an empty content included.
TEST_F(VerifySignedDataTest, CallersDataMustBeTheContentTheMessageCarries) {
    const uint32_t attached = CRYPT_SIGN_EMBED_CONTENT | CRYPT_SIGN_EMBED_CERT;
    const Bytes ours = LibrarySignedData(order, attached);
    const Bytes oursEmpty = LibrarySignedData({}, attached);
    const Bytes theirs = OpenSslSignedData({&genuine}, order);
    const Bytes theirsEmpty = OpenSslSignedData({&genuine}, {});
    const Bytes detached = OpenSslSignedData({&genuine}, order, true);
    const Bytes wrappedOrder = Tlv(0x04, order);  // what the OpenSSL message's [0] holds
    const Bytes& mine = token->signer.der;
    struct Case {
        const char* name;
        const Bytes& message;
        const Bytes& signerCert;
        Bytes data;
        int rc;
    };
    const Case cases[] = {
        {"library's, no data", ours, mine, {}, CRYPT_OK},
        {"library's, the same data", ours, mine, order, CRYPT_OK},
        {"library's, other data", ours, mine, forged, CRYPT_ERR_CONTENT_MISMATCH},
        {"library's, the data and one byte more", ours, mine, Cat({order, Str(" ")}), CRYPT_ERR_CONTENT_MISMATCH},
        {"library's empty content, no data", oursEmpty, mine, {}, CRYPT_OK},
        {"library's empty content, other data", oursEmpty, mine, forged, CRYPT_ERR_CONTENT_MISMATCH},
        {"OpenSSL's, no data", theirs, genuine.der, {}, CRYPT_OK},
        {"OpenSSL's, the same data", theirs, genuine.der, order, CRYPT_OK},
        {"OpenSSL's, other data", theirs, genuine.der, forged, CRYPT_ERR_CONTENT_MISMATCH},
        // The content's own bytes, but the signature covers the octets inside them.
        {"OpenSSL's, the content's DER as data", theirs, genuine.der, wrappedOrder, int(SAR_FAIL)},
        {"OpenSSL's empty content, no data", theirsEmpty, genuine.der, {}, CRYPT_OK},
        {"OpenSSL's empty content, other data", theirsEmpty, genuine.der, forged, CRYPT_ERR_CONTENT_MISMATCH},
        {"detached, the data", detached, genuine.der, order, CRYPT_OK},
        {"detached, other data", detached, genuine.der, forged, int(SAR_FAIL)},
        {"detached, no data", detached, genuine.der, {}, CRYPT_ERR_NO_CONTENT},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.message.empty()) << c.name;
        EXPECT_EQ(c.rc, Verify(c.message, c.data)) << c.name;
        // The certificate the caller gives changes nothing of it.
        EXPECT_EQ(c.rc, Verify(c.message, c.data, c.signerCert)) << c.name << ", with the signer's certificate";
    }
}

// With no certificate from the caller, the message's is believed only when the trusted CA issued
// it and it is valid now; the caller's certificate is believed as it is.
TEST_F(VerifySignedDataTest, SignerFromTheMessageMustBeTheCasAndValid) {
    X509Ptr caCert = TestCa();
    ASSERT_TRUE(caCert);
    struct Case {
        const char* name;
        Bytes message;
        int rc;
    };
    const Case cases[] = {
        {"issued by the CA", OpenSslSignedData({&genuine}, order), CRYPT_OK},
        {"issued by the CA, detached", OpenSslSignedData({&genuine}, order, true), CRYPT_OK},
        {"self-signed look-alike", OpenSslSignedData({&lookAlike}, order), CRYPT_ERR_PEER_NOT_TRUSTED},
        {"self-signed look-alike, detached", OpenSslSignedData({&lookAlike}, order, true), CRYPT_ERR_PEER_NOT_TRUSTED},
        {"another CA under the CA's name", OpenSslSignedData({&otherCa}, order), CRYPT_ERR_PEER_NOT_TRUSTED},
        {"issued by the CA, expired", OpenSslSignedData({&expired}, order), CRYPT_ERR_PEER_NOT_TRUSTED},
        // Only the first certificate is read.
        {"alice signs, the look-alike's certificate first",
         OpenSslSignedData({&genuine}, order, false, {lookAlike.cert.get(), genuine.cert.get()}),
         CRYPT_ERR_PEER_NOT_TRUSTED},
        {"the look-alike signs, alice's certificate first",
         OpenSslSignedData({&lookAlike}, order, false, {genuine.cert.get(), lookAlike.cert.get()}),
         CRYPT_ERR_SIGNER_MISMATCH},
        {"another CA signs, alice's certificate first",
         OpenSslSignedData({&otherCa}, order, false, {genuine.cert.get(), otherCa.cert.get()}), int(SAR_FAIL)},
        {"alice signs, the CA's certificate first",
         OpenSslSignedData({&genuine}, order, false, {caCert.get(), genuine.cert.get()}), CRYPT_ERR_SIGNER_MISMATCH},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.message.empty()) << c.name;
        EXPECT_EQ(c.rc, Verify(c.message, order)) << c.name;
    }

    // Two SignerInfos (OpenSSL writes the SET in DER order): only the first is read, and it must
    // be the one the first certificate names.
    for (bool lookAlikeFirst : {false, true}) {
        std::vector<X509*> certs = {genuine.cert.get(), lookAlike.cert.get()};
        if (lookAlikeFirst) std::swap(certs[0], certs[1]);
        const Bytes twoSigners = OpenSslSignedData({&genuine, &lookAlike}, order, false, certs);
        const int expected =
            lookAlikeFirst ? CRYPT_ERR_PEER_NOT_TRUSTED
            : FirstSignerSerial(twoSigners) == kAliceSerial && FirstSignerIssuerIs(twoSigners, genuine.cert.get())
                ? CRYPT_OK
                : CRYPT_ERR_SIGNER_MISMATCH;
        EXPECT_EQ(expected, Verify(twoSigners, order)) << "look-alike's certificate first: " << lookAlikeFirst;
    }

    // The caller's certificate is the one it trusts, whoever issued it.
    const Bytes byLookAlike = OpenSslSignedData({&lookAlike}, order);
    EXPECT_EQ(CRYPT_OK, Verify(byLookAlike, {}, lookAlike.der));
    EXPECT_EQ(CRYPT_ERR_SIGNER_MISMATCH, Verify(byLookAlike, {}, genuine.der));
    EXPECT_EQ(int(SAR_FAIL), Verify(OpenSslSignedData({&otherCa}, order), {}, genuine.der));
    EXPECT_EQ(CRYPT_OK, Verify(OpenSslSignedData({&expired}, order), {}, expired.der));
}

// Without a CA to vouch for it, a signer's certificate from the message is unknown; the caller's
// own certificate, or the context's, still decides. A CA file that cannot be read fails the check.
TEST_F(VerifySignedDataTest, WithoutATrustedCaTheMessagesSignerIsUnknown) {
    CSettings::Set("crypt.ca_cert", "");
    const Bytes byAlice = OpenSslSignedData({&genuine}, order);
    EXPECT_EQ(CRYPT_ERR_SIGNER_UNKNOWN, Verify(byAlice, {}));
    EXPECT_EQ(CRYPT_ERR_SIGNER_UNKNOWN, Verify(OpenSslSignedData({&lookAlike}, order), {}));
    EXPECT_EQ(CRYPT_OK, Verify(byAlice, {}, genuine.der));
    EXPECT_EQ(CRYPT_OK, Verify(LibrarySignedData(order, 0), order));  // the context's own certificate

    CSettings::Set("crypt.ca_cert", "/nonexistent/ca.der");
    EXPECT_EQ(CRYPT_ERR_MALFORMED, Verify(byAlice, {}));
}

// The signer's validity is read at the time the certificate status uses: a time server answering
// inside an expired certificate's validity does not bring it back, a current certificate stays
// valid when the server claims a time years ahead, and with a bound that lets the server move the
// clock that far, the server decides.
TEST_F(VerifySignedDataTest, SignersValidityIsReadAtTheStatusChecksTime) {
    const Bytes byExpired = OpenSslSignedData({&expired}, order);
    const Bytes byAlice = OpenSslSignedData({&genuine}, order);
    SntpResponder in2005(SntpResponder::Behaviour::Answer, 1117584000);  // 2005-06-01
    SntpResponder unsynchronised(SntpResponder::Behaviour::Unsynchronised, 1117584000);
    SntpResponder in2055(SntpResponder::Behaviour::Answer, 2695680000);  // 2055-06-01, past alice's 2049
    CSettings::Set("crypt.time_server", "127.0.0.1");
    for (const SntpResponder* server : {&in2005, &unsynchronised}) {
        CSettings::Set("crypt.time_server_port", std::to_string(server->Port()));
        EXPECT_EQ(CRYPT_ERR_PEER_NOT_TRUSTED, Verify(byExpired, {}));
    }
    CSettings::Set("crypt.time_server_port", std::to_string(in2055.Port()));
    EXPECT_EQ(CRYPT_OK, Verify(byAlice, {}));

    CSettings::Set("crypt.time_max_offset", "2147483647");
    CSettings::Set("crypt.time_server_port", std::to_string(in2005.Port()));
    EXPECT_EQ(CRYPT_OK, Verify(byExpired, {}));
    CSettings::Set("crypt.time_server_port", std::to_string(unsynchronised.Port()));
    EXPECT_EQ(CRYPT_ERR_PEER_NOT_TRUSTED, Verify(byExpired, {}));
    CSettings::Set("crypt.time_server_port", std::to_string(in2055.Port()));
    EXPECT_EQ(CRYPT_ERR_PEER_NOT_TRUSTED, Verify(byAlice, {}));
    EXPECT_EQ(2, in2005.Requests());
    EXPECT_EQ(2, unsynchronised.Requests());
    EXPECT_EQ(2, in2055.Requests());
}

}  // namespace
