// The container of a .PFX token on files the openssl command makes, in both PBE schemes a token
// reads: keys and certificate found after the PIN, signatures OpenSSL verifies, data OpenSSL
// enciphered deciphered, and files the token cannot read refused as such, never as a wrong PIN.
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/tokenh_lib/app/AppTestSupport.h"
#include "tests/tokenh_lib/container/ContainerTestSupport.h"
#include "tests/tokenh_lib/mass1/Mass1KeyTestSupport.h"
#include "tokenh_lib/key/ObjectCertificate.h"
#include "tokenh_lib/key/ObjectKeyPrvRSA.h"
#include "tokenh_lib/mass3/ApplicationMass3.h"
#include "tokenh_lib/mass3/ContainerMass3.h"

namespace {

using contest::Bytes;
using contest::Locked;
using contest::Text;
using contest::Value;
using mass1keytest::Pkey;

// The PIN that every exported file and the MAC of twopass.pfx use; only that file's key bag uses
// another password.
constexpr char kPin[] = "pfx-pin-1234";

// Reads a whole file as bytes, or gives an empty result when it cannot be opened, so a
// before-and-after comparison shows any change.
Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One RSA key and certificate, exported by the openssl command in the ways a test needs, and one
// file built with libcrypto whose key bag is enciphered under another password than its MAC.
class PfxFiles {
public:
    // Each step runs only if the one before it succeeded, so m_ok is true only when every file
    // exists and the key is loaded; if mkdtemp fails, m_dir stays empty and the destructor removes
    // nothing.
    PfxFiles() {
        char dir[] = "/tmp/token_pfxcon_XXXXXX";
        if (!mkdtemp(dir)) return;
        m_dir = dir;
        // keyonly.pfx has no certificate, sha256mac.pfx has a SHA-256 MAC, and aeskey.pfx leaves
        // the key under the command's default scheme; each one is a refusal case below.
        m_ok = Run("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=pfx-token -days 2 -keyout " + Path("k.pem") +
                   " -out " + Path("c.pem")) &&
               Run(Export("3des.pfx", "-keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1")) &&
               Run(Export("rc2.pfx", "-legacy -macalg sha1")) &&
               Run(Export("keyonly.pfx", "-nocerts -keypbe PBE-SHA1-3DES -macalg sha1")) &&
               Run(Export("sha256mac.pfx", "-keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha256")) &&
               Run(Export("aeskey.pfx", "-certpbe PBE-SHA1-3DES -macalg sha1")) && LoadPeer() && TwoPasswords();
    }
    // Removes the directory and every file in it when the suite ends.
    ~PfxFiles() {
        if (!m_dir.empty()) Run("rm -rf " + m_dir);
    }
    bool ok() const { return m_ok; }
    std::string Path(const char* file) const { return m_dir + "/" + file; }
    EVP_PKEY* key() const { return m_key.get(); }
    // DER of the certificate, compared with the certificate object's CKA_VALUE.
    const Bytes& certDer() const { return m_cert; }

private:
    std::string Export(const char* file, const std::string& options) const {
        return "openssl pkcs12 -export -inkey " + Path("k.pem") + " -in " + Path("c.pem") + " -out " + Path(file) +
               " -passout pass:" + kPin + " " + options;
    }
    // The command's output is discarded; only its exit status counts.
    static bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

    // Loads the key and certificate the openssl command wrote; it returns true only when both are
    // present, and TwoPasswords runs only after that.
    bool LoadPeer() {
        FILE* f = std::fopen(Path("k.pem").c_str(), "r");
        if (!f) return false;
        m_key.reset(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
        std::fclose(f);
        f = std::fopen(Path("c.pem").c_str(), "r");
        if (!f) return false;
        m_x509 = PEM_read_X509(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        unsigned char* der = nullptr;
        // i2d_X509 with a null target allocates the DER buffer, which is freed once copied.
        const int n = m_x509 ? i2d_X509(m_x509, &der) : 0;
        if (n > 0) m_cert.assign(der, der + n);
        OPENSSL_free(der);
        return m_key && n > 0;
    }

    // The key bag and the certificate safe as openssl lays them out, the key under "other-pass".
    bool TwoPasswords() {
        // Triple-DES PBE with 2048 iterations is used for both the key bag and the certificate
        // safe.
        const int pbe = NID_pbe_WithSHA1And3_Key_TripleDES_CBC;
        STACK_OF(PKCS12_SAFEBAG)* keyBags = nullptr;
        STACK_OF(PKCS12_SAFEBAG)* certBags = nullptr;
        STACK_OF(PKCS7)* safes = nullptr;
        // The key bag is shrouded under "other-pass" and put in a safe with no encryption (-1),
        // while the certificate safe is enciphered under kPin; with kPin a token can check the MAC
        // and read the certificate but cannot decipher the key.
        bool ok = PKCS12_add_key(&keyBags, m_key.get(), 0, 2048, pbe, "other-pass") &&
                  PKCS12_add_safe(&safes, keyBags, -1, 0, nullptr) && PKCS12_add_cert(&certBags, m_x509) &&
                  PKCS12_add_safe(&safes, certBags, pbe, 2048, kPin);
        PKCS12* p12 = ok ? PKCS12_add_safes(safes, 0) : nullptr;
        // The MAC is HMAC-SHA1 under kPin with 2048 iterations; a null salt lets libcrypto
        // generate one.
        ok = p12 && PKCS12_set_mac(p12, kPin, -1, nullptr, 0, 2048, EVP_sha1());
        FILE* f = ok ? std::fopen(Path("twopass.pfx").c_str(), "wb") : nullptr;
        ok = f && i2d_PKCS12_fp(f, p12);
        if (f) std::fclose(f);
        PKCS12_free(p12);
        sk_PKCS7_pop_free(safes, PKCS7_free);
        sk_PKCS12_SAFEBAG_pop_free(keyBags, PKCS12_SAFEBAG_free);
        sk_PKCS12_SAFEBAG_pop_free(certBags, PKCS12_SAFEBAG_free);
        // Freed here because nothing later needs it; only the DER copy in m_cert stays.
        X509_free(m_x509);
        m_x509 = nullptr;
        return ok;
    }

    std::string m_dir;
    bool m_ok = false;
    Pkey m_key;
    X509* m_x509 = nullptr;
    Bytes m_cert;
};

class Mass3Container : public ::testing::Test {
protected:
    // One set of files serves every test in the suite; each test's SetUp only checks that the
    // files were made.
    static void SetUpTestSuite() { files = new PfxFiles(); }
    static void TearDownTestSuite() {
        delete files;
        files = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(files->ok()) << "the PKCS#12 files could not be made"; }
    // Releases whatever the last OpenToken left open.
    ~Mass3Container() override { Close(); }

    // The token of one file and its container "Default", opened before any PIN.
    void OpenToken(const char* file) {
        // Releases the previous token first, so a test can open several files in turn.
        Close();
        uint32_t rc = 1;
        device = CUKeyBase::getOrConnect(files->Path(file).c_str(), &rc);
        ASSERT_NE(device, nullptr);
        app = dynamic_cast<CApplicationMass3*>(CApplicationBase::OpenApplication(device, "Default", &rc));
        ASSERT_NE(app, nullptr);
        uintptr_t handle = 0;
        ASSERT_EQ(apptest::OpenContainer(app, "Default", &handle), 0u);
        // The handle's reference, which Close gives back, keeps it alive.
        con = CObjectRef<CObjectContainerMass3>::FromHandle(handle).get();
        ASSERT_NE(con, nullptr);
    }
    void Close() {
        // Released in the reverse order of opening: container, then application, then device.
        if (con) con->Release();
        con = nullptr;
        if (app) app->Release();
        app = nullptr;
        if (device) device->Release();
        device = nullptr;
    }
    // Always the user's PIN (type 1).
    uint32_t Verify(const char* pin) { return apptest::Verify(app, 1, pin); }

    // A PKCS#1 v1.5 SHA-256 signature by the container's key of that key specification.
    uint32_t Sign(ULONG spec, const Bytes& msg, Bytes& sig) {
        const Bytes info = mass1keytest::Sha256DigestInfo(msg);
        // 256 bytes holds a 2048-bit RSA signature; on failure sig is left empty.
        sig.assign(256, 0);
        ULONG n = 256;
        const uint32_t rc = Locked(con, [&] {
            return con->PerformRSASignData(spec, info.data(), static_cast<ULONG>(info.size()), sig.data(), &n);
        });
        sig.resize(rc == 0 ? n : 0);
        return rc;
    }

    static PfxFiles* files;
    CUKeyBase* device = nullptr;
    CApplicationMass3* app = nullptr;
    CObjectContainerMass3* con = nullptr;
};
PfxFiles* Mass3Container::files = nullptr;

TEST_F(Mass3Container, BeforeThePinSixEmptyObjectsCarryTheExchangeLabels) {
    OpenToken("3des.pfx");
    EXPECT_EQ(con->GetContainerType(), 1u);
    // Key specifications 0 and 1 both give all three objects with the same labels, and neither
    // certificate has a value yet.
    for (ULONG spec : {0ul, 1ul}) {
        ASSERT_NE(con->getContainerCert(spec), nullptr);
        ASSERT_NE(con->getContainerPubKey(spec), nullptr);
        ASSERT_NE(con->getContainerPrvKey(spec), nullptr);
        EXPECT_EQ(Value(con->getContainerCert(spec)->GetAttrList(), CKA_LABEL), Text("Default&Cert1"));
        EXPECT_EQ(Value(con->getContainerPubKey(spec)->GetAttrList(), CKA_LABEL), Text("Default&RSAKey1"));
        EXPECT_EQ(Value(con->getContainerPrvKey(spec)->GetAttrList(), CKA_LABEL), Text("Default&RSAKey1"));
        EXPECT_TRUE(Value(con->getContainerCert(spec)->GetAttrList(), CKA_VALUE).empty());
    }
    Bytes sig;
    // Signing is refused until the PIN opens the key.
    EXPECT_NE(Sign(1, Text("no key yet"), sig), 0u);
    const uint32_t refused[] = {
        Locked(con, [&] { return con->PerformImportKey(0, nullptr, 0); }),
        Locked(con, [&] { return con->PerformImportEccPub(0, nullptr); }),
        Locked(con, [&] { return con->PerformECCSignData(1, nullptr, 0, nullptr); }),
        Locked(con, [&] { return con->PerformRSAImportKeyPair(0x401, nullptr, 0, nullptr, 0); }),
        con->GetWriteRight(),
        con->GetReadRight(),
    };
    // Each of these is refused as unsupported rather than attempted.
    for (uint32_t rc : refused) EXPECT_EQ(rc, SAR_NOTSUPPORTYETERR);
}

TEST_F(Mass3Container, ThePinOpensKeyAndCertificateInBothSchemes) {
    for (const char* file : {"3des.pfx", "rc2.pfx"}) {
        SCOPED_TRACE(file);
        OpenToken(file);
        // The file's bytes and modification time are kept so that the end of the loop can show
        // that verifying never writes to the file.
        const Bytes before = ReadAll(files->Path(file));
        struct stat st0;
        ASSERT_EQ(stat(files->Path(file).c_str(), &st0), 0);

        EXPECT_EQ(Verify("wrong-pin"), SAR_PIN_INCORRECT);
        Bytes sig;
        // After the wrong PIN the key is still closed.
        EXPECT_NE(Sign(1, Text("refused"), sig), 0u);
        ASSERT_EQ(Verify(kPin), 0u);

        for (ULONG spec : {0ul, 1ul}) {
            // Both specifications show the file's one certificate and sign with its one key.
            EXPECT_EQ(Value(con->getContainerCert(spec)->GetAttrList(), CKA_VALUE), files->certDer());
            const Bytes msg = Text("signed by the token");
            ASSERT_EQ(Sign(spec, msg, sig), 0u);
            EXPECT_TRUE(mass1keytest::OsslVerifySha256(files->key(), msg, sig));

            const Bytes secret = Text("enciphered by OpenSSL");
            // OpenSSL enciphers under the certificate's public key, and the token deciphers with
            // its private key.
            const Bytes cipher = mass1keytest::OsslRsaEncrypt(files->key(), secret);
            Bytes block(256);
            ULONG n = 256;
            ASSERT_EQ(Locked(con,
                             [&] {
                                 return con->PerformRSADecrypt(spec, cipher.data(), static_cast<ULONG>(cipher.size()),
                                                               block.data(), &n);
                             }),
                      0u);
            // The token returns the whole 256-byte block with its PKCS#1 v1.5 framing left on: 00
            // 02, then padding, then the secret at the end.
            ASSERT_EQ(n, 256u);
            EXPECT_EQ(block[0], 0x00);
            EXPECT_EQ(block[1], 0x02);
            EXPECT_EQ(Bytes(block.end() - static_cast<long>(secret.size()), block.end()), secret);
        }
        // Verified with the key the certificate holds.
        const Bytes msg = Text("checked on the host");
        // Signed with specification 0 and verified with specification 1, which works because both
        // hold the same key.
        ASSERT_EQ(Sign(0, msg, sig), 0u);
        const Bytes info = mass1keytest::Sha256DigestInfo(msg);
        EXPECT_EQ(Locked(con,
                         [&] {
                             return con->PerformRSAVerify(1, info.data(), static_cast<ULONG>(info.size()), sig.data(),
                                                          static_cast<ULONG>(sig.size()));
                         }),
                  0u);

        // Neither the wrong PIN nor the right one wrote to the file.
        struct stat st1;
        ASSERT_EQ(stat(files->Path(file).c_str(), &st1), 0);
        EXPECT_EQ(ReadAll(files->Path(file)), before);
        // Both seconds and nanoseconds must match, so even a rewrite of identical bytes would
        // show.
        EXPECT_EQ(st1.st_mtim.tv_sec, st0.st_mtim.tv_sec);
        EXPECT_EQ(st1.st_mtim.tv_nsec, st0.st_mtim.tv_nsec);
    }
}

TEST_F(Mass3Container, AWrongPinLeavesTheOpenedKeyAndClearingTakesItUntilThePinComesAgain) {
    OpenToken("3des.pfx");
    ASSERT_EQ(Verify(kPin), 0u);
    Bytes sig;
    ASSERT_EQ(Sign(1, Text("m"), sig), 0u);
    EXPECT_EQ(Verify("wrong-pin"), SAR_PIN_INCORRECT);
    // A wrong PIN after the right one leaves the opened key usable.
    EXPECT_EQ(Sign(1, Text("m"), sig), 0u) << "a wrong PIN changes nothing";

    ASSERT_EQ(apptest::Locked(app, [&] { return app->PerformClearSecureState(); }), 0u);
    // Clearing the secure state closes the private key but leaves the certificate's value in
    // place.
    EXPECT_NE(Sign(1, Text("m"), sig), 0u);
    EXPECT_EQ(Value(con->getContainerCert(1)->GetAttrList(), CKA_VALUE), files->certDer());
    ASSERT_EQ(Verify(kPin), 0u);
    EXPECT_EQ(Sign(1, Text("m"), sig), 0u);
}

// The PIN is verified before the container exists; opening the container afterwards fills it
// straight away.
TEST_F(Mass3Container, AContainerOpenedAfterThePinIsFilledAtOnce) {
    uint32_t rc = 1;
    device = CUKeyBase::getOrConnect(files->Path("rc2.pfx").c_str(), &rc);
    ASSERT_NE(device, nullptr);
    app = dynamic_cast<CApplicationMass3*>(CApplicationBase::OpenApplication(device, "Default", &rc));
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(Verify(kPin), 0u);
    uintptr_t handle = 0;
    ASSERT_EQ(apptest::OpenContainer(app, "Default", &handle), 0u);
    con = CObjectRef<CObjectContainerMass3>::FromHandle(handle).get();
    ASSERT_NE(con, nullptr);
    Bytes sig;
    ASSERT_EQ(Sign(1, Text("at once"), sig), 0u);
    EXPECT_TRUE(mass1keytest::OsslVerifySha256(files->key(), Text("at once"), sig));
}

TEST_F(Mass3Container, FilesTheTokenCannotReadAreRefusedAsSuchAndFillNothing) {
    const struct {
        const char* file;
        uint32_t expected;
    } cases[] = {
        {"keyonly.pfx", SAR_NOTSUPPORTYETERR},    // one content info: no certificate
        {"sha256mac.pfx", SAR_NOTSUPPORTYETERR},  // a MAC other than HMAC-SHA1
        {"aeskey.pfx", SAR_NOTSUPPORTYETERR},     // a key bag under PBES2
        {"twopass.pfx", SAR_FILEERR},             // a key bag that does not decipher with the PIN
    };
    // Each file is opened as a fresh token, and nothing is filled in any case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        OpenToken(c.file);
        EXPECT_EQ(Verify(kPin), c.expected);
        EXPECT_FALSE(app->HasPin());
        EXPECT_TRUE(Value(con->getContainerCert(1)->GetAttrList(), CKA_VALUE).empty());
        Bytes sig;
        EXPECT_NE(Sign(1, Text("m"), sig), 0u);
        // The container says the same when asked on its own.
        EXPECT_EQ(con->VerifyPIN(1, kPin, nullptr), c.expected);
        // A wrong PIN is still refused as incorrect, so the PIN is checked against the MAC before
        // the contents are judged; the SHA-256 MAC cannot be checked, so that file is refused
        // whatever the PIN.
        EXPECT_EQ(con->VerifyPIN(1, "wrong-pin", nullptr),
                  c.file == std::string("sha256mac.pfx") ? SAR_NOTSUPPORTYETERR : SAR_PIN_INCORRECT);
    }
    // con here belongs to twopass.pfx, the last case in the loop.
    EXPECT_EQ(con->VerifyPIN(0, kPin, nullptr), SAR_NOTSUPPORTYETERR) << "the file has the user's PIN only";
}

}  // namespace

namespace {

// A session key made under the token's RSA key and wrapped for it comes back as the same key when
// the token unwraps it with its private key on the host.
TEST_F(Mass3Container, SessionKeysRoundTripUnderTheTokensKey) {
    OpenToken("3des.pfx");
    ASSERT_EQ(Verify(kPin), 0u);
    const Struct_RSAPUBLICKEYBLOB pub = contest::RsaPublic(con, 0);
    // A 2048-bit key, so the wrapped session key fills 256 bytes.
    ASSERT_EQ(pub.BitLen, 2048u);
    Bytes wrapped(256);
    ULONG n = 256;
    void* exported = nullptr;
    void* imported = nullptr;
    // The session key is made and wrapped under the public key, and exported receives its handle.
    ASSERT_EQ(Locked(con, [&] { return con->PerformRSAExportSessionKey(0x401, &pub, wrapped.data(), &n, &exported); }),
              0u);
    ASSERT_EQ(n, 256u);
    // Unwrapping with the private key gives a second key object, which must hold the same key as
    // the first.
    ASSERT_EQ(Locked(con, [&] { return con->PerformImportSessionKey(0x401, wrapped.data(), n, &imported); }), 0u);
    EXPECT_TRUE(contest::SameSessionKey(exported, imported));
    CBaseObject::CloseHandle(reinterpret_cast<uintptr_t>(exported));
    CBaseObject::CloseHandle(reinterpret_cast<uintptr_t>(imported));
}

}  // namespace
