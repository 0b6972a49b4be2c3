#pragma once
// Whole-program tests of the Crypt interface: the exports as a caller reaches them (dlopen of
// libtoken-lib.so, declarations from include/cryptapi.h and include/skf.h only), OpenSSL as the
// independent peer, and tokens made for the tests: a .PFX file and a container on an emulated
// Mass2 key, each holding RSA keys with user certificates issued under the test CA (the fixtures
// are put in through the SKF exports). The settings of these runs name the test CA as the one
// the library trusts.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "cryptapi.h"
#include "cryptapilib/crypt/test_certs.h"
#include "emu/program/ProgramTest.h"
#include "skf.h"

// An export of the loaded library, with the type the header declares.
#define CRYPT(name) (programtest::TokenLib::Get().Function<decltype(&name)>(#name))
#define SKF(name) CRYPT(name)

namespace cryptprogram {

using crypttest::Pkey;
using crypttest::X509Ptr;

constexpr char kUserPin[] = "user1234";
constexpr char kAdminPin[] = "admin123";

// A key pair with its certificate.
struct KeyCert {
    Pkey key;
    Bytes cert;
};

// A token the tests open by container path: the signing pair and the encryption pair (the same
// pair on a .PFX token) with their certificates.
struct Token {
    std::string path;  // the Crypt container path
    std::string pin;
    KeyCert sign, enc;
};

// The test CA's private key.
EVP_PKEY* CaKey();
// A user certificate for `key` issued under the test CA (or under `issuer` when one is given).
Bytes IssueFor(EVP_PKEY* key, const std::string& cn, EVP_PKEY* issuer = nullptr, crypttest::CertSpec spec = {});
// An RSA key (1024 bits, the tests' size) with a certificate issued under the CA.
KeyCert NewKeyCert(const std::string& cn, int bits = 1024);

// A .PFX file in the run's state directory holding a new key and its certificate under the PIN,
// its key and certificate bags enciphered with SHA-1 and 3DES, as a token reads them.
Token MakePfxToken(const std::string& file);
// The container "CON1" in the application "APP1" of the emulated Mass2 key on `node`, set up
// through the SKF exports: the key authenticated, the application and container created, a
// signing RSA pair generated on the card, an encryption pair made by OpenSSL and imported
// enveloped for it, their certificates and the CA's imported. Its container path is "<device>/CON1".
Token MakeMass2Token(const std::string& node);
// The same container on the emulated Mass1 key on `node`, with a signing pair generated on the
// card and its certificate only (a Mass1 key reports its log-in state).
Token MakeMass1Token(const std::string& node);

// ---- OpenSSL as the peer

Bytes Sha1(const Bytes& data);
// Runs the openssl command with arguments in the run's state directory; its exit status.
int OpenSsl(const std::string& args);
std::string StatePath(const std::string& file);
void WriteFile(const std::string& path, const Bytes& data);
Bytes ReadFile(const std::string& path);
// PEM of a DER certificate, and of a private key.
void WriteCertPem(const std::string& path, const Bytes& der);
void WriteKeyPem(const std::string& path, EVP_PKEY* key);

// ---- Crypt calls with the size asked first

// Runs fn(buffer, &len) with a null buffer, then with a buffer of the size given; the result
// code, the bytes in `out`.
template <class Fn>
int Sized(Fn&& fn, Bytes& out) {
    uint32_t len = 0;
    int rc = fn(nullptr, &len);
    if (rc != 0) return rc;
    out.assign(len, 0);
    rc = fn(out.data(), &len);
    if (rc == 0) out.resize(len);
    return rc;
}

// A context opened by path and closed at the end of the scope.
class Context {
public:
    explicit Context(const std::string& path, uint32_t flags = 0);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    int rc() const { return m_rc; }
    void* get() const { return m_h; }

private:
    void* m_h = nullptr;
    int m_rc = -1;
};

}  // namespace cryptprogram
