// A handle names one thing for its whole life. A process holds a container (SKF) or a key object
// (PKCS#11) while another process deletes, replaces and re-creates what it names in the same place
// (same name, same slots and records): the holder's next call answers what the key holds now for
// that thing, or a clean "gone" code, and never signs with another object's key. Every signature
// the tests make is verified with OpenSSL against the key the handle names. Each test plugs the key
// of its family and lets its owner prepare it (SharedKeySupport.h: "Default" with the container
// C1, an SM2 signing pair and a certificate); the other process is this program again, in the
// roles below.
#include <openssl/evp.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "openssl_helpers.h"
#include "test_hex.h"
#include "tokenh_lib/program/SharedKeySupport.h"

using namespace sharedkey;
using skfprogram::Pkey;

namespace {

constexpr char kRsaContainer[] = "Gen";
const Bytes kMessage = {'h', 'e', 'l', 'd', ' ', 'h', 'a', 'n', 'd', 'l', 'e'};

std::string Hex(const void* p, size_t n) { return testhex::ToHex(static_cast<const uint8_t*>(p), n); }

// The value after "<tag> " on a line of a role's output, as bytes; empty when no line has it.
Bytes Tagged(const std::string& output, const std::string& tag) {
    size_t at = output.find(tag + " ");
    if (at == std::string::npos) return {};
    at += tag.size() + 1;
    const size_t end = output.find('\n', at);
    return testhex::FromHex(output.substr(at, end == std::string::npos ? std::string::npos : end - at));
}

ECCPUBLICKEYBLOB EccBlob(const Bytes& bytes) {
    ECCPUBLICKEYBLOB blob{};
    if (bytes.size() == sizeof(blob)) std::memcpy(&blob, bytes.data(), sizeof(blob));
    return blob;
}

// A new SM2 signing pair and a new certificate in the open container; their bytes printed as
// "pub" and "cert" lines. 0 or the first failure.
ULONG NewPairAndCertificate(HCONTAINER con, const char* cn) {
    ECCPUBLICKEYBLOB pub{};
    const Bytes cert = Certificate(cn);
    ULONG rc = SKF(SKF_GenECCKeyPair)(con, SGD_SM2_1, &pub);
    if (rc == SAR_OK) rc = SKF(SKF_ImportCertificate)(con, TRUE, const_cast<BYTE*>(cert.data()), ULONG(cert.size()));
    if (rc == SAR_OK)
        std::printf("pub %s\ncert %s\n", Hex(&pub, sizeof(pub)).c_str(), Hex(cert.data(), cert.size()).c_str());
    return rc;
}

int Finish(ULONG rc) {
    std::printf("rc %lx\n", static_cast<unsigned long>(rc));
    return rc == SAR_OK ? 0 : 1;
}

// --- roles: the other process ---

TOKEN_PROGRAM_ROLE(identity_prepare) {
    const std::string failed = Prepare(RoleKey());
    if (!failed.empty()) std::printf("%s\n", failed.c_str());
    return failed.empty() ? 0 : 1;
}

// C1 deleted and made again under the same name, with a new pair and certificate.
TOKEN_PROGRAM_ROLE(identity_recreate) {
    Opened opened(RoleKey());
    HCONTAINER con = nullptr;
    ULONG rc = opened.rc;
    if (rc == SAR_OK) rc = SKF(SKF_DeleteContainer)(opened.app, kContainer);
    if (rc == SAR_OK) rc = SKF(SKF_CreateContainer)(opened.app, kContainer, &con);
    if (rc == SAR_OK) rc = NewPairAndCertificate(con, "C1 made again");
    if (con) SKF(SKF_CloseContainer)(con);
    return Finish(rc);
}

// A new pair and certificate in C1, which stays.
TOKEN_PROGRAM_ROLE(identity_replace) {
    Opened opened(RoleKey());
    HCONTAINER con = nullptr;
    ULONG rc = opened.rc;
    if (rc == SAR_OK) rc = SKF(SKF_OpenContainer)(opened.app, kContainer, &con);
    if (rc == SAR_OK) rc = NewPairAndCertificate(con, "C1 replaced");
    if (con) SKF(SKF_CloseContainer)(con);
    return Finish(rc);
}

TOKEN_PROGRAM_ROLE(identity_delete) {
    Opened opened(RoleKey());
    ULONG rc = opened.rc;
    if (rc == SAR_OK) rc = SKF(SKF_DeleteContainer)(opened.app, kContainer);
    return Finish(rc);
}

// An RSA-1024 signing pair generated in kRsaContainer (made when absent); its modulus printed as
// the "modulus" line.
TOKEN_PROGRAM_ROLE(identity_rsa_pair) {
    Opened opened(RoleKey());
    HCONTAINER con = nullptr;
    ULONG rc = opened.rc;
    if (rc == SAR_OK && SKF(SKF_OpenContainer)(opened.app, kRsaContainer, &con) != SAR_OK)
        rc = SKF(SKF_CreateContainer)(opened.app, kRsaContainer, &con);
    RSAPUBLICKEYBLOB pub{};
    if (rc == SAR_OK) rc = SKF(SKF_GenRSAKeyPair)(con, 1024, &pub);
    if (rc == SAR_OK) std::printf("modulus %s\n", Hex(pub.Modulus + 128, 128).c_str());
    if (con) SKF(SKF_CloseContainer)(con);
    return Finish(rc);
}

TOKEN_PROGRAM_ROLE(identity_rsa_drop) {
    Opened opened(RoleKey());
    ULONG rc = opened.rc;
    if (rc == SAR_OK) rc = SKF(SKF_DeleteContainer)(opened.app, kRsaContainer);
    return Finish(rc);
}

// --- the holder's side ---

// The container's signing public key as the handle exports it; rc set to the result.
ECCPUBLICKEYBLOB ExportedKey(HCONTAINER con, ULONG* rc) {
    ECCPUBLICKEYBLOB pub{};
    ULONG n = sizeof(pub);
    *rc = SKF(SKF_ExportPublicKey)(con, TRUE, reinterpret_cast<BYTE*>(&pub), &n);
    return pub;
}

Bytes ExportedCertificate(HCONTAINER con, ULONG* rc) {
    Bytes der(4096);
    ULONG n = static_cast<ULONG>(der.size());
    *rc = SKF(SKF_ExportCertificate)(con, TRUE, der.data(), &n);
    der.resize(*rc == SAR_OK ? n : 0);
    return der;
}

// Signs kMessage (its SM2 digest for `signer`) with the handle; the result, and whether OpenSSL
// verifies the signature with `signer`.
ULONG SignFor(HCONTAINER con, const ECCPUBLICKEYBLOB& signer, bool* verified) {
    const Bytes e = skfprogram::Sm2DigestByOpenSsl(signer, kMessage);
    ECCSIGNATUREBLOB sig{};
    const ULONG rc = SKF(SKF_ECCSignData)(con, const_cast<BYTE*>(e.data()), 32, &sig);
    Pkey key = skfprogram::Sm2FromBlob(signer);
    *verified = rc == SAR_OK && key && skfprogram::OsslSm2Verify(key.get(), kMessage, sig);
    return rc;
}

class HeldHandles : public ::testing::TestWithParam<KeyCase> {
protected:
    void SetUp() override {
        programtest::Plug(GetParam().plug);
        const programtest::ProcessResult r = Role("identity_prepare");
        ASSERT_EQ(0, r.status) << r.output;
    }
    programtest::ProcessResult Role(const char* name) { return programtest::RunRole(name, {KeyEnv(GetParam())}); }

    // C1 opened and used once: its key exported and a signature made and verified with it.
    void Hold(const Opened& opened, HCONTAINER* con, ECCPUBLICKEYBLOB* pub) {
        ASSERT_EQ(SAR_OK, opened.rc);
        ASSERT_EQ(SAR_OK, SKF(SKF_OpenContainer)(opened.app, kContainer, con));
        ULONG rc = 0;
        *pub = ExportedKey(*con, &rc);
        ASSERT_EQ(SAR_OK, rc);
        bool verified = false;
        ASSERT_EQ(SAR_OK, SignFor(*con, *pub, &verified));
        ASSERT_TRUE(verified);
    }
};

class ContainerIdentity : public HeldHandles {};
class ContainerContent : public HeldHandles {};
class ObjectSearch : public HeldHandles {};

// The peer deletes C1 and makes it again in its place: the held handle names the container that
// went. Signing, exports and the type answer SAR_CONTAINER_NOT_EXISTS (never a signature by the new
// key); a new open finds the new container, whose signatures verify with its exported key.
TEST_P(ContainerIdentity, AContainerMadeAgainInItsPlaceIsAnotherContainer) {
    Opened opened(GetParam());
    HCONTAINER con = nullptr;
    ECCPUBLICKEYBLOB first{};
    ASSERT_NO_FATAL_FAILURE(Hold(opened, &con, &first));
    const programtest::ProcessResult r = Role("identity_recreate");
    ASSERT_EQ(0, r.status) << r.output;
    const ECCPUBLICKEYBLOB made = EccBlob(Tagged(r.output, "pub"));

    bool byFirst = false, byMade = false;
    EXPECT_EQ(SAR_CONTAINER_NOT_EXISTS, SignFor(con, first, &byFirst));
    EXPECT_EQ(SAR_CONTAINER_NOT_EXISTS, SignFor(con, made, &byMade));
    EXPECT_FALSE(byMade) << "signed with the key of the container made again";
    ULONG rc = 0;
    ExportedKey(con, &rc);
    EXPECT_EQ(SAR_CONTAINER_NOT_EXISTS, rc);
    ExportedCertificate(con, &rc);
    EXPECT_EQ(SAR_CONTAINER_NOT_EXISTS, rc);
    ULONG type = 0;
    EXPECT_EQ(SAR_CONTAINER_NOT_EXISTS, SKF(SKF_GetContainerType)(con, &type));
    EXPECT_EQ(SAR_OK, SKF(SKF_CloseContainer)(con));

    HCONTAINER again = nullptr;
    ASSERT_EQ(SAR_OK, SKF(SKF_OpenContainer)(opened.app, kContainer, &again));
    const ECCPUBLICKEYBLOB now = ExportedKey(again, &rc);
    ASSERT_EQ(SAR_OK, rc);
    EXPECT_EQ(Hex(&made, sizeof(made)), Hex(&now, sizeof(now)));
    EXPECT_EQ(Tagged(r.output, "cert"), ExportedCertificate(again, &rc));
    bool verified = false;
    EXPECT_EQ(SAR_OK, SignFor(again, made, &verified));
    EXPECT_TRUE(verified);
    SKF(SKF_CloseContainer)(again);
}

// The peer replaces C1's pair and certificate, twice: the held handle exports what the key holds
// now, and its signatures verify with that key.
TEST_P(ContainerContent, AHeldContainerAnswersWhatTheKeyHoldsNow) {
    Opened opened(GetParam());
    HCONTAINER con = nullptr;
    ECCPUBLICKEYBLOB first{};
    ASSERT_NO_FATAL_FAILURE(Hold(opened, &con, &first));
    for (int round = 0; round < 2; ++round) {
        const programtest::ProcessResult r = Role("identity_replace");
        ASSERT_EQ(0, r.status) << r.output;
        const ECCPUBLICKEYBLOB made = EccBlob(Tagged(r.output, "pub"));
        ULONG rc = 0;
        const ECCPUBLICKEYBLOB exported = ExportedKey(con, &rc);
        EXPECT_EQ(SAR_OK, rc) << round;
        EXPECT_EQ(Hex(&made, sizeof(made)), Hex(&exported, sizeof(exported))) << round;
        EXPECT_EQ(Tagged(r.output, "cert"), ExportedCertificate(con, &rc)) << round;
        ULONG type = 0;
        EXPECT_EQ(SAR_OK, SKF(SKF_GetContainerType)(con, &type)) << round;
        EXPECT_EQ(2u, type) << round;
        bool verified = false;
        EXPECT_EQ(SAR_OK, SignFor(con, made, &verified)) << round;
        EXPECT_TRUE(verified) << "round " << round << ": not signed with the key the container holds now";
    }
    SKF(SKF_CloseContainer)(con);
}

// The peer deletes C1: every call of the held handle answers SAR_CONTAINER_NOT_EXISTS.
TEST_P(ContainerContent, AHeldContainerAPeerDeletedIsGone) {
    Opened opened(GetParam());
    HCONTAINER con = nullptr;
    ECCPUBLICKEYBLOB first{};
    ASSERT_NO_FATAL_FAILURE(Hold(opened, &con, &first));
    const programtest::ProcessResult r = Role("identity_delete");
    ASSERT_EQ(0, r.status) << r.output;
    ULONG rc = 0;
    ExportedKey(con, &rc);
    EXPECT_EQ(SAR_CONTAINER_NOT_EXISTS, rc);
    ExportedCertificate(con, &rc);
    EXPECT_EQ(SAR_CONTAINER_NOT_EXISTS, rc);
    ULONG type = 0;
    EXPECT_EQ(SAR_CONTAINER_NOT_EXISTS, SKF(SKF_GetContainerType)(con, &type));
    bool verified = false;
    EXPECT_EQ(SAR_CONTAINER_NOT_EXISTS, SignFor(con, first, &verified));
    EXPECT_EQ(SAR_OK, SKF(SKF_CloseContainer)(con));
}

// --- PKCS#11 ---

CK_ATTRIBUTE ClassIs(CK_OBJECT_CLASS& cls) { return CK_ATTRIBUTE{CKA_CLASS, &cls, sizeof(cls)}; }

// The RSA key objects the session finds now.
std::vector<CK_OBJECT_HANDLE> RsaKeys(P11Session& p11, CK_OBJECT_CLASS cls) {
    CK_KEY_TYPE type = CKK_RSA;
    return p11.Find({ClassIs(cls), CK_ATTRIBUTE{CKA_KEY_TYPE, &type, sizeof(type)}});
}

// A SHA-256 RSA signature over kMessage with the private key; the result, and whether OpenSSL
// verifies it with the modulus `n` (exponent 65537).
CK_RV SignWith(P11Session& p11, CK_OBJECT_HANDLE prv, const Bytes& n, bool* verified) {
    *verified = false;
    CK_MECHANISM mech{CKM_SHA256_RSA_PKCS, nullptr, 0};
    Bytes signature(256);
    CK_ULONG length = static_cast<CK_ULONG>(signature.size());
    CK_RV rv = p11.f->C_SignInit(p11.h, &mech, prv);
    if (rv == CKR_OK)
        rv = p11.f->C_Sign(p11.h, const_cast<CK_BYTE*>(kMessage.data()), CK_ULONG(kMessage.size()), signature.data(),
                           &length);
    if (rv != CKR_OK) return rv;
    signature.resize(length);
    const unsigned char e[] = {0x01, 0x00, 0x01};
    Pkey key(osslhelp::NewRsaPublicKey(n.data(), n.size(), e, sizeof(e)));
    *verified = key && osslhelp::VerifySha256(key.get(), kMessage, signature);
    return rv;
}

// A session open before the peer stores, replaces and deletes an RSA pair: each search finds what
// the key holds at that moment (the private and the public key of the peer's latest pair, then
// none), the found private key signs for the found public key, and the private key of a replaced
// pair answers CKR_KEY_HANDLE_INVALID.
TEST_P(ObjectSearch, ASearchFindsWhatTheKeyHoldsNow) {
    P11Session p11;
    ASSERT_EQ(CKR_OK, p11.rv);
    ASSERT_TRUE(RsaKeys(p11, CKO_PRIVATE_KEY).empty());
    ASSERT_TRUE(RsaKeys(p11, CKO_PUBLIC_KEY).empty());

    CK_OBJECT_HANDLE before = 0;
    for (int round = 0; round < 3; ++round) {
        const programtest::ProcessResult r = Role("identity_rsa_pair");
        ASSERT_EQ(0, r.status) << r.output;
        const Bytes modulus = Tagged(r.output, "modulus");
        if (before) {
            // The handle held across the replacement, used before any search.
            bool verified = false;
            EXPECT_EQ(CKR_KEY_HANDLE_INVALID, SignWith(p11, before, modulus, &verified)) << round;
            EXPECT_FALSE(verified) << "round " << round << ": the replaced key's handle signed";
        }
        const std::vector<CK_OBJECT_HANDLE> prv = RsaKeys(p11, CKO_PRIVATE_KEY);
        const std::vector<CK_OBJECT_HANDLE> pub = RsaKeys(p11, CKO_PUBLIC_KEY);
        ASSERT_EQ(1u, prv.size()) << round;
        ASSERT_EQ(1u, pub.size()) << round;
        EXPECT_EQ(Hex(modulus.data(), modulus.size()), testhex::ToHex(p11.Get(pub[0], CKA_MODULUS))) << round;
        bool verified = false;
        EXPECT_EQ(CKR_OK, SignWith(p11, prv[0], modulus, &verified)) << round;
        EXPECT_TRUE(verified) << round;
        if (before) {
            EXPECT_EQ(CKR_KEY_HANDLE_INVALID, SignWith(p11, before, modulus, &verified)) << round;
            EXPECT_FALSE(verified) << "round " << round << ": the replaced key's handle signed";
        }
        // The identity the key stores with an object is the token's to give.
        char forged[] = "0123456789abcdef0123456789abcdef";
        CK_ATTRIBUTE identity{0x00000004UL /* CKA_UNIQUE_ID */, forged, sizeof(forged) - 1};
        EXPECT_EQ(CKR_ATTRIBUTE_READ_ONLY, p11.f->C_SetAttributeValue(p11.h, prv[0], &identity, 1)) << round;
        before = prv[0];
    }
    const programtest::ProcessResult r = Role("identity_rsa_drop");
    ASSERT_EQ(0, r.status) << r.output;
    EXPECT_TRUE(RsaKeys(p11, CKO_PRIVATE_KEY).empty());
    EXPECT_TRUE(RsaKeys(p11, CKO_PUBLIC_KEY).empty());
}

class CertificateDestroy : public HeldHandles {};

// A certificate handle held while the peer replaces C1's certificate, or deletes C1 and makes it
// again: C_DestroyObject of it destroys nothing of what the key holds now (the certificate SKF
// exports stays); the certificate it named is gone, so the handle is let go with 0 and names
// nothing afterwards. A search then finds the certificate the key holds, which destroys (Mass2
// keys delete certificates only with their containers: it stays).
TEST_P(CertificateDestroy, ACertificateHandleAPeerReplacedDestroysNothing) {
    for (const char* role : {"identity_replace", "identity_recreate"}) {
        SCOPED_TRACE(role);
        P11Session p11;
        ASSERT_EQ(CKR_OK, p11.rv);
        const std::vector<CK_OBJECT_HANDLE> held = p11.OfClass(CKO_CERTIFICATE);
        ASSERT_EQ(1u, held.size());
        const programtest::ProcessResult r = Role(role);
        ASSERT_EQ(0, r.status) << r.output;
        const CK_RV rv = p11.f->C_DestroyObject(p11.h, held[0]);
        EXPECT_EQ(CKR_OK, rv);
        EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, p11.f->C_DestroyObject(p11.h, held[0]));
        {
            Opened opened(GetParam());
            ASSERT_EQ(SAR_OK, opened.rc);
            EXPECT_EQ(Tagged(r.output, "cert"), ExportCert(opened.app, kContainer)) << "the peer's certificate stays";
        }
        const std::vector<CK_OBJECT_HANDLE> now = p11.OfClass(CKO_CERTIFICATE);
        ASSERT_EQ(1u, now.size());
        EXPECT_EQ(Tagged(r.output, "cert"), p11.Get(now[0], CKA_VALUE));
        if (GetParam().family == skfprogram::Family::Mass2) {
            EXPECT_EQ(CKR_FUNCTION_FAILED, p11.f->C_DestroyObject(p11.h, now[0]));
            continue;
        }
        EXPECT_EQ(CKR_OK, p11.f->C_DestroyObject(p11.h, now[0]));
        Opened opened(GetParam());
        ASSERT_EQ(SAR_OK, opened.rc);
        EXPECT_TRUE(ExportCert(opened.app, kContainer).empty());
        // The next round starts from a certificate again.
        HCONTAINER con = nullptr;
        ASSERT_EQ(SAR_OK, SKF(SKF_OpenContainer)(opened.app, kContainer, &con));
        const Bytes cert = Certificate("C1 again");
        EXPECT_EQ(SAR_OK, SKF(SKF_ImportCertificate)(con, TRUE, const_cast<BYTE*>(cert.data()), ULONG(cert.size())));
        SKF(SKF_CloseContainer)(con);
    }
}

std::string Name(const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Families, ContainerIdentity, ::testing::Values(kMass0, kMass1, kMass2), Name);
INSTANTIATE_TEST_SUITE_P(Families, ContainerContent, ::testing::Values(kMass0, kMass1, kMass2), Name);
INSTANTIATE_TEST_SUITE_P(Families, ObjectSearch, ::testing::Values(kMass0, kMass1, kMass2), Name);
INSTANTIATE_TEST_SUITE_P(Families, CertificateDestroy, ::testing::Values(kMass0, kMass1, kMass2), Name);

}  // namespace
