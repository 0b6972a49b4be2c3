// A .PFX file used as a token, through the SKF exports of the shipped library: SKF_VerifyPIN
// reads the whole file, so a file the token cannot serve is refused there, with an SKF code,
// and never logs the caller in for the next call to fail. The files are the openssl command's:
// a usable one, one with a 4096-bit key, one with a key and no certificate, and copies of the
// usable one damaged on disk.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SkfProgramSupport.h"

using namespace skfprogram;

namespace {

constexpr char kPassword[] = "pfx-pass-77";

Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteAll(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

// The files of one test run, in a directory removed with it.
class TokenFiles {
public:
    TokenFiles() {
        char tmpl[] = "/tmp/skf_pfx_program_XXXXXX";
        if (!::mkdtemp(tmpl)) return;
        m_dir = tmpl;
        m_ok = Run("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=pfx-token -days 2 -keyout " + Path("k.pem") +
                   " -out " + Path("c.pem")) &&
               Run("openssl req -x509 -newkey rsa:4096 -nodes -subj /CN=pfx-4096 -days 2 -keyout " + Path("k4096.pem") +
                   " -out " + Path("c4096.pem")) &&
               Run(Export("k.pem", "-in " + Path("c.pem"), "usable.pfx")) &&
               Run(Export("k4096.pem", "-in " + Path("c4096.pem"), "rsa4096.pfx")) &&
               Run(Export("k.pem", "-nocerts", "keyonly.pfx")) && Damage();
    }
    ~TokenFiles() {
        if (!m_dir.empty()) Run("rm -rf " + m_dir);
    }
    bool ok() const { return m_ok; }
    std::string Path(const std::string& file) const { return m_dir + "/" + file; }

private:
    std::string Export(const std::string& key, const std::string& certificate, const std::string& out) const {
        return "openssl pkcs12 -export -inkey " + Path(key) + " " + certificate + " -out " + Path(out) +
               " -passout pass:" + kPassword + " -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1";
    }
    static bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

    // Copies of the usable file: cut in half, its outer SEQUENCE tag changed, and empty; and the
    // certificate's PEM text under a .pfx name.
    bool Damage() const {
        const Bytes usable = ReadAll(Path("usable.pfx"));
        if (usable.size() < 64) return false;
        Bytes badTag = usable;
        badTag[0] = 0x31;
        return WriteAll(Path("truncated.pfx"), Bytes(usable.begin(), usable.begin() + usable.size() / 2)) &&
               WriteAll(Path("badtag.pfx"), badTag) && WriteAll(Path("empty.pfx"), Bytes()) &&
               WriteAll(Path("pem.pfx"), ReadAll(Path("c.pem")));
    }

    std::string m_dir;
    bool m_ok = false;
};

// The token of one file, connected and its application "Default" opened.
struct Token {
    explicit Token(const std::string& path) {
        connect = SKF(SKF_ConnectDev)(path.c_str(), &dev);
        if (connect == SAR_OK) open = SKF(SKF_OpenApplication)(dev, "Default", &app);
    }
    ~Token() {
        if (app) SKF(SKF_CloseApplication)(app);
        if (dev) SKF(SKF_DisConnectDev)(dev);
    }
    ULONG Verify(const char* password) {
        ULONG tries = 0;
        return SKF(SKF_VerifyPIN)(app, USER_TYPE, password, &tries);
    }
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    ULONG connect = 1, open = 1;
};

class SkfPfxToken : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(files.ok()) << "the openssl command made no files"; }
    TokenFiles files;
};

// Each file: SKF_VerifyPIN gives its code with the right password and with a wrong one, whether
// the container is opened before or after. A file the token cannot serve gives its code with
// either password (its MAC is not reached, or cannot tell) and logs no one in: the container
// signs nothing. Only the usable file signs.
TEST_F(SkfPfxToken, VerifyPinRefusesAFileTheTokenCannotServe) {
    const struct {
        const char* file;
        ULONG right, wrong;
    } rows[] = {
        {"usable.pfx", SAR_OK, SAR_PIN_INCORRECT},
        {"rsa4096.pfx", SAR_MODULUSLENERR, SAR_PIN_INCORRECT},     // a key longer than the token's 2048 bits
        {"keyonly.pfx", SAR_NOTSUPPORTYETERR, SAR_PIN_INCORRECT},  // a key without its certificate
        {"truncated.pfx", SAR_FILEERR, SAR_FILEERR},
        {"badtag.pfx", SAR_FILEERR, SAR_FILEERR},
        {"empty.pfx", SAR_FILEERR, SAR_FILEERR},
        {"pem.pfx", SAR_FILEERR, SAR_FILEERR},
        {"missing.pfx", SAR_READFILEERR, SAR_READFILEERR},
    };
    for (const auto& r : rows) {
        for (bool containerFirst : {false, true}) {
            SCOPED_TRACE(std::string(r.file) + (containerFirst ? ", container opened first" : ""));
            Token token(files.Path(r.file));
            ASSERT_EQ(SAR_OK, token.connect);
            ASSERT_EQ(SAR_OK, token.open);
            HCONTAINER con = nullptr;
            if (containerFirst) ASSERT_EQ(SAR_OK, SKF(SKF_OpenContainer)(token.app, "Default", &con));
            EXPECT_EQ(r.wrong, token.Verify("wrong-pass-1"));
            EXPECT_EQ(r.right, token.Verify(kPassword));
            if (!containerFirst) ASSERT_EQ(SAR_OK, SKF(SKF_OpenContainer)(token.app, "Default", &con));
            const Bytes digest(32, 0x5A);
            Bytes signature(512);
            ULONG n = static_cast<ULONG>(signature.size());
            const ULONG signed_ =
                SKF(SKF_RSASignData)(con, digest.data(), static_cast<ULONG>(digest.size()), signature.data(), &n);
            if (r.right == SAR_OK) {
                EXPECT_EQ(SAR_OK, signed_);
                EXPECT_EQ(256u, n);
            } else {
                EXPECT_NE(SAR_OK, signed_);
            }
            EXPECT_EQ(SAR_OK, SKF(SKF_CloseContainer)(con));
        }
    }
}

}  // namespace
