/*
 * Loads a signer from the OpenSSL peer: the DER certificate is parsed into an X509, its issuer
 * Name and serialNumber are re-encoded as separate DER pieces, and the private key is read from a
 * PEM file. SignerFixture does this fresh before each test and stops the test in SetUp when the
 * peer is not ready or loading fails. Cipher and RsaPkcs1 wrap one-shot EVP operations and return
 * an empty vector on any failure.
 */
#pragma once
// The peer's signer key and certificate as libcrypto objects, plus the raw pieces the PKCS#7
// tests fill in (issuer Name and serialNumber elements).
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>

#include "der_test_util.h"
#include "openssl_helpers.h"

namespace dertest {

// Signer owns key and cert and frees them in its destructor; copying is deleted so they cannot be
// freed twice. Both free functions accept null, so a half-loaded Signer is destroyed without
// special cases.
struct Signer {
    Bytes certDer, issuerDer, serialDer;
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    Signer() = default;
    Signer(const Signer&) = delete;
    Signer& operator=(const Signer&) = delete;
    ~Signer() {
        EVP_PKEY_free(key);
        X509_free(cert);
    }
};

inline std::unique_ptr<Signer> LoadSigner() {
    auto& peer = OpenSslPeer::Get();
    auto s = std::make_unique<Signer>();
    s->certDer = peer.Read("cert.der");
    const unsigned char* p = s->certDer.data();
    // d2i_X509 advances p, which is why a copy of the data pointer is passed and not
    // certDer.data() itself.
    s->cert = d2i_X509(nullptr, &p, long(s->certDer.size()));
    // Every failure returns nullptr. The unique_ptr then frees whatever was loaded so far.
    if (!s->cert) return nullptr;
    s->issuerDer = osslhelp::DerOf(i2d_X509_NAME, X509_get_issuer_name(s->cert));
    s->serialDer = osslhelp::DerOf(i2d_ASN1_INTEGER, X509_get_serialNumber(s->cert));
    FILE* f = std::fopen(peer.Path("key.pem").c_str(), "r");
    if (!f) return nullptr;
    s->key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!s->key) return nullptr;
    return s;
}

// Tests that need the peer's signer, loaded afresh for each test.
class SignerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(OpenSslPeer::Get().Ok());
        signer = LoadSigner();
        ASSERT_TRUE(signer);
    }
    std::unique_ptr<Signer> signer;
};

// One-shot symmetric encryption or decryption with PKCS#5 padding.
inline Bytes Cipher(const EVP_CIPHER* c, const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // One input's worth plus 32 bytes leaves room for a full padding block. The vector is trimmed
    // to l1 + l2 once the final block is written.
    Bytes out(in.size() + 32);
    int l1 = 0, l2 = 0;
    bool ok = EVP_CipherInit_ex(ctx, c, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) == 1 &&
              EVP_CipherUpdate(ctx, out.data(), &l1, in.data(), int(in.size())) == 1 &&
              EVP_CipherFinal_ex(ctx, out.data() + l1, &l2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return {};
    out.resize(size_t(l1 + l2));
    return out;
}

// RSA PKCS#1 v1.5 encryption (public key) or decryption (private key).
inline Bytes RsaPkcs1(EVP_PKEY* key, const Bytes& in, bool encrypt) {
    // The first call with a null output only reports the largest possible length. The second call
    // writes the result and sets len to the real size, which is the size the vector is resized to.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    size_t len = 0;
    Bytes out;
    bool ok = (encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1;
    if (ok) {
        ok = (encrypt ? EVP_PKEY_encrypt(ctx, nullptr, &len, in.data(), in.size())
                      : EVP_PKEY_decrypt(ctx, nullptr, &len, in.data(), in.size())) == 1;
        out.resize(len);
        ok = ok && (encrypt ? EVP_PKEY_encrypt(ctx, out.data(), &len, in.data(), in.size())
                            : EVP_PKEY_decrypt(ctx, out.data(), &len, in.data(), in.size())) == 1;
        // Any failed step leaves an empty result.
        out.resize(ok ? len : 0);
    }
    EVP_PKEY_CTX_free(ctx);
    return out;
}

}  // namespace dertest
