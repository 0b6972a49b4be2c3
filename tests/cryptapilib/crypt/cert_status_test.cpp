#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <future>
#include <string>
#include <vector>

#include "cryptapilib/CertIssuedBy.h"
#include "cryptapilib/CryptTrustAnchor.h"
#include "cryptapilib/Crypt_GetCertStatus.h"
#include "include/cryptapi.h"
#include "log_capture.h"
#include "sntp_responder.h"
#include "test_certs.h"
#include "util/Settings.h"

using namespace crypttest;

namespace {

time_t Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    struct tm t = {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return timegm(&t);
}

// The UTCTime text of a moment ("YYMMDDhhmmssZ").
std::string UtcTimeText(time_t t) {
    struct tm parts = {};
    gmtime_r(&t, &parts);
    char text[16];
    std::strftime(text, sizeof(text), "%y%m%d%H%M%SZ", &parts);
    return text;
}

struct StatusResult {
    int rc;
    uint32_t status;
};

StatusResult Status(const Bytes& cert, uint32_t flags = CRYPT_CERT_STATUS_FLAG) {
    uint32_t status = 0xDEADBEEF;
    const int rc = Crypt_GetCertStatus(nullptr, cert.data(), static_cast<uint32_t>(cert.size()), flags, &status);
    return {rc, status};
}

class CertStatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        CSettings::Set(CCryptTrustAnchor::kSetting, TestCaPath());
        ca = LoadCaKey();
        ASSERT_TRUE(ca);
        ASSERT_NE(0, closedPort.Port());
        UseTimeServer(closedPort.Port());
        CertSpec expiredSpec;
        expiredSpec.notBefore = "010101000000Z";
        expiredSpec.notAfter = "101231235959Z";
        foreignKey = NewRsaKey(2048);
        ASSERT_TRUE(foreignKey);
        valid = IssueCert(CertSpec(), ca.get());
        expired = IssueCert(expiredSpec, ca.get());
        foreign = IssueCert(CertSpec(), foreignKey.get());  // same issuer name, another key
        ASSERT_FALSE(valid.empty() || expired.empty() || foreign.empty());
    }
    void TearDown() override { CSettings::Reset(); }

    static void UseTimeServer(int port) {
        CSettings::Set("crypt.time_server", "127.0.0.1");
        CSettings::Set("crypt.time_server_port", std::to_string(port));
    }

    ClosedUdpPort closedPort;  // the time server of tests that set none: refuses at once
    Pkey ca, foreignKey;
    Bytes valid, expired, foreign;
};

TEST_F(CertStatusTest, TheTestCaIsTheFixtureKeysSelfSignedRsa2048Certificate) {
    X509Ptr cert = TestCa();
    ASSERT_TRUE(cert);
    EXPECT_EQ(static_cast<long>(TestCaDer().size()), i2d_X509(cert.get(), nullptr));
    EXPECT_EQ(1, EVP_PKEY_eq(X509_get0_pubkey(cert.get()), ca.get()));
    EXPECT_EQ(2048, EVP_PKEY_get_bits(ca.get()));
    EXPECT_EQ(1, X509_verify(cert.get(), ca.get()));
}

// Without a CA named (the tests' build names none), no certificate is the CA's, its own test
// CA's included. A CA file that cannot be read fails the check, and the log names the setting.
TEST_F(CertStatusTest, NoCaNamedTrustsNoneAndAnUnreadableOneFailsTheCheck) {
    CSettings::Set(CCryptTrustAnchor::kSetting, "");
    const StatusResult none = Status(valid);
    EXPECT_EQ(0, none.rc);
    EXPECT_EQ(uint32_t(CRYPT_CERT_NOT_FROM_CA), none.status);

    for (const std::string& path : {std::string("/nonexistent/ca.der"), std::string("/dev/null")}) {
        CSettings::Set(CCryptTrustAnchor::kSetting, path);
        LogCapture log;
        const StatusResult r = Status(valid);
        EXPECT_EQ(CRYPT_ERR_MALFORMED, r.rc) << path;
        EXPECT_EQ(0xDEADBEEF, r.status) << path;
        int named = 0;
        for (const LogCapture::Line& l : log.Lines())
            if (l.text == "setting crypt.ca_cert names a CA certificate that cannot be read") ++named;
        EXPECT_EQ(1, named) << path;
    }
}

// A deployment that lets the server move the clock any distance: the server's time decides.
TEST_F(CertStatusTest, AnsweringTimeServerDecidesTheValidity) {
    CSettings::Set("crypt.time_max_offset", "2147483647");
    struct Case {
        const char* name;
        time_t serverTime;
        uint32_t validStatus, expiredStatus;
    };
    const Case cases[] = {
        {"today", time(nullptr), CRYPT_CERT_VALID, CRYPT_CERT_OUT_OF_VALIDITY},
        {"2005", Utc(2005, 6, 1), CRYPT_CERT_VALID, CRYPT_CERT_VALID},
        {"1995", Utc(1995, 6, 1), CRYPT_CERT_OUT_OF_VALIDITY, CRYPT_CERT_OUT_OF_VALIDITY},
        // Past NTP era 0 (2036-02-07): the seconds value wraps and must be read in era 1.
        {"2040", Utc(2040, 6, 1), CRYPT_CERT_VALID, CRYPT_CERT_OUT_OF_VALIDITY},
        {"2050", Utc(2050, 1, 1), CRYPT_CERT_OUT_OF_VALIDITY, CRYPT_CERT_OUT_OF_VALIDITY},
    };
    for (const Case& c : cases) {
        SntpResponder server(SntpResponder::Behaviour::Answer, c.serverTime);
        UseTimeServer(server.Port());
        const StatusResult v = Status(valid), e = Status(expired), f = Status(foreign);
        EXPECT_EQ(0, v.rc) << c.name;
        EXPECT_EQ(c.validStatus, v.status) << c.name;
        EXPECT_EQ(0, e.rc) << c.name;
        EXPECT_EQ(c.expiredStatus, e.status) << c.name;
        EXPECT_EQ(0, f.rc) << c.name;
        EXPECT_EQ(uint32_t(CRYPT_CERT_NOT_FROM_CA), f.status) << c.name;
        // The two certificates of the CA asked the server; the foreign one ended before.
        EXPECT_EQ(2, server.Requests()) << c.name;
    }
}

// The answer is not authenticated: it moves the validity clock only when the server says it is
// synchronised and only within crypt.time_max_offset seconds (300 by default) of the local time
// the request carried. Otherwise the local clock decides, and one log line says why.
TEST_F(CertStatusTest, ServerTimeIsTakenOnlyWhenSynchronisedAndNearTheLocalClock) {
    const time_t start = time(nullptr);
    const int64_t year = 365 * 86400;
    auto issued = [&](time_t notBefore, time_t notAfter) {
        CertSpec spec;
        spec.notBefore = UtcTimeText(notBefore);
        spec.notAfter = UtcTimeText(notAfter);
        return IssueCert(spec, ca.get());
    };
    const Bytes endsSoon = issued(start - year, start + 200);     // valid 200 seconds more
    const Bytes beganLately = issued(start - 200, start + year);  // valid for 200 seconds now
    const Bytes endedLately = issued(start - year, start - 60);   // expired a minute ago
    const Bytes endedYesterday = issued(start - 10 * year, start - 86400);
    const Bytes endsNextYear = issued(start - year, start + year);
    const std::string refused = "ntp time refused: ";
    const std::string local = " seconds from the local clock, more than crypt.time_max_offset = ";
    const std::string decides = ", the local clock decides";
    using B = SntpResponder::Behaviour;
    struct Case {
        const char* name;
        const char* maxOffset;  // null: the default
        int64_t offset;
        B behaviour;
        const Bytes& cert;
        uint32_t status;
        std::string log;  // the line the check leaves, none when empty
    };
    const Case cases[] = {
        {"at the bound ahead: taken", nullptr, 300, B::Answer, endsSoon, CRYPT_CERT_OUT_OF_VALIDITY, ""},
        {"a second past it: not", nullptr, 301, B::Answer, endsSoon, CRYPT_CERT_VALID,
         refused + "301" + local + "300" + decides},
        {"at the bound behind: taken", nullptr, -300, B::Answer, beganLately, CRYPT_CERT_OUT_OF_VALIDITY, ""},
        {"a second past it: not", nullptr, -301, B::Answer, beganLately, CRYPT_CERT_VALID,
         refused + "-301" + local + "300" + decides},
        {"a bound of the settings", "600", 301, B::Answer, endsSoon, CRYPT_CERT_OUT_OF_VALIDITY, ""},
        {"two minutes behind: taken", nullptr, -120, B::Answer, endedLately, CRYPT_CERT_VALID, ""},
        {"the same, not synchronised", nullptr, -120, B::Unsynchronised, endedLately, CRYPT_CERT_OUT_OF_VALIDITY,
         "ntp answer refused: the server is not synchronised (leap indicator 3), the local clock decides"},
        {"five years behind, inside an expired validity", nullptr, -5 * year, B::Answer, endedYesterday,
         CRYPT_CERT_OUT_OF_VALIDITY, refused + std::to_string(-5 * year) + local + "300" + decides},
        {"twelve years ahead, past a current validity", nullptr, 12 * year, B::Answer, endsNextYear, CRYPT_CERT_VALID,
         refused + std::to_string(12 * year) + local + "300" + decides},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.cert.empty()) << c.name;
        if (c.maxOffset) CSettings::Set("crypt.time_max_offset", c.maxOffset);
        SntpResponder server(SntpResponder::FromRequest{c.offset}, c.behaviour);
        UseTimeServer(server.Port());
        LogCapture log;
        const StatusResult r = Status(c.cert);
        EXPECT_EQ(0, r.rc) << c.name;
        EXPECT_EQ(c.status, r.status) << c.name;
        EXPECT_EQ(1, server.Requests()) << c.name;
        std::vector<std::string> lines;
        for (const LogCapture::Line& l : log.Lines())
            if (EndsWith(l.fullFile, "cryptapilib/Crypt_GetCertStatus.cpp")) lines.push_back(l.text);
        EXPECT_EQ(c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log}, lines) << c.name;
        CSettings::Set("crypt.time_max_offset", "300");
    }
}

// A bound of the wrong form takes no time from any server: no request is sent, the local clock
// decides, and the log names the setting.
TEST_F(CertStatusTest, BoundSettingOfTheWrongFormAsksNoServer) {
    SntpResponder server(SntpResponder::FromRequest{0});
    UseTimeServer(server.Port());
    for (const char* value : {"-1", "300s", "2147483648"}) {
        CSettings::Set("crypt.time_max_offset", value);
        LogCapture log;
        const StatusResult e = Status(expired);
        EXPECT_EQ(0, e.rc) << value;
        EXPECT_EQ(uint32_t(CRYPT_CERT_OUT_OF_VALIDITY), e.status) << value;
        int named = 0;
        for (const LogCapture::Line& l : log.Lines())
            if (l.text.find("setting crypt.time_max_offset has the wrong form") == 0) ++named;
        EXPECT_EQ(1, named) << value;
    }
    EXPECT_EQ(0, server.Requests());
}

// A port setting of the wrong form asks no server at all (not the default port): the local clock
// decides, and the log names the setting.
TEST_F(CertStatusTest, PortSettingOfTheWrongFormAsksNoServer) {
    SntpResponder server(SntpResponder::Behaviour::Answer, Utc(2005, 6, 1));
    CSettings::Set("crypt.time_server", "127.0.0.1");
    CSettings::Set("crypt.time_server_port", std::to_string(server.Port()) + "x");
    LogCapture log;
    const StatusResult v = Status(valid);
    EXPECT_EQ(0, v.rc);
    EXPECT_EQ(uint32_t(CRYPT_CERT_VALID), v.status);  // today's clock, not the server's 2005
    EXPECT_EQ(0, server.Requests());
    int named = 0;
    for (const LogCapture::Line& l : log.Lines())
        if (l.text.find("setting crypt.time_server_port has the wrong form") == 0) ++named;
    EXPECT_EQ(1, named);
}

TEST_F(CertStatusTest, SilentTimeServerLeavesTheLocalClockToDecide) {
    SntpResponder server(SntpResponder::Behaviour::Silent, Utc(2005, 6, 1));
    UseTimeServer(server.Port());
    LogCapture log;
    // Each check waits out the server's 3 seconds; they run side by side.
    auto v = std::async(std::launch::async, [&] { return Status(valid); });
    auto e = std::async(std::launch::async, [&] { return Status(expired); });
    auto f = std::async(std::launch::async, [&] { return Status(foreign); });
    const StatusResult rv = v.get(), re = e.get(), rf = f.get();
    EXPECT_EQ(0, rv.rc);
    EXPECT_EQ(uint32_t(CRYPT_CERT_VALID), rv.status);
    EXPECT_EQ(0, re.rc);
    EXPECT_EQ(uint32_t(CRYPT_CERT_OUT_OF_VALIDITY), re.status);
    EXPECT_EQ(0, rf.rc);
    EXPECT_EQ(uint32_t(CRYPT_CERT_NOT_FROM_CA), rf.status);
    // Both requests were sent before the checks gave up waiting; the server may read them later.
    EXPECT_TRUE(server.WaitForRequests(2));
    EXPECT_EQ(2, server.Requests());
    int timeouts = 0;
    for (const LogCapture::Line& l : log.Lines())
        if (l.text == "select time out") {
            ++timeouts;
            EXPECT_TRUE(EndsWith(l.fullFile, "cryptapilib/Crypt_GetCertStatus.cpp")) << l.fullFile;
        }
    EXPECT_EQ(2, timeouts);
}

TEST_F(CertStatusTest, RefusedAnswersLeaveTheLocalClockToDecide) {
    using B = SntpResponder::Behaviour;
    const B refused[] = {B::ClientMode, B::Stratum0, B::WrongOrigin, B::Short, B::Long, B::Unsynchronised};
    // Expired a minute ago: the answers' time, two minutes behind, would make it valid if taken.
    CertSpec lately;
    lately.notAfter = UtcTimeText(time(nullptr) - 60);
    const Bytes endedLately = IssueCert(lately, ca.get());
    for (B behaviour : refused) {
        SntpResponder server(SntpResponder::FromRequest{-120}, behaviour);
        UseTimeServer(server.Port());
        time_t t = 12345;
        EXPECT_LT(CCrypt_GetCertStatus::ntp_gettime("127.0.0.1", server.Port(), &t), 0) << int(behaviour);
        EXPECT_EQ(12345, t) << int(behaviour);
        const StatusResult r = Status(endedLately);
        EXPECT_EQ(0, r.rc);
        EXPECT_EQ(uint32_t(CRYPT_CERT_OUT_OF_VALIDITY), r.status) << int(behaviour);
    }
    // No server on the port: the refusal arrives at once.
    time_t t = 12345;
    EXPECT_LT(CCrypt_GetCertStatus::ntp_gettime("127.0.0.1", closedPort.Port(), &t), 0);
    EXPECT_EQ(12345, t);
    EXPECT_LT(CCrypt_GetCertStatus::ntp_gettime("", 123, &t), 0);
}

TEST_F(CertStatusTest, RequestIsAClientPacketThatTheAnswerMustEcho) {
    SntpResponder server(SntpResponder::FromRequest{-7});
    time_t t = 0;
    ASSERT_EQ(48, CCrypt_GetCertStatus::ntp_gettime("127.0.0.1", server.Port(), &t));
    const Bytes request = server.LastRequest();
    ASSERT_EQ(48u, request.size());
    EXPECT_EQ(0x1B, request[0]);
    // The transmit timestamp carries the local time (seconds since 1900).
    const uint32_t seconds =
        uint32_t(request[40]) << 24 | uint32_t(request[41]) << 16 | uint32_t(request[42]) << 8 | request[43];
    EXPECT_NEAR(double(int64_t(time(nullptr)) + 2208988800LL), double(seconds), 5.0);
    EXPECT_EQ(int64_t(seconds) - 2208988800LL - 7, int64_t(t));
}

TEST_F(CertStatusTest, SignedWithEachRsaDigestOfTheCa) {
    struct Case {
        const char* name;
        const EVP_MD* md;
        uint32_t status;
    };
    const Case cases[] = {
        {"sha1", EVP_sha1(), CRYPT_CERT_VALID},
        {"sha256", EVP_sha256(), CRYPT_CERT_VALID},
        {"sha384", EVP_sha384(), CRYPT_CERT_VALID},
        {"sha512", EVP_sha512(), CRYPT_CERT_VALID},
        {"sha224 (not accepted)", EVP_sha224(), CRYPT_CERT_NOT_FROM_CA},
    };
    for (const Case& c : cases) {
        CertSpec spec;
        spec.md = c.md;
        const StatusResult r = Status(IssueCert(spec, ca.get()));
        EXPECT_EQ(0, r.rc) << c.name;
        EXPECT_EQ(c.status, r.status) << c.name;
    }
}

TEST_F(CertStatusTest, ForgedOrAlteredSignaturesAreNotFromTheCa) {
    CertSpec sha1Spec;
    sha1Spec.md = EVP_sha1();
    X509Ptr sha1Cert = MakeCert(sha1Spec, ca.get());
    X509Ptr sha256Cert = MakeCert(CertSpec(), ca.get());
    ASSERT_TRUE(sha1Cert && sha256Cert);
    const Bytes tbs1 = TbsOf(sha1Cert.get()), alg1 = SignatureAlgorithmOf(sha1Cert.get());
    const Bytes tbs256 = TbsOf(sha256Cert.get()), alg256 = SignatureAlgorithmOf(sha256Cert.get());

    // A block that ends in the SHA-1 of the to-be-signed bytes but is no PKCS#1 signature block.
    Bytes tailOnly(256, 0xA5);
    tailOnly[0] = 0x00;
    const Bytes sha1 = Digest(EVP_sha1(), tbs1);
    std::copy(sha1.begin(), sha1.end(), tailOnly.end() - 20);
    // The right signature with a zero byte in front: the same number, one byte too long.
    Bytes longer = SignPkcs1(ca.get(), EVP_sha256(), tbs256);
    longer.insert(longer.begin(), 0x00);
    // The to-be-signed bytes with one byte of the subject changed after signing.
    Bytes altered = Der(sha256Cert.get());
    const std::string cn = "user";
    auto at = std::search(altered.begin(), altered.end(), cn.begin(), cn.end());
    ASSERT_NE(altered.end(), at);
    *at = 'U';
    CertSpec otherIssuer;
    otherIssuer.issuerCn = "token RSA CA 2";

    struct Case {
        const char* name;
        Bytes cert;
        uint32_t status;
    };
    const Case cases[] = {
        {"hand-assembled control", AssembleCert(tbs256, alg256, SignPkcs1(ca.get(), EVP_sha256(), tbs256)),
         CRYPT_CERT_VALID},
        {"digest at the tail of a block that is not PKCS#1", AssembleCert(tbs1, alg1, RawPrivate(ca.get(), tailOnly)),
         CRYPT_CERT_NOT_FROM_CA},
        {"DigestInfo of SHA-1 in a SHA-256 certificate",
         AssembleCert(tbs256, alg256, SignPkcs1(ca.get(), EVP_sha1(), tbs256)), CRYPT_CERT_NOT_FROM_CA},
        {"DigestInfo of SHA-256 in a SHA-1 certificate",
         AssembleCert(tbs1, alg1, SignPkcs1(ca.get(), EVP_sha256(), tbs1)), CRYPT_CERT_NOT_FROM_CA},
        {"signature longer than the modulus", AssembleCert(tbs256, alg256, longer), CRYPT_CERT_NOT_FROM_CA},
        // As long as the modulus but above it: what another key's signature is, now and then.
        {"signature value above the modulus", AssembleCert(tbs256, alg256, Bytes(256, 0xFF)), CRYPT_CERT_NOT_FROM_CA},
        {"one byte of the signed part changed", altered, CRYPT_CERT_NOT_FROM_CA},
        {"signed by the CA's key under another issuer name", IssueCert(otherIssuer, ca.get()), CRYPT_CERT_NOT_FROM_CA},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.cert.empty()) << c.name;
        const StatusResult r = Status(c.cert);
        EXPECT_EQ(0, r.rc) << c.name;
        EXPECT_EQ(c.status, r.status) << c.name;
    }

    // The signature block compared whole: the CA's raw private operation on the PKCS#1 block of
    // the SHA-256 DigestInfo, that block as it is and with one byte changed at the first, a middle
    // and the last position.
    const Bytes info = [&] {
        Bytes i = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                   0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
        const Bytes d = Digest(EVP_sha256(), tbs256);
        i.insert(i.end(), d.begin(), d.end());
        return i;
    }();
    Bytes block(256, 0xFF);
    block[0] = 0x00;
    block[1] = 0x01;
    block[256 - info.size() - 1] = 0x00;
    std::copy(info.begin(), info.end(), block.end() - static_cast<long>(info.size()));
    EXPECT_EQ(uint32_t(CRYPT_CERT_VALID), Status(AssembleCert(tbs256, alg256, RawPrivate(ca.get(), block))).status);
    for (size_t at : {size_t(0), size_t(128), size_t(255)}) {
        Bytes changed = block;
        changed[at] ^= 0x01;
        const StatusResult r = Status(AssembleCert(tbs256, alg256, RawPrivate(ca.get(), changed)));
        EXPECT_EQ(0, r.rc) << "block byte " << at;
        EXPECT_EQ(uint32_t(CRYPT_CERT_NOT_FROM_CA), r.status) << "block byte " << at;
    }
}

TEST_F(CertStatusTest, SignedBytesAreHashedExactlyAsRead) {
    X509Ptr cert = MakeCert(CertSpec(), ca.get());
    ASSERT_TRUE(cert);
    Bytes tbs = TbsOf(cert.get());
    // The serial number 0x0123ABCD with its length in long form (02 81 04 ...): still readable,
    // but a re-encoding would write the short form and hash other bytes.
    const Bytes shortForm = {0x02, 0x04, 0x01, 0x23, 0xAB, 0xCD};
    auto at = std::search(tbs.begin(), tbs.end(), shortForm.begin(), shortForm.end());
    ASSERT_NE(tbs.end(), at);
    at = tbs.insert(at + 1, 0x81);
    ASSERT_EQ(0x82, tbs[1]);  // SEQUENCE with a two-byte length: one more content byte
    const size_t len = (size_t(tbs[2]) << 8 | tbs[3]) + 1;
    tbs[2] = static_cast<uint8_t>(len >> 8);
    tbs[3] = static_cast<uint8_t>(len);
    const Bytes der = AssembleCert(tbs, SignatureAlgorithmOf(cert.get()), SignPkcs1(ca.get(), EVP_sha256(), tbs));
    const StatusResult r = Status(der);
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ(uint32_t(CRYPT_CERT_VALID), r.status);
}

TEST_F(CertStatusTest, ValidityIsReadAsUtcWhateverTheLocalZone) {
    CSettings::Set("crypt.time_max_offset", "2147483647");
    const time_t now = Utc(2030, 6, 1, 12, 0, 0);
    SntpResponder server(SntpResponder::Behaviour::Answer, now);
    UseTimeServer(server.Port());
    const char* savedTz = std::getenv("TZ");
    const std::string saved = savedTz ? savedTz : "";
    setenv("TZ", "XYZ-14", 1);  // fourteen hours east of UTC
    tzset();
    struct Case {
        const char* notBefore;
        uint32_t status;
    };
    const Case cases[] = {
        {"300601130000Z", CRYPT_CERT_OUT_OF_VALIDITY},  // one hour after the server's time
        {"300601110000Z", CRYPT_CERT_VALID},            // one hour before
    };
    for (const Case& c : cases) {
        CertSpec spec;
        spec.notBefore = c.notBefore;
        const StatusResult r = Status(IssueCert(spec, ca.get()));
        EXPECT_EQ(0, r.rc) << c.notBefore;
        EXPECT_EQ(c.status, r.status) << c.notBefore;
    }
    if (savedTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(CertStatusTest, FlagsAndInputThatAreRefused) {
    EXPECT_EQ(CRYPT_ERR_UNSUPPORTED, Status(valid, 0).rc);
    EXPECT_EQ(CRYPT_ERR_UNSUPPORTED, Status(valid, 2).rc);
    EXPECT_EQ(0xDEADBEEFu, Status(valid, 2).status);
    const Bytes notACert = {0x04, 0x03, 'a', 'b', 'c'};
    const StatusResult r = Status(notACert);
    EXPECT_NE(0, r.rc);
    EXPECT_EQ(0xDEADBEEFu, r.status);
    // A certificate cut short is refused, not read past its end.
    const Bytes cut(valid.begin(), valid.end() - 1);
    EXPECT_NE(0, Status(cut).rc);
    EXPECT_EQ(CRYPT_ERR_NULL_ARGUMENT,
              Crypt_GetCertStatus(nullptr, valid.data(), uint32_t(valid.size()), CRYPT_CERT_STATUS_FLAG, nullptr));
}

TEST(CertIssuedBy, UsesTheAuthoritysOwnExponent) {
    Pkey e3 = NewRsaKey(1024, 3);
    ASSERT_TRUE(e3);
    CertSpec authoritySpec;
    authoritySpec.cn = authoritySpec.issuerCn = "exponent three CA";
    authoritySpec.publicKey = e3.get();
    CertSpec userSpec;
    userSpec.issuerCn = "exponent three CA";
    const Bytes authorityDer = IssueCert(authoritySpec, e3.get());
    const Bytes userDer = IssueCert(userSpec, e3.get());
    CAsn1CertX509 authority, user;
    ASSERT_EQ(0, authority.Set(authorityDer.data(), int(authorityDer.size())));
    ASSERT_EQ(0, user.Set(userDer.data(), int(userDer.size())));
    bool issued = false;
    ASSERT_EQ(0, CCertIssuedBy::Check(user, authority, issued));
    EXPECT_TRUE(issued);
}

}  // namespace
