// PKCS#7 ContentInfo and SignedData against OpenSSL, and the structural edge cases.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>

#include "cryptapilib/pkcs7/Asn1P7.h"
#include "cryptapilib/pkcs7/Asn1P7SignedData.h"
#include "der_test_util.h"
#include "openssl_keys.h"

using namespace dertest;

namespace {

const CAsn1ObjectIdentifier kSignedDataOid(asn1oid::kPkcs7SignedData);
const CAsn1ObjectIdentifier kDataOid(asn1oid::kPkcs7Data);

// The content octets of the OCTET STRING that a data ContentInfo's [0] holds.
Bytes DataContent(const CAsn1ContentInfo& info) {
    auto it = info.m_content.find(0);
    if (it == info.m_content.end()) return {};
    CAsn1OCTETString s;
    if (s.Set(it->second.data(), int(it->second.size())) != 0) return {};
    return s.Data();
}

Bytes SignSha256(EVP_PKEY* key, const Bytes& data) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t len = 0;
    Bytes sig;
    if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestSign(ctx, nullptr, &len, data.data(), data.size()) == 1) {
        sig.resize(len);
        if (EVP_DigestSign(ctx, sig.data(), &len, data.data(), data.size()) != 1) sig.clear();
        sig.resize(len);
    }
    EVP_MD_CTX_free(ctx);
    return sig;
}

class Pkcs7SignedPeer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(OpenSslPeer::Get().Ok()) << "openssl could not make the test key"; }
};

// Messages that OpenSSL signs parse into the members, re-encode byte for byte and are cut into
// the same pieces by the flat reader.
TEST_F(Pkcs7SignedPeer, OpensslSignedMessagesParse) {
    auto& peer = OpenSslPeer::Get();
    peer.Write("msg.txt", Str("signed content\n"));
    ASSERT_TRUE(
        peer.Run("smime -sign -noattr -nodetach -binary -outform DER -in msg.txt -signer cert.pem -inkey key.pem -out "
                 "smime.der"));
    ASSERT_TRUE(peer.Run(
        "cms -sign -noattr -nodetach -binary -outform DER -in msg.txt -signer cert.pem -inkey key.pem -out cms.der"));
    const Bytes cert = peer.Read("cert.der");
    for (const char* file : {"smime.der", "cms.der"}) {
        SCOPED_TRACE(file);
        const Bytes der = peer.Read(file);
        CAsn1P7SignedData p7;
        ASSERT_EQ(p7.Set(der.data(), int(der.size())), 0);
        EXPECT_TRUE(p7.m_contentType == kSignedDataOid);
        const CAsn1SignedData& sd = p7.m_signedData;
        EXPECT_EQ(sd.m_version.GetInteger(), 1);
        ASSERT_EQ(sd.m_digestAlgorithms.size(), 1u);
        EXPECT_TRUE(sd.m_contentInfo.m_contentType == kDataOid);
        EXPECT_EQ(DataContent(sd.m_contentInfo), Str("signed content\n"));
        ASSERT_EQ(sd.m_certificates.size(), 1u);
        EXPECT_EQ(Encode(*sd.m_certificates[0]), cert);
        ASSERT_EQ(sd.m_signerInfos.size(), 1u);
        EXPECT_EQ(sd.m_signerInfos[0]->m_encryptedDigest.Data().size(), 256u);
        EXPECT_EQ(Encode(p7), der);
        EXPECT_EQ(p7.GetLength(), der.size());

        CAsn1P7 flat;
        ASSERT_EQ(flat.SetP7(der.data(), int(der.size())), 0);
        EXPECT_EQ(flat.m_data, Str("signed content\n"));
        EXPECT_EQ(flat.m_cert, cert);
        EXPECT_EQ(flat.m_signature1, sd.m_signerInfos[0]->m_encryptedDigest.Data());
        Bytes rebuilt;
        ASSERT_EQ(flat.GetP7(rebuilt, CAsn1P7::P7_WITH_DATA | CAsn1P7::P7_WITH_CERT), 0);
        EXPECT_EQ(rebuilt, der);
    }

    // Detached, as openssl cms -sign writes by default: the content info is the data identifier
    // alone, and the flat builder rebuilds it without flag bit 0.
    ASSERT_TRUE(peer.Run(
        "cms -sign -noattr -binary -outform DER -in msg.txt -signer cert.pem -inkey key.pem -out detached.der"));
    const Bytes der = peer.Read("detached.der");
    CAsn1P7SignedData p7;
    ASSERT_EQ(p7.Set(der.data(), int(der.size())), 0);
    EXPECT_TRUE(p7.m_signedData.m_contentInfo.m_contentType == kDataOid);
    EXPECT_TRUE(p7.m_signedData.m_contentInfo.m_content.empty());
    EXPECT_EQ(p7.m_signedData.m_signerInfos.size(), 1u);
    EXPECT_EQ(Encode(p7), der);
    CAsn1P7 flat;
    ASSERT_EQ(flat.SetP7(der.data(), int(der.size())), 0);
    EXPECT_TRUE(flat.m_data.empty());
    Bytes rebuilt;
    ASSERT_EQ(flat.GetP7(rebuilt, CAsn1P7::P7_WITH_CERT), 0);
    EXPECT_EQ(rebuilt, der);
}

// A SignedData built here with an RSA signature over the content passes openssl cms -verify,
// from the object classes and from the flat builder.
TEST_F(Pkcs7SignedPeer, OursVerifiesWithOpenssl) {
    auto& peer = OpenSslPeer::Get();
    auto signer = LoadSigner();
    ASSERT_TRUE(signer);
    const Bytes content = Str("content signed by the token library\n");
    const Bytes sig = SignSha256(signer->key, content);
    ASSERT_EQ(sig.size(), 256u);
    const char* kSha256 = "\x60\x86\x48\x01\x65\x03\x04\x02\x01";
    const char* kRsa = "\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01";

    CAsn1P7SignedData p7;
    p7.m_contentType = kSignedDataOid;
    CAsn1SignedData& sd = p7.m_signedData;
    const BYTE one = 1;
    sd.m_version.SetData(&one, 1);
    auto alg = std::make_unique<CAsn1AlgorithmIdentifier>();
    alg->algorithm = CAsn1ObjectIdentifier(kSha256);
    sd.m_digestAlgorithms.push_back(std::move(alg));
    sd.m_contentInfo.m_contentType = kDataOid;
    sd.m_contentInfo.m_content[0] = Oct(content);
    auto cert = std::make_unique<CAsn1CertX509>();
    ASSERT_EQ(cert->Set(signer->certDer.data(), int(signer->certDer.size())), 0);
    sd.m_certificates.push_back(std::move(cert));
    auto si = std::make_unique<CAsn1SignerInfo>();
    si->m_version.SetData(&one, 1);
    si->m_issuerAndSerialNumber.SetIssuer(signer->issuerDer.data(), int(signer->issuerDer.size()));
    ASSERT_EQ(si->m_issuerAndSerialNumber.m_serialNumber.Set(signer->serialDer.data(), int(signer->serialDer.size())),
              0);
    si->m_digestAlgorithm.algorithm = CAsn1ObjectIdentifier(kSha256);
    si->m_digestEncryptionAlgorithm.algorithm = CAsn1ObjectIdentifier(kRsa);
    si->m_encryptedDigest.SetData(sig.data(), int(sig.size()));
    sd.m_signerInfos.push_back(std::move(si));

    ULONG len = 0;
    ASSERT_EQ(p7.Get1(nullptr, &len), 0);
    Bytes der(len);
    ASSERT_EQ(p7.Get1(der.data(), &len), 0);
    peer.Write("ours.p7", der);
    ASSERT_TRUE(peer.Run("cms -verify -inform DER -binary -noverify -in ours.p7 -out ours.out"));
    EXPECT_EQ(peer.Read("ours.out"), content);

    // The flat builder from the same pieces.
    CAsn1P7 flat;
    Bytes algDer = Encode(*sd.m_digestAlgorithms[0]);
    flat.SetOID0(algDer.data(), int(algDer.size()));
    flat.SetData(content.data(), int(content.size()));
    flat.SetCert(signer->certDer.data(), int(signer->certDer.size()));
    flat.SetIssuer1(signer->issuerDer.data(), int(signer->issuerDer.size()));
    flat.SetSerial(signer->serialDer.data(), int(signer->serialDer.size()));
    Bytes a1 = Encode(sd.m_signerInfos[0]->m_digestAlgorithm),
          a2 = Encode(sd.m_signerInfos[0]->m_digestEncryptionAlgorithm);
    flat.SetOID1(a1.data(), int(a1.size()));
    flat.SetOID2(a2.data(), int(a2.size()));
    flat.SetSignature1(sig.data(), int(sig.size()));
    Bytes flatDer;
    ASSERT_EQ(flat.GetP7(flatDer, CAsn1P7::P7_WITH_DATA | CAsn1P7::P7_WITH_CERT), 0);
    EXPECT_EQ(flatDer, der);
    peer.Write("flat.p7", flatDer);
    ASSERT_TRUE(peer.Run("cms -verify -inform DER -binary -noverify -in flat.p7 -out flat.out"));
    EXPECT_EQ(peer.Read("flat.out"), content);

    // A flipped signature octet is refused by the peer: the check above is a real one.
    der[der.size() - 5] ^= 1;
    peer.Write("bad.p7", der);
    EXPECT_FALSE(peer.Run("cms -verify -inform DER -binary -noverify -in bad.p7 -out bad.out"));
}

// ---- hand-built structures

Bytes SignerInfoDer() {
    return Seq({Int({1}), Seq({Name("CA"), Int({0x05})}), AlgSha1(), AlgRsa(), Oct(Bytes(4, 0xEE))});
}
Bytes DataInfo(const Bytes& content) { return Seq({OidData(), Ctx(0, {Oct(content)})}); }

struct SignedCase {
    const char* name;
    Bytes der;
    int rc;
    size_t signers;
};

TEST(Pkcs7Signed, SignedDataStructureTable) {
    const Bytes ver = Int({1}), algs = SetOf({AlgSha1()}), info = DataInfo(Str("abc"));
    const Bytes signers = SetOf({SignerInfoDer()});
    const std::vector<SignedCase> cases = {
        {"no certificates", Seq({ver, algs, info, signers}), 0, 1},
        {"empty signerInfos", Seq({ver, algs, info, SetOf({})}), 0, 0},
        {"crls [1] after the content info", Seq({ver, algs, info, Ctx(1, {}), signers}), 86, 0},
        {"crls [1] after the certificates", Seq({ver, algs, info, Ctx(0, {}), Ctx(1, {}), signers}), 5, 0},
        {"ends after the content info", Seq({ver, algs, info}), 1, 0},
        {"signerInfo without its encryptedDigest",
         Seq({ver, algs, info, SetOf({Seq({Int({1}), Seq({Name("CA"), Int({5})}), AlgSha1(), AlgRsa()})})}), 1, 0},
        {"signerInfo with authenticated attributes",
         Seq({ver, algs, info,
              SetOf({Seq({Int({1}), Seq({Name("CA"), Int({5})}), AlgSha1(), Ctx(0, {Seq({})}), AlgRsa(), Oct({1})})})}),
         5, 0},
        // The content info claims one octet more than the SignedData holds; the input goes on with
        // what would complete it, but a member is bounded by its parent.
        {"member overruns its parent",
         Bytes{0x30, 0x0A, 0x02, 0x01, 0x01, 0x31, 0x00, 0x30, 0x06, 0x06, 0x01, 0x00, 0x80, 0x01, 0x00, 0x31, 0x00}, 1,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CAsn1SignedData sd;
        EXPECT_EQ(sd.Set(c.der.data(), int(c.der.size())), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(sd.m_signerInfos.size(), c.signers);
            EXPECT_TRUE(sd.m_certificates.empty());
            EXPECT_EQ(Encode(sd), c.der);  // no [0] is written for an empty certificate list
        }
    }
}

TEST(Pkcs7Signed, EmptyObjectIsWrittenWithEmptySets) {
    CAsn1SignedData sd;
    const BYTE one = 1;
    sd.m_version.SetData(&one, 1);
    sd.m_contentInfo.m_contentType = kDataOid;
    EXPECT_EQ(Encode(sd), Seq({Int({1}), SetOf({}), Seq({OidData()}), SetOf({})}));
}

TEST(Pkcs7Signed, ContentInfoEdgeCases) {
    CAsn1ContentInfo ci;
    // Two [0]: the second one is kept.
    Bytes two = Seq({OidData(), Ctx(0, {Oct({1})}), Ctx(0, {Oct({2})})});
    ASSERT_EQ(ci.Set(two.data(), int(two.size())), 0);
    EXPECT_EQ(ci.m_content.size(), 1u);
    EXPECT_EQ(ci.m_content[0], Oct({2}));
    // The identifier alone.
    Bytes alone = Seq({OidData()});
    ASSERT_EQ(ci.Set(alone.data(), int(alone.size())), 0);
    EXPECT_TRUE(ci.m_content.empty());  // emptied by Set: nothing left from the parse before
    EXPECT_EQ(Encode(ci), alone);
    // A primitive [0] is written back constructed.
    Bytes prim = Seq({OidData(), Tlv(0x80, {0xAB})});
    ASSERT_EQ(ci.Set(prim.data(), int(prim.size())), 0);
    EXPECT_EQ(Encode(ci), Seq({OidData(), Ctx(0, {Bytes{0xAB}})}));
    // A universal element after the identifier is refused.
    Bytes bad = Seq({OidData(), Oct({1})});
    EXPECT_EQ(ci.Set(bad.data(), int(bad.size())), 5);
}

// A parse into an object that already holds data replaces it: lists do not grow and the issuer
// Name is not appended twice.
TEST(Pkcs7Signed, SetReplacesEarlierContent) {
    Bytes der = Seq({Int({1}), SetOf({AlgSha1()}), DataInfo(Str("x")), SetOf({SignerInfoDer()})});
    CAsn1SignedData sd;
    ASSERT_EQ(sd.Set(der.data(), int(der.size())), 0);
    ASSERT_EQ(sd.Set(der.data(), int(der.size())), 0);
    EXPECT_EQ(sd.m_digestAlgorithms.size(), 1u);
    ASSERT_EQ(sd.m_signerInfos.size(), 1u);
    EXPECT_EQ(sd.m_signerInfos[0]->m_issuerAndSerialNumber.m_issuer, Name("CA"));
    EXPECT_EQ(Encode(sd), der);

    CAsn1IssuerAndSerialNumber iasn;
    Bytes i = Seq({Name("CA"), Int({7})});
    ASSERT_EQ(iasn.Set(i.data(), int(i.size())), 0);
    ASSERT_EQ(iasn.Set(i.data(), int(i.size())), 0);
    EXPECT_EQ(iasn.m_issuer, Name("CA"));
}

// Members are found by the octets actually read: a version written with a longer length form
// than needed (02 81 01 01) does not shift the members after it.
TEST(Pkcs7Signed, NonMinimalLengthDoesNotShiftLaterMembers) {
    const Bytes longVersion = {0x02, 0x81, 0x01, 0x01};
    const Bytes der = Tlv(0x30, Cat({longVersion, Seq({Name("CA"), Int({5})}), AlgSha1(), AlgRsa(), Oct({1, 2, 3})}));
    CAsn1SignerInfo si;
    ASSERT_EQ(si.Set(der.data(), int(der.size())), 0);
    EXPECT_EQ(si.m_version.GetInteger(), 1);
    EXPECT_EQ(si.m_issuerAndSerialNumber.m_issuer, Name("CA"));
    EXPECT_EQ(si.m_encryptedDigest.Data(), (Bytes{1, 2, 3}));
    // Written back in the shortest form.
    EXPECT_EQ(Encode(si), Seq({Int({1}), Seq({Name("CA"), Int({5})}), AlgSha1(), AlgRsa(), Oct({1, 2, 3})}));
}

// The wrapper takes whatever identifier it finds; the inner SignedData is bounded by the [0].
TEST(Pkcs7Signed, WrapperIgnoresContentTypeAndBoundsInner) {
    Bytes sd = Seq({Int({1}), SetOf({}), Seq({OidData()}), SetOf({})});
    Bytes asData = Seq({OidData(), Ctx(0, {sd})});
    CAsn1P7SignedData p7;
    EXPECT_EQ(p7.Set(asData.data(), int(asData.size())), 0);
    EXPECT_TRUE(p7.m_contentType == kDataOid);
    // [0] declares fewer octets than the SignedData needs.
    Bytes cut = Cat({Bytes{0x30, static_cast<BYTE>(11 + 2 + sd.size())}, OidSignedData(), Bytes{0xA0, 0x02}, sd});
    EXPECT_EQ(p7.Set(cut.data(), int(cut.size())), 1);
}

// Every prefix of a real message fails cleanly, never reading past the octets given.
TEST_F(Pkcs7SignedPeer, TruncatedMessagesFail) {
    auto& peer = OpenSslPeer::Get();
    peer.Write("msg.txt", Str("x"));
    ASSERT_TRUE(peer.Run(
        "cms -sign -noattr -nodetach -binary -outform DER -in msg.txt -signer cert.pem -inkey key.pem -out t.der"));
    const Bytes der = peer.Read("t.der");
    for (size_t n = 0; n < der.size(); ++n) {
        std::vector<BYTE> part(der.begin(), der.begin() + n);  // its own allocation: ASan sees any over-read
        CAsn1P7SignedData p7;
        EXPECT_NE(p7.Set(part.data(), int(n)), 0) << n;
        CAsn1P7 flat;
        EXPECT_NE(flat.SetP7(part.data(), int(n)), 0) << n;
    }
}

// ---- flat builder

TEST(Pkcs7Flat, GetP7FlagsAndBuffer) {
    CAsn1P7 flat;
    Bytes all;
    ASSERT_EQ(flat.GetP7(all, 7), 0);
    Bytes sd = Seq({Int({1}), SetOf({}), Seq({OidData(), Ctx(0, {Oct({})})}), Ctx(0, {}), SetOf({})});
    EXPECT_EQ(all, Seq({OidSignedData(), Ctx(0, {sd})}));

    Bytes none;
    ASSERT_EQ(flat.GetP7(none, 0), 0);
    Bytes signer = Seq({Int({1}), Seq({}), Oct({})});
    EXPECT_EQ(none, Seq({OidSignedData(), Ctx(0, {Seq({Int({1}), SetOf({}), Seq({OidData()}), SetOf({signer})})})}));

    ULONG len = 0;
    EXPECT_EQ(flat.GetP7(nullptr, &len, 7), 0);
    EXPECT_EQ(len, all.size());
    Bytes buf(len);
    ULONG shortLen = len - 1;
    EXPECT_EQ(flat.GetP7(buf.data(), &shortLen, 7), 9);
    EXPECT_EQ(shortLen, len);
    EXPECT_EQ(flat.GetP7(buf.data(), &len, 7), 0);
    EXPECT_EQ(buf, all);
}

TEST(Pkcs7Flat, SetP7Cases) {
    const Bytes info = DataInfo(Str("data"));
    const Bytes cert = Seq({Int({9})});
    auto wrap = [](const Bytes& sd) { return Seq({OidSignedData(), Ctx(0, {sd})}); };

    // crls [1] after the certificates is stepped over.
    Bytes withCrl =
        wrap(Seq({Int({1}), SetOf({AlgSha1()}), info, Ctx(0, {cert}), Ctx(1, {Seq({})}), SetOf({SignerInfoDer()})}));
    CAsn1P7 flat;
    ASSERT_EQ(flat.SetP7(withCrl.data(), int(withCrl.size())), 0);
    EXPECT_EQ(flat.m_data, Str("data"));
    EXPECT_EQ(flat.m_cert, cert);
    EXPECT_EQ(flat.m_oid0, AlgSha1());
    EXPECT_EQ(flat.m_issuer1, Name("CA"));
    EXPECT_EQ(flat.m_serial, Int({5}));
    EXPECT_EQ(flat.m_oid1, AlgSha1());
    EXPECT_EQ(flat.m_oid2, AlgRsa());
    EXPECT_EQ(flat.m_signature1, Bytes(4, 0xEE));

    // authenticatedAttributes stand where the digestEncryptionAlgorithm is expected: 5, after
    // m_oid1 was stored; the pieces of the earlier parse are gone.
    Bytes attrs = wrap(
        Seq({Int({1}), SetOf({}), Seq({OidData()}),
             SetOf({Seq({Int({1}), Seq({Name("B"), Int({2})}), AlgSha1(), Ctx(0, {Seq({})}), AlgRsa(), Oct({1})})})}));
    EXPECT_EQ(flat.SetP7(attrs.data(), int(attrs.size())), 5);
    EXPECT_EQ(flat.m_oid1, AlgSha1());
    EXPECT_TRUE(flat.m_data.empty());
    EXPECT_TRUE(flat.m_cert.empty());
    EXPECT_TRUE(flat.m_oid2.empty());

    // A content info with no identifier.
    Bytes emptyInfo = wrap(Seq({Int({1}), SetOf({}), Seq({}), SetOf({SignerInfoDer()})}));
    EXPECT_EQ(flat.SetP7(emptyInfo.data(), int(emptyInfo.size())), 5);
    EXPECT_EQ(flat.SetP7(nullptr, 10), 4);
}

}  // namespace
