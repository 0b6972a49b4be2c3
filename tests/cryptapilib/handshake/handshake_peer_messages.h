#pragma once
// The other side of the hello-and-authentication exchange written once more for the tests, with
// OpenSSL and from the message layouts alone: it builds the peer's messages and checks the
// library's. Nothing here calls the library's code, so that the unit tests and the whole programs
// that load the library share it; the parties' certificates are issued under the test key of the
// library's CA (or under a foreign key).
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../crypt/test_certs.h"
#include "openssl_helpers.h"

namespace hstest {

using crypttest::Pkey;
using crypttest::X509Ptr;

// ---- a small DER reader of the test's own

struct Der {
    uint8_t tag = 0;
    Bytes content;
    Bytes whole;
};

// Reads the elements of one content (a copy of it) in order.
class DerWalk {
public:
    explicit DerWalk(Bytes b) : m_b(std::move(b)) {}
    bool AtEnd() const { return m_pos == m_b.size(); }
    bool Next(Der& d) {
        size_t p = m_pos;
        if (m_b.size() - p < 2) return false;
        const uint8_t tag = m_b[p++];
        size_t len = m_b[p++];
        if (len & 0x80) {
            const size_t n = len & 0x7F;
            if (n == 0 || n > 3 || m_b.size() - p < n) return false;
            len = 0;
            for (size_t i = 0; i < n; ++i) len = len << 8 | m_b[p++];
        }
        if (m_b.size() - p < len) return false;
        d.tag = tag;
        d.content.assign(m_b.begin() + long(p), m_b.begin() + long(p + len));
        d.whole.assign(m_b.begin() + long(m_pos), m_b.begin() + long(p + len));
        m_pos = p + len;
        return true;
    }
    // The next element, which must carry the given tag (an empty element otherwise).
    Der Expect(uint8_t tag) {
        Der d;
        EXPECT_TRUE(Next(d)) << "element " << int(tag) << " missing";
        EXPECT_EQ(tag, d.tag);
        return d;
    }

private:
    Bytes m_b;
    size_t m_pos = 0;
};

inline Bytes Ctx(int n, const Bytes& content) { return Tlv(uint8_t(0xA0 + n), content); }
inline Bytes Oct(const Bytes& v) { return Tlv(0x04, v); }
inline Bytes SetOf(const Bytes& content) { return Tlv(0x31, content); }
inline Bytes IntBytes(const Bytes& v) { return Tlv(0x02, v); }
inline Bytes OidOf(const char* content) { return Tlv(0x06, Bytes(content, content + std::strlen(content))); }
inline Bytes OidData() { return OidOf("\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01"); }
inline Bytes OidSignedData() { return OidOf("\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02"); }
inline Bytes OidSignedAndEnveloped() { return OidOf("\x2A\x86\x48\x86\xF7\x0D\x01\x07\x04"); }
inline Bytes AlgSha1() { return Seq({OidOf("\x2B\x0E\x03\x02\x1A"), Bytes{0x05, 0x00}}); }
inline Bytes AlgRsa() { return Seq({OidOf("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01"), Bytes{0x05, 0x00}}); }
inline Bytes AlgSm4Cbc(const Bytes& iv) {
    return Seq({OidOf("\x2A\x81\x1C\xCF\x55\x01\x68\x02"), iv.empty() ? Bytes{0x05, 0x00} : Oct(iv)});
}
// SET OF INTEGER { 1, 1026 } as the exchange writes its algorithm lists.
inline Bytes AlgList() { return SetOf(Cat({IntBytes({0x01}), IntBytes({0x04, 0x02})})); }

inline Bytes Random(size_t n) {
    Bytes b(n);
    RAND_bytes(b.data(), int(n));
    return b;
}

// ---- parties: an RSA key with a certificate

struct Party {
    Pkey key;
    Bytes cert;
    Bytes issuerDer, serialDer, subjectDer;
};

inline Party MakeParty(const std::string& cn, EVP_PKEY* issuerKey, crypttest::CertSpec spec = {}) {
    static long serial = 0x51;
    Party p;
    spec.serial = ++serial;
    p.key = crypttest::NewRsaKey(1024);
    spec.cn = cn;
    spec.publicKey = p.key.get();
    X509Ptr x = crypttest::MakeCert(spec, issuerKey);
    if (!x) return p;
    p.cert = crypttest::Der(x.get());
    p.issuerDer = osslhelp::DerOf(i2d_X509_NAME, X509_get_issuer_name(x.get()));
    p.subjectDer = osslhelp::DerOf(i2d_X509_NAME, X509_get_subject_name(x.get()));
    p.serialDer = osslhelp::DerOf(i2d_ASN1_INTEGER, X509_get_serialNumber(x.get()));
    return p;
}

inline X509Ptr ParseCert(const Bytes& der) {
    const unsigned char* p = der.data();
    return X509Ptr(d2i_X509(nullptr, &p, long(der.size())));
}

inline Bytes SignSha1(const Party& p, const Bytes& data) { return crypttest::SignPkcs1(p.key.get(), EVP_sha1(), data); }

inline bool VerifySha1(const Bytes& cert, const Bytes& data, const Bytes& signature) {
    X509Ptr x = ParseCert(cert);
    if (!x) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr, X509_get0_pubkey(x.get())) == 1 &&
                    EVP_DigestVerify(ctx, signature.data(), signature.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

inline Bytes Sm4Cbc(const Bytes& key, const Bytes& iv, bool padded, const Bytes& in, bool encrypt) {
    const Bytes zeroIv(16, 0);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 32);
    int l1 = 0, l2 = 0;
    bool ok = key.size() == 16 && (iv.empty() || iv.size() == 16) &&
              EVP_CipherInit_ex(ctx, EVP_sm4_cbc(), nullptr, key.data(), iv.empty() ? zeroIv.data() : iv.data(),
                                encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, padded ? 1 : 0) == 1 &&
              EVP_CipherUpdate(ctx, out.data(), &l1, in.data(), int(in.size())) == 1 &&
              EVP_CipherFinal_ex(ctx, out.data() + l1, &l2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return {};
    out.resize(size_t(l1 + l2));
    return out;
}

inline Bytes RsaEncrypt(const Bytes& cert, const Bytes& in) {
    X509Ptr x = ParseCert(cert);
    return osslhelp::RsaEncrypt(x ? X509_get0_pubkey(x.get()) : nullptr, in);
}

// The certificates of the tests: two sides, each with a signing and an encryption party issued
// under the CA, and a party whose certificate names the CA but was signed by another key.
struct Parties {
    Pkey caKey, foreignKey;
    Party client, clientEnc, server, serverEnc, foreign, expired;

    static const Parties& Get() {
        static Parties p;
        return p;
    }

private:
    Parties() {
        caKey = crypttest::LoadCaKey();
        foreignKey = crypttest::NewRsaKey(2048);
        client = MakeParty("client", caKey.get());
        clientEnc = MakeParty("client encryption", caKey.get());
        server = MakeParty("server", caKey.get());
        serverEnc = MakeParty("server encryption", caKey.get());
        foreign = MakeParty("foreign", foreignKey.get());
        crypttest::CertSpec old;
        old.notBefore = "010101000000Z";
        old.notAfter = "101231235959Z";
        expired = MakeParty("expired", caKey.get(), old);
    }
};

// ---- ClientHello

inline Bytes PeerClientHello(uint8_t version, const Party& client, const Bytes& random, const Bytes& sessionId) {
    Bytes content = Cat({IntBytes({version}), client.issuerDer, client.serialDer});
    if (!random.empty()) content = Cat({content, Ctx(0, Oct(random))});
    if (!sessionId.empty()) content = Cat({content, Ctx(1, Oct(sessionId))});
    return Tlv(0x30, Cat({content, Ctx(2, AlgList())}));
}

// The client random of the layout: 16 random bytes, none zero, then 4 zero bytes.
inline Bytes PeerClientRandom() {
    Bytes r = Random(16);
    for (auto& b : r)
        if (b == 0) b = 1;
    r.resize(20, 0);
    return r;
}

// ---- version 3

inline Bytes Le16(size_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
inline Bytes Le32(uint32_t v) { return Cat({Le16(v & 0xFFFF), Le16(v >> 16)}); }
inline size_t ReadLe16(const Bytes& m, size_t at) { return m[at] | (m[at + 1] << 8); }
inline uint32_t ReadLe32(const Bytes& m, size_t at) { return uint32_t(ReadLe16(m, at) | ReadLe16(m, at + 2) << 16); }

inline Bytes PeerServerHello3(const Party* server, const Bytes& clientRandom, const Bytes& serverRandom,
                              const Bytes& sessionId) {
    const Bytes signature = server ? SignSha1(*server, clientRandom) : Bytes();
    const Bytes cert = server ? server->cert : Bytes();
    const size_t a = clientRandom.size(), b = signature.size(), c = cert.size();
    return Cat({Str("AUTHSERVERHELLO2"), Le16(3), Le16(36), Le32(6), Le16(a), Le16(b), Le16(c), Le16(36 + a + b + c),
                serverRandom, sessionId, clientRandom, signature, cert});
}

inline Bytes Md5Check(Bytes m) {
    std::fill(m.begin() + 36, m.begin() + 40, 0);
    Bytes d = crypttest::Digest(EVP_md5(), m);
    d.resize(4);
    return d;
}

// The certificate fields that the ClientAuth header places, as OpenSSL reads them: the bytes
// each (length, offset) pair must select from the certificate.
struct CertPieces {
    Bytes tbs, serial, issuer, subject, modulus, signature;
    struct tm notBefore = {}, notAfter = {};
};

inline CertPieces PiecesOf(const Bytes& cert) {
    CertPieces p;
    X509Ptr x = ParseCert(cert);
    p.tbs = crypttest::TbsOf(x.get());
    const ASN1_INTEGER* serial = X509_get0_serialNumber(x.get());
    p.serial.assign(serial->data, serial->data + serial->length);
    // An INTEGER's content keeps its sign byte; OpenSSL gives the magnitude.
    if (!p.serial.empty() && (p.serial[0] & 0x80)) p.serial.insert(p.serial.begin(), 0);
    p.issuer = osslhelp::DerOf(i2d_X509_NAME, X509_get_issuer_name(x.get()));
    p.subject = osslhelp::DerOf(i2d_X509_NAME, X509_get_subject_name(x.get()));
    BIGNUM* mod = nullptr;
    EVP_PKEY_get_bn_param(X509_get0_pubkey(x.get()), "n", &mod);
    p.modulus.resize(size_t(BN_num_bytes(mod)));
    BN_bn2bin(mod, p.modulus.data());
    BN_free(mod);
    const ASN1_BIT_STRING* sig = nullptr;
    X509_get0_signature(&sig, nullptr, x.get());
    p.signature.assign(sig->data, sig->data + sig->length);
    ASN1_TIME_to_tm(X509_get0_notBefore(x.get()), &p.notBefore);
    ASN1_TIME_to_tm(X509_get0_notAfter(x.get()), &p.notAfter);
    return p;
}

inline Bytes DateField(const struct tm& t) {
    return Cat({Le16(size_t(t.tm_year + 1900)), Bytes{uint8_t(t.tm_mon + 1), uint8_t(t.tm_mday), uint8_t(t.tm_hour),
                                                      uint8_t(t.tm_min), uint8_t(t.tm_sec), 0}});
}

// A ClientAuth made by the peer: the places of the certificate's fields are found by searching
// the certificate for the pieces OpenSSL reads.
inline Bytes PeerClientAuth3(const Party& client, const Bytes& serverRandom, const Bytes& sessionId,
                             const Bytes& signedRandom) {
    const Bytes signature = SignSha1(client, signedRandom);
    const Bytes& cert = client.cert;
    const CertPieces p = PiecesOf(cert);
    const size_t certAt = serverRandom.size() + signature.size();
    const auto place = [&](const Bytes& piece) {
        const size_t at = size_t(std::search(cert.begin(), cert.end(), piece.begin(), piece.end()) - cert.begin());
        return Cat({Le16(piece.size()), Le16(certAt + at)});
    };
    const size_t total = 123 + signature.size() + cert.size();
    Bytes m = Cat({Str("AUTHCLIENTAUTH_2"),
                   Le16(3),
                   Le16(0),
                   Le16(0),
                   Le16(serverRandom.size()),
                   Le32(6),
                   Le32(32),
                   Le16(signature.size()),
                   Le16(cert.size()),
                   Le32(0),
                   Le16(total - 42),
                   place(p.tbs),
                   place(p.serial),
                   DateField(p.notBefore),
                   DateField(p.notAfter),
                   place(p.issuer),
                   place(p.subject),
                   place(p.modulus),
                   Le32(6),
                   place(p.signature),
                   serverRandom,
                   signature,
                   cert,
                   Bytes{uint8_t(sessionId.size())},
                   sessionId});
    const Bytes check = Md5Check(m);
    std::copy(check.begin(), check.end(), m.begin() + 36);
    return m;
}

// Checks a ClientAuth the library made against the layout, field by field.
inline void PeerCheckClientAuth3(const Bytes& m, const Party& client, const Bytes& serverRandom,
                                 const Bytes& sessionId) {
    const Bytes& cert = client.cert;
    ASSERT_GE(m.size(), 86u);
    const size_t s = ReadLe16(m, 32), k = ReadLe16(m, 34);
    ASSERT_EQ(123 + s + k, m.size());
    EXPECT_EQ(Str("AUTHCLIENTAUTH_2"), Bytes(m.begin(), m.begin() + 16));
    EXPECT_EQ(3u, ReadLe16(m, 16));
    EXPECT_EQ(0u, ReadLe16(m, 18));
    EXPECT_EQ(0u, ReadLe16(m, 20));
    EXPECT_EQ(20u, ReadLe16(m, 22));
    EXPECT_EQ(6u, ReadLe32(m, 24));
    EXPECT_EQ(32u, ReadLe32(m, 28));
    EXPECT_EQ(cert.size(), k);
    EXPECT_EQ(Md5Check(m), Bytes(m.begin() + 36, m.begin() + 40));
    EXPECT_EQ(m.size() - 42, ReadLe16(m, 40));
    EXPECT_EQ(6u, ReadLe32(m, 78));

    const Bytes body(m.begin() + 86, m.end());
    EXPECT_EQ(serverRandom, Bytes(body.begin(), body.begin() + 20));
    const Bytes signature(body.begin() + 20, body.begin() + 20 + long(s));
    EXPECT_TRUE(VerifySha1(cert, serverRandom, signature));
    EXPECT_EQ(cert, Bytes(body.begin() + 20 + long(s), body.begin() + 20 + long(s + k)));
    EXPECT_EQ(16, body[20 + s + k]);
    EXPECT_EQ(sessionId, Bytes(body.begin() + 21 + long(s + k), body.end()));

    const CertPieces p = PiecesOf(cert);
    const auto at = [&](size_t header) {
        const size_t len = ReadLe16(m, header), off = ReadLe16(m, header + 2);
        return off + len <= body.size() ? Bytes(body.begin() + long(off), body.begin() + long(off + len)) : Bytes();
    };
    EXPECT_EQ(p.tbs, at(42));
    EXPECT_EQ(p.serial, at(46));
    EXPECT_EQ(DateField(p.notBefore), Bytes(m.begin() + 50, m.begin() + 58));
    EXPECT_EQ(DateField(p.notAfter), Bytes(m.begin() + 58, m.begin() + 66));
    EXPECT_EQ(p.issuer, at(66));
    EXPECT_EQ(p.subject, at(70));
    EXPECT_EQ(p.modulus, at(74));
    EXPECT_EQ(p.signature, at(82));
}

// ---- version 1

inline Bytes PeerTbsServerHello(const Bytes& serverRandom, const Bytes& clientRandom, const Bytes& sessionId,
                                const Bytes& certKeyX, uint8_t version = 1) {
    Bytes content = Cat({IntBytes({version}), Oct(serverRandom)});
    if (!clientRandom.empty()) content = Cat({content, Ctx(0, Oct(clientRandom))});
    if (!sessionId.empty()) content = Cat({content, Ctx(1, Oct(sessionId))});
    if (!certKeyX.empty()) content = Cat({content, Ctx(2, Oct(certKeyX))});
    return Tlv(0x30, Cat({content, Ctx(3, AlgList())}));
}

inline Bytes PeerSignerInfo(const Party& signer, const Bytes& encryptedDigest) {
    return Seq(
        {IntBytes({0x01}), Seq({signer.issuerDer, signer.serialDer}), AlgSha1(), AlgRsa(), Oct(encryptedDigest)});
}

// The SignedData of the version-1 messages, with the signature given (empty: the peer signs) and
// the certificate embedded when there is one.
inline Bytes PeerSignedData(const Party& signer, const Bytes& content, Bytes signature = {},
                            const Bytes* cert = nullptr) {
    if (signature.empty()) signature = SignSha1(signer, content);
    const Bytes& embedded = cert ? *cert : signer.cert;
    Bytes body = Cat({IntBytes({0x01}), SetOf(AlgSha1()), Seq({OidData(), Ctx(0, content)})});
    if (!embedded.empty()) body = Cat({body, Ctx(0, embedded)});
    body = Cat({body, SetOf(PeerSignerInfo(signer, signature))});
    return Seq({OidSignedData(), Ctx(0, Tlv(0x30, body))});
}

struct OpenedSignedData {
    Bytes content, cert, signature;
};

// Takes a SignedData of the version-1 form apart: content, first certificate and signature.
inline OpenedSignedData PeerOpenSignedData(const Bytes& der) {
    OpenedSignedData o;
    DerWalk top(der);
    DerWalk info(top.Expect(0x30).content);
    info.Expect(0x06);
    DerWalk wrapper(info.Expect(0xA0).content);
    DerWalk body(wrapper.Expect(0x30).content);
    body.Expect(0x02);
    body.Expect(0x31);
    DerWalk inner(body.Expect(0x30).content);
    inner.Expect(0x06);
    o.content = inner.Expect(0xA0).content;
    DerWalk certs(body.Expect(0xA0).content);
    o.cert = certs.Expect(0x30).whole;
    DerWalk signers(body.Expect(0x31).content);
    DerWalk signer(signers.Expect(0x30).content);
    for (uint8_t tag : {0x02, 0x30, 0x30, 0x30}) signer.Expect(tag);
    o.signature = signer.Expect(0x04).content;
    return o;
}

// A SignedAndEnvelopedData (RFC 2315, section 11) as a version-1 client may send it: the
// session key wrapped for the server's encryption certificate, the content and the signer's
// encrypted digest enciphered with the key in SM4-CBC (PKCS#5 padding with an IV; none without).
inline Bytes PeerSignedAndEnveloped(const Party& signer, const Bytes& recipientCert, const Bytes& content,
                                    const Bytes& key, const Bytes& iv, const Bytes* wrappedKey = nullptr) {
    X509Ptr r = ParseCert(recipientCert);
    const Bytes issuer = osslhelp::DerOf(i2d_X509_NAME, X509_get_issuer_name(r.get()));
    const Bytes serial = osslhelp::DerOf(i2d_ASN1_INTEGER, X509_get_serialNumber(r.get()));

    const bool padded = !iv.empty();
    const Bytes wrapped = wrappedKey ? *wrappedKey : RsaEncrypt(recipientCert, key);
    const Bytes digest = Sm4Cbc(key, iv, padded, SignSha1(signer, content), true);
    const Bytes encrypted = Sm4Cbc(key, iv, padded, content, true);
    const Bytes recipient = Seq({IntBytes({0x00}), Seq({issuer, serial}), AlgRsa(), Oct(wrapped)});
    const Bytes encryptedContentInfo = Seq({OidData(), AlgSm4Cbc(iv), Tlv(0x80, encrypted)});
    const Bytes body = Seq({IntBytes({0x01}), SetOf(recipient), SetOf(AlgSha1()), encryptedContentInfo,
                            Ctx(0, signer.cert), SetOf(PeerSignerInfo(signer, digest))});
    return Seq({OidSignedAndEnveloped(), Ctx(0, body)});
}

}  // namespace hstest
