#pragma once
// The SKF interface as a program that loads libtoken-lib.so meets it: the exports found with
// dlsym under the types include/skf.h gives them, the emulated keys of each family brought to
// where an application with known PINs exists, the library's log lines of this run, and
// OpenSSL as the independent peer.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "emu/program/ProgramTest.h"
#include "openssl_helpers.h"
#include "skf.h"

namespace skfprogram {

using Bytes = std::vector<unsigned char>;

// An export under its header type (SKF(SKF_VerifyPIN)(app, 1, pin, &tries)).
template <class F>
F Export(const char* name) {
    return programtest::TokenLib::Get().Function<F>(name);
}
#define SKF(fn) (::skfprogram::Export<decltype(&fn)>(#fn))
// The C++ exports under their decorated names.
inline decltype(&SKF_GetSecureState) GetSecureState() {
    return Export<decltype(&SKF_GetSecureState)>("_Z18SKF_GetSecureStatePv");
}
inline decltype(&SKF_GetDevSerailNumber) GetDevSerailNumber() {
    return Export<decltype(&SKF_GetDevSerailNumber)>("_Z22SKF_GetDevSerailNumberPvPc");
}
inline decltype(&SKF_GenRSAKeyPairEx) GenRSAKeyPairEx() {
    return Export<decltype(&SKF_GenRSAKeyPairEx)>("_Z19SKF_GenRSAKeyPairExPvjjP23Struct_RSAPUBLICKEYBLOB");
}
inline decltype(&SKF_RSADevVerify) RSADevVerify() {
    return Export<decltype(&SKF_RSADevVerify)>("_Z16SKF_RSADevVerifyPvPhjS0_j");
}

constexpr char kAdminPin[] = "Adm1nPin";
constexpr char kUserPin[] = "Us3rPin7";
constexpr char kWrongPin[] = "Wr0ngPin";
// The mask the library writes in place of a PIN.
constexpr char kMask[] = "******";

// A pointer or handle as the log lines show it.
inline std::string Ptr(const void* p) {
    if (!p) return "0";
    char buf[32];
    std::snprintf(buf, sizeof(buf), "0x%jx", static_cast<uintmax_t>(reinterpret_cast<uintptr_t>(p)));
    return buf;
}

// The SKF lines this process logged (message only), or those of every process.
inline std::vector<std::string> SkfLines(bool ownOnly = true, std::vector<std::string>* where = nullptr) {
    std::vector<std::string> out;
    const long self = static_cast<long>(::getpid());
    for (const programtest::LogLine& l : programtest::LogLines()) {
        if ((ownOnly && l.pid != self) || l.message.compare(0, 4, "SKF_") != 0) continue;
        out.push_back(l.message);
        if (where) where->push_back(l.where.substr(0, l.where.find(':')));
    }
    return out;
}

using osslhelp::EncryptEcb;

// The key's owner authenticates: a random of the key, enciphered under the device key.
// Mass1: 8 bytes, triple DES with its default key; Mass2: 8 bytes zero-filled to a block, SM4
// with its factory key.
inline ULONG DevAuthMass1(DEVHANDLE dev) {
    Bytes random(8);
    ULONG rc = SKF(SKF_GenRandom)(dev, random.data(), 8);
    if (rc != SAR_OK) return rc;
    const Bytes key = {0x7A, 0x3C, 0x09, 0xE5, 0xB1, 0xD8, 0x4F, 0x26, 0xC0, 0xE5, 0xA9, 0x7B, 0x3D, 0x18, 0x42, 0xF6};
    Bytes crypt = EncryptEcb(EVP_des_ede_ecb(), key, random);
    return SKF(SKF_DevAuth)(dev, crypt.data(), static_cast<ULONG>(crypt.size()));
}
inline ULONG DevAuthMass2(DEVHANDLE dev) {
    Bytes block(16, 0);
    ULONG rc = SKF(SKF_GenRandom)(dev, block.data(), 8);
    if (rc != SAR_OK) return rc;
    Bytes key(16);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(0x11 * (i % 15 + 1));
    Bytes crypt = EncryptEcb(EVP_sm4_ecb(), key, block);
    return SKF(SKF_DevAuth)(dev, crypt.data(), static_cast<ULONG>(crypt.size()));
}

enum class Family { Mass0, Mass1, Mass2 };

// Initialises the emulated key (again, as its owner, when it holds an application) and creates
// `app` with kAdminPin (10 tries) and kUserPin (`userTries`); everything is closed again. An
// empty text on success, else what failed.
inline std::string PrepareKey(Family family, const char* device, const char* app, ULONG userTries = 6) {
    DEVHANDLE dev = nullptr;
    ULONG rc = SKF(SKF_ConnectDev)(device, &dev);
    if (rc != SAR_OK) return "SKF_ConnectDev " + std::to_string(rc);
    std::string failed;
    // A Mass1 key that holds an application is initialised again only after its owner has
    // authenticated; a factory-fresh one has no device key yet and needs none.
    if (family == Family::Mass1) (void)DevAuthMass1(dev);
    if (family != Family::Mass2 && (rc = SKF(SKF_InitDev_SN_Label)(dev, "SER16", "program")) != SAR_OK)
        failed = "SKF_InitDev_SN_Label " + std::to_string(rc);
    if (failed.empty() && family == Family::Mass1 && (rc = DevAuthMass1(dev)) != SAR_OK)
        failed = "device authentication " + std::to_string(rc);
    if (failed.empty() && family == Family::Mass2 && (rc = DevAuthMass2(dev)) != SAR_OK)
        failed = "device authentication " + std::to_string(rc);
    HAPPLICATION h = nullptr;
    if (failed.empty() &&
        (rc = SKF(SKF_CreateApplication)(dev, app, kAdminPin, 10, kUserPin, userTries, 0xFF, &h)) != SAR_OK)
        failed = "SKF_CreateApplication " + std::to_string(rc);
    if (failed.empty()) SKF(SKF_CloseApplication)(h);
    SKF(SKF_DisConnectDev)(dev);
    return failed;
}

// A PKCS#12 file that the openssl command makes (triple-DES PBE, SHA-1 MAC) with `password`, in a
// directory of its own; empty when the command fails.
inline std::string MakePfx(const std::string& password) {
    char tmpl[] = "/tmp/skf_program_pfx_XXXXXX";
    if (!::mkdtemp(tmpl)) return "";
    const std::string dir = tmpl;
    const std::string quiet = " >/dev/null 2>&1";
    const std::string make = "openssl req -x509 -newkey rsa:1024 -nodes -subj /CN=program -days 2 -keyout " + dir +
                             "/k.pem -out " + dir + "/c.pem" + quiet;
    const std::string pack = "openssl pkcs12 -export -inkey " + dir + "/k.pem -in " + dir + "/c.pem -out " + dir +
                             "/token.pfx -passout pass:" + password +
                             " -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1" + quiet;
    if (std::system(make.c_str()) != 0 || std::system(pack.c_str()) != 0) return "";
    return dir + "/token.pfx";
}

// A .PFX file made for one test, removed with it.
struct PfxFile {
    explicit PfxFile(const std::string& password) : path(MakePfx(password)) {}
    ~PfxFile() {
        if (path.empty()) return;
        const std::string dir = path.substr(0, path.rfind('/'));
        for (const char* f : {"/token.pfx", "/k.pem", "/c.pem"}) ::unlink((dir + f).c_str());
        ::rmdir(dir.c_str());
    }
    std::string path;
};

constexpr char kDefaultId[] = "1234567812345678";

inline Bytes Pattern(size_t n, unsigned seed) {
    Bytes b(n);
    std::mt19937 rng(seed);
    for (auto& x : b) x = static_cast<unsigned char>(rng());
    return b;
}

inline BLOCKCIPHERPARAM Param(const Bytes& iv, ULONG padding) {
    BLOCKCIPHERPARAM p;
    std::memset(&p, 0, sizeof(p));
    std::memcpy(p.IV, iv.data(), iv.size());
    p.IVLen = static_cast<ULONG>(iv.size());
    p.PaddingType = padding;
    return p;
}

// OpenSSL's SM4 in ECB or CBC (by the identifier's mode byte), PKCS#5 padded when asked.
inline Bytes Sm4(ULONG alg, const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt, bool padding) {
    const EVP_CIPHER* cipher = (alg & 0xFF) == 0x01 ? EVP_sm4_ecb() : EVP_sm4_cbc();
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 32);
    int n = 0, m = 0;
    EVP_CipherInit_ex(c, cipher, nullptr, key.data(), (alg & 0xFF) == 0x01 ? nullptr : iv.data(), encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(c, padding ? 1 : 0);
    EVP_CipherUpdate(c, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(c, out.data() + n, &m);
    EVP_CIPHER_CTX_free(c);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

inline Bytes Digest(const EVP_MD* md, const Bytes& data) {
    Bytes h(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), h.data(), &n, md, nullptr);
    h.resize(n);
    return h;
}

// SKF_Encrypt or SKF_Decrypt in one call, the size asked first.
inline ULONG OneShot(HANDLE key, bool encrypt, const BLOCKCIPHERPARAM& p, const Bytes& in, Bytes& out) {
    ULONG rc = encrypt ? SKF(SKF_EncryptInit)(key, p) : SKF(SKF_DecryptInit)(key, p);
    if (rc != SAR_OK) return rc;
    auto run = encrypt ? SKF(SKF_Encrypt) : SKF(SKF_Decrypt);
    ULONG n = 0;
    rc = run(key, in.data(), static_cast<ULONG>(in.size()), nullptr, &n);
    if (rc != SAR_OK) return rc;
    out.assign(n, 0);
    rc = run(key, in.data(), static_cast<ULONG>(in.size()), out.data(), &n);
    out.resize(n);
    return rc;
}

// Updates of `piece` bytes, then the final.
inline ULONG InPieces(HANDLE key, bool encrypt, const BLOCKCIPHERPARAM& p, const Bytes& in, Bytes& out, size_t piece) {
    ULONG rc = encrypt ? SKF(SKF_EncryptInit)(key, p) : SKF(SKF_DecryptInit)(key, p);
    if (rc != SAR_OK) return rc;
    auto update = encrypt ? SKF(SKF_EncryptUpdate) : SKF(SKF_DecryptUpdate);
    auto final = encrypt ? SKF(SKF_EncryptFinal) : SKF(SKF_DecryptFinal);
    out.clear();
    Bytes buf(in.size() + 32);
    for (size_t at = 0; at < in.size(); at += piece) {
        const size_t n = std::min(piece, in.size() - at);
        ULONG size = static_cast<ULONG>(buf.size());
        rc = update(key, in.data() + at, static_cast<ULONG>(n), buf.data(), &size);
        if (rc != SAR_OK) return rc;
        out.insert(out.end(), buf.begin(), buf.begin() + size);
    }
    ULONG size = static_cast<ULONG>(buf.size());
    rc = final(key, buf.data(), &size);
    if (rc == SAR_OK) out.insert(out.end(), buf.begin(), buf.begin() + size);
    return rc;
}

// --- OpenSSL keys ---

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A big number of the key, big-endian, right-aligned in `width` bytes.
using osslhelp::BnBytes;

inline void Put(const Bytes& value, BYTE* field, size_t width) {
    if (value.size() <= width) std::memcpy(field + width - value.size(), value.data(), value.size());
}

// An RSA key made by OpenSSL and its two blobs.
inline Pkey RsaKey(unsigned bits, RSAPUBLICKEYBLOB* pub, RSAPRIVATEKEYBLOB* prv) {
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
    const size_t k = bits / 8;
    if (pub) {
        std::memset(pub, 0, sizeof(*pub));
        pub->AlgID = SGD_RSA;
        pub->BitLen = bits;
        Put(BnBytes(key.get(), OSSL_PKEY_PARAM_RSA_N, k), pub->Modulus, sizeof(pub->Modulus));
        Put(BnBytes(key.get(), OSSL_PKEY_PARAM_RSA_E, 4), pub->PublicExponent, 4);
    }
    if (prv) {
        std::memset(prv, 0, sizeof(*prv));
        prv->AlgID = SGD_RSA;
        prv->BitLen = bits;
        Put(BnBytes(key.get(), OSSL_PKEY_PARAM_RSA_N, k), prv->Modulus, sizeof(prv->Modulus));
        Put(BnBytes(key.get(), OSSL_PKEY_PARAM_RSA_E, 4), prv->PublicExponent, 4);
        Put(BnBytes(key.get(), OSSL_PKEY_PARAM_RSA_D, k), prv->PrivateExponent, sizeof(prv->PrivateExponent));
        Put(BnBytes(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, k / 2), prv->Prime1, sizeof(prv->Prime1));
        Put(BnBytes(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, k / 2), prv->Prime2, sizeof(prv->Prime2));
        Put(BnBytes(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, k / 2), prv->Prime1Exponent, sizeof(prv->Prime1Exponent));
        Put(BnBytes(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, k / 2), prv->Prime2Exponent, sizeof(prv->Prime2Exponent));
        Put(BnBytes(key.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, k / 2), prv->Coefficient, sizeof(prv->Coefficient));
    }
    return key;
}

// An OpenSSL public key from a public key blob.
inline Pkey RsaFromBlob(const RSAPUBLICKEYBLOB& b) {
    const size_t k = b.BitLen / 8;
    return Pkey(osslhelp::NewRsaPublicKey(b.Modulus + sizeof(b.Modulus) - k, k, b.PublicExponent, 4));
}

using osslhelp::Sha256DigestInfo;

inline bool OsslVerifySha256(EVP_PKEY* key, const Bytes& msg, const Bytes& sig) {
    return osslhelp::VerifySha256(key, msg, sig);
}

inline Bytes OsslSignSha256(EVP_PKEY* key, const Bytes& msg) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    size_t len = 0;
    Bytes sig;
    if (EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestSign(md, nullptr, &len, msg.data(), msg.size()) == 1) {
        sig.resize(len);
        if (EVP_DigestSign(md, sig.data(), &len, msg.data(), msg.size()) != 1) sig.clear();
    }
    EVP_MD_CTX_free(md);
    return sig;
}

// PKCS#1 v1.5 encryption by OpenSSL to the key.
inline Bytes OsslRsaEncrypt(EVP_PKEY* key, const Bytes& plain) { return osslhelp::RsaEncrypt(key, plain); }

// --- SM2 ---

inline Pkey Sm2FromBlob(const ECCPUBLICKEYBLOB& b) {
    return Pkey(osslhelp::NewSm2Key(Bytes(b.XCoordinate + 32, b.XCoordinate + 64),
                                    Bytes(b.YCoordinate + 32, b.YCoordinate + 64)));
}

// An SM2 key made by OpenSSL, as its blobs.
inline Pkey Sm2Key(ECCPUBLICKEYBLOB* pub, ECCPRIVATEKEYBLOB* prv = nullptr) {
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
    std::memset(pub, 0, sizeof(*pub));
    pub->BitLen = 256;
    Put(BnBytes(key.get(), OSSL_PKEY_PARAM_EC_PUB_X, 32), pub->XCoordinate, 64);
    Put(BnBytes(key.get(), OSSL_PKEY_PARAM_EC_PUB_Y, 32), pub->YCoordinate, 64);
    if (prv) {
        std::memset(prv, 0, sizeof(*prv));
        prv->BitLen = 256;
        Put(BnBytes(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, 32), prv->PrivateKey, 64);
    }
    return key;
}

// OpenSSL's SM2 digest e = SM3(Z || msg), Z of the key and the default ID (GM/T 0003).
inline Bytes Sm2DigestByOpenSsl(const ECCPUBLICKEYBLOB& pub, const Bytes& msg) {
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
    BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new(), *gx = BN_new(), *gy = BN_new();
    Bytes z = {0x00, 0x80};  // ENTL: the ID's length in bits
    z.insert(z.end(), kDefaultId, kDefaultId + 16);
    bool ok = group && EC_GROUP_get_curve(group, p, a, b, nullptr) == 1 &&
              EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), gx, gy, nullptr) == 1;
    for (BIGNUM* bn : {a, b, gx, gy}) {
        Bytes field(32);
        ok = ok && BN_bn2binpad(bn, field.data(), 32) == 32;
        z.insert(z.end(), field.begin(), field.end());
    }
    z.insert(z.end(), pub.XCoordinate + 32, pub.XCoordinate + 64);
    z.insert(z.end(), pub.YCoordinate + 32, pub.YCoordinate + 64);
    for (BIGNUM* bn : {p, a, b, gx, gy}) BN_free(bn);
    EC_GROUP_free(group);
    if (!ok) return Bytes();
    Bytes e = Digest(EVP_sm3(), z);
    e.insert(e.end(), msg.begin(), msg.end());
    return Digest(EVP_sm3(), e);
}

inline Bytes SignatureDer(const ECCSIGNATUREBLOB& sig) { return osslhelp::Sm2SignatureDer(sig.r + 32, sig.s + 32); }

// OpenSSL's verdict on an SM2 signature over `msg` (SM3 with Z of the default ID).
inline bool OsslSm2Verify(EVP_PKEY* key, const Bytes& msg, const ECCSIGNATUREBLOB& sig) {
    return osslhelp::Sm2Verify(key, msg, SignatureDer(sig));
}

// OpenSSL's verdict on an SM2 signature over the 32-byte digest `e` (SM3 over Z and the message,
// as the caller made it).
inline bool OsslSm2VerifyDigest(const ECCPUBLICKEYBLOB& pub, const Bytes& e, const ECCSIGNATUREBLOB& sig) {
    Pkey key = Sm2FromBlob(pub);
    const Bytes der = SignatureDer(sig);
    EVP_PKEY_CTX* v = key ? EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr) : nullptr;
    const bool ok =
        v && EVP_PKEY_verify_init(v) == 1 && EVP_PKEY_verify(v, der.data(), der.size(), e.data(), e.size()) == 1;
    EVP_PKEY_CTX_free(v);
    return ok;
}

// Whether `e` is OpenSSL's SM2 digest of `msg` (SM3 over Z of the default ID and the message):
// OpenSSL signs the message, and the signature must verify against e taken as the digest.
inline bool IsOpenSslSm2Digest(EVP_PKEY* key, const Bytes& msg, const Bytes& e) {
    return osslhelp::IsSm2Digest(key, msg, e);
}

}  // namespace skfprogram
