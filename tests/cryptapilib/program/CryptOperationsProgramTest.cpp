// Signing, verification, PKCS#7 messages and symmetric encryption of the Crypt interface as a
// program that loads libtoken-lib.so meets them, on a .PFX token and on a container of an
// emulated Mass2 key, with OpenSSL (the library and the openssl command) as the peer.
#include <gtest/gtest.h>
#include <openssl/pkcs7.h>

#include <functional>

#include "cryptapilib/handshake/handshake_peer_messages.h"
#include "cryptapilib/program/CryptProgramSupport.h"

using namespace cryptprogram;

namespace {

class CryptOperations : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        token = std::string(GetParam()) == "pfx" ? MakePfxToken("ops.pfx") : MakeMass2Token("sg3");
        // An empty path means the token could not be made, and ASSERT_FALSE ends SetUp here, so no
        // Context is ever opened on an empty path.
        ASSERT_FALSE(token.path.empty());
        ctx.reset(new Context(token.path));
        ASSERT_EQ(0, ctx->rc());
        // Login is the last step because it needs the opened handle with a zero rc. Every test
        // body below assumes a context that is already logged in with the token's PIN.
        ASSERT_EQ(0, CRYPT(Crypt_Login)(h(), token.pin.c_str()));
    }
    // The raw handle that each Crypt call takes as its first argument. It stays valid only while
    // ctx holds the Context.
    void* h() const { return ctx->get(); }

    // Signs the data as given, so the library does the hashing under alg. spec chooses the key.
    // The lambda adapts the call to the (buffer, size pointer) shape that Sized takes.
    int Sign(const Bytes& data, uint32_t alg, uint32_t spec, Bytes& sig) {
        return Sized(
            [&](unsigned char* o, uint32_t* n) {
                return CRYPT(Crypt_Sign)(h(), data.data(), uint32_t(data.size()), alg, spec, o, n);
            },
            sig);
    }
    // Like Sign, but hash is taken as a digest that is already computed. Its length must equal
    // alg's digest length, as HashOfAnotherLengthIsRefused checks.
    int SignHash(const Bytes& hash, uint32_t alg, uint32_t spec, Bytes& sig) {
        return Sized(
            [&](unsigned char* o, uint32_t* n) {
                return CRYPT(Crypt_SignHash)(h(), hash.data(), uint32_t(hash.size()), alg, spec, o, n);
            },
            sig);
    }
    // Always checks SHA-1 with RSA. spec defaults to CRYPT_KEYSPEC_CERTIFICATE, so the public key
    // comes from cert. The tests expect CRYPT_ERR_ALGORITHM when CRYPT_KEYSPEC_SIGN is passed
    // instead.
    int Verify(const Bytes& data, const Bytes& sig, const Bytes& cert, uint32_t spec = CRYPT_KEYSPEC_CERTIFICATE) {
        return CRYPT(Crypt_VerifySign)(h(), data.data(), uint32_t(data.size()), CRYPT_ALG_SHA1_RSA, spec, sig.data(),
                                       uint32_t(sig.size()), cert.data(), uint32_t(cert.size()));
    }
    // Makes a PKCS#7 SignedData and leaves the null option out. flags choose whether content and
    // certificate are embedded, whether data is already a hash, or whether there is no signer at
    // all.
    int SignData(const Bytes& data, uint32_t alg, uint32_t flags, Bytes& out) {
        return Sized(
            [&](unsigned char* o, uint32_t* n) {
                return CRYPT(Crypt_SignData)(h(), data.data(), uint32_t(data.size()), alg, nullptr, flags, o, n);
            },
            out);
    }
    // An empty data or cert is passed as a null pointer. The library then falls back to the
    // embedded content and to the context's own certificate or the carried one, as the SignedData
    // tests expect.
    int VerifySignedData(const Bytes& sd, uint32_t flags, const Bytes& data, const Bytes& cert) {
        return CRYPT(Crypt_VerifySignedData)(h(), sd.data(), uint32_t(sd.size()), flags,
                                             data.empty() ? nullptr : data.data(), uint32_t(data.size()),
                                             cert.empty() ? nullptr : cert.data(), uint32_t(cert.size()));
    }
    // Envelopes data for the holder of cert, using SM4-CBC unless alg says otherwise. The zero
    // counts and the null pointer leave the optional inputs out.
    int Envelop(const Bytes& data, const Bytes& cert, Bytes& out, uint32_t alg = CRYPT_ALG_SM4_CBC) {
        return Sized(
            [&](unsigned char* o, uint32_t* n) {
                return CRYPT(Crypt_EnvelopData)(h(), data.data(), uint32_t(data.size()), alg, cert.data(),
                                                uint32_t(cert.size()), 0, nullptr, 0, o, n);
            },
            out);
    }
    // Opens an enveloped message with the token's key. With an empty cert the library finds the
    // recipient entry meant for the token. A given cert names the entry to use, and a cert that
    // matches no recipient gives CRYPT_ERR_SIGNER_MISMATCH.
    int Open(const Bytes& env, Bytes& out, const Bytes& cert = {}) {
        return Sized(
            [&](unsigned char* o, uint32_t* n) {
                return CRYPT(Crypt_VerifyEnvelopedData)(h(), env.data(), uint32_t(env.size()), nullptr, 0,
                                                        cert.empty() ? nullptr : cert.data(), uint32_t(cert.size()), o,
                                                        n);
            },
            out);
    }

    // Holds the PIN and the signing and encryption certificates that the tests compare against.
    Token token;
    // Reset in SetUp, so each test owns a context of its own.
    std::unique_ptr<Context> ctx;
};

// The 32-byte SHA-256 of "data", used throughout as plain input data. It is never treated as a
// digest of its own length.
const Bytes kData = crypttest::Digest(EVP_sha256(), {'d', 'a', 't', 'a'});

TEST_P(CryptOperations, HashAndSignaturesAgreeWithOpenSsl) {
    // SHA-1 yields 20 bytes, so n starts at exactly the buffer size.
    Bytes hash(20);
    uint32_t n = 20;
    ASSERT_EQ(0, CRYPT(Crypt_Hash)(h(), kData.data(), uint32_t(kData.size()), CRYPT_ALG_SHA1, hash.data(), &n));
    EXPECT_EQ(Sha1(kData), hash);
    // MD5 is refused as a hash algorithm, even though an MD5 digest that is already computed can
    // still be signed below.
    EXPECT_EQ(CRYPT_ERR_ALGORITHM, CRYPT(Crypt_Hash)(h(), kData.data(), 4, CRYPT_ALG_MD5, hash.data(), &n));

    Bytes sig;
    ASSERT_EQ(0, Sign(kData, CRYPT_ALG_SHA1_RSA, CRYPT_KEYSPEC_SIGN, sig));
    // OpenSSL accepts the token's signature with the sign certificate, so it is an ordinary PKCS#1
    // SHA-1 signature.
    EXPECT_TRUE(hstest::VerifySha1(token.sign.cert, kData, sig));
    EXPECT_EQ(0, Verify(kData, sig, token.sign.cert));
    Bytes other = kData;
    // Flipping the low bit of the first byte must break verification.
    other[0] ^= 1;
    EXPECT_NE(0, Verify(other, sig, token.sign.cert));
    // Passing a private-key spec to verification gives CRYPT_ERR_ALGORITHM and not a verification
    // result.
    EXPECT_EQ(CRYPT_ERR_ALGORITHM, Verify(kData, sig, token.sign.cert, CRYPT_KEYSPEC_SIGN));
    // Signing whole data under MD5 is refused. Only SignHash with a given MD5 digest is accepted.
    EXPECT_EQ(CRYPT_ERR_ALGORITHM, Sign(kData, CRYPT_ALG_MD5_RSA, CRYPT_KEYSPEC_SIGN, sig));

    // A given MD5 hash is signed under the MD5 DigestInfo.
    const Bytes md5 = crypttest::Digest(EVP_md5(), kData);
    ASSERT_EQ(0, SignHash(md5, CRYPT_ALG_MD5_RSA, CRYPT_KEYSPEC_SIGN, sig));
    const unsigned char* p = token.sign.cert.data();
    // The certificate is parsed only to get the public key for OpenSSL's check.
    X509Ptr x(d2i_X509(nullptr, &p, long(token.sign.cert.size())));
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // EVP_DigestVerify hashes kData with MD5 itself and matches the result against the DigestInfo
    // inside sig. Success therefore shows that SignHash wrapped md5 under the MD5 DigestInfo.
    EXPECT_EQ(1, EVP_DigestVerifyInit(md, nullptr, EVP_md5(), nullptr, X509_get0_pubkey(x.get())));
    EXPECT_EQ(1, EVP_DigestVerify(md, sig.data(), sig.size(), kData.data(), kData.size()));
    EVP_MD_CTX_free(md);
    // Key spec 1 is not among the specs Crypt_SignHash accepts, so the call fails on the key spec
    // even though hash and algorithm are valid.
    EXPECT_EQ(CRYPT_ERR_KEY_SPEC, SignHash(md5, CRYPT_ALG_MD5_RSA, 1, sig));
}

// A hash must be as long as its algorithm's digest: its DigestInfo says so.
TEST_P(CryptOperations, HashOfAnotherLengthIsRefused) {
    Bytes sig;
    // Zero, the MD5 length 16, the values 19 and 21 on either side of SHA-1's 20 bytes, and sizes
    // over a thousand bytes must all give SAR_INDATALENERR.
    for (size_t len : {0, 16, 19, 21, 1009, 1100}) {
        SCOPED_TRACE(len);
        EXPECT_EQ(int(SAR_INDATALENERR), SignHash(Bytes(len, 0x5A), CRYPT_ALG_SHA1_RSA, CRYPT_KEYSPEC_SIGN, sig));
    }
    // Only a 20-byte SHA-1 digest is accepted.
    EXPECT_EQ(0, SignHash(Sha1(kData), CRYPT_ALG_SHA1_RSA, CRYPT_KEYSPEC_SIGN, sig));
}

// Verification takes the key of the certificate given: its own exponent, and no modulus over
// 2048 bits.
TEST_P(CryptOperations, VerificationUsesTheCertificatesKey) {
    // A 1024-bit key with public exponent 3. The signature verifies only if the library takes the
    // exponent from the certificate.
    const Pkey e3 = crypttest::NewRsaKey(1024, 3);
    const Bytes e3Cert = IssueFor(e3.get(), "exponent three");
    const Bytes e3Sig = crypttest::SignPkcs1(e3.get(), EVP_sha1(), kData);
    EXPECT_EQ(0, Verify(kData, e3Sig, e3Cert));
    // 4096 bits exceeds the 2048-bit limit, so verification and enveloping both report
    // SAR_MODULUSLENERR.
    const Pkey big = crypttest::NewRsaKey(4096);
    const Bytes bigCert = IssueFor(big.get(), "4096 bits");
    const Bytes bigSig = crypttest::SignPkcs1(big.get(), EVP_sha1(), kData);
    EXPECT_EQ(int(SAR_MODULUSLENERR), Verify(kData, bigSig, bigCert));
    Bytes env;
    EXPECT_EQ(int(SAR_MODULUSLENERR), Envelop(kData, bigCert, env));
}

TEST_P(CryptOperations, SignedDataThatOpenSslVerifies) {
    // Detached, with the signer's certificate: the openssl command checks it against the CA.
    Bytes sd;
    // A detached message: the signer's certificate is inside, the content is not.
    ASSERT_EQ(0, SignData(kData, CRYPT_ALG_SHA1_RSA, CRYPT_SIGN_EMBED_CERT, sd));
    WriteFile(StatePath("sd.der"), sd);
    WriteFile(StatePath("content.bin"), kData);
    WriteCertPem(StatePath("ca.pem"), crypttest::TestCaDer());
    // The files are named relative to the state directory where they were written. openssl.out is
    // printed on failure. -purpose any keeps key usage from deciding the result, and -binary keeps
    // the bytes unchanged.
    EXPECT_EQ(0, OpenSsl("smime -verify -inform DER -in sd.der -content content.bin -binary -CAfile ca.pem "
                         "-purpose any -out verified.bin"))
        << ReadFile(StatePath("openssl.out")).data();
    // The content that openssl reports as verified must be exactly kData.
    EXPECT_EQ(kData, ReadFile(StatePath("verified.bin")));

    // Content and certificate inside: verified as it is.
    ASSERT_EQ(0, SignData(kData, CRYPT_ALG_SHA1_RSA, CRYPT_SIGN_EMBED_CONTENT | CRYPT_SIGN_EMBED_CERT, sd));
    // With no data and no certificate given, both come from the message.
    EXPECT_EQ(0, VerifySignedData(sd, 0, {}, {}));
    Bytes changed = sd;
    // Finds kData inside the DER so one of its bytes can be flipped. The ASSERT confirms the
    // content is embedded byte for byte.
    const auto at = std::search(changed.begin(), changed.end(), kData.begin(), kData.end());
    ASSERT_NE(changed.end(), at);
    *at ^= 1;
    EXPECT_NE(0, VerifySignedData(changed, 0, {}, {}));

    // Detached without certificate: the content must be given; the context's own certificate.
    ASSERT_EQ(0, SignData(kData, CRYPT_ALG_SHA1_RSA, 0, sd));
    // Nothing is embedded and nothing is given, so there is nothing to hash.
    EXPECT_EQ(CRYPT_ERR_NO_CONTENT, VerifySignedData(sd, 0, {}, {}));
    EXPECT_EQ(0, VerifySignedData(sd, 0, kData, {}));
    // Naming the signer's own certificate gives the same result as the context's default.
    EXPECT_EQ(0, VerifySignedData(sd, 0, kData, token.sign.cert));
    // Another certificate of the CA is not the signer's.
    EXPECT_EQ(CRYPT_ERR_SIGNER_MISMATCH, VerifySignedData(sd, 0, kData, NewKeyCert("someone").cert));

    // A hash signed as it is, MD5 included.
    const Bytes md5 = crypttest::Digest(EVP_md5(), kData);
    // With CRYPT_SIGN_HASH, md5 is signed as a digest. Verifying also needs CRYPT_SIGN_HASH.
    ASSERT_EQ(0, SignData(md5, CRYPT_ALG_MD5_RSA, CRYPT_SIGN_HASH | CRYPT_SIGN_EMBED_CONTENT, sd));
    // Although CRYPT_SIGN_EMBED_CONTENT was set, verifying a hash-signed message without passing
    // the hash gives CRYPT_ERR_NO_CONTENT.
    EXPECT_EQ(CRYPT_ERR_NO_CONTENT, VerifySignedData(sd, CRYPT_SIGN_HASH, {}, {}));
    EXPECT_EQ(0, VerifySignedData(sd, CRYPT_SIGN_HASH, md5, {}));
    // MD5 over whole data stays refused in SignedData too.
    EXPECT_EQ(CRYPT_ERR_ALGORITHM, SignData(kData, CRYPT_ALG_MD5_RSA, CRYPT_SIGN_EMBED_CONTENT, sd));

    // No signer: nothing to verify.
    ASSERT_EQ(0, SignData(kData, 99, CRYPT_SIGN_NO_SIGNER | CRYPT_SIGN_EMBED_CONTENT, sd));
    EXPECT_EQ(CRYPT_ERR_MALFORMED, VerifySignedData(sd, 0, {}, {}));
}

// SignedData that the openssl command makes (SHA-1, no signed attributes): its digest
// AlgorithmIdentifier carries no NULL parameters, which RFC 5754 tells a verifier to take as well.
// Attached and detached it verifies; a change at the first, a middle or the last byte of the
// content or the signature is refused. The library's own messages keep the NULL.
TEST_P(CryptOperations, SignedDataThatOpenSslMakes) {
    // A key and certificate from the test CA, written as PEM for the openssl command.
    const KeyCert signer = NewKeyCert("openssl signer");
    WriteCertPem(StatePath("signer.pem"), signer.cert);
    WriteKeyPem(StatePath("signer.key"), signer.key.get());
    // 300 bytes of 0x61, so the first, middle and last byte offsets below are 0, 150 and 299.
    const Bytes content(300, 0x61);
    WriteFile(StatePath("content.bin"), content);
    // -noattr means the signature covers the content directly. The shared prefix is finished once
    // with -nodetach and once without.
    const std::string sign =
        "cms -sign -binary -noattr -md sha1 -outform DER -in content.bin -signer signer.pem "
        "-inkey signer.key ";
    ASSERT_EQ(0, OpenSsl(sign + "-nodetach -out attached.der")) << ReadFile(StatePath("openssl.out")).data();
    ASSERT_EQ(0, OpenSsl(sign + "-out detached.der")) << ReadFile(StatePath("openssl.out")).data();
    const Bytes attached = ReadFile(StatePath("attached.der"));
    const Bytes detached = ReadFile(StatePath("detached.der"));
    // The two encodings searched for in the DER. The ASSERT below proves that OpenSSL's message
    // has the form without NULL parameters.
    const Bytes sha1WithoutNull = {0x30, 0x07, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A};
    const Bytes sha1WithNull = {0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00};
    // Plain byte-substring search over the DER.
    auto holds = [](const Bytes& der, const Bytes& part) {
        return std::search(der.begin(), der.end(), part.begin(), part.end()) != der.end();
    };
    ASSERT_TRUE(holds(attached, sha1WithoutNull));

    EXPECT_EQ(0, VerifySignedData(attached, 0, {}, {}));
    // signer.cert comes from the same test CA, so naming it explicitly also verifies.
    EXPECT_EQ(0, VerifySignedData(attached, 0, {}, signer.cert));
    EXPECT_EQ(0, VerifySignedData(attached, 0, content, {}));
    EXPECT_EQ(0, VerifySignedData(detached, 0, content, {}));
    // A detached message with no content given cannot be hashed.
    EXPECT_EQ(CRYPT_ERR_NO_CONTENT, VerifySignedData(detached, 0, {}, {}));
    // The caller's own document is not the one the message carries.
    Bytes other = content;
    // Only the last byte differs. An attached message with a different caller document reports
    // CRYPT_ERR_CONTENT_MISMATCH rather than a signature failure.
    other.back() ^= 1;
    EXPECT_EQ(CRYPT_ERR_CONTENT_MISMATCH, VerifySignedData(attached, 0, other, {}));
    EXPECT_EQ(CRYPT_ERR_CONTENT_MISMATCH, VerifySignedData(attached, 0, other, signer.cert));

    // Offset of the content in the DER. The search returns the first match of the 300 equal bytes.
    const auto contentAt =
        std::search(attached.begin(), attached.end(), content.begin(), content.end()) - attached.begin();
    const Bytes signature(attached.end() - 128, attached.end());  // the last element: the 1024-bit signature
    const size_t signatureAt = attached.size() - signature.size();
    for (size_t at : {size_t(0), content.size() / 2, content.size() - 1}) {
        Bytes changed = attached;
        changed[size_t(contentAt) + at] ^= 1;
        EXPECT_NE(0, VerifySignedData(changed, 0, {}, {})) << "content byte " << at;
        Bytes data = content;
        data[at] ^= 1;
        EXPECT_NE(0, VerifySignedData(detached, 0, data, {})) << "detached content byte " << at;
        changed = attached;
        // Maps the content offset onto the signature: 0→0, 150→150*127/299=63, 299→127. This flips
        // the signature's first, a middle and its last byte.
        changed[signatureAt + at * (signature.size() - 1) / (content.size() - 1)] ^= 1;
        EXPECT_NE(0, VerifySignedData(changed, 0, {}, {})) << "signature byte " << at;
    }

    Bytes ours;
    // A message the library signs itself, used to show it writes the NULL parameters.
    ASSERT_EQ(0, SignData(kData, CRYPT_ALG_SHA1_RSA, CRYPT_SIGN_EMBED_CONTENT | CRYPT_SIGN_EMBED_CERT, ours));
    EXPECT_TRUE(holds(ours, sha1WithNull));
    EXPECT_FALSE(holds(ours, sha1WithoutNull));
}

// The certificate the caller trusts decides, not one the message brings along: a message signed
// by another key, carrying a self-signed certificate that copies the signer's serial number, and
// naming the signer's issuer and serial number.
TEST_P(CryptOperations, SignedDataIsCheckedAgainstTheCallersCertificate) {
    hstest::Party forger;
    // The forger signs with a fresh key unrelated to the token.
    forger.key = crypttest::NewRsaKey(1024);
    const unsigned char* p = token.sign.cert.data();
    X509Ptr real(d2i_X509(nullptr, &p, long(token.sign.cert.size())));
    crypttest::CertSpec spec;
    // The fake certificate copies the real one's serial number, so serial alone cannot tell them
    // apart.
    spec.serial = ASN1_INTEGER_get(X509_get0_serialNumber(real.get()));
    spec.cn = "forged";
    spec.publicKey = forger.key.get();
    X509Ptr fake = crypttest::MakeCert(spec, forger.key.get());
    ASSERT_TRUE(fake);
    forger.cert = crypttest::Der(fake.get());
    // The real certificate's issuer and serial, so the forged SignerInfo names the token's signer.
    forger.issuerDer = osslhelp::DerOf(i2d_X509_NAME, X509_get_issuer_name(real.get()));
    forger.serialDer = osslhelp::DerOf(i2d_ASN1_INTEGER, X509_get_serialNumber(real.get()));

    // Built from the forger's key, the fake certificate and the copied issuer and serial.
    const Bytes forged = hstest::PeerSignedData(forger, kData);
    // The certificate it carries is none the CA issued...
    EXPECT_EQ(CRYPT_ERR_PEER_NOT_TRUSTED, VerifySignedData(forged, 0, {}, {}));
    // ...and it does not verify with the certificate the caller holds.
    EXPECT_NE(0, VerifySignedData(forged, 0, {}, token.sign.cert));
}

TEST_P(CryptOperations, EnvelopesOpenWithOpenSslBothWays) {
    // The recipient is a key and certificate from the test CA, not the token.
    const KeyCert peer = NewKeyCert("peer");
    const Bytes data(100, 0x42);
    Bytes env, again;
    ASSERT_EQ(0, Envelop(data, peer.cert, env));
    // A second envelope of the same data, used to show that the IV changes between messages.
    ASSERT_EQ(0, Envelop(data, peer.cert, again));
    // alg value 1025 is refused with CRYPT_ERR_UNSUPPORTED.
    EXPECT_EQ(CRYPT_ERR_UNSUPPORTED, Envelop(data, peer.cert, again, 1025));

    // OpenSSL opens it; the content is 112 bytes of SM4-CBC under an IV of its own per message.
    const unsigned char* q = env.data();
    // The envelope is parsed with OpenSSL to look at its encrypted content and IV.
    PKCS7* p7 = d2i_PKCS7(nullptr, &q, long(env.size()));
    ASSERT_NE(nullptr, p7);
    ASSERT_EQ(NID_pkcs7_enveloped, OBJ_obj2nid(p7->type));
    const ASN1_OCTET_STRING* content = p7->d.enveloped->enc_data->enc_data;
    // 100 bytes padded to the 16-byte SM4 block: 100 + 12 padding bytes = 112, which is 7 blocks.
    EXPECT_EQ(112, content->length);
    const ASN1_TYPE* ivParam = p7->d.enveloped->enc_data->algorithm->parameter;
    ASSERT_TRUE(ivParam && ivParam->type == V_ASN1_OCTET_STRING);
    // The IV is the OCTET STRING parameter of the content algorithm. Its first 16 bytes are kept
    // for comparison.
    const Bytes iv(ivParam->value.octet_string->data, ivParam->value.octet_string->data + 16);
    PKCS7_free(p7);
    q = again.data();
    p7 = d2i_PKCS7(nullptr, &q, long(again.size()));
    ASSERT_NE(nullptr, p7);
    const ASN1_TYPE* ivAgain = p7->d.enveloped->enc_data->algorithm->parameter;
    // Two envelopes of the same data must carry different IVs, and the first IV must not be all
    // zeros.
    EXPECT_NE(iv, Bytes(ivAgain->value.octet_string->data, ivAgain->value.octet_string->data + 16));
    EXPECT_NE(Bytes(16, 0), iv);
    PKCS7_free(p7);

    WriteFile(StatePath("env.der"), env);
    WriteCertPem(StatePath("peer.pem"), peer.cert);
    WriteKeyPem(StatePath("peer.key"), peer.key.get());
    // openssl, holding the peer's key, decrypts the library's envelope back to the original data.
    EXPECT_EQ(0, OpenSsl("smime -decrypt -inform DER -in env.der -recip peer.pem -inkey peer.key -binary "
                         "-out opened.bin"))
        << ReadFile(StatePath("openssl.out")).data();
    EXPECT_EQ(data, ReadFile(StatePath("opened.bin")));

    // OpenSSL envelopes for two recipients, the token's encryption certificate second: the token
    // opens the one addressed to it.
    const KeyCert other = NewKeyCert("other recipient");
    STACK_OF(X509)* recipients = sk_X509_new_null();
    // The token's encryption certificate is pushed second, so the library must look past the first
    // RecipientInfo to find its own.
    for (const Bytes* der : std::vector<const Bytes*>{&other.cert, &token.enc.cert}) {
        const unsigned char* c = der->data();
        sk_X509_push(recipients, d2i_X509(nullptr, &c, long(der->size())));
    }
    const Bytes secret(300, 0x17);
    BIO* in = BIO_new_mem_buf(secret.data(), int(secret.size()));
    // PKCS7_BINARY keeps the 300 bytes from any line-ending translation.
    p7 = PKCS7_encrypt(recipients, in, EVP_sm4_cbc(), PKCS7_BINARY);
    BIO_free(in);
    sk_X509_pop_free(recipients, X509_free);
    ASSERT_NE(nullptr, p7);
    // With der null, i2d_PKCS7 allocates the buffer, which OPENSSL_free releases once it has been
    // copied.
    unsigned char* der = nullptr;
    const int derLen = i2d_PKCS7(p7, &der);
    const Bytes fromOpenSsl(der, der + derLen);
    OPENSSL_free(der);
    PKCS7_free(p7);
    Bytes opened;
    ASSERT_EQ(0, Open(fromOpenSsl, opened));
    EXPECT_EQ(secret, opened);
    // Addressed by a certificate the caller names.
    ASSERT_EQ(0, Open(fromOpenSsl, opened, token.enc.cert));
    EXPECT_EQ(secret, opened);
    // peer.cert names no recipient of this message, so opening fails with
    // CRYPT_ERR_SIGNER_MISMATCH.
    EXPECT_EQ(CRYPT_ERR_SIGNER_MISMATCH, Open(fromOpenSsl, opened, peer.cert));

    // The size rule: size only, one byte short.
    uint32_t n = 0;
    // A null output pointer turns the call into a size query. n comes back as 300, the plaintext
    // length.
    ASSERT_EQ(0, CRYPT(Crypt_VerifyEnvelopedData)(h(), fromOpenSsl.data(), uint32_t(fromOpenSsl.size()), nullptr, 0,
                                                  nullptr, 0, nullptr, &n));
    EXPECT_EQ(300u, n);
    // One byte short of 300: the call reports CRYPT_ERR_BUFFER_TOO_SMALL and sets n back to 300.
    n = 299;
    EXPECT_EQ(CRYPT_ERR_BUFFER_TOO_SMALL,
              CRYPT(Crypt_VerifyEnvelopedData)(h(), fromOpenSsl.data(), uint32_t(fromOpenSsl.size()), nullptr, 0,
                                               nullptr, 0, opened.data(), &n));
    EXPECT_EQ(300u, n);

    // The library's own envelope for the token's encryption certificate opens on the token.
    ASSERT_EQ(0, Envelop(data, token.enc.cert, env));
    ASSERT_EQ(0, Open(env, opened));
    EXPECT_EQ(data, opened);
}

// A wrapped key that does not open and a content whose padding is wrong look alike.
TEST_P(CryptOperations, BadKeyAndBadPaddingGiveOneCode) {
    using namespace hstest;
    // A fixed key and IV, so the message can be assembled by hand and every byte controlled.
    const Bytes key(16, 0x6B), iv(16, 0x49);
    const unsigned char* c = token.enc.cert.data();
    X509Ptr x(d2i_X509(nullptr, &c, long(token.enc.cert.size())));
    // The issuer and serial identify the token's encryption certificate in the RecipientInfo.
    const Bytes issuer = osslhelp::DerOf(i2d_X509_NAME, X509_get_issuer_name(x.get()));
    const Bytes serial = osslhelp::DerOf(i2d_ASN1_INTEGER, X509_get_serialNumber(x.get()));
    // Assembles an EnvelopedData DER by hand. One RecipientInfo holds version 0, the issuer and
    // serial, the RSA algorithm and the wrapped key. The EncryptedContentInfo holds the data type,
    // SM4-CBC with iv, and the cipher text under tag 0x80.
    auto envelope = [&](const Bytes& wrapped, const Bytes& cipher) {
        const Bytes recipient = Seq({IntBytes({0x00}), Seq({issuer, serial}), AlgRsa(), Oct(wrapped)});
        const Bytes eci = Seq({OidData(), AlgSm4Cbc(iv), Tlv(0x80, cipher)});
        return Seq(
            {OidOf("\x2A\x86\x48\x86\xF7\x0D\x01\x07\x03"), Ctx(0, Seq({IntBytes({0x00}), SetOf(recipient), eci}))});
    };
    // The SM4 key, RSA-encrypted to the token's encryption certificate so that only the token can
    // unwrap it.
    const Bytes wrapped = RsaEncrypt(token.enc.cert, key);
    // The good message, then the same with a block whose padding byte is 0, then with the
    // wrapped key changed.
    Bytes plain(32, 0x21);
    const Bytes good = envelope(wrapped, Sm4Cbc(key, iv, true, plain, true));
    Bytes opened;
    ASSERT_EQ(0, Open(good, opened));
    EXPECT_EQ(plain, opened);
    // A last byte of 0 gives the final block a padding byte of 0, which no valid padding has.
    plain.back() = 0;
    const Bytes badPadding = envelope(wrapped, Sm4Cbc(key, iv, false, plain, true));
    Bytes badWrap = wrapped;
    // A bit flipped in byte 5 of the wrapped key, so unwrapping fails.
    badWrap[5] ^= 0x40;
    const Bytes badKey = envelope(badWrap, Sm4Cbc(key, iv, true, plain, true));
    EXPECT_EQ(CRYPT_ERR_MALFORMED, Open(badPadding, opened));
    // Both failures give the same code, so the result does not tell which part went wrong.
    EXPECT_EQ(CRYPT_ERR_MALFORMED, Open(badKey, opened));
}

TEST_P(CryptOperations, Sm4MatchesOpenSsl) {
    // The MD5 of "k", which is 16 bytes and so the size of an SM4 key.
    const Bytes key = crypttest::Digest(EVP_md5(), {'k'});
    // The IV is passed as text. Its 16 characters are also the IV bytes used for the
    // hstest::Sm4Cbc comparison.
    const std::string ivText = "0123456789abcdef";
    const Bytes iv(ivText.begin(), ivText.end());
    const Bytes plain(77, 0x3C);
    Bytes cipher;
    ASSERT_EQ(0, Sized(
                     [&](unsigned char* o, uint32_t* n) {
                         return CRYPT(Crypt_Encrypt)(h(), CRYPT_ALG_SM4_CBC, key.data(), plain.data(),
                                                     uint32_t(plain.size()), o, n, ivText.c_str());
                     },
                     cipher));
    // The library's cipher text must equal hstest::Sm4Cbc's output for the same key and IV. Here
    // 77 bytes pad to 80.
    EXPECT_EQ(hstest::Sm4Cbc(key, iv, true, plain, true), cipher);
    Bytes back;
    ASSERT_EQ(0, Sized(
                     [&](unsigned char* o, uint32_t* n) {
                         return CRYPT(Crypt_Decrypt)(h(), CRYPT_ALG_SM4_CBC, key.data(), cipher.data(),
                                                     uint32_t(cipher.size()), o, n, ivText.c_str());
                     },
                     back));
    EXPECT_EQ(plain, back);

    // An IV text must fit the 32 bytes of the cipher parameters.
    Bytes room(128);
    uint32_t n = uint32_t(room.size());
    // 33 characters is one more than the 32 allowed, so encrypt and decrypt both give
    // SAR_INVALIDPARAMERR.
    const std::string tooLong(33, 'v');
    EXPECT_EQ(int(SAR_INVALIDPARAMERR), CRYPT(Crypt_Encrypt)(h(), CRYPT_ALG_SM4_CBC, key.data(), plain.data(),
                                                             uint32_t(plain.size()), room.data(), &n, tooLong.c_str()));
    EXPECT_EQ(int(SAR_INVALIDPARAMERR),
              CRYPT(Crypt_Decrypt)(h(), CRYPT_ALG_SM4_CBC, key.data(), cipher.data(), uint32_t(cipher.size()),
                                   room.data(), &n, tooLong.c_str()));
    // A null handle gives CRYPT_ERR_INVALID_HANDLE, even with an empty IV text.
    EXPECT_EQ(CRYPT_ERR_INVALID_HANDLE, CRYPT(Crypt_Encrypt)(nullptr, CRYPT_ALG_SM4_CBC, key.data(), plain.data(),
                                                             uint32_t(plain.size()), room.data(), &n, ""));
}

// Every output buffer one byte short answers the Crypt code for it, with a size stored that the
// whole result fits.
TEST_P(CryptOperations, ShortBuffersAnswerTheCryptCodeWithTheNeededSize) {
    const Bytes key = crypttest::Digest(EVP_md5(), {'k'});
    const Bytes plain(77, 0x3C);
    const char* iv = "0123456789abcdef";
    Bytes cipher;
    // The cipher text is made first so the Crypt_Decrypt row has input.
    ASSERT_EQ(0, Sized(
                     [&](unsigned char* o, uint32_t* n) {
                         return CRYPT(Crypt_Encrypt)(h(), CRYPT_ALG_SM4_CBC, key.data(), plain.data(),
                                                     uint32_t(plain.size()), o, n, iv);
                     },
                     cipher));
    const Bytes sha1 = Sha1(kData);
    // Each row pairs a name for SCOPED_TRACE with a call in the (buffer, size pointer) shape.
    struct Row {
        const char* what;
        std::function<int(unsigned char*, uint32_t*)> call;
    };
    const Row rows[] = {
        {"Crypt_ReadCert",
         [&](unsigned char* o, uint32_t* n) { return int(CRYPT(Crypt_ReadCert)(h(), CRYPT_CERT_SIGNING, o, n)); }},
        {"Crypt_Hash",
         [&](unsigned char* o, uint32_t* n) {
             return CRYPT(Crypt_Hash)(h(), kData.data(), uint32_t(kData.size()), CRYPT_ALG_SHA1, o, n);
         }},
        {"Crypt_Sign",
         [&](unsigned char* o, uint32_t* n) {
             return CRYPT(Crypt_Sign)(h(), kData.data(), uint32_t(kData.size()), CRYPT_ALG_SHA1_RSA, CRYPT_KEYSPEC_SIGN,
                                      o, n);
         }},
        {"Crypt_SignHash",
         [&](unsigned char* o, uint32_t* n) {
             return CRYPT(Crypt_SignHash)(h(), sha1.data(), uint32_t(sha1.size()), CRYPT_ALG_SHA1_RSA,
                                          CRYPT_KEYSPEC_SIGN, o, n);
         }},
        {"Crypt_Encrypt",
         [&](unsigned char* o, uint32_t* n) {
             return CRYPT(Crypt_Encrypt)(h(), CRYPT_ALG_SM4_CBC, key.data(), plain.data(), uint32_t(plain.size()), o, n,
                                         iv);
         }},
        {"Crypt_Decrypt",
         [&](unsigned char* o, uint32_t* n) {
             return CRYPT(Crypt_Decrypt)(h(), CRYPT_ALG_SM4_CBC, key.data(), cipher.data(), uint32_t(cipher.size()), o,
                                         n, iv);
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Bytes whole;
        // The full result is taken first, to know the size that one byte short refers to.
        ASSERT_EQ(0, Sized(r.call, whole));
        // A non-empty result keeps whole.size() - 1 from wrapping around.
        ASSERT_FALSE(whole.empty());
        Bytes room(whole.size() - 1);
        uint32_t n = uint32_t(room.size());
        EXPECT_EQ(CRYPT_ERR_BUFFER_TOO_SMALL, r.call(room.data(), &n));
        // GE rather than EQ, so a call may ask for more room than its final result uses, as long
        // as the whole result would fit.
        EXPECT_GE(n, whole.size());
    }
}

// Every TEST_P runs twice, once on the .PFX token and once on the Mass2 container.
INSTANTIATE_TEST_SUITE_P(Tokens, CryptOperations, ::testing::Values("pfx", "mass2"));

TEST(CryptBase64, RoundTripsAndRefusesBadText) {
    // The lengths cover each remainder modulo 3, the empty input and a longer run.
    for (size_t len : {0, 1, 2, 3, 4, 5, 100}) {
        SCOPED_TRACE(len);
        Bytes data(len);
        // i*37+11 kept to a byte, so the bytes vary across all lengths.
        for (size_t i = 0; i < len; ++i) data[i] = uint8_t(i * 37 + 11);
        // 4*ceil(len/3) characters plus one for the NUL that EVP_EncodeBlock writes. For example,
        // len 5 gives 8 + 1 = 9. The resize below drops the NUL.
        std::string expected(4 * ((len + 2) / 3) + 1, '\0');
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&expected[0]), data.data(), int(len));
        expected.resize(4 * ((len + 2) / 3));
        uint32_t n = 0;
        // The size query with a null output pointer. Since the text must equal expected, n must
        // count no terminator.
        ASSERT_EQ(0, CRYPT(Crypt_BinaryToBase64String)(data.data(), uint32_t(len), CRYPT_BASE64_FLAG, nullptr, &n));
        std::string text(n, '\0');
        ASSERT_EQ(0, CRYPT(Crypt_BinaryToBase64String)(data.data(), uint32_t(len), CRYPT_BASE64_FLAG, &text[0], &n));
        EXPECT_EQ(expected, text);
        Bytes back;
        ASSERT_EQ(0, Sized(
                         [&](unsigned char* o, uint32_t* m) {
                             return CRYPT(Crypt_Base64StringToBinary)(text.data(), uint32_t(text.size()), o, m);
                         },
                         back));
        EXPECT_EQ(data, back);
    }
    uint32_t n = 0;
    // Flags 0 are refused with CRYPT_ERR_BASE64_FLAGS before the empty input matters.
    EXPECT_EQ(CRYPT_ERR_BASE64_FLAGS, CRYPT(Crypt_BinaryToBase64String)(nullptr, 0, 0, nullptr, &n));
    // The bad inputs are a character outside the alphabet, '=' before the end, a length not a
    // multiple of 4, a character after '=', and a lone character.
    for (const std::string bad : {"ab$d", "a=bc", "abcd=", "Zg=a", "a"}) {
        SCOPED_TRACE(bad);
        Bytes out(8);
        n = 8;
        EXPECT_EQ(CRYPT_ERR_MALFORMED,
                  CRYPT(Crypt_Base64StringToBinary)(bad.data(), uint32_t(bad.size()), out.data(), &n));
    }
}

}  // namespace
