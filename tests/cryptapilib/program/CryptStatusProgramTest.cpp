// Certificate status as a program that loads libtoken-lib.so meets it: certificates made under
// the test CA (which the settings name as the trusted one) and outside it, the time taken from a
// time server on the loopback address (the settings file names it) or, when the server stays
// silent, from the local clock. Each check runs in a process of its own, which reads the settings
// when it starts.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "cryptapilib/crypt/sntp_responder.h"
#include "cryptapilib/program/CryptProgramSupport.h"

using namespace cryptprogram;

namespace {

const char* const kCerts[] = {"valid.der", "expired.der", "foreign.der", "ending.der"};

// The status of each certificate file, one line each: "<file> <result> <status>". With DECOY set,
// a library defining ZEBCA_RSA as the test CA is loaded into the global scope first, and a line
// "decoy global" says that it is what the process finds under that name.
TOKEN_PROGRAM_ROLE(status) {
    if (std::getenv("DECOY")) {
        void* decoy = dlopen(TOKEN_DECOY_ANCHOR, RTLD_NOW | RTLD_GLOBAL);
        if (decoy && dlsym(RTLD_DEFAULT, "ZEBCA_RSA") == dlsym(decoy, "ZEBCA_RSA")) std::printf("decoy global\n");
    }
    for (const char* file : kCerts) {
        const Bytes cert = ReadFile(StatePath(file));
        uint32_t status = 0xDEADBEEF;
        const int rc =
            CRYPT(Crypt_GetCertStatus)(nullptr, cert.data(), uint32_t(cert.size()), CRYPT_CERT_STATUS_FLAG, &status);
        std::printf("%s %d %u\n", file, rc, status);
    }
    return 0;
}

class CryptStatus : public ::testing::Test {
protected:
    void SetUp() override {
        crypttest::CertSpec old;
        old.notBefore = "010101000000Z";
        old.notAfter = "101231235959Z";  // 2010
        const Pkey key = crypttest::NewRsaKey(1024);
        const Pkey foreignCa = crypttest::NewRsaKey(2048);
        WriteFile(StatePath("valid.der"), IssueFor(key.get(), "valid"));  // 1999 to 2049
        WriteFile(StatePath("expired.der"), IssueFor(key.get(), "expired", nullptr, old));
        // Names the CA as its issuer, signed by another key.
        WriteFile(StatePath("foreign.der"), IssueFor(key.get(), "foreign", foreignCa.get()));
        // Valid for an hour more by the local clock.
        crypttest::CertSpec ending;
        const time_t end = time(nullptr) + 3600;
        struct tm parts = {};
        gmtime_r(&end, &parts);
        char text[16];
        std::strftime(text, sizeof(text), "%y%m%d%H%M%SZ", &parts);
        ending.notAfter = text;
        WriteFile(StatePath("ending.der"), IssueFor(key.get(), "ending", nullptr, ending));
    }
    // The statuses the role reports with the time server on `port`, the settings naming `ca` as
    // the trusted CA's certificate (none when empty), and `more` lines of settings.
    std::string Statuses(int port, const std::string& ca = crypttest::TestCaPath(), bool decoy = false,
                         const std::string& more = "") {
        const std::string settings = StatePath("settings");
        std::ofstream out(settings);
        if (!ca.empty()) out << "crypt.ca_cert=" << ca << "\n";
        out << "crypt.time_server=127.0.0.1\ncrypt.time_server_port=" << port << "\n" << more;
        out.close();
        programtest::Environment env = {programtest::SetEnv("TOKEN_EMU_SETTINGS", settings)};
        if (decoy) env.push_back(programtest::SetEnv("DECOY", "1"));
        const programtest::ProcessResult r = programtest::RunRole("status", env);
        EXPECT_EQ(0, r.status) << r.output;
        return r.output;
    }
};

// The server's time decides within crypt.time_max_offset of the local clock (300 seconds unless
// the settings name another bound); an answer further off, or from a server that is not
// synchronised, leaves the local clock to decide.
TEST_F(CryptStatus, FromTheTimeServersAnswerNearTheLocalClock) {
    using crypttest::SntpResponder;
    const std::string local = "valid.der 0 0\nexpired.der 0 5\nforeign.der 0 63\nending.der 0 0\n";
    // Two hours ahead: past the end of ending.der, once the bound allows it.
    SntpResponder ahead(SntpResponder::FromRequest{7200});
    ASSERT_NE(0, ahead.Port());
    EXPECT_EQ(local, Statuses(ahead.Port()));
    EXPECT_EQ("valid.der 0 0\nexpired.der 0 5\nforeign.der 0 63\nending.der 0 5\n",
              Statuses(ahead.Port(), crypttest::TestCaPath(), false, "crypt.time_max_offset=86400\n"));
    EXPECT_EQ(6, ahead.Requests());  // one per certificate the CA issued

    // 2005, inside the expired certificate's validity; 1995, before the valid one's; the same
    // two hours ahead from a server that is not synchronised.
    SntpResponder in2005(SntpResponder::Behaviour::Answer, 1117584000);
    SntpResponder in1995(SntpResponder::Behaviour::Answer, 788918400);
    SntpResponder unsynchronised(SntpResponder::FromRequest{7200}, SntpResponder::Behaviour::Unsynchronised);
    EXPECT_EQ(local, Statuses(in2005.Port()));
    EXPECT_EQ(local, Statuses(in1995.Port()));
    EXPECT_EQ(local, Statuses(unsynchronised.Port(), crypttest::TestCaPath(), false, "crypt.time_max_offset=86400\n"));
}

TEST_F(CryptStatus, FromTheLocalClockWhenTheServerIsSilent) {
    crypttest::SntpResponder server(crypttest::SntpResponder::Behaviour::Silent);
    ASSERT_NE(0, server.Port());
    EXPECT_EQ("valid.der 0 0\nexpired.der 0 5\nforeign.der 0 63\nending.der 0 0\n", Statuses(server.Port()));
    EXPECT_EQ(3, server.Requests());
}

// The library is built trusting no CA: without the setting, no certificate is the CA's, those of
// the test CA (whose private key is in the repository) included; a CA file that cannot be read
// fails each check (10, no status).
TEST_F(CryptStatus, ALibraryGivenNoCaTrustsNone) {
    crypttest::SntpResponder server(crypttest::SntpResponder::Behaviour::Answer, 1341100800);
    EXPECT_EQ("valid.der 0 63\nexpired.der 0 63\nforeign.der 0 63\nending.der 0 63\n", Statuses(server.Port(), ""));
    EXPECT_EQ(
        "valid.der 10 3735928559\nexpired.der 10 3735928559\nforeign.der 10 3735928559\nending.der 10 3735928559\n",
        Statuses(server.Port(), StatePath("no-such-ca.der")));
    EXPECT_EQ(0, server.Requests());
    // What the library exports as its CA is no certificate.
    const auto* anchor = static_cast<const unsigned char*>(programtest::TokenLib::Get().Symbol("ZEBCA_RSA"));
    ASSERT_NE(nullptr, anchor);
    EXPECT_NE(0x30, anchor[0]);
}

// A library loaded before token-lib into the global scope that defines ZEBCA_RSA (as the test CA)
// does not replace the anchor token-lib reads: still no CA is trusted.
TEST_F(CryptStatus, ADecoyAnchorLoadedFirstChangesNothing) {
    crypttest::SntpResponder server(crypttest::SntpResponder::Behaviour::Answer, 1341100800);
    EXPECT_EQ("decoy global\nvalid.der 0 63\nexpired.der 0 63\nforeign.der 0 63\nending.der 0 63\n",
              Statuses(server.Port(), "", true));
}

TEST_F(CryptStatus, RefusesOtherFlagsAndNonCertificates) {
    const Bytes cert = ReadFile(StatePath("valid.der"));
    uint32_t status = 77;
    EXPECT_EQ(CRYPT_ERR_UNSUPPORTED,
              CRYPT(Crypt_GetCertStatus)(nullptr, cert.data(), uint32_t(cert.size()), 2, &status));
    EXPECT_EQ(77u, status);
    const Bytes junk = {0x30, 0x03, 0x02, 0x01, 0x01};
    EXPECT_NE(0, CRYPT(Crypt_GetCertStatus)(nullptr, junk.data(), uint32_t(junk.size()), 1, &status));
    EXPECT_EQ(77u, status);
}

}  // namespace
