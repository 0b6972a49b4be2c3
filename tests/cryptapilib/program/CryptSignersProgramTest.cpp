// Two programs sign through the Crypt interface at once on one container of an emulated Mass2 key,
// whose card computes the hash (one digest at a time): every signature either fails or verifies,
// with OpenSSL, over the data its caller gave.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "cryptapilib/handshake/handshake_peer_messages.h"
#include "cryptapilib/program/CryptProgramSupport.h"

using namespace cryptprogram;

namespace {

std::string GoFile() { return StatePath("go"); }

}  // namespace

// Opens the container of CRYPT_PATH, logs in, then, once the file "go" appears, signs ROUNDS
// texts of its own (SHA-1 with RSA) and checks each signature against the certificate in the file
// "signer.der". Prints "verified=<n> wrong=<n> failed=<n> last=<code>".
TOKEN_PROGRAM_ROLE(crypt_signer) {
    const Bytes cert = ReadFile(StatePath("signer.der"));
    Context ctx(std::getenv("CRYPT_PATH"));
    if (ctx.rc() != 0) return 2;
    if (CRYPT(Crypt_Login)(ctx.get(), kUserPin) != 0) return 3;
    std::printf("ready\n");
    std::fflush(stdout);
    while (!std::ifstream(GoFile()).good()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const unsigned long rounds = std::strtoul(std::getenv("ROUNDS"), nullptr, 10);
    const std::string me = std::to_string(::getpid());
    int verified = 0, wrong = 0, failed = 0, last = 0;
    for (unsigned long i = 0; i < rounds; ++i) {
        const std::string text = "signed by " + me + ", text " + std::to_string(i);
        const Bytes data(text.begin(), text.end());
        Bytes sig(256);
        uint32_t n = static_cast<uint32_t>(sig.size());
        const int rc = CRYPT(Crypt_Sign)(ctx.get(), data.data(), uint32_t(data.size()), CRYPT_ALG_SHA1_RSA,
                                         CRYPT_KEYSPEC_SIGN, sig.data(), &n);
        if (rc != 0) {
            ++failed;
            last = rc;
            continue;
        }
        sig.resize(n);
        ++(hstest::VerifySha1(cert, data, sig) ? verified : wrong);
    }
    std::printf("verified=%d wrong=%d failed=%d last=%x\n", verified, wrong, failed, static_cast<unsigned>(last));
    return 0;
}

TEST(CryptSigners, TwoProgramsOnOneMass2KeyGetOnlySignaturesOverTheirOwnData) {
    const Token token = MakeMass2Token("sg3");
    ASSERT_FALSE(token.path.empty());
    WriteFile(StatePath("signer.der"), token.sign.cert);
    constexpr int kRounds = 60;
    const programtest::Environment env{programtest::SetEnv("CRYPT_PATH", token.path),
                                       programtest::SetEnv("ROUNDS", std::to_string(kRounds))};
    std::unique_ptr<programtest::Process> signers[2];
    for (auto& s : signers) {
        s = programtest::StartRole("crypt_signer", env);
        std::string line;
        ASSERT_TRUE(s->ReadLine(line, 60000) && line == "ready") << line;
    }
    WriteFile(GoFile(), {'g', 'o'});
    for (auto& s : signers) {
        const programtest::ProcessResult r = s->Wait(180000);
        ASSERT_EQ(0, r.status) << r.output;
        const std::string expected = "verified=" + std::to_string(kRounds) + " wrong=0 failed=0 last=0";
        EXPECT_NE(std::string::npos, r.output.find(expected)) << r.output;
    }
}
