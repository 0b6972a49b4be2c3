#pragma once
// OpenSSL as the tests' independent peer, as several suites need it: keys from big-endian
// numbers, a key's numbers back as bytes, RSA encryption, decryption and SHA-256 verification, ECB
// encryption and SM2 signature checks. Free of the library's headers, so that unit tests and whole-program tests
// share it; keys are handed over raw and the caller owns them.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstddef>
#include <vector>

namespace osslhelp {

using Bytes = std::vector<unsigned char>;

// The DER encoding that OpenSSL's i2d function `encode` gives of `object`; empty when it fails
// or there is no object.
template <typename Encode, typename T>
inline Bytes DerOf(Encode encode, T* object) {
    unsigned char* out = nullptr;
    const int n = object ? encode(object, &out) : 0;
    Bytes der;
    if (n > 0) der.assign(out, out + n);
    OPENSSL_free(out);
    return der;
}

// The default signer identifier of SM2 signatures.
constexpr char kSm2DefaultId[] = "1234567812345678";

// A key of `type` from OpenSSL parameters, or null.
inline EVP_PKEY* KeyFromParams(const char* type, OSSL_PARAM_BLD* bld, int selection = EVP_PKEY_PUBLIC_KEY) {
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata_init(ctx) != 1 || EVP_PKEY_fromdata(ctx, &key, selection, params) != 1) key = nullptr;
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    return key;
}

// The RSA public key of modulus `n` and exponent `e` (both big-endian), or null.
inline EVP_PKEY* NewRsaPublicKey(const unsigned char* n, size_t nLength, const unsigned char* e, size_t eLength) {
    BIGNUM* bn = BN_bin2bn(n, static_cast<int>(nLength), nullptr);
    BIGNUM* be = BN_bin2bn(e, static_cast<int>(eLength), nullptr);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be);
    EVP_PKEY* key = KeyFromParams("RSA", bld);
    OSSL_PARAM_BLD_free(bld);
    BN_free(bn);
    BN_free(be);
    return key;
}

// The SM2 key of the point (x, y), with the private key `d` when one is given, or null.
inline EVP_PKEY* NewSm2Key(const Bytes& x, const Bytes& y, const Bytes& d = {}) {
    Bytes point{0x04};
    point.insert(point.end(), x.begin(), x.end());
    point.insert(point.end(), y.begin(), y.end());
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    BIGNUM* bd = d.empty() ? nullptr : BN_bin2bn(d.data(), static_cast<int>(d.size()), nullptr);
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    if (bd) OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, bd);
    EVP_PKEY* key = KeyFromParams("SM2", bld, bd ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY);
    OSSL_PARAM_BLD_free(bld);
    BN_clear_free(bd);
    return key;
}

// A big number of the key, big-endian, right-aligned in `width` bytes; empty when it has none.
inline Bytes BnBytes(const EVP_PKEY* k, const char* name, size_t width) {
    BIGNUM* bn = nullptr;
    Bytes out(width);
    if (EVP_PKEY_get_bn_param(k, name, &bn) != 1 || BN_bn2binpad(bn, out.data(), static_cast<int>(width)) < 0)
        out.clear();
    BN_free(bn);
    return out;
}

// The DigestInfo of SHA-256 over `msg`, as a PKCS#1 v1.5 signature carries it.
inline Bytes Sha256DigestInfo(const Bytes& msg) {
    Bytes di = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    unsigned char h[32];
    unsigned int n = 0;
    EVP_Digest(msg.data(), msg.size(), h, &n, EVP_sha256(), nullptr);
    di.insert(di.end(), h, h + 32);
    return di;
}

// OpenSSL's verdict on an RSA-SHA256 PKCS#1 v1.5 signature.
inline bool VerifySha256(EVP_PKEY* key, const Bytes& msg, const Bytes& sig) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                    EVP_DigestVerify(md, sig.data(), sig.size(), msg.data(), msg.size()) == 1;
    EVP_MD_CTX_free(md);
    return ok;
}

// One RSA pass by OpenSSL (`init` and `pass` of encryption or decryption); empty when it fails.
template <typename Init, typename Pass>
inline Bytes RsaPass(EVP_PKEY* key, const Bytes& in, int padding, Init init, Pass pass) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    size_t len = 0;
    Bytes out;
    if (init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, padding) == 1 &&
        pass(ctx, nullptr, &len, in.data(), in.size()) == 1) {
        out.resize(len);
        if (pass(ctx, out.data(), &len, in.data(), in.size()) == 1)
            out.resize(len);
        else
            out.clear();
    }
    EVP_PKEY_CTX_free(ctx);
    return out;
}

// RSA encryption by OpenSSL to the public half of `key`; empty when it fails.
inline Bytes RsaEncrypt(EVP_PKEY* key, const Bytes& plain, int padding = RSA_PKCS1_PADDING) {
    return RsaPass(key, plain, padding, EVP_PKEY_encrypt_init, EVP_PKEY_encrypt);
}

// RSA decryption by OpenSSL with the private `key`; empty when it fails.
inline Bytes RsaDecrypt(EVP_PKEY* key, const Bytes& cipher, int padding = RSA_PKCS1_PADDING) {
    return RsaPass(key, cipher, padding, EVP_PKEY_decrypt_init, EVP_PKEY_decrypt);
}

// One ECB pass of `cipher` under `key` over whole blocks, no padding; empty when it fails.
inline Bytes EncryptEcb(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& data) {
    Bytes out(data.size() + 32);
    int n = 0, tail = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const bool ok = ctx && EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx, out.data() + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    out.resize(ok ? static_cast<size_t>(n + tail) : 0);
    return out;
}

// The DER SM2 signature (SEQUENCE of r and s) of the 32-byte `r` and `s`.
inline Bytes Sm2SignatureDer(const unsigned char* r, const unsigned char* s) {
    ECDSA_SIG* es = ECDSA_SIG_new();
    ECDSA_SIG_set0(es, BN_bin2bn(r, 32, nullptr), BN_bin2bn(s, 32, nullptr));
    unsigned char* der = nullptr;
    const int n = i2d_ECDSA_SIG(es, &der);
    Bytes out(der, der + (n > 0 ? n : 0));
    ECDSA_SIG_free(es);
    OPENSSL_free(der);
    return out;
}

// OpenSSL's verdict on the DER SM2 signature `der` over `msg` (SM3 with Z of the default ID).
inline bool Sm2Verify(EVP_PKEY* key, const Bytes& msg, const Bytes& der) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    EVP_MD_CTX_set_pkey_ctx(md, pctx);
    const bool ok = EVP_PKEY_CTX_set1_id(pctx, kSm2DefaultId, 16) == 1 &&
                    EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, key) == 1 &&
                    EVP_DigestVerify(md, der.data(), der.size(), msg.data(), msg.size()) == 1;
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(pctx);
    return ok;
}

// Whether `e` is OpenSSL's SM2 digest of `msg` (SM3 over Z of the default ID and the message):
// OpenSSL signs the message, and the signature must verify against e taken as the digest.
inline bool IsSm2Digest(EVP_PKEY* key, const Bytes& msg, const Bytes& e) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    EVP_MD_CTX_set_pkey_ctx(md, pctx);
    size_t len = 0;
    Bytes sig;
    bool ok = EVP_PKEY_CTX_set1_id(pctx, kSm2DefaultId, 16) == 1 &&
              EVP_DigestSignInit(md, nullptr, EVP_sm3(), nullptr, key) == 1 &&
              EVP_DigestSign(md, nullptr, &len, msg.data(), msg.size()) == 1;
    if (ok) {
        sig.resize(len);
        ok = EVP_DigestSign(md, sig.data(), &len, msg.data(), msg.size()) == 1;
        sig.resize(len);
    }
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(pctx);
    if (!ok) return false;
    EVP_PKEY_CTX* v = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    ok = EVP_PKEY_verify_init(v) == 1 && EVP_PKEY_verify(v, sig.data(), sig.size(), e.data(), e.size()) == 1;
    EVP_PKEY_CTX_free(v);
    return ok;
}

}  // namespace osslhelp
