// PKCS#7 SignedAndEnvelopedData both ways with libcrypto's PKCS7 functions.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>

#include "cryptapilib/pkcs7/Asn1P7SignedAndEnvelopedData.h"
#include "der_test_util.h"
#include "openssl_helpers.h"
#include "openssl_keys.h"

using namespace dertest;

namespace {

// libcrypto's signed-and-enveloped message for one signer (no attributes) and one recipient.
Bytes LibcryptoSignedAndEnveloped(const Signer& s, const Bytes& content) {
    // Each libcrypto call runs only if the one before it succeeded, so any failure leaves der
    // empty for the caller to assert on. The signer's own certificate serves three roles: signer,
    // recipient and the one embedded certificate. The parse test counts on that single
    // certificate.
    PKCS7* p7 = PKCS7_new();
    Bytes der;
    if (p7 && PKCS7_set_type(p7, NID_pkcs7_signedAndEnveloped) &&
        PKCS7_add_signature(p7, s.cert, s.key, EVP_sha256()) && PKCS7_add_recipient(p7, s.cert) &&
        PKCS7_set_cipher(p7, EVP_des_ede3_cbc()) && PKCS7_add_certificate(p7, s.cert)) {
        // PKCS7_dataInit returns a BIO chain that digests and encrypts whatever is written to it.
        // PKCS7_dataFinal then moves the signature and ciphertext into p7, so the DER is taken
        // only after that step succeeds.
        BIO* bio = PKCS7_dataInit(p7, nullptr);
        if (bio && BIO_write(bio, content.data(), int(content.size())) == int(content.size()) && BIO_flush(bio) == 1 &&
            PKCS7_dataFinal(p7, bio))
            der = osslhelp::DerOf(i2d_PKCS7, p7);
        BIO_free_all(bio);
    }
    PKCS7_free(p7);
    return der;
}

// Deciphers a signed-and-enveloped message with libcrypto; empty when it cannot read it.
Bytes LibcryptoOpen(const Signer& s, const Bytes& der) {
    const unsigned char* p = der.data();
    // d2i_PKCS7 advances the pointer it is given, so it gets a copy and der stays untouched.
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, long(der.size()));
    Bytes out;
    if (!p7) return out;
    // Any other content type yields an empty result, the same as a parse failure.
    if (PKCS7_type_is_signedAndEnveloped(p7)) {
        // Given the certificate, PKCS7_dataDecode picks the recipient whose issuer and serial
        // match it and unwraps the content key with s.key. It returns a BIO that yields plaintext
        // and checks no signature.
        BIO* bio = PKCS7_dataDecode(p7, s.key, nullptr, s.cert);
        if (bio) {
            unsigned char buf[256];
            int n;
            while ((n = BIO_read(bio, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
            BIO_free_all(bio);
        }
    }
    PKCS7_free(p7);
    return out;
}

// Adds nothing to SignerFixture; the tests use its signer for the key, certificate, issuer and
// serial.
class Pkcs7SignedEnvelopedPeer : public SignerFixture {};

TEST_F(Pkcs7SignedEnvelopedPeer, LibcryptoMessageParses) {
    const Bytes content = Str("signed and sealed\n");
    const Bytes der = LibcryptoSignedAndEnveloped(*signer, content);
    ASSERT_FALSE(der.empty());
    CAsn1P7SignedAndEnvelopedData p7;
    ASSERT_EQ(p7.Set(der.data(), int(der.size())), 0);
    EXPECT_TRUE(p7.m_contentType == CAsn1ObjectIdentifier(asn1oid::kPkcs7SignedAndEnveloped));
    const CAsn1SignedAndEnvelopedData& sae = p7.m_signedAndEnvelopedData;
    EXPECT_EQ(sae.m_version.GetInteger(), 1);
    ASSERT_EQ(sae.m_recipientInfos.size(), 1u);
    // The recipient is matched by the issuer's DER, which must equal the signer certificate's
    // issuer octets.
    EXPECT_EQ(sae.m_recipientInfos[0]->m_issuerAndSerialNumber.m_issuer, signer->issuerDer);
    ASSERT_EQ(sae.m_digestAlgorithms.size(), 1u);
    ASSERT_EQ(sae.m_certificates.size(), 1u);
    EXPECT_EQ(Encode(*sae.m_certificates[0]), signer->certDer);
    ASSERT_EQ(sae.m_signerInfos.size(), 1u);
    EXPECT_FALSE(sae.m_signerInfos[0]->m_encryptedDigest.Data().empty());
    // Re-encoding must reproduce libcrypto's octets exactly, not merely an equivalent structure.
    EXPECT_EQ(Encode(p7), der);

    // The wrapped key and encrypted content read here open the content.
    const Bytes key = RsaPkcs1(signer->key, sae.m_recipientInfos[0]->m_encryptedKey.Data(), false);
    // The 8-octet IV is read back from the algorithm parameters, and the key comes from unwrapping
    // the recipient's encryptedKey.
    const auto& eci = sae.m_encryptedContentInfo;
    EXPECT_EQ(Cipher(EVP_des_ede3_cbc(), key, eci.m_contentEncryptionAlgorithm.parameters.Data(),
                     eci.m_encryptedContent, false),
              content);
}

// A message built here is read back by libcrypto, which finds its recipient and deciphers it.
TEST_F(Pkcs7SignedEnvelopedPeer, OursIsReadByLibcrypto) {
    const Bytes content = Str("built by the token library\n");
    // Triple-DES in CBC mode takes a 24-octet key and an 8-octet IV.
    Bytes key(24), iv(8);
    ASSERT_EQ(RAND_bytes(key.data(), 24), 1);
    ASSERT_EQ(RAND_bytes(iv.data(), 8), 1);
    const BYTE one = 1;

    CAsn1P7SignedAndEnvelopedData p7;
    p7.m_contentType = CAsn1ObjectIdentifier(asn1oid::kPkcs7SignedAndEnveloped);
    CAsn1SignedAndEnvelopedData& sae = p7.m_signedAndEnvelopedData;
    sae.m_version.SetData(&one, 1);
    auto ri = std::make_unique<CAsn1RecipientInfo>();
    const BYTE zero = 0;
    ri->m_version.SetData(&zero, 1);
    // Issuer and serial are copied from the signer's certificate, so PKCS7_dataDecode finds this
    // recipient. If they differ, LibcryptoOpen returns empty.
    ri->m_issuerAndSerialNumber.SetIssuer(signer->issuerDer.data(), int(signer->issuerDer.size()));
    ASSERT_EQ(ri->m_issuerAndSerialNumber.m_serialNumber.Set(signer->serialDer.data(), int(signer->serialDer.size())),
              0);
    ri->m_keyEncryptionAlgorithm.algorithm = CAsn1ObjectIdentifier("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01");
    // The content key is wrapped for the signer's own key pair, whose private key LibcryptoOpen
    // holds.
    const Bytes wrapped = RsaPkcs1(signer->key, key, true);
    ri->m_encryptedKey.SetData(wrapped.data(), int(wrapped.size()));
    sae.m_recipientInfos.push_back(std::move(ri));
    auto alg = std::make_unique<CAsn1AlgorithmIdentifier>();
    alg->algorithm = CAsn1ObjectIdentifier("\x60\x86\x48\x01\x65\x03\x04\x02\x01");
    sae.m_digestAlgorithms.push_back(std::move(alg));
    auto& eci = sae.m_encryptedContentInfo;
    eci.m_contentType = CAsn1ObjectIdentifier(asn1oid::kPkcs7Data);
    eci.m_contentEncryptionAlgorithm.algorithm = CAsn1ObjectIdentifier("\x2A\x86\x48\x86\xF7\x0D\x03\x07");
    // The IV travels in the algorithm parameters, which is where the decoder looks for it. It must
    // be the same 8 octets used to seal the content just below.
    eci.m_contentEncryptionAlgorithm.parameters.SetData(iv.data(), 8);
    const Bytes sealed = Cipher(EVP_des_ede3_cbc(), key, iv, content, true);
    // In the structure table this field appears as a primitive [0] (tag 0x80).
    eci.SetEncryptedContent(sealed.data(), int(sealed.size()));
    auto cert = std::make_unique<CAsn1CertX509>();
    ASSERT_EQ(cert->Set(signer->certDer.data(), int(signer->certDer.size())), 0);
    sae.m_certificates.push_back(std::move(cert));
    auto si = std::make_unique<CAsn1SignerInfo>();
    si->m_version.SetData(&one, 1);
    si->m_issuerAndSerialNumber.SetIssuer(signer->issuerDer.data(), int(signer->issuerDer.size()));
    ASSERT_EQ(si->m_issuerAndSerialNumber.m_serialNumber.Set(signer->serialDer.data(), int(signer->serialDer.size())),
              0);
    si->m_digestAlgorithm.algorithm = CAsn1ObjectIdentifier("\x60\x86\x48\x01\x65\x03\x04\x02\x01");
    si->m_digestEncryptionAlgorithm.algorithm = CAsn1ObjectIdentifier("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01");
    // LibcryptoOpen never checks a signature, so these 256 octets only have to survive encoding.
    const Bytes digestSig(256, 0x5A);
    si->m_encryptedDigest.SetData(digestSig.data(), int(digestSig.size()));
    sae.m_signerInfos.push_back(std::move(si));

    const Bytes der = Encode(p7);
    // Equality shows that libcrypto parsed the message, matched the recipient, unwrapped the key
    // and deciphered the content.
    EXPECT_EQ(LibcryptoOpen(*signer, der), content);
}

TEST(Pkcs7SignedEnveloped, StructureTable) {
    // The encrypted content info holds the data identifier, an algorithm with 8 parameter octets,
    // and the ciphertext as a primitive [0].
    const Bytes eci = Seq({OidData(), Seq({Oid("\x2A\x86\x48\x86\xF7\x0D\x03\x07"), Oct(Bytes(8, 1))}),
                           Tlv(0x80, {1, 2, 3, 4, 5, 6, 7, 8})});
    const Bytes recips = SetOf({Seq({Int({0}), Seq({Name("CA"), Int({3})}), AlgRsa(), Oct({9})})});
    const Bytes algs = SetOf({AlgSha1()});
    const Bytes signers = SetOf({Seq({Int({1}), Seq({Name("CA"), Int({3})}), AlgSha1(), AlgRsa(), Oct({7})})});
    struct Case {
        const char* name;
        Bytes der;
        int rc;
    };
    // The same empty crls [1] gives 86 directly after the encrypted content info but 5 after a
    // certificates [0]. Its position decides which code is returned.
    const std::vector<Case> cases = {
        {"no certificates", Seq({Int({1}), recips, algs, eci, signers}), 0},
        {"empty sets", Seq({Int({1}), SetOf({}), SetOf({}), eci, SetOf({})}), 0},
        {"crls [1] after the encrypted content info", Seq({Int({1}), recips, algs, eci, Ctx(1, {}), signers}), 86},
        {"crls [1] after the certificates", Seq({Int({1}), recips, algs, eci, Ctx(0, {}), Ctx(1, {}), signers}), 5},
        {"digestAlgorithms missing", Seq({Int({1}), recips, eci, signers}), 5},
        {"ends after the encrypted content info", Seq({Int({1}), recips, algs, eci}), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CAsn1SignedAndEnvelopedData sae;
        EXPECT_EQ(sae.Set(c.der.data(), int(c.der.size())), c.rc);
        // None of the accepted cases carries certificates, so byte-for-byte re-encoding shows that
        // no empty [0] is written.
        if (c.rc == 0) {
            EXPECT_TRUE(sae.m_certificates.empty());
            EXPECT_EQ(Encode(sae), c.der);
        }
    }
    // The wrapper takes a signedData identifier as well.
    const Bytes wrapped = Seq({OidSignedData(), Ctx(0, {cases[0].der})});
    CAsn1P7SignedAndEnvelopedData p7;
    EXPECT_EQ(p7.Set(wrapped.data(), int(wrapped.size())), 0);
    EXPECT_EQ(p7.m_signedAndEnvelopedData.m_recipientInfos.size(), 1u);
}

}  // namespace
