// PKCS#12 files made by openssl pkcs12 -export, read down to their certificate and key, and the
// structural edge cases of the PKCS#12 classes.
#include <gtest/gtest.h>

#include <algorithm>

#include "cryptapilib/asn1_der.h"
#include "cryptapilib/pkcs12/Asn1P12.h"
#include "cryptapilib/pkcs12/Asn1P12Util.h"
#include "cryptapilib/pkcs12/P12PbeCipher.h"
#include "cryptapilib/pkcs8/Asn1P8PrivateKeyInfo.h"
#include "der_test_util.h"

using namespace dertest;

namespace {

// These identifiers are built once and then compared against the content types and bag ids parsed
// below.
const CAsn1ObjectIdentifier kDataOid(asn1oid::kPkcs7Data);
const CAsn1ObjectIdentifier kEncryptedDataOid(asn1oid::kPkcs7EncryptedData);
const CAsn1ObjectIdentifier kCertBagOid(asn1oid::kP12CertBag);
const CAsn1ObjectIdentifier kShroudedOid(asn1oid::kP12Pkcs8ShroudedKeyBag);

// What a file holds once read with the PIN.
struct Contents {
    // Holds the content of each certificate bag's certValue, in the order the bags are met.
    std::vector<Bytes> certs;
    std::vector<Bytes> keys;           // PKCS#8 PrivateKeyInfo, deciphered
    // The order matters: an encryptedData ContentInfo adds its content scheme when it is met, and
    // each shrouded key bag adds its own, so tests compare against an ordered list.
    std::vector<Bytes> pbeAlgorithms;  // identifiers of every PBE scheme met
    // Summed over all bags rather than counted per bag.
    size_t attributes = 0;
};

// Reads the SafeBags of one SafeContents.
void ReadBags(const Bytes& safeContents, const char* pin, Contents& out) {
    CAsn1P12SafeContents sc;
    // The SafeContents keeps each bag as a raw element whose content begins with the bag id, so
    // the OID is read from that content to pick the typed parser.
    ASSERT_EQ(sc.Set(safeContents.data(), int(safeContents.size())), 0);
    for (const auto& raw : sc.m_safeBags) {
        // The raw element is re-encoded so the typed bag class parses the whole element, and so
        // the bag's own re-encoding has octets to be compared with.
        const Bytes bag = Encode(raw);
        CAsn1ObjectIdentifier bagId;
        ASSERT_EQ(bagId.Set(raw.Data().data(), int(raw.Data().size())), 0);
        if (bagId == kCertBagOid) {
            CAsn1P12CertBag cb;
            ASSERT_EQ(cb.Set(bag.data(), int(bag.size())), 0);
            EXPECT_TRUE(cb.m_bagValue.m_certId == CAsn1ObjectIdentifier(asn1oid::kP12X509Certificate));
            out.certs.push_back(cb.m_bagValue.m_certValue.Data());
            out.attributes += cb.m_bagAttributes.m_attributes.size();
            // Encoding the parsed bag must give back exactly the input octets, which shows the
            // parse kept every field.
            EXPECT_EQ(Encode(cb), bag);
        } else if (bagId == kShroudedOid) {
            CAsn1P12Pkcs8ShroudedKeyBag kb;
            ASSERT_EQ(kb.Set(bag.data(), int(bag.size())), 0);
            ASSERT_TRUE(kb.m_keyInfo);
            out.pbeAlgorithms.push_back(kb.m_keyInfo->m_encryptionAlgorithm.m_algorithm.Data());
            const Bytes& enc = kb.m_keyInfo->m_encryptedData.Data();
            SecureBytes plain;
            // A length of -1 passes the PIN as a NUL-terminated string. The deciphered PKCS#8 is
            // then copied out of the SecureBytes into a plain vector for comparison.
            ASSERT_EQ(P12PbeDecrypt(kb.m_keyInfo->m_encryptionAlgorithm, pin, -1, enc.data(), enc.size(), plain),
                      P12_OK);
            out.keys.emplace_back(plain.data(), plain.data() + plain.size());
            out.attributes += kb.m_bagAttributes.m_attributes.size();
            EXPECT_EQ(Encode(kb), bag);
        } else {
            // Only certificate bags and shrouded key bags are expected in the files these tests
            // build.
            ADD_FAILURE() << "unexpected bag " << HexOf(bagId.Data());
        }
    }
}

// Parses a whole file: MAC check, authenticated safe, data and encryptedData ContentInfos.
Contents ReadFile(const Bytes& file, const char* pin) {
    Contents out;
    CAsn1P12 pfx;
    // EXPECT is used instead of ASSERT because gtest's ASSERT cannot be used in a function that
    // returns a value. Failures are recorded and parsing goes on.
    EXPECT_EQ(pfx.Set(file.data(), int(file.size())), 0);
    EXPECT_EQ(pfx.m_version.GetInteger(), 3);
    EXPECT_EQ(Encode(pfx), file);
    EXPECT_EQ(P12CheckMac(pfx, pin, -1), P12_OK);

    Bytes authSafe;
    // The authSafe must be a data ContentInfo, and its octets are a SEQUENCE of ContentInfos that
    // the loop below walks.
    EXPECT_EQ(P12DataContent(pfx.m_authSafe, authSafe), P12_OK);
    asn1der::DerCursor top(authSafe.data(), authSafe.size()), infos;
    EXPECT_EQ(top.enter(asn1der::TAG_SEQUENCE, infos), 0);
    while (!infos.atEnd()) {
        CAsn1ContentInfo ci;
        int consumed = 0;
        // Set reports how many octets the ContentInfo took, and the cursor advances by exactly
        // that. A count of zero or one the cursor cannot skip ends the loop, so it cannot spin on
        // the same octets.
        EXPECT_EQ(ci.Set(infos.current(), int(infos.remaining()), consumed), 0);
        if (consumed <= 0 || !infos.skip(size_t(consumed))) break;
        if (ci.m_contentType == kDataOid) {
            Bytes sc;
            EXPECT_EQ(P12DataContent(ci, sc), P12_OK);
            ReadBags(sc, pin, out);
        } else if (ci.m_contentType == kEncryptedDataOid) {
            CAsn1P12encryptData ed;
            // The octets at m_content[0] are parsed as the EncryptedData and must re-encode
            // unchanged.
            const Bytes& inner = ci.m_content[0];
            EXPECT_EQ(ed.Set(inner.data(), int(inner.size())), 0);
            EXPECT_EQ(Encode(ed), inner);
            const auto& eci = ed.m_encryptedContentInfo;
            out.pbeAlgorithms.push_back(eci.m_contentEncryptionAlgorithm.m_algorithm.Data());
            // The encrypted content is looked up by tag number 0. If it is missing, the failure is
            // recorded and this ContentInfo is skipped, since there is nothing to decipher.
            const auto it = eci.m_content.find(0);
            EXPECT_NE(it, eci.m_content.end());
            if (it == eci.m_content.end()) continue;
            SecureBytes plain;
            EXPECT_EQ(
                P12PbeDecrypt(eci.m_contentEncryptionAlgorithm, pin, -1, it->second.data(), it->second.size(), plain),
                P12_OK);
            // The deciphered octets are a SafeContents, read the same way as in the plain data
            // case.
            ReadBags(Bytes(plain.data(), plain.data() + plain.size()), pin, out);
        } else {
            ADD_FAILURE() << "unexpected ContentInfo";
        }
    }
    return out;
}

class Pkcs12Peer : public ::testing::Test {
protected:
    // Every test in this fixture needs the openssl peer, so SetUp stops the test when Ok reports
    // false.
    void SetUp() override { ASSERT_TRUE(OpenSslPeer::Get().Ok()); }
};

// The OID constants are C strings of content octets, so their length is counted up to the first
// NUL.
Bytes OidBytes(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

TEST_F(Pkcs12Peer, FilesParseDownToCertificateAndKey) {
    auto& peer = OpenSslPeer::Get();
    // Two files are made from the same cert.pem and key.pem: one with 3DES for both bags, and one
    // with openssl's -legacy defaults, which use a different certificate PBE.
    ASSERT_TRUE(
        peer.Run("pkcs12 -export -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1 -in cert.pem -inkey key.pem "
                 "-passout pass:1234 -out des3.p12"));
    ASSERT_TRUE(
        peer.Run("pkcs12 -export -legacy -macalg sha1 -in cert.pem -inkey key.pem -passout pass:1234 -out legacy.p12"));
    // These DER forms of the certificate and the PKCS#8 key are read from the peer's directory as
    // the expected values.
    const Bytes cert = peer.Read("cert.der"), key8 = peer.Read("key8.der");
    struct Case {
        const char* file;
        const char* certPbe;
    };
    for (const Case& c :
         {Case{"des3.p12", asn1oid::kPbeSha1TripleDesCbc}, Case{"legacy.p12", asn1oid::kPbeSha1Rc2_40Cbc}}) {
        SCOPED_TRACE(c.file);
        const Contents got = ReadFile(peer.Read(c.file), "1234");
        ASSERT_EQ(got.certs.size(), 1u);
        EXPECT_EQ(got.certs[0], cert);
        ASSERT_EQ(got.keys.size(), 1u);
        EXPECT_EQ(got.keys[0], key8);
        // The certificate's encryptedData is met before the key bag, so the list reads certificate
        // scheme first, then key scheme. The key is 3DES in both files.
        EXPECT_EQ(got.pbeAlgorithms,
                  (std::vector<Bytes>{OidBytes(c.certPbe), OidBytes(asn1oid::kPbeSha1TripleDesCbc)}));
        EXPECT_GE(got.attributes, 2u);  // localKeyId on both bags

        // The shrouded key reads on as PKCS#8 and PKCS#1.
        CAsn1P8PrivateKeyInfo info;
        ASSERT_EQ(info.Set(got.keys[0].data(), int(got.keys[0].size())), 0);
        CAsn1RSAPrivateKey rsa;
        const Bytes& k = info.m_privateKey.Data();
        EXPECT_EQ(rsa.Set(k.data(), int(k.size())), 0);
        // 257 content octets fits a 2048-bit modulus with the leading zero octet that keeps the
        // INTEGER positive.
        EXPECT_EQ(rsa.m_modulus.Data().size(), 257u);
    }
}

// The MAC computed here with the derived key equals the file's, and a wrong PIN does not match.
TEST_F(Pkcs12Peer, MacMatchesTheFile) {
    auto& peer = OpenSslPeer::Get();
    ASSERT_TRUE(
        peer.Run("pkcs12 -export -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1 -iter 1000 -in cert.pem "
                 "-inkey key.pem -passout pass:s3cret -out mac.p12"));
    const Bytes file = peer.Read("mac.p12");
    CAsn1P12 pfx;
    ASSERT_EQ(pfx.Set(file.data(), int(file.size())), 0);
    const CAsn1MacData& mac = pfx.m_macData;
    EXPECT_EQ(mac.GetIterations(), 1000);
    std::vector<unsigned char> key;
    const auto& salt = mac.m_macSalt.Data();
    // ID_MAC selects the MAC diversifier of the derivation, and 20 octets matches the HMAC-SHA1
    // key size.
    ASSERT_TRUE(CAsn1P12Util::DeriveKeyAsc(salt.data(), int(salt.size()), mac.GetIterations(), "s3cret", -1,
                                           CAsn1P12Util::ID_MAC, 20, key));
    Bytes content;
    ASSERT_EQ(P12DataContent(pfx.m_authSafe, content), P12_OK);
    unsigned char computed[20];
    // The MAC covers the authSafe's data content octets, not the whole ContentInfo.
    CAsn1P12Util::HMacSHA1(content.data(), int(content.size()), key.data(), int(key.size()), computed);
    EXPECT_EQ(Bytes(computed, computed + 20), mac.m_mac.digest.Data());
    EXPECT_EQ(P12CheckMac(pfx, "s3cret", -1), P12_OK);
    // A change of case in one character fails. So does a length of 5, which cuts the PIN to its
    // first five characters. When a length is given, it takes precedence over the string's own
    // end.
    EXPECT_EQ(P12CheckMac(pfx, "s3creT", -1), P12_ERR_MAC);
    EXPECT_EQ(P12CheckMac(pfx, "s3cret", 5), P12_ERR_MAC);
    // The file's MAC with one byte changed at the first, a middle and the last position.
    const auto at = std::search(file.begin(), file.end(), computed, computed + 20);
    ASSERT_NE(at, file.end());
    for (size_t i : {size_t(0), size_t(10), size_t(19)}) {
        Bytes changed = file;
        changed[size_t(at - file.begin()) + i] ^= 0x01;
        CAsn1P12 other;
        // A file with flipped MAC octets still parses, so only the MAC check is tested here.
        ASSERT_EQ(other.Set(changed.data(), int(changed.size())), 0);
        EXPECT_EQ(P12CheckMac(other, "s3cret", -1), P12_ERR_MAC) << "MAC byte " << i;
    }
    // The authSafe's content type changed from data (1.2.840.113549.1.7.1) to another one
    // (...1.6.1): OpenSSL refuses such a file, and so does the MAC check, whatever the MAC.
    CAsn1P12 notData;
    ASSERT_EQ(notData.Set(file.data(), int(file.size())), 0);
    // Only the content type of the parsed object is replaced; the rest stays as read from the
    // file.
    notData.m_authSafe.m_contentType = CAsn1ObjectIdentifier("\x2A\x86\x48\x86\xF7\x0D\x01\x06\x01");
    EXPECT_EQ(P12CheckMac(notData, "s3cret", -1), P12_ERR_UNSUPPORTED);
    EXPECT_EQ(P12DataContent(notData.m_authSafe, content), P12_ERR_UNSUPPORTED);
}

// openssl leaves the MAC iteration count out when it is 1 (DEFAULT 1): such a file is read.
TEST_F(Pkcs12Peer, MacWithoutIterationCount) {
    auto& peer = OpenSslPeer::Get();
    ASSERT_TRUE(
        peer.Run("pkcs12 -export -nomaciter -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1 -in cert.pem "
                 "-inkey key.pem -passout pass:1234 -out nomaciter.p12"));
    const Bytes file = peer.Read("nomaciter.p12");
    CAsn1P12 pfx;
    ASSERT_EQ(pfx.Set(file.data(), int(file.size())), 0);
    // The absent field stays empty, so re-encoding omits it as well, while GetIterations still
    // supplies 1 for the key derivation.
    EXPECT_TRUE(pfx.m_macData.m_iterations.IsEmpty());
    EXPECT_EQ(pfx.m_macData.GetIterations(), 1);
    EXPECT_EQ(P12CheckMac(pfx, "1234", -1), P12_OK);
    EXPECT_EQ(Encode(pfx), file);
}

// Every prefix of a real file fails cleanly.
TEST_F(Pkcs12Peer, TruncatedFilesFail) {
    auto& peer = OpenSslPeer::Get();
    ASSERT_TRUE(
        peer.Run("pkcs12 -export -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1 -in cert.pem -inkey key.pem "
                 "-passout pass:1234 -out trunc.p12"));
    const Bytes file = peer.Read("trunc.p12");
    // Stepping by 7 covers prefixes across the whole file, starting at n = 0, without parsing
    // every length. The complete file is excluded by n < size.
    for (size_t n = 0; n < file.size(); n += 7) {
        std::vector<BYTE> part(file.begin(), file.begin() + n);
        CAsn1P12 pfx;
        // Any non-zero code passes; which code is returned is not checked.
        EXPECT_NE(pfx.Set(part.data(), int(n)), 0) << n;
    }
}

// ---- hand-built structures

const Bytes kSalt = Oct(Bytes(8, 0x5A));
// A DigestInfo with SHA-1 and 20 octets of value 1. No MAC is verified in the tables that use it.
Bytes DigestInfo() { return Seq({AlgSha1(), Oct(Bytes(20, 1))}); }
// A data ContentInfo whose [0] wraps an OCTET STRING holding an empty SEQUENCE, so the
// authenticated safe has no ContentInfos.
Bytes AuthSafe() { return Seq({OidData(), Ctx(0, {Oct(Seq({}))})}); }
// An attribute whose OID is given as raw content octets and whose value SET holds one two-octet
// OCTET STRING.
Bytes Attr() { return Seq({Oid("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x15"), SetOf({Oct({1, 2})})}); }
// iterations are the INTEGER content octets. For example, {0x08, 0x00} is 2048, as the pbeParams
// check at the end of EncryptedStructuresTable confirms.
Bytes PbeAlg(std::initializer_list<uint8_t> iterations) {
    return Seq({Oid(asn1oid::kPbeSha1TripleDesCbc), Seq({kSalt, Int(iterations)})});
}
// An EncryptedPrivateKeyInfo made of a 3DES PBE with 2048 iterations and 16 octets of ciphertext
// that are never deciphered.
Bytes KeyInfo() { return Seq({PbeAlg({0x08, 0x00}), Oct(Bytes(16, 0xCC))}); }

struct Case {
    const char* name;
    Bytes der;
    int rc;
    // Set only when the parser normalizes its input, so the encoded output differs from der.
    Bytes reencoded;  // empty: the same octets
};

// Each case is parsed into a fresh T and its return code checked. On success, Encode must give
// either the input or the stated normalized form.
template <class T>
void RunTable(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        T obj;
        EXPECT_EQ(obj.Set(c.der.data(), int(c.der.size())), c.rc);
        if (c.rc == 0) EXPECT_EQ(Encode(obj), c.reencoded.empty() ? c.der : c.reencoded);
    }
}

TEST(Pkcs12, PfxAndMacDataTable) {
    const Bytes mac = Seq({DigestInfo(), kSalt, Int({0x08, 0x00})});
    // In these tables, a required element that is missing yields 1, and an element of the wrong
    // kind in its place yields 5.
    RunTable<CAsn1P12>({
        {"complete", Seq({Int({3}), AuthSafe(), mac}), 0, {}},
        {"without macData", Seq({Int({3}), AuthSafe()}), 1, {}},
        {"macData replaced by another element", Seq({Int({3}), AuthSafe(), Oct({1})}), 5, {}},
    });
    RunTable<CAsn1MacData>({
        {"complete", mac, 0, {}},
        {"iterations absent", Seq({DigestInfo(), kSalt}), 0, {}},
        {"salt missing", Seq({DigestInfo(), Int({1})}), 5, {}},
    });
    CAsn1MacData m;
    ASSERT_EQ(m.Set(mac.data(), int(mac.size())), 0);
    // The iteration content {0x08, 0x00} reads back as 2048.
    EXPECT_EQ(m.GetIterations(), 2048);
}

TEST(Pkcs12, BagsTable) {
    const Bytes certValue = Seq({Oid(asn1oid::kP12X509Certificate), Ctx(0, {Oct({0x30, 0x00})})});
    RunTable<CAsn1P12CertBag>({
        {"with attributes", Seq({Oid(asn1oid::kP12CertBag), Ctx(0, {certValue}), SetOf({Attr()})}), 0, {}},
        {"without attributes", Seq({Oid(asn1oid::kP12CertBag), Ctx(0, {certValue})}), 0, {}},
        {"empty attribute SET", Seq({Oid(asn1oid::kP12CertBag), Ctx(0, {certValue}), SetOf({})}), 0,
         Seq({Oid(asn1oid::kP12CertBag), Ctx(0, {certValue})})},
        {"[0] not a CertBag", Seq({Oid(asn1oid::kP12CertBag), Ctx(0, {Oct({1})})}), 5, {}},
    });
    const Bytes id = Oid(asn1oid::kP12Pkcs8ShroudedKeyBag);
    RunTable<CAsn1P12Pkcs8ShroudedKeyBag>({
        {"with attributes", Seq({id, Ctx(0, {KeyInfo()}), SetOf({Attr()})}), 0, {}},
        {"without attributes", Seq({id, Ctx(0, {KeyInfo()})}), 0, {}},
        {"[1] before the [0] is stepped over", Seq({id, Ctx(1, {Oct({1})}), Ctx(0, {KeyInfo()}), SetOf({Attr()})}), 0,
         Seq({id, Ctx(0, {KeyInfo()}), SetOf({Attr()})})},
        {"no [0]", Seq({id, SetOf({Attr()})}), 0, {}},
        {"bad key info", Seq({id, Ctx(0, {Seq({})}), SetOf({Attr()})}), 1, {}},
    });
    // Of two [0] the second is kept.
    CAsn1P12Pkcs8ShroudedKeyBag kb;
    const Bytes second = Seq({Oid(asn1oid::kPbeSha1Rc2_40Cbc), Seq({kSalt, Int({1})})});
    const Bytes two = Seq({id, Ctx(0, {KeyInfo()}), Ctx(0, {Seq({second, Oct({7})})})});
    // When a bag has two [0] elements, the second key info is kept. Its encryptedData of {7} tells
    // it apart from KeyInfo()'s 16 octets of 0xCC.
    ASSERT_EQ(kb.Set(two.data(), int(two.size())), 0);
    ASSERT_TRUE(kb.m_keyInfo);
    EXPECT_EQ(kb.m_keyInfo->m_encryptedData.Data(), Bytes{7});
    const Bytes none = Seq({id});
    // A later parse of a bag without [0] resets m_keyInfo, so Set carries no state over from an
    // earlier call.
    ASSERT_EQ(kb.Set(none.data(), int(none.size())), 0);
    EXPECT_FALSE(kb.m_keyInfo);  // emptied by the new parse
}

// The list class leaves Clear to a class derived from it.
class ShroudedKeyBagList : public CAsn1P12Pkcs8ShroudedKeyBags {
public:
    // Empties the list. The counts checked below show that Set starts from an empty list.
    void Clear() override { m_keyBags.clear(); }
};

TEST(Pkcs12, ShroudedKeyBagList) {
    const Bytes id = Oid(asn1oid::kP12Pkcs8ShroudedKeyBag);
    const Bytes bag = Seq({id, Ctx(0, {KeyInfo()})});
    const Bytes two = Seq({bag, bag});
    ShroudedKeyBagList list;
    ASSERT_EQ(list.Set(two.data(), int(two.size())), 0);
    EXPECT_EQ(list.m_keyBags.size(), 2u);
    EXPECT_EQ(Encode(list), two);
    const Bytes bad = Seq({bag, Seq({id, Ctx(0, {Seq({})})})});
    // The first bag is kept and parsing stops at the bad second one. The earlier two bags are
    // gone, which shows the list was cleared before parsing.
    EXPECT_EQ(list.Set(bad.data(), int(bad.size())), 1);
    EXPECT_EQ(list.m_keyBags.size(), 1u);
    const Bytes empty = Seq({});
    ASSERT_EQ(list.Set(empty.data(), int(empty.size())), 0);
    EXPECT_EQ(Encode(list), empty);
}

TEST(Pkcs12, SafeContentsAndAttributes) {
    const Bytes b1 = Seq({Oid(asn1oid::kP12CertBag), Ctx(0, {Seq({})})});
    const Bytes three = Seq({b1, b1, b1});
    CAsn1P12SafeContents sc;
    ASSERT_EQ(sc.Set(three.data(), int(three.size())), 0);
    EXPECT_EQ(sc.m_safeBags.size(), 3u);
    EXPECT_EQ(Encode(sc.m_safeBags[1]), b1);
    EXPECT_EQ(Encode(sc), three);
    // A second Set on the same object yields 3 again, not 6, because earlier bags are replaced.
    ASSERT_EQ(sc.Set(three.data(), int(three.size())), 0);
    EXPECT_EQ(sc.m_safeBags.size(), 3u);
    const Bytes empty = Seq({});
    ASSERT_EQ(sc.Set(empty.data(), int(empty.size())), 0);
    EXPECT_TRUE(sc.m_safeBags.empty());
    EXPECT_EQ(Encode(sc), empty);

    CAsn1P12AttributeSet attrs;
    const Bytes set = SetOf({Attr(), Attr()});
    ASSERT_EQ(attrs.Set(set.data(), int(set.size())), 0);
    EXPECT_EQ(attrs.m_attributes.size(), 2u);
    EXPECT_EQ(Encode(attrs), set);
    const Bytes bad = SetOf({Attr(), Oct({1})});
    EXPECT_EQ(attrs.Set(bad.data(), int(bad.size())), 5);
    // The attribute parsed before the failing element stays in the list.
    EXPECT_EQ(attrs.m_attributes.size(), 1u);  // the first one stays, the failing one is dropped
}

TEST(Pkcs12, EncryptedStructuresTable) {
    const Bytes alg = PbeAlg({0x08, 0x00});
    const Bytes head = Cat({OidData(), alg});
    // The [0] encrypted content may be primitive or constructed from OCTET STRING pieces. The
    // constructed form is joined and written back as primitive: pieces {1,2} and {3} become 80 03
    // 01 02 03.
    RunTable<CAsn1P12encryptCert>({
        {"primitive [0]", Tlv(0x30, Cat({head, Tlv(0x80, {1, 2, 3})})), 0, {}},
        {"no encryptedContent", Tlv(0x30, head), 0, {}},
        {"constructed [0] of pieces", Tlv(0x30, Cat({head, Ctx(0, {Oct({1, 2}), Oct({3})})})), 0,
         Tlv(0x30, Cat({head, Tlv(0x80, {1, 2, 3})}))},
        {"second [0]", Tlv(0x30, Cat({head, Tlv(0x80, {1}), Tlv(0x80, {2})})), 5, {}},
        {"universal element after the algorithm", Tlv(0x30, Cat({head, Oct({1})})), 5, {}},
    });
    RunTable<CAsn1P12encryptAlrogithm>({
        {"with parameters", alg, 0, {}},
        {"parameters NULL", Seq({Oid(asn1oid::kPbeSha1TripleDesCbc), Bytes{0x05, 0x00}}), 5, {}},
        {"parameters absent", Seq({Oid(asn1oid::kPbeSha1TripleDesCbc)}), 1, {}},
    });
    RunTable<CAsn1P12encryptPrivateKeyInfo>({
        {"complete", KeyInfo(), 0, {}},
        {"encrypted data missing", Seq({alg}), 1, {}},
    });
    RunTable<CAsn1P12encryptData>({
        {"complete", Seq({Int({0}), Tlv(0x30, Cat({head, Tlv(0x80, {1, 2, 3})}))}), 0, {}},
    });
    CAsn1P12pbeParams params;
    const Bytes pbe = Seq({kSalt, Int({0x08, 0x00})});
    ASSERT_EQ(params.Set(pbe.data(), int(pbe.size())), 0);
    EXPECT_EQ(params.m_salt.Data().size(), 8u);
    EXPECT_EQ(params.m_iterations.GetInteger(), 2048);
}

// A hostile iteration count is refused before any key is derived.
TEST(Pkcs12, HostileIterationCountIsRefused) {
    // The counts tried are 0x7FFFFFFF, 0x0F4241 (1,000,001) and the single octet 0xFF, which DER
    // reads as -1. Each one parses but is refused by P12PbeDecrypt with P12_ERR_ITERATIONS, so a
    // ciphertext of 16 zero octets is enough.
    for (auto iterations : {std::initializer_list<uint8_t>{0x7F, 0xFF, 0xFF, 0xFF}, {0x0F, 0x42, 0x41}, {0xFF}}) {
        CAsn1P12encryptAlrogithm alg;
        const Bytes der = PbeAlg(iterations);
        ASSERT_EQ(alg.Set(der.data(), int(der.size())), 0);
        const Bytes cipher(16, 0);
        SecureBytes plain;
        EXPECT_EQ(P12PbeDecrypt(alg, "1234", -1, cipher.data(), cipher.size(), plain), P12_ERR_ITERATIONS);
    }
    // Unknown scheme and broken ciphertext.
    CAsn1P12encryptAlrogithm alg;
    // P12PbeDecrypt gives P12_ERR_UNSUPPORTED for this identifier.
    const Bytes other = Seq({Oid("\x2A\x86\x48\x86\xF7\x0D\x01\x0C\x01\x01"), Seq({kSalt, Int({1})})});
    ASSERT_EQ(alg.Set(other.data(), int(other.size())), 0);
    SecureBytes plain;
    const Bytes cipher(16, 0);
    EXPECT_EQ(P12PbeDecrypt(alg, "1234", -1, cipher.data(), cipher.size(), plain), P12_ERR_UNSUPPORTED);
    const Bytes des3 = PbeAlg({1});
    ASSERT_EQ(alg.Set(des3.data(), int(des3.size())), 0);
    // With a single iteration the count passes. Then 15 octets are not a whole number of 8-octet
    // 3DES blocks, and deciphering fails with P12_ERR_DECRYPT.
    EXPECT_EQ(P12PbeDecrypt(alg, "1234", -1, cipher.data(), 15, plain), P12_ERR_DECRYPT);
}

}  // namespace
