#pragma once
// Certificates for the Crypt tests, made with OpenSSL: user certificates issued under the test
// CA (tests/data/crypt/: ca_cert.der and its private key ca_key.pem) or under other keys, and
// hand-assembled certificates whose signature a test chooses. The library trusts the test CA only
// in the tests that name it in the setting crypt.ca_cert (TestCaPath).
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../der_build.h"
#include "openssl_helpers.h"
#include "token_test_paths.h"

namespace crypttest {

// The test CA's certificate file (DER), as the setting crypt.ca_cert names it.
inline const char* TestCaPath() { return TOKEN_TEST_DATA_DIR "/crypt/ca_cert.der"; }

inline Bytes TestCaDer() {
    Bytes der;
    if (FILE* f = std::fopen(TestCaPath(), "rb")) {
        unsigned char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) der.insert(der.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return der;
}

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

inline Pkey LoadCaKey() {
    FILE* f = std::fopen(TOKEN_TEST_DATA_DIR "/crypt/ca_key.pem", "r");
    if (!f) return nullptr;
    Pkey key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    return key;
}

inline X509Ptr TestCa() {
    const Bytes der = TestCaDer();
    const unsigned char* p = der.data();
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

inline Pkey NewRsaKey(int bits, unsigned long exponent = RSA_F4) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    BIGNUM* e = BN_new();
    EVP_PKEY* key = nullptr;
    if (ctx && e && BN_set_word(e, exponent) && EVP_PKEY_keygen_init(ctx) > 0 &&
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) > 0 && EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, e) > 0)
        EVP_PKEY_keygen(ctx, &key);
    BN_free(e);
    EVP_PKEY_CTX_free(ctx);
    return Pkey(key);
}

// An elliptic-curve key on a named curve ("prime256v1"), or an SM2 key ("SM2").
inline Pkey NewEcKey(const char* curve) {
    if (std::string(curve) == "SM2") return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
    return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve));
}

// One key for every subject: only the issuer's key matters to the checks.
inline EVP_PKEY* SubjectKey() {
    static Pkey key = NewRsaKey(1024);
    return key.get();
}

inline Bytes Der(X509* x) { return osslhelp::DerOf(i2d_X509, x); }

struct CertSpec {
    std::string cn = "user";
    std::string ou;
    long serial = 0x0123ABCD;
    std::string notBefore = "990101000000Z";  // UTCTime: 1999, by the RFC 5280 century rule
    std::string notAfter = "491231235959Z";   // 2049
    const EVP_MD* md = EVP_sha256();
    std::string issuerCn;           // empty: the built-in CA's subject
    EVP_PKEY* publicKey = nullptr;  // null: SubjectKey()
    // Extensions as (dotted identifier, DER value placed in extnValue).
    std::vector<std::pair<std::string, Bytes>> extensions;
};

// A certificate signed by `signer` (X509_sign: OpenSSL's own PKCS#1 v1.5 signature).
inline X509Ptr MakeCert(const CertSpec& spec, EVP_PKEY* signer) {
    X509Ptr x(X509_new());
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), spec.serial);
    ASN1_TIME_set_string(X509_getm_notBefore(x.get()), spec.notBefore.c_str());
    ASN1_TIME_set_string(X509_getm_notAfter(x.get()), spec.notAfter.c_str());
    X509_NAME* subject = X509_get_subject_name(x.get());
    if (!spec.ou.empty())
        X509_NAME_add_entry_by_txt(subject, "OU", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(spec.ou.c_str()), -1, -1, 0);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(spec.cn.c_str()),
                               -1, -1, 0);
    if (spec.issuerCn.empty()) {
        X509Ptr ca = TestCa();
        X509_set_issuer_name(x.get(), X509_get_subject_name(ca.get()));
    } else {
        X509_NAME* issuer = X509_NAME_new();
        X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(spec.issuerCn.c_str()), -1, -1, 0);
        X509_set_issuer_name(x.get(), issuer);
        X509_NAME_free(issuer);
    }
    X509_set_pubkey(x.get(), spec.publicKey ? spec.publicKey : SubjectKey());
    for (const auto& ext : spec.extensions) {
        ASN1_OBJECT* obj = OBJ_txt2obj(ext.first.c_str(), 1);
        ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(value, ext.second.data(), static_cast<int>(ext.second.size()));
        X509_EXTENSION* e = X509_EXTENSION_create_by_OBJ(nullptr, obj, 0, value);
        X509_add_ext(x.get(), e, -1);
        X509_EXTENSION_free(e);
        ASN1_OCTET_STRING_free(value);
        ASN1_OBJECT_free(obj);
    }
    if (X509_sign(x.get(), signer, spec.md) <= 0) return nullptr;
    return x;
}

inline Bytes IssueCert(const CertSpec& spec, EVP_PKEY* signer) {
    X509Ptr x = MakeCert(spec, signer);
    return x ? Der(x.get()) : Bytes();
}

// The DER of the to-be-signed part and of the signature algorithm of a certificate.
inline Bytes TbsOf(X509* x) { return osslhelp::DerOf(i2d_re_X509_tbs, x); }
inline Bytes SignatureAlgorithmOf(X509* x) {
    const ASN1_BIT_STRING* sig = nullptr;
    const X509_ALGOR* alg = nullptr;
    X509_get0_signature(&sig, &alg, x);
    return osslhelp::DerOf(i2d_X509_ALGOR, alg);
}

// Certificate { tbs, algorithm, BIT STRING { 00, signature } } assembled by hand.
inline Bytes AssembleCert(const Bytes& tbs, const Bytes& algorithm, const Bytes& signature) {
    Bytes bits = {0x00};
    bits.insert(bits.end(), signature.begin(), signature.end());
    return Seq({tbs, algorithm, Tlv(0x03, bits)});
}

// The raw private operation of `key` on a block as long as its modulus (no padding added).
inline Bytes RawPrivate(EVP_PKEY* key, const Bytes& block) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    size_t len = 0;
    Bytes out;
    if (ctx && EVP_PKEY_sign_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) > 0 &&
        EVP_PKEY_sign(ctx, nullptr, &len, block.data(), block.size()) > 0) {
        out.resize(len);
        if (EVP_PKEY_sign(ctx, out.data(), &len, block.data(), block.size()) > 0)
            out.resize(len);
        else
            out.clear();
    }
    EVP_PKEY_CTX_free(ctx);
    return out;
}

// PKCS#1 v1.5 signature of `data` with `md` (OpenSSL builds the DigestInfo).
inline Bytes SignPkcs1(EVP_PKEY* key, const EVP_MD* md, const Bytes& data) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t len = 0;
    Bytes out;
    if (EVP_DigestSignInit(ctx, nullptr, md, nullptr, key) > 0 &&
        EVP_DigestSign(ctx, nullptr, &len, data.data(), data.size()) > 0) {
        out.resize(len);
        if (EVP_DigestSign(ctx, out.data(), &len, data.data(), data.size()) > 0)
            out.resize(len);
        else
            out.clear();
    }
    EVP_MD_CTX_free(ctx);
    return out;
}

inline Bytes Digest(const EVP_MD* md, const Bytes& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr);
    out.resize(n);
    return out;
}

}  // namespace crypttest
