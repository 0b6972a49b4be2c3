// Every mechanism the module lists for a token, used as a program uses it, on a key of each family
// that is a PKCS#11 slot (Mass0 USB, Mass1, Mass2; PCIe slots and .PFX files are not slots): what
// a mechanism's flags offer works with every RSA key pair of the token (the signing pair its owner
// made through SKF, the exchange pair, and a pair made through the module), checked with OpenSSL
// against the key the handle names. A listed mechanism this test does not know fails it.
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tokenh_lib/program/SharedKeySupport.h"

using namespace sharedkey;

namespace {

constexpr char kPairs[] = "C1";
constexpr char kModuleLabel[] = "P11&RSAKey2";
constexpr unsigned kBits = 1024;

}  // namespace

// The key prepared with a signing pair in kPairs and an exchange pair beside it: generated on the
// key (Mass0, Mass1), imported enveloped for the signing key (Mass2, whose card generates the
// signing pair only).
TOKEN_PROGRAM_ROLE(mechanisms_prepare) {
    const KeyCase& key = RoleKey();
    const std::string failed = skfprogram::PrepareKey(key.family, key.device, kApp);
    if (!failed.empty()) {
        std::printf("%s\n", failed.c_str());
        return 1;
    }
    Opened opened(key);
    HCONTAINER con = nullptr;
    RSAPUBLICKEYBLOB signing{}, exchange{};
    ULONG rc = opened.rc;
    if (rc == SAR_OK) rc = SKF(SKF_CreateContainer)(opened.app, kPairs, &con);
    if (rc == SAR_OK) rc = SKF(SKF_GenRSAKeyPair)(con, kBits, &signing);
    if (rc == SAR_OK && key.family != Family::Mass2) {
        rc = skfprogram::GenRSAKeyPairEx()(con, 0, kBits, &exchange);
    } else if (rc == SAR_OK) {
        skfprogram::Pkey pair = skfprogram::RsaKey(kBits, &exchange, nullptr);
        unsigned char* der = nullptr;
        const int derLength = i2d_PrivateKey(pair.get(), &der);
        const Bytes plain(der, der + (derLength > 0 ? derLength : 0));
        OPENSSL_free(der);
        const Bytes symKey = skfprogram::Pattern(16, 63);
        const Bytes encrypted = skfprogram::Sm4(SGD_SM4_ECB, symKey, Bytes(), plain, true, true);
        skfprogram::Pkey signer = skfprogram::RsaFromBlob(signing);
        const Bytes wrapped = skfprogram::OsslRsaEncrypt(signer.get(), symKey);
        rc = SKF(SKF_ImportRSAKeyPair)(con, SGD_SM4_ECB, wrapped.data(), static_cast<ULONG>(wrapped.size()),
                                       encrypted.data(), static_cast<ULONG>(encrypted.size()));
    }
    if (con) SKF(SKF_CloseContainer)(con);
    std::printf("%lx\n", static_cast<unsigned long>(rc));
    return rc == SAR_OK ? 0 : 1;
}

namespace {

using skfprogram::Pkey;

// An RSA pair of the token: the private key object, the public key object of the same modulus,
// and OpenSSL's public key made from the private key object's own modulus and exponent.
struct Pair {
    CK_OBJECT_HANDLE prv = 0, pub = 0;
    Pkey key;
    size_t k = 0;
};

// The flags of the operations a mechanism may offer.
constexpr CK_FLAGS kOperations =
    CKF_ENCRYPT | CKF_DECRYPT | CKF_DIGEST | CKF_SIGN | CKF_VERIFY | CKF_GENERATE | CKF_GENERATE_KEY_PAIR;

class P11MechanismFamilies : public ::testing::TestWithParam<KeyCase> {
protected:
    void SetUp() override {
        programtest::Plug(GetParam().plug);
        const programtest::ProcessResult r = programtest::RunRole("mechanisms_prepare", {KeyEnv(GetParam())});
        ASSERT_EQ(0, r.status) << r.output;
    }

    // The token's RSA pairs, each private key with its public key.
    std::vector<Pair> Pairs(P11Session& p11) {
        std::vector<Pair> pairs;
        const std::vector<CK_OBJECT_HANDLE> publics = p11.OfClass(CKO_PUBLIC_KEY);
        for (CK_OBJECT_HANDLE prv : p11.OfClass(CKO_PRIVATE_KEY)) {
            const Bytes type = p11.Get(prv, CKA_KEY_TYPE);
            CK_KEY_TYPE keyType = 99;
            if (type.size() == sizeof(keyType)) std::memcpy(&keyType, type.data(), sizeof(keyType));
            if (keyType != CKK_RSA) continue;
            Pair pair;
            pair.prv = prv;
            const Bytes n = p11.Get(prv, CKA_MODULUS), e = p11.Get(prv, CKA_PUBLIC_EXPONENT);
            EXPECT_FALSE(n.empty() || e.empty()) << "the private key names its modulus and exponent";
            pair.key.reset(osslhelp::NewRsaPublicKey(n.data(), n.size(), e.data(), e.size()));
            pair.k = n.size();
            for (CK_OBJECT_HANDLE pub : publics)
                if (p11.Get(pub, CKA_MODULUS) == n) pair.pub = pub;
            EXPECT_NE(0u, pair.pub) << "a public key of the private key's modulus";
            pairs.push_back(std::move(pair));
        }
        return pairs;
    }
};

// One call of a one-part operation, its output's length asked first.
CK_RV Once(std::function<CK_RV(CK_BYTE_PTR, CK_ULONG_PTR)> call, Bytes& out) {
    CK_ULONG length = 0;
    CK_RV rv = call(nullptr, &length);
    if (rv != CKR_OK) return rv;
    out.assign(length, 0);
    rv = call(out.data(), &length);
    out.resize(rv == CKR_OK ? length : 0);
    return rv;
}

CK_RV Sign(P11Session& p11, CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key, const Bytes& data, Bytes& signature) {
    CK_MECHANISM mechanism{type, nullptr, 0};
    if (CK_RV rv = p11.f->C_SignInit(p11.h, &mechanism, key)) return rv;
    return Once(
        [&](CK_BYTE_PTR out, CK_ULONG_PTR length) {
            return p11.f->C_Sign(p11.h, const_cast<CK_BYTE_PTR>(data.data()), static_cast<CK_ULONG>(data.size()), out,
                                 length);
        },
        signature);
}

CK_RV Verify(P11Session& p11, CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key, const Bytes& data, const Bytes& signature) {
    CK_MECHANISM mechanism{type, nullptr, 0};
    if (CK_RV rv = p11.f->C_VerifyInit(p11.h, &mechanism, key)) return rv;
    return p11.f->C_Verify(p11.h, const_cast<CK_BYTE_PTR>(data.data()), static_cast<CK_ULONG>(data.size()),
                           const_cast<CK_BYTE_PTR>(signature.data()), static_cast<CK_ULONG>(signature.size()));
}

CK_RV Cipher(P11Session& p11, bool encrypt, const CK_MECHANISM& mechanism, CK_OBJECT_HANDLE key, const Bytes& in,
             Bytes& out) {
    CK_MECHANISM m = mechanism;
    if (CK_RV rv = encrypt ? p11.f->C_EncryptInit(p11.h, &m, key) : p11.f->C_DecryptInit(p11.h, &m, key)) return rv;
    return Once(
        [&](CK_BYTE_PTR o, CK_ULONG_PTR length) {
            CK_BYTE_PTR data = const_cast<CK_BYTE_PTR>(in.data());
            const CK_ULONG n = static_cast<CK_ULONG>(in.size());
            return encrypt ? p11.f->C_Encrypt(p11.h, data, n, o, length) : p11.f->C_Decrypt(p11.h, data, n, o, length);
        },
        out);
}

// OpenSSL's verdict on a PKCS#1 v1.5 signature of `md` over the message.
bool OsslVerifies(EVP_PKEY* key, const EVP_MD* md, const Bytes& msg, const Bytes& signature) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx, signature.data(), signature.size(), msg.data(), msg.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

// A block of the modulus' length below the modulus (its first byte zero), as raw RSA takes it.
Bytes RawBlock(size_t k, unsigned seed) {
    Bytes block = skfprogram::Pattern(k, seed);
    block[0] = 0;
    return block;
}

// The lines of this process's log that are `line`.
size_t OwnLines(const std::string& line) {
    size_t n = 0;
    for (const programtest::LogLine& l : programtest::LogLines())
        if (l.pid == static_cast<long>(::getpid()) && l.message == line) ++n;
    return n;
}

// A signature with one byte changed must not verify.
void ExpectChangedSignatureRefused(P11Session& p11, CK_MECHANISM_TYPE type, const Pair& pair, const Bytes& data,
                                   Bytes signature) {
    signature[signature.size() / 2] ^= 0x01;
    EXPECT_EQ(CKR_SIGNATURE_INVALID, Verify(p11, type, pair.pub, data, signature));
}

// --- what each kind of mechanism does, and which of its flags that covers ---

struct Exercise {
    CK_FLAGS covers;
    std::function<void(P11Session&, std::vector<Pair>&)> run;
};

// Hash-then-sign: the module digests, OpenSSL verifies the signature over the message.
Exercise HashThenSign(CK_MECHANISM_TYPE type, const EVP_MD* (*md)()) {
    return {CKF_SIGN | CKF_VERIFY, [type, md](P11Session& p11, std::vector<Pair>& pairs) {
                const Bytes msg = skfprogram::Pattern(300, 7);
                for (const Pair& pair : pairs) {
                    Bytes signature;
                    ASSERT_EQ(CKR_OK, Sign(p11, type, pair.prv, msg, signature));
                    ASSERT_EQ(pair.k, signature.size());
                    EXPECT_TRUE(OsslVerifies(pair.key.get(), md(), msg, signature));
                    EXPECT_EQ(CKR_OK, Verify(p11, type, pair.pub, msg, signature));
                    ExpectChangedSignatureRefused(p11, type, pair, msg, signature);
                }
            }};
}

// PKCS#1 v1.5 over the caller's DigestInfo; encryption that OpenSSL and the module decrypt.
Exercise RsaPkcs() {
    return {CKF_SIGN | CKF_VERIFY | CKF_ENCRYPT | CKF_DECRYPT, [](P11Session& p11, std::vector<Pair>& pairs) {
                const Bytes msg = skfprogram::Pattern(40, 8);
                const Bytes info = osslhelp::Sha256DigestInfo(msg);
                const Bytes secret = skfprogram::Pattern(24, 9);
                const CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
                for (const Pair& pair : pairs) {
                    Bytes signature, plain, cipher;
                    ASSERT_EQ(CKR_OK, Sign(p11, CKM_RSA_PKCS, pair.prv, info, signature));
                    EXPECT_TRUE(osslhelp::VerifySha256(pair.key.get(), msg, signature));
                    EXPECT_EQ(CKR_OK, Verify(p11, CKM_RSA_PKCS, pair.pub, info, signature));
                    ExpectChangedSignatureRefused(p11, CKM_RSA_PKCS, pair, info, signature);
                    // What OpenSSL encrypts to the key, the module decrypts.
                    ASSERT_EQ(CKR_OK, Cipher(p11, false, mechanism, pair.prv,
                                             osslhelp::RsaEncrypt(pair.key.get(), secret), plain));
                    EXPECT_EQ(secret, plain);
                    // What the module encrypts, it decrypts (the padding is random).
                    ASSERT_EQ(CKR_OK, Cipher(p11, true, mechanism, pair.pub, secret, cipher));
                    ASSERT_EQ(pair.k, cipher.size());
                    ASSERT_EQ(CKR_OK, Cipher(p11, false, mechanism, pair.prv, cipher, plain));
                    EXPECT_EQ(secret, plain);
                }
            }};
}

// Raw RSA: every result is OpenSSL's public operation, or undone by it.
Exercise RsaX509() {
    return {CKF_SIGN | CKF_VERIFY | CKF_ENCRYPT | CKF_DECRYPT, [](P11Session& p11, std::vector<Pair>& pairs) {
                const CK_MECHANISM mechanism{CKM_RSA_X_509, nullptr, 0};
                for (const Pair& pair : pairs) {
                    const Bytes block = RawBlock(pair.k, 10);
                    Bytes signature, plain, cipher;
                    ASSERT_EQ(CKR_OK, Sign(p11, CKM_RSA_X_509, pair.prv, block, signature));
                    EXPECT_EQ(block, osslhelp::RsaEncrypt(pair.key.get(), signature, RSA_NO_PADDING))
                        << "the signature opens to the block under the key's public key";
                    EXPECT_EQ(CKR_OK, Verify(p11, CKM_RSA_X_509, pair.pub, block, signature));
                    ExpectChangedSignatureRefused(p11, CKM_RSA_X_509, pair, block, signature);
                    const Bytes openssl = osslhelp::RsaEncrypt(pair.key.get(), block, RSA_NO_PADDING);
                    ASSERT_EQ(CKR_OK, Cipher(p11, false, mechanism, pair.prv, openssl, plain));
                    EXPECT_EQ(block, plain);
                    ASSERT_EQ(CKR_OK, Cipher(p11, true, mechanism, pair.pub, block, cipher));
                    EXPECT_EQ(openssl, cipher);
                    // A block above the modulus has no signature: the key refuses it, the result
                    // is a PKCS#11 code and the log line says what the key answered.
                    const CK_RV refused = Sign(p11, CKM_RSA_X_509, pair.prv, Bytes(pair.k, 0xFF), signature);
                    EXPECT_NE(CKR_OK, refused);
                    EXPECT_LE(refused, static_cast<CK_RV>(CKR_FUNCTION_REJECTED));
                    // The card of every family refuses it as data it cannot take (6A80): 0x0A000001.
                    const std::string line =
                        "The RSA private-key operation with object " + std::to_string(pair.prv) + " failed: a000001";
                    EXPECT_EQ(1u, OwnLines(line)) << line;
                }
            }};
}

// The pairs are there: one of them was generated through the module.
Exercise KeyPairGeneration() {
    return {CKF_GENERATE_KEY_PAIR, [](P11Session&, std::vector<Pair>&) {}};
}

// Digests of "abc": the known answers of RFC 1319, RFC 1321 and FIPS 180.
Exercise DigestOf(CK_MECHANISM_TYPE type, const char* hex) {
    return {CKF_DIGEST, [type, hex](P11Session& p11, std::vector<Pair>&) {
                CK_MECHANISM mechanism{type, nullptr, 0};
                ASSERT_EQ(CKR_OK, p11.f->C_DigestInit(p11.h, &mechanism));
                CK_BYTE abc[] = {'a', 'b', 'c'};
                Bytes digest;
                ASSERT_EQ(CKR_OK, Once([&](CK_BYTE_PTR out,
                                           CK_ULONG_PTR length) { return p11.f->C_Digest(p11.h, abc, 3, out, length); },
                                       digest));
                std::string text;
                char two[3];
                for (unsigned char b : digest) {
                    std::snprintf(two, sizeof(two), "%02x", b);
                    text += two;
                }
                EXPECT_EQ(hex, text);
            }};
}

// A secret key of the generating mechanism, as a session object whose value can be read.
CK_OBJECT_HANDLE SecretKey(P11Session& p11, CK_MECHANISM_TYPE generator, CK_ULONG length, Bytes& value) {
    CK_BBOOL yes = CK_TRUE;
    std::vector<CK_ATTRIBUTE> tmpl = {{CKA_EXTRACTABLE, &yes, sizeof(yes)}};
    if (generator == CKM_RC2_KEY_GEN || generator == CKM_RC4_KEY_GEN)
        tmpl.push_back({CKA_VALUE_LEN, &length, sizeof(length)});
    CK_MECHANISM mechanism{generator, nullptr, 0};
    CK_OBJECT_HANDLE key = 0;
    EXPECT_EQ(CKR_OK, p11.f->C_GenerateKey(p11.h, &mechanism, tmpl.data(), static_cast<CK_ULONG>(tmpl.size()), &key));
    value = p11.Get(key, CKA_VALUE);
    EXPECT_EQ(length, value.size()) << "the generated key's value";
    return key;
}

// OpenSSL's cipher of that name, from the default or the legacy provider; null when neither has
// it (RC2, RC4 and DES live in the legacy one).
EVP_CIPHER* OsslCipher(const char* name) {
    static OSSL_PROVIDER* const deflt = OSSL_PROVIDER_load(nullptr, "default");
    static OSSL_PROVIDER* const legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    (void)deflt;
    (void)legacy;
    return EVP_CIPHER_fetch(nullptr, name, nullptr);
}

// OpenSSL's encryption of `in` under the key, PKCS#5 padded when asked; empty when it has no such
// cipher.
Bytes OsslEncrypt(const char* name, const Bytes& key, const Bytes& iv, const Bytes& in, bool padding) {
    EVP_CIPHER* cipher = OsslCipher(name);
    if (!cipher) return {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 16);
    int n = 0, m = 0;
    const bool ok = EVP_EncryptInit_ex2(ctx, cipher, nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size())) == 1 &&
                    EVP_EncryptInit_ex2(ctx, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0) == 1 &&
                    EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx, out.data() + n, &m) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    out.resize(ok ? static_cast<size_t>(n + m) : 0);
    return out;
}

// A symmetric cipher of the module: a key of its generating mechanism, encryption that OpenSSL
// gives alike (where it has the cipher), decryption back to the data.
struct SymmetricCase {
    CK_MECHANISM_TYPE generator;
    CK_ULONG keyLength;
    const char* openssl;
    size_t ivLength;  // 0: no IV
    bool padding;
    bool rc2;
};

Exercise Symmetric(CK_MECHANISM_TYPE type, SymmetricCase c) {
    return {CKF_ENCRYPT | CKF_DECRYPT, [type, c](P11Session& p11, std::vector<Pair>&) {
                Bytes value;
                const CK_OBJECT_HANDLE key = SecretKey(p11, c.generator, c.keyLength, value);
                const Bytes iv = c.ivLength ? skfprogram::Pattern(c.ivLength, 11) : Bytes();
                const Bytes data = skfprogram::Pattern(c.padding ? 45 : 48, 12);
                CK_RC2_PARAMS rc2Bits = c.keyLength * 8;
                CK_RC2_CBC_PARAMS rc2Cbc{c.keyLength * 8, {}};
                if (c.ivLength) std::memcpy(rc2Cbc.iv, iv.data(), 8);
                CK_MECHANISM mechanism{type, nullptr, 0};
                if (c.rc2 && c.ivLength) {
                    mechanism.pParameter = &rc2Cbc;
                    mechanism.ulParameterLen = sizeof(rc2Cbc);
                } else if (c.rc2) {
                    mechanism.pParameter = &rc2Bits;
                    mechanism.ulParameterLen = sizeof(rc2Bits);
                } else if (c.ivLength) {
                    mechanism.pParameter = const_cast<CK_BYTE_PTR>(iv.data());
                    mechanism.ulParameterLen = static_cast<CK_ULONG>(iv.size());
                }
                Bytes cipher, plain;
                ASSERT_EQ(CKR_OK, Cipher(p11, true, mechanism, key, data, cipher));
                const Bytes openssl = OsslEncrypt(c.openssl, value, iv, data, c.padding);
                if (!openssl.empty()) EXPECT_EQ(openssl, cipher) << "as OpenSSL's " << c.openssl;
                ASSERT_EQ(CKR_OK, Cipher(p11, false, mechanism, key, cipher, plain));
                EXPECT_EQ(data, plain);
                EXPECT_EQ(CKR_OK, p11.f->C_DestroyObject(p11.h, key));
            }};
}

// A generator of secret keys: a key of the length its mechanism makes.
Exercise SecretKeyGeneration(CK_MECHANISM_TYPE generator, CK_ULONG length) {
    return {CKF_GENERATE, [generator, length](P11Session& p11, std::vector<Pair>&) {
                Bytes value;
                const CK_OBJECT_HANDLE key = SecretKey(p11, generator, length, value);
                EXPECT_EQ(CKR_OK, p11.f->C_DestroyObject(p11.h, key));
            }};
}

// What the test does with each mechanism it knows.
std::vector<std::pair<CK_MECHANISM_TYPE, Exercise>> Exercises() {
    return {
        {CKM_RSA_X_509, RsaX509()},
        {CKM_RSA_PKCS, RsaPkcs()},
        {CKM_MD5_RSA_PKCS, HashThenSign(CKM_MD5_RSA_PKCS, EVP_md5)},
        {CKM_SHA1_RSA_PKCS, HashThenSign(CKM_SHA1_RSA_PKCS, EVP_sha1)},
        {CKM_SHA256_RSA_PKCS, HashThenSign(CKM_SHA256_RSA_PKCS, EVP_sha256)},
        {CKM_RSA_PKCS_KEY_PAIR_GEN, KeyPairGeneration()},
        {CKM_RC2_KEY_GEN, SecretKeyGeneration(CKM_RC2_KEY_GEN, 16)},
        {CKM_RC2_ECB, Symmetric(CKM_RC2_ECB, {CKM_RC2_KEY_GEN, 16, "RC2-ECB", 0, false, true})},
        {CKM_RC2_CBC, Symmetric(CKM_RC2_CBC, {CKM_RC2_KEY_GEN, 16, "RC2-CBC", 8, false, true})},
        {CKM_RC4_KEY_GEN, SecretKeyGeneration(CKM_RC4_KEY_GEN, 16)},
        {CKM_RC4, Symmetric(CKM_RC4, {CKM_RC4_KEY_GEN, 16, "RC4", 0, false, false})},
        {CKM_DES_KEY_GEN, SecretKeyGeneration(CKM_DES_KEY_GEN, 8)},
        {CKM_DES_ECB, Symmetric(CKM_DES_ECB, {CKM_DES_KEY_GEN, 8, "DES-ECB", 0, false, false})},
        {CKM_DES_CBC, Symmetric(CKM_DES_CBC, {CKM_DES_KEY_GEN, 8, "DES-CBC", 8, false, false})},
        {CKM_DES_CBC_PAD, Symmetric(CKM_DES_CBC_PAD, {CKM_DES_KEY_GEN, 8, "DES-CBC", 8, true, false})},
        {CKM_DES3_KEY_GEN, SecretKeyGeneration(CKM_DES3_KEY_GEN, 24)},
        {CKM_DES3_ECB, Symmetric(CKM_DES3_ECB, {CKM_DES3_KEY_GEN, 24, "DES-EDE3-ECB", 0, false, false})},
        {CKM_DES3_CBC, Symmetric(CKM_DES3_CBC, {CKM_DES3_KEY_GEN, 24, "DES-EDE3-CBC", 8, false, false})},
        {CKM_DES3_CBC_PAD, Symmetric(CKM_DES3_CBC_PAD, {CKM_DES3_KEY_GEN, 24, "DES-EDE3-CBC", 8, true, false})},
        {CKM_MD2, DigestOf(CKM_MD2, "da853b0d3f88d99b30283a69e6ded6bb")},
        {CKM_MD5, DigestOf(CKM_MD5, "900150983cd24fb0d6963f7d28e17f72")},
        {CKM_SHA_1, DigestOf(CKM_SHA_1, "a9993e364706816aba3e25717850c26c9cd0d89d")},
    };
}

// Every mechanism the token lists (and CKM_SHA256_RSA_PKCS, which signs without being listed)
// does what its flags offer with every RSA pair of the token.
TEST_P(P11MechanismFamilies, EveryListedMechanismWorksWithEveryPairOfTheToken) {
    P11Session p11;
    ASSERT_EQ(CKR_OK, p11.rv);
    // A signing pair made through the module, in a container of its own.
    CK_ULONG bits = kBits;
    CK_BBOOL yes = CK_TRUE;
    std::vector<CK_ATTRIBUTE> pubT = {
        {CKA_LABEL, const_cast<char*>(kModuleLabel), static_cast<CK_ULONG>(std::strlen(kModuleLabel))},
        {CKA_MODULUS_BITS, &bits, sizeof(bits)}};
    std::vector<CK_ATTRIBUTE> prvT = {{CKA_PRIVATE, &yes, sizeof(yes)}};
    CK_MECHANISM gen{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE pub = 0, prv = 0;
    ASSERT_EQ(CKR_OK, p11.f->C_GenerateKeyPair(p11.h, &gen, pubT.data(), 2, prvT.data(), 1, &pub, &prv));

    std::vector<Pair> pairs = Pairs(p11);
    ASSERT_EQ(3u, pairs.size()) << "the signing and exchange pairs of " << kPairs << " and the module's pair";

    CK_ULONG count = 0;
    ASSERT_EQ(CKR_OK, p11.f->C_GetMechanismList(kSlot, nullptr, &count));
    std::vector<CK_MECHANISM_TYPE> listed(count);
    ASSERT_EQ(CKR_OK, p11.f->C_GetMechanismList(kSlot, listed.data(), &count));
    listed.push_back(CKM_SHA256_RSA_PKCS);
    const auto exercises = Exercises();
    for (CK_MECHANISM_TYPE type : listed) {
        SCOPED_TRACE("mechanism 0x" + [&] {
            char hex[16];
            std::snprintf(hex, sizeof(hex), "%lx", static_cast<unsigned long>(type));
            return std::string(hex);
        }());
        CK_MECHANISM_INFO info{};
        if (type == CKM_SHA256_RSA_PKCS) {
            info.flags = CKF_SIGN | CKF_VERIFY;
        } else {
            ASSERT_EQ(CKR_OK, p11.f->C_GetMechanismInfo(kSlot, type, &info));
        }
        const auto it =
            std::find_if(exercises.begin(), exercises.end(), [&](const auto& e) { return e.first == type; });
        ASSERT_NE(exercises.end(), it) << "listed, but this test does not know what it offers";
        EXPECT_EQ(0u, info.flags & kOperations & ~it->second.covers) << "flags offered that the test does not use";
        it->second.run(p11, pairs);
    }
}

// A program that kept the handles of the private keys it used while logged in uses none of them
// after its log-out: every pair of the token (each held by its container) refuses to sign and to
// decrypt, and signs again once the user logs in anew.
TEST_P(P11MechanismFamilies, APrivateKeyHandleKeptPastTheLogOutUsesNothing) {
    P11Session p11;
    ASSERT_EQ(CKR_OK, p11.rv);
    const std::vector<Pair> pairs = Pairs(p11);
    ASSERT_EQ(2u, pairs.size()) << "the signing and exchange pairs of " << kPairs;
    ASSERT_EQ(CKR_OK, p11.f->C_Logout(p11.h));
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    Bytes data(20, 0x5a), out(512);
    for (const Pair& pair : pairs) {
        CK_ULONG length = static_cast<CK_ULONG>(out.size());
        CK_RV rv = p11.f->C_SignInit(p11.h, &mechanism, pair.prv);
        if (rv == CKR_OK)
            rv = p11.f->C_Sign(p11.h, data.data(), static_cast<CK_ULONG>(data.size()), out.data(), &length);
        EXPECT_NE(CKR_OK, rv) << "signed with the private key " << pair.prv << " after the log-out";
        length = static_cast<CK_ULONG>(out.size());
        Bytes cipher(pair.k, 0x01);
        rv = p11.f->C_DecryptInit(p11.h, &mechanism, pair.prv);
        if (rv == CKR_OK)
            rv = p11.f->C_Decrypt(p11.h, cipher.data(), static_cast<CK_ULONG>(cipher.size()), out.data(), &length);
        EXPECT_NE(CKR_OK, rv) << "decrypted with the private key " << pair.prv << " after the log-out";
    }
    ASSERT_EQ(CKR_OK, p11.f->C_Login(p11.h, CKU_USER, Utf8(skfprogram::kUserPin),
                                     static_cast<CK_ULONG>(std::strlen(skfprogram::kUserPin))));
    const std::vector<Pair> again = Pairs(p11);
    ASSERT_EQ(2u, again.size());
    CK_ULONG length = static_cast<CK_ULONG>(out.size());
    ASSERT_EQ(CKR_OK, p11.f->C_SignInit(p11.h, &mechanism, again[0].prv));
    EXPECT_EQ(CKR_OK, p11.f->C_Sign(p11.h, data.data(), static_cast<CK_ULONG>(data.size()), out.data(), &length));
}

INSTANTIATE_TEST_SUITE_P(Families, P11MechanismFamilies, ::testing::Values(kMass0, kMass1, kMass2),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

}  // namespace
