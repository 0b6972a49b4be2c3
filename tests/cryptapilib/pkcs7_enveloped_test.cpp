// PKCS#7 EnvelopedData against OpenSSL, and the encrypted-content edge cases.
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include "cryptapilib/pkcs7/Asn1P7EnvelopedData.h"
#include "der_test_util.h"
#include "openssl_keys.h"

using namespace dertest;

namespace {

// Cipher identifiers as content octets. They are paired below with the libcrypto ciphers used to
// check them.
const char kDesEde3Cbc[] = "\x2A\x86\x48\x86\xF7\x0D\x03\x07";
const char kAes128Cbc[] = "\x60\x86\x48\x01\x65\x03\x04\x01\x02";

// SignerFixture provides signer, whose issuer, serial and key must match the cert.pem recipient
// for the checks below.
class Pkcs7EnvelopedPeer : public SignerFixture {};

// Envelopes made by openssl smime and cms parse, re-encode byte for byte, and open with the
// members read here (the wrapped key and IV as parsed, deciphered by libcrypto).
TEST_F(Pkcs7EnvelopedPeer, OpensslEnvelopesParseAndOpen) {
    auto& peer = OpenSslPeer::Get();
    const Bytes content = Str("enveloped content, a little longer than one block\n");
    peer.Write("plain.txt", content);
    // smime makes a 3DES envelope and cms makes an AES-128 one, so two writers and two ciphers are
    // covered.
    ASSERT_TRUE(peer.Run("smime -encrypt -des3 -binary -outform DER -in plain.txt -out smime.env cert.pem"));
    ASSERT_TRUE(peer.Run("cms -encrypt -aes128 -binary -outform DER -in plain.txt -out cms.env cert.pem"));
    struct Case {
        const char* file;
        const char* cipherOid;
        const EVP_CIPHER* cipher;
    };
    for (const Case& c :
         {Case{"smime.env", kDesEde3Cbc, EVP_des_ede3_cbc()}, Case{"cms.env", kAes128Cbc, EVP_aes_128_cbc()}}) {
        SCOPED_TRACE(c.file);
        const Bytes der = peer.Read(c.file);
        CAsn1P7EnvelopedData p7;
        ASSERT_EQ(p7.Set(der.data(), int(der.size())), 0);
        EXPECT_TRUE(p7.m_contentType == CAsn1ObjectIdentifier(asn1oid::kPkcs7EnvelopedData));
        const CAsn1EnvelopedData& env = p7.m_envelopedData;
        ASSERT_EQ(env.m_recipientInfos.size(), 1u);
        const CAsn1RecipientInfo& ri = env.m_recipientInfos[0];
        // The single recipient is named by issuer and serial, and both are compared to the
        // signer's.
        EXPECT_EQ(ri.m_issuerAndSerialNumber.m_issuer, signer->issuerDer);
        EXPECT_EQ(Encode(ri.m_issuerAndSerialNumber.m_serialNumber), signer->serialDer);
        const CAsn1EncryptedContentInfo& eci = env.m_encryptedContentInfo;
        EXPECT_TRUE(eci.m_contentEncryptionAlgorithm.algorithm == CAsn1ObjectIdentifier(c.cipherOid));
        EXPECT_EQ(Encode(p7), der);

        // The content key is obtained from the parsed encryptedKey alone, so any parse that
        // shifted octets would fail at this point.
        const Bytes key = RsaPkcs1(signer->key, ri.m_encryptedKey.Data(), false);
        ASSERT_FALSE(key.empty());
        // The algorithm parameters hold the IV as OCTET STRING content, taken here without the tag
        // or length.
        const Bytes iv = eci.m_contentEncryptionAlgorithm.parameters.Data();
        // m_encryptedContent holds the whole ciphertext, and libcrypto deciphers it with the key
        // and IV exactly as parsed.
        EXPECT_EQ(Cipher(c.cipher, key, iv, eci.m_encryptedContent, false), content);
    }
}

// An envelope built here opens with openssl cms -decrypt.
TEST_F(Pkcs7EnvelopedPeer, OursOpensWithOpenssl) {
    auto& peer = OpenSslPeer::Get();
    const Bytes content = Str("sealed by the token library for one recipient\n");
    // 24 octets for a three-key 3DES key, and 8 for its one-block IV.
    Bytes key(24), iv(8);
    ASSERT_EQ(RAND_bytes(key.data(), int(key.size())), 1);
    ASSERT_EQ(RAND_bytes(iv.data(), int(iv.size())), 1);

    CAsn1P7EnvelopedData p7;
    p7.m_contentType = CAsn1ObjectIdentifier(asn1oid::kPkcs7EnvelopedData);
    CAsn1EnvelopedData& env = p7.m_envelopedData;
    const BYTE zero = 0;
    // Both versions are set as one-octet INTEGER content of value 0.
    env.m_version.SetData(&zero, 1);
    CAsn1RecipientInfo ri;
    ri.m_version.SetData(&zero, 1);
    ri.m_issuerAndSerialNumber.SetIssuer(signer->issuerDer.data(), int(signer->issuerDer.size()));
    ASSERT_EQ(ri.m_issuerAndSerialNumber.m_serialNumber.Set(signer->serialDer.data(), int(signer->serialDer.size())),
              0);
    ri.m_keyEncryptionAlgorithm.algorithm = CAsn1ObjectIdentifier("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01");
    const Bytes wrapped = RsaPkcs1(signer->key, key, true);
    ri.m_encryptedKey.SetData(wrapped.data(), int(wrapped.size()));
    env.m_recipientInfos.push_back(ri);
    CAsn1EncryptedContentInfo& eci = env.m_encryptedContentInfo;
    eci.m_contentType = CAsn1ObjectIdentifier(asn1oid::kPkcs7Data);
    eci.m_contentEncryptionAlgorithm.algorithm = CAsn1ObjectIdentifier(kDesEde3Cbc);
    eci.m_contentEncryptionAlgorithm.parameters.SetData(iv.data(), int(iv.size()));
    const Bytes sealed = Cipher(EVP_des_ede3_cbc(), key, iv, content, true);
    // The ciphertext set here is written as a primitive [0] after the algorithm, as the length
    // test below shows.
    eci.SetEncryptedContent(sealed.data(), int(sealed.size()));

    peer.Write("ours.env", Encode(p7));
    // openssl has to find the recipient by issuer and serial and unwrap the key, so a wrong field
    // makes the decrypt fail.
    ASSERT_TRUE(peer.Run("cms -decrypt -inform DER -binary -in ours.env -recip cert.pem -inkey key.pem -out ours.txt"));
    EXPECT_EQ(peer.Read("ours.txt"), content);
}

// ---- hand-built structures

Bytes Alg() { return Seq({Oid(kDesEde3Cbc), Oct(Bytes(8, 0x11))}); }
// An EncryptedContentInfo SEQUENCE of the data OID, a 3DES algorithm with an 8-octet IV, and tail
// as the optional [0].
Bytes EciWith(const Bytes& tail) { return Cat({Tlv(0x30, Cat({OidData(), Alg(), tail}))}); }

TEST(Pkcs7Enveloped, EncryptedContentLengthsRoundTrip) {
    struct Case {
        size_t len;
        Bytes header;
    };
    // These cover the length forms at the short/long boundary: 127 fits in one octet, 128 and 255
    // need 0x81 followed by one octet, and 256 needs 0x82 followed by two.
    for (const Case& c : {Case{127, {0x80, 0x7F}}, Case{128, {0x80, 0x81, 0x80}}, Case{255, {0x80, 0x81, 0xFF}},
                          Case{256, {0x80, 0x82, 0x01, 0x00}}}) {
        Bytes content(c.len);
        for (size_t i = 0; i < c.len; ++i) content[i] = BYTE(i);
        CAsn1EncryptedContentInfo eci;
        eci.m_contentType = CAsn1ObjectIdentifier(asn1oid::kPkcs7Data);
        eci.m_contentEncryptionAlgorithm.algorithm = CAsn1ObjectIdentifier(kDesEde3Cbc);
        eci.m_contentEncryptionAlgorithm.parameters.SetData(Bytes(8, 0x11).data(), 8);
        eci.SetEncryptedContent(content.data(), int(content.size()));
        const Bytes der = Encode(eci);
        EXPECT_EQ(der, EciWith(Cat({c.header, content}))) << c.len;
        CAsn1EncryptedContentInfo back;
        ASSERT_EQ(back.Set(der.data(), int(der.size())), 0);
        EXPECT_EQ(back.m_encryptedContent, content);
    }
}

struct EciCase {
    const char* name;
    Bytes der;
    int rc;
    Bytes content;
};

TEST(Pkcs7Enveloped, EncryptedContentTable) {
    // The constructed [0] joins its OCTET STRING pieces in order, while two primitive [0] elements
    // are not joined.
    const std::vector<EciCase> cases = {
        {"absent", EciWith({}), 0, {}},
        {"primitive [0]", EciWith(Tlv(0x80, {0xAA, 0xBB, 0xCC})), 0, {0xAA, 0xBB, 0xCC}},
        {"constructed [0] of OCTET STRING pieces",
         EciWith(Ctx(0, {Oct({0xAA, 0xBB, 0xCC}), Oct({0xDD, 0xEE})})),
         0,
         {0xAA, 0xBB, 0xCC, 0xDD, 0xEE}},
        // Two elements are not joined: the second one is refused.
        {"two primitive elements", EciWith(Cat({Tlv(0x80, {0xAA, 0xBB, 0xCC}), Tlv(0x80, {0xDD, 0xEE})})), 5, {}},
        {"element after the [0]", EciWith(Cat({Tlv(0x80, {0xAA}), Oct({1})})), 5, {}},
        {"[1] in place of the [0]", EciWith(Tlv(0x81, {0xAA})), 5, {}},
        {"universal element in place of the [0]", EciWith(Oct({0xAA})), 5, {}},
        {"constructed piece that is not an OCTET STRING", EciWith(Ctx(0, {Tlv(0x80, {1})})), 5, {}},
        {"declares more than its SEQUENCE holds",
         Cat({Tlv(0x30, Cat({OidData(), Alg(), Bytes{0x80, 0x05, 1, 2}})), Bytes{3, 4, 5}}),
         1,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CAsn1EncryptedContentInfo eci;
        EXPECT_EQ(eci.Set(c.der.data(), int(c.der.size())), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(eci.m_encryptedContent, c.content);
            std::vector<BYTE> got;
            // GetEncryptedContent returns the same joined octets held in the member.
            eci.GetEncryptedContent(got);
            EXPECT_EQ(got, c.content);
        }
    }
    // Without encryptedContent nothing is written after the algorithm.
    CAsn1EncryptedContentInfo eci;
    Bytes none = EciWith({});
    ASSERT_EQ(eci.Set(none.data(), int(none.size())), 0);
    EXPECT_EQ(Encode(eci), none);
}

Bytes Recipient(BYTE serial) {
    // A recipient with version 0, issuer CA and the given serial, RSA key transport, and a 3-octet
    // encryptedKey filled with the serial so recipients can be told apart.
    return Seq({Int({0}), Seq({Name("CA"), Int({serial})}), AlgRsa(), Oct(Bytes(3, serial))});
}

TEST(Pkcs7Enveloped, RecipientsAndWrapper) {
    const Bytes eci = EciWith(Tlv(0x80, {1, 2, 3}));
    const Bytes two = Seq({Int({0}), SetOf({Recipient(1), Recipient(2)}), eci});
    CAsn1EnvelopedData env;
    ASSERT_EQ(env.Set(two.data(), int(two.size())), 0);
    ASSERT_EQ(env.m_recipientInfos.size(), 2u);
    EXPECT_EQ(env.m_recipientInfos[0].m_encryptedKey.Data(), Bytes(3, 1));
    EXPECT_EQ(env.m_recipientInfos[1].m_encryptedKey.Data(), Bytes(3, 2));
    EXPECT_EQ(Encode(env), two);
    // Parsing again replaces the recipients.
    ASSERT_EQ(env.Set(two.data(), int(two.size())), 0);
    EXPECT_EQ(env.m_recipientInfos.size(), 2u);

    const Bytes none = Seq({Int({0}), SetOf({}), eci});
    ASSERT_EQ(env.Set(none.data(), int(none.size())), 0);
    EXPECT_TRUE(env.m_recipientInfos.empty());
    EXPECT_EQ(Encode(env), none);

    // A recipient named by a key identifier [0] in place of the IssuerAndSerialNumber.
    const Bytes kid = Seq({Int({2}), SetOf({Seq({Int({2}), Tlv(0x80, {1, 2}), AlgRsa(), Oct({1})})}), eci});
    // A recipient with a [0] key identifier is refused with 5, since only IssuerAndSerialNumber is
    // parsed as the recipient's name.
    EXPECT_EQ(env.Set(kid.data(), int(kid.size())), 5);
    // A recipient whose encryptedKey is missing.
    const Bytes noKey = Seq({Int({0}), SetOf({Seq({Int({0}), Seq({Name("CA"), Int({1})}), AlgRsa()})}), eci});
    EXPECT_EQ(env.Set(noKey.data(), int(noKey.size())), 1);

    // The wrapper does not look at its identifier.
    const Bytes wrapped = Seq({OidData(), Ctx(0, {two})});
    CAsn1P7EnvelopedData p7;
    ASSERT_EQ(p7.Set(wrapped.data(), int(wrapped.size())), 0);
    EXPECT_EQ(p7.m_envelopedData.m_recipientInfos.size(), 2u);
    EXPECT_EQ(Encode(p7), wrapped);
}

}  // namespace
