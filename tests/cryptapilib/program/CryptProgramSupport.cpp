/*
 * Builds the fixtures that the whole-program Crypt tests share: RSA keys with certificates under
 * the test CA, files in the run's state directory, runs of the openssl command, tokens, and a
 * Crypt context bound to a scope. NewKeyCert and IssueFor make keys and certificates. MakePfxToken
 * writes them into a PKCS#12 file, while MakeMass2Token and MakeMass1Token drive the SKF exports
 * to authenticate a card, create APP1 and CON1, and put keys and certificates in. A Token whose
 * path is empty means set-up failed. CaKey's cached key and IssueFor's serial counter are shared
 * by every caller in the process.
 */
#include "cryptapilib/program/CryptProgramSupport.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "openssl_helpers.h"

namespace cryptprogram {

namespace {

// Takes an extra reference, so two owners can each free the same key; MakePfxToken relies on this
// to let the signing and encryption slots hold one pair.
EVP_PKEY* UpRef(EVP_PKEY* key) {
    EVP_PKEY_up_ref(key);
    return key;
}

// An OpenSSL public key from a GM/T 0016 RSA public key record.
Pkey FromBlob(const RSAPUBLICKEYBLOB& b) {
    // The modulus sits right-aligned in the fixed Modulus array, so only its last k octets are
    // used; for BitLen 1024, k is 128. The exponent is taken as its 4 octets.
    const size_t k = b.BitLen / 8;
    return Pkey(osslhelp::NewRsaPublicKey(b.Modulus + sizeof(b.Modulus) - k, k, b.PublicExponent, 4));
}

Bytes Sm4Ecb(const Bytes& key, const Bytes& block) {
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    // With padding off, EVP_EncryptUpdate emits only whole 16-byte blocks and no final call
    // follows. Callers therefore pass a multiple of 16 octets (the zero-filled auth block,
    // Pkcs7Padded output), and n trims the spare room.
    Bytes out(block.size() + 16);
    int n = 0;
    EVP_EncryptInit_ex(c, EVP_sm4_ecb(), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(c, 0);
    EVP_EncryptUpdate(c, out.data(), &n, block.data(), static_cast<int>(block.size()));
    EVP_CIPHER_CTX_free(c);
    out.resize(static_cast<size_t>(n));
    return out;
}

// The session key that carries the exchange pair into the card.
const Bytes kEnvelopeKey = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                            0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};

// pad is always 1 to 16, so a full block is added when the size is already aligned: 600 octets get
// 8 octets of 0x08 and become 608; 608 octets get 16 octets of 0x10.
Bytes Pkcs7Padded(Bytes data) {
    const size_t pad = 16 - data.size() % 16;
    data.insert(data.end(), pad, static_cast<unsigned char>(pad));
    return data;
}

// The PKCS#1 RSAPrivateKey of a key.
Bytes PrivateKeyDer(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    // A failed encoding yields an empty result, which the envelope step would then encipher as one
    // padding block.
    const int length = i2d_PrivateKey(key, &der);
    if (length <= 0) return {};
    Bytes out(der, der + length);
    // The DER buffer holds private key octets, so it is cleared before OpenSSL frees it.
    OPENSSL_clear_free(der, static_cast<size_t>(length));
    return out;
}

// RSA PKCS#1 v1.5 encryption with the public half of a key.
Bytes RsaEncrypt(EVP_PKEY* key, const Bytes& plain) { return osslhelp::RsaEncrypt(key, plain); }

}  // namespace

EVP_PKEY* CaKey() {
    // The CA key is loaded on the first call and kept for the life of the process; callers get a
    // borrowed pointer and must not free it.
    static Pkey key = crypttest::LoadCaKey();
    return key.get();
}

Bytes IssueFor(EVP_PKEY* key, const std::string& cn, EVP_PKEY* issuer, crypttest::CertSpec spec) {
    // Shared by every certificate issued in the process and bumped before use, so the first serial
    // is 0x7101 and each later one is distinct.
    static long serial = 0x7100;
    spec.cn = cn;
    // cn, serial and public key always override whatever the caller's spec held; only its other
    // fields, such as the validity dates, pass through.
    spec.serial = ++serial;
    spec.publicKey = key;
    return crypttest::IssueCert(spec, issuer ? issuer : CaKey());
}

KeyCert NewKeyCert(const std::string& cn, int bits) {
    KeyCert kc;
    kc.key = crypttest::NewRsaKey(bits);
    kc.cert = IssueFor(kc.key.get(), cn);
    return kc;
}

std::string StatePath(const std::string& file) { return programtest::StateDirectory() + "/" + file; }

void WriteFile(const std::string& path, const Bytes& data) {
    // The file is truncated first. Nothing is returned, so a failed open shows up only when the
    // file is read back.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives an empty result.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteCertPem(const std::string& path, const Bytes& der) {
    const unsigned char* p = der.data();
    // If the DER does not parse, the file is still created but left empty.
    X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return;
    if (x) PEM_write_X509(f, x.get());
    std::fclose(f);
}

void WriteKeyPem(const std::string& path, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return;
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
}

int OpenSsl(const std::string& args) {
    // The command runs on its own: without the emulated keys and without a sanitizer runtime.
    const std::string command =
        "cd '" + programtest::StateDirectory() + "' && env -u LD_PRELOAD openssl " + args + " >openssl.out 2>&1";
    // args pass through the shell as written, so callers quote any paths themselves; the command's
    // output goes to openssl.out in the state directory.
    const int status = std::system(command.c_str());
    // A command ended by a signal, or one the shell could not run to an exit, gives -1 rather than
    // an exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Token MakePfxToken(const std::string& file) {
    Token t;
    t.path = StatePath(file);
    t.pin = kUserPin;
    t.sign = NewKeyCert("pfx user");
    // On a .PFX token the encryption pair is the signing pair, held under a second reference so
    // both Pkey owners can free it.
    t.enc.key.reset(UpRef(t.sign.key.get()));
    t.enc.cert = t.sign.cert;
    const unsigned char* p = t.sign.cert.data();
    X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(t.sign.cert.size())));
    const int pbe = NID_pbe_WithSHA1And3_Key_TripleDES_CBC;
    // Both the key bag and the certificate bag use the same PBE with 2048 iterations. A MAC
    // iteration count of -1 makes no MAC here; PKCS12_set_mac then adds one with SHA-1 and 2048
    // iterations.
    PKCS12* p12 = PKCS12_create(t.pin.c_str(), "user", t.sign.key.get(), x.get(), nullptr, pbe, pbe, 2048, -1, 0);
    if (p12 == nullptr || !PKCS12_set_mac(p12, t.pin.c_str(), -1, nullptr, 0, 2048, EVP_sha1())) {
        PKCS12_free(p12);
        // An empty path is the failure signal callers test for; the keys already made stay in the
        // token.
        t.path.clear();
        return t;
    }
    FILE* f = std::fopen(t.path.c_str(), "wb");
    if (!f || !i2d_PKCS12_fp(f, p12)) t.path.clear();
    if (f) std::fclose(f);
    PKCS12_free(p12);
    return t;
}

Token MakeMass2Token(const std::string& node) {
    Token t;
    t.pin = kUserPin;
    const std::string device = "/dev/" + node;
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    HCONTAINER con = nullptr;
    // Records a non-fatal test failure and empties the path, so the caller's empty-path check
    // catches it.
    auto fail = [&](const char* what, ULONG rc) {
        ADD_FAILURE() << "token set-up: " << what << " gave 0x" << std::hex << rc;
        t.path.clear();
    };
    ULONG rc = SKF(SKF_ConnectDev)(device.c_str(), &dev);
    if (rc != SAR_OK) {
        fail("SKF_ConnectDev", rc);
        // Returning before anything else keeps the unconditional disconnect below from seeing a
        // handle that was never opened.
        return t;
    }
    // The key's owner authenticates: the card's random, zero-filled to a block, under the
    // device key of the emulated card (0x11 * (i % 15 + 1)).
    Bytes random(8), devKey(16), block(16, 0);
    // The device key repeats every 15 octets: i = 0 gives 0x11, i = 14 gives 0xFF, and i = 15
    // gives 0x11 again.
    for (size_t i = 0; i < 16; ++i) devKey[i] = static_cast<unsigned char>(0x11 * (i % 15 + 1));
    rc = SKF(SKF_GenRandom)(dev, random.data(), 8);
    // The 8 random octets fill the front of the 16-octet block and the rest stays zero, making
    // exactly one SM4 block to encipher.
    std::copy(random.begin(), random.end(), block.begin());
    const Bytes auth = Sm4Ecb(devKey, block);
    if (rc == SAR_OK) rc = SKF(SKF_DevAuth)(dev, auth.data(), 16);
    // Each later step runs only while rc is still SAR_OK, so the first failing call's code is the
    // one reported.
    if (rc == SAR_OK) rc = SKF(SKF_CreateApplication)(dev, "APP1", kAdminPin, 6, kUserPin, 5, 0xFF, &app);
    ULONG tries = 0;
    // Logging in with the user PIN is needed before the container can be created and keys
    // generated or imported in it.
    if (rc == SAR_OK) rc = SKF(SKF_VerifyPIN)(app, 1, kUserPin, &tries);
    if (rc == SAR_OK) rc = SKF(SKF_CreateContainer)(app, "CON1", &con);
    RSAPUBLICKEYBLOB signPub{};
    // A Mass2 card generates only the signing pair; the exchange pair is OpenSSL's, imported
    // enveloped for the signing key (the decorated export refuses key specification 0 there).
    using GenEx = ULONG (*)(void*, unsigned int, unsigned int, Struct_RSAPUBLICKEYBLOB*);
    auto genEx = programtest::TokenLib::Get().Function<GenEx>("_Z19SKF_GenRSAKeyPairExPvjjP23Struct_RSAPUBLICKEYBLOB");
    if (rc == SAR_OK) rc = genEx(con, 1, 1024, &signPub);
    if (rc == SAR_OK) {
        t.sign.key = FromBlob(signPub);
        t.sign.cert = IssueFor(t.sign.key.get(), "card signer");
        t.enc.key = crypttest::NewRsaKey(1024);
        t.enc.cert = IssueFor(t.enc.key.get(), "card encryption");
        // The session key is wrapped under the card's own signing public key, which lets the card
        // unwrap it with the private half it holds.
        const Bytes wrapped = RsaEncrypt(t.sign.key.get(), kEnvelopeKey);
        // The encryption pair's PKCS#1 private key is padded to whole blocks and enciphered under
        // that session key with SM4-ECB, the algorithm named in the import call.
        const Bytes enciphered = Sm4Ecb(kEnvelopeKey, Pkcs7Padded(PrivateKeyDer(t.enc.key.get())));
        rc = SKF(SKF_ImportRSAKeyPair)(con, SGD_SM4_ECB, wrapped.data(), static_cast<ULONG>(wrapped.size()),
                                       enciphered.data(), static_cast<ULONG>(enciphered.size()));
    }
    if (rc == SAR_OK) {
        const Bytes ca = crypttest::TestCaDer();
        // TRUE marks the signing certificate and FALSE the encryption one; the CA certificate goes
        // in after both.
        rc = SKF(SKF_ImportCertificate)(con, TRUE, t.sign.cert.data(), static_cast<ULONG>(t.sign.cert.size()));
        if (rc == SAR_OK)
            rc = SKF(SKF_ImportCertificate)(con, FALSE, t.enc.cert.data(), static_cast<ULONG>(t.enc.cert.size()));
        if (rc == SAR_OK) rc = SKF(SKF_ImportCACertificate)(con, ca.data(), static_cast<ULONG>(ca.size()));
    }
    if (rc == SAR_OK)
        t.path = device + "/CON1";
    else
        fail("the container's keys and certificates", rc);
    // Cleanup runs on success and failure alike, in reverse order of opening: the container, then
    // log-out and closing the application, then the device.
    if (con) SKF(SKF_CloseContainer)(con);
    if (app) {
        SKF(SKF_ClearSecureState)(app);
        SKF(SKF_CloseApplication)(app);
    }
    SKF(SKF_DisConnectDev)(dev);
    return t;
}

Token MakeMass1Token(const std::string& node) {
    Token t;
    t.pin = kUserPin;
    const std::string device = "/dev/" + node;
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    HCONTAINER con = nullptr;
    ULONG rc = SKF(SKF_ConnectDev)(device.c_str(), &dev);
    // Unlike Mass2, this card gets a serial number and label written before authentication.
    if (rc == SAR_OK) rc = SKF(SKF_InitDev_SN_Label)(dev, "SER16", "crypt");
    // The key's owner authenticates: the card's 8-byte random under its default triple-DES key.
    Bytes random(8);
    if (rc == SAR_OK) rc = SKF(SKF_GenRandom)(dev, random.data(), 8);
    if (rc == SAR_OK) {
        const Bytes devKey = {0x7A, 0x3C, 0x09, 0xE5, 0xB1, 0xD8, 0x4F, 0x26,
                              0xC0, 0xE5, 0xA9, 0x7B, 0x3D, 0x18, 0x42, 0xF6};
        EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
        Bytes auth(16);
        int n = 0;
        // Two-key triple DES in ECB takes the 16-octet key and enciphers the 8 random octets as
        // one block, so n comes out as 8 and only 8 of auth's 16 octets are sent.
        EVP_EncryptInit_ex(c, EVP_des_ede_ecb(), nullptr, devKey.data(), nullptr);
        EVP_CIPHER_CTX_set_padding(c, 0);
        EVP_EncryptUpdate(c, auth.data(), &n, random.data(), 8);
        EVP_CIPHER_CTX_free(c);
        rc = SKF(SKF_DevAuth)(dev, auth.data(), static_cast<ULONG>(n));
    }
    if (rc == SAR_OK) rc = SKF(SKF_CreateApplication)(dev, "APP1", kAdminPin, 6, kUserPin, 5, 0xFF, &app);
    ULONG tries = 0;
    if (rc == SAR_OK) rc = SKF(SKF_VerifyPIN)(app, 1, kUserPin, &tries);
    if (rc == SAR_OK) rc = SKF(SKF_CreateContainer)(app, "CON1", &con);
    RSAPUBLICKEYBLOB signPub{};
    // Only a signing pair is made and only its certificate imported, so t.enc stays empty on a
    // Mass1 token.
    if (rc == SAR_OK) rc = SKF(SKF_GenRSAKeyPair)(con, 1024, &signPub);
    if (rc == SAR_OK) {
        t.sign.key = FromBlob(signPub);
        t.sign.cert = IssueFor(t.sign.key.get(), "mass1 signer");
        rc = SKF(SKF_ImportCertificate)(con, TRUE, t.sign.cert.data(), static_cast<ULONG>(t.sign.cert.size()));
    }
    if (rc == SAR_OK)
        t.path = device + "/CON1";
    else
        ADD_FAILURE() << "Mass1 token set-up gave 0x" << std::hex << rc;
    if (con) SKF(SKF_CloseContainer)(con);
    if (app) {
        SKF(SKF_ClearSecureState)(app);
        SKF(SKF_CloseApplication)(app);
    }
    // Because there is no early return here, the device handle can be null when the connect
    // failed, hence the check.
    if (dev) SKF(SKF_DisConnectDev)(dev);
    return t;
}

Bytes Sha1(const Bytes& data) { return crypttest::Digest(EVP_sha1(), data); }

Context::Context(const std::string& path, uint32_t flags) {
    // m_rc keeps the open's result code; m_h is meaningful only when it is 0.
    m_rc = CRYPT(Crypt_OpenDevice)(&m_h, path.c_str(), "", 0, flags);
}

// Closes only a device that actually opened, so a failed open is never closed.
Context::~Context() {
    if (m_rc == 0) CRYPT(Crypt_CloseDevice)(m_h);
}

}  // namespace cryptprogram
