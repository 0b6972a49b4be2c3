// A container held open in one process (an SKF handle, and a PKCS#11 private-key handle of its
// pair) while a second process deletes it and makes another container, with a new pair, in the
// slots it freed: under another name, and under the same name again. The held handles then fail
// cleanly; they never sign with the other container's key. On a full key, a pair replaced in its
// room by the second process is used through the held SKF handle only as the key now holds it.
// Every signature is checked by OpenSSL against the key the handle names. The key is the one the
// test plugs (SharedKeySupport.h).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tokenh_lib/program/RawCommands.h"
#include "tokenh_lib/program/SharedKeySupport.h"

using namespace sharedkey;

namespace {

constexpr char kRsaContainer[] = "R1";
constexpr char kSm2Container[] = "S1";
const Bytes kMessage = {'s', 'i', 'g', 'n', 'e', 'd', ' ', 'b', 'y', ' ', 'R', '1'};

ULONG MakeRsaContainer(HAPPLICATION app, const char* name, RSAPUBLICKEYBLOB* pub) {
    HCONTAINER con = nullptr;
    ULONG rc = SKF(SKF_CreateContainer)(app, name, &con);
    if (rc == SAR_OK) rc = SKF(SKF_GenRSAKeyPair)(con, 1024, pub);
    if (con) SKF(SKF_CloseContainer)(con);
    return rc;
}

ULONG MakeSm2Container(HAPPLICATION app, const char* name, ECCPUBLICKEYBLOB* pub) {
    HCONTAINER con = nullptr;
    ULONG rc = SKF(SKF_CreateContainer)(app, name, &con);
    if (rc == SAR_OK) rc = SKF(SKF_GenECCKeyPair)(con, SGD_SM2_1, pub);
    if (con) SKF(SKF_CloseContainer)(con);
    return rc;
}

// An RSA signature of the container over kMessage (SHA-256), or empty with `rc` set.
Bytes RsaSign(HCONTAINER con, ULONG& rc) {
    const Bytes data = skfprogram::Sha256DigestInfo(kMessage);
    Bytes sig(256);
    ULONG n = static_cast<ULONG>(sig.size());
    rc = SKF(SKF_RSASignData)(con, const_cast<BYTE*>(data.data()), static_cast<ULONG>(data.size()), sig.data(), &n);
    sig.resize(rc == SAR_OK ? n : 0);
    return sig;
}

bool RsaSignedBy(const RSAPUBLICKEYBLOB& pub, const Bytes& sig) {
    skfprogram::Pkey key = skfprogram::RsaFromBlob(pub);
    return !sig.empty() && skfprogram::OsslVerifySha256(key.get(), kMessage, sig);
}

// Public key blobs as a role prints them: hex, one per line.
std::string Hex(const void* data, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char b = static_cast<const unsigned char*>(data)[i];
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

template <class Blob>
Blob FromHex(const std::string& hex) {
    Blob blob{};
    for (size_t i = 0; i + 1 < hex.size() && i / 2 < sizeof(blob); i += 2)
        reinterpret_cast<unsigned char*>(&blob)[i / 2] =
            static_cast<unsigned char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    return blob;
}

}  // namespace

TOKEN_PROGRAM_ROLE(held_prepare) {
    std::string failed = Prepare(RoleKey());
    Opened opened(RoleKey());
    RSAPUBLICKEYBLOB rsa{};
    ECCPUBLICKEYBLOB sm2{};
    if (failed.empty() && opened.rc) failed = "open " + std::to_string(opened.rc);
    if (failed.empty())
        if (ULONG rc = MakeRsaContainer(opened.app, kRsaContainer, &rsa)) failed = "R1 " + std::to_string(rc);
    if (failed.empty())
        if (ULONG rc = MakeSm2Container(opened.app, kSm2Container, &sm2)) failed = "S1 " + std::to_string(rc);
    if (!failed.empty()) std::printf("%s\n", failed.c_str());
    return failed.empty() ? 0 : 1;
}

// Deletes R1 and S1, and makes NAME (RSA) and NAME_S (SM2, or S1 when NAME is R1) with new pairs
// in the slots they freed. Prints the two new public keys.
TOKEN_PROGRAM_ROLE(held_replace) {
    const std::string name = std::getenv("NAME");
    const std::string sm2Name = name == kRsaContainer ? kSm2Container : name + "_S";
    Opened opened(RoleKey());
    if (opened.rc) return 1;
    RSAPUBLICKEYBLOB rsa{};
    ECCPUBLICKEYBLOB sm2{};
    ULONG rc = SKF(SKF_DeleteContainer)(opened.app, kRsaContainer);
    if (rc == SAR_OK) rc = SKF(SKF_DeleteContainer)(opened.app, kSm2Container);
    if (rc == SAR_OK) rc = MakeRsaContainer(opened.app, name.c_str(), &rsa);
    if (rc == SAR_OK) rc = MakeSm2Container(opened.app, sm2Name.c_str(), &sm2);
    if (rc != SAR_OK) {
        std::printf("%lx\n", static_cast<unsigned long>(rc));
        return 1;
    }
    std::printf("%s\n%s\n", Hex(&rsa, sizeof(rsa)).c_str(), Hex(&sm2, sizeof(sm2)).c_str());
    return 0;
}

// R1's signing pair replaced by a new one of the same size in its room: "NO ROOM" answers a
// larger pair first (the key is full), then the new public key is printed.
TOKEN_PROGRAM_ROLE(held_regenerate) {
    Opened opened(RoleKey());
    if (opened.rc) return 1;
    HCONTAINER con = nullptr;
    RSAPUBLICKEYBLOB rsa{};
    ULONG rc = SKF(SKF_OpenContainer)(opened.app, kRsaContainer, &con);
    const ULONG larger = rc == SAR_OK ? SKF(SKF_GenRSAKeyPair)(con, 2048, &rsa) : rc;
    if (rc == SAR_OK) rc = SKF(SKF_GenRSAKeyPair)(con, 1024, &rsa);
    if (con) SKF(SKF_CloseContainer)(con);
    if (larger != SAR_NO_ROOM || rc != SAR_OK) {
        std::printf("%lx %lx\n", static_cast<unsigned long>(larger), static_cast<unsigned long>(rc));
        return 1;
    }
    std::printf("%s\n", Hex(&rsa, sizeof(rsa)).c_str());
    return 0;
}

namespace {

// The key's RSA private key objects, found through the session.
std::vector<CK_OBJECT_HANDLE> RsaPrivateKeys(P11Session& p11) {
    CK_OBJECT_CLASS prvClass = CKO_PRIVATE_KEY;
    CK_KEY_TYPE rsaType = CKK_RSA;
    return p11.Find({{CKA_CLASS, &prvClass, sizeof(prvClass)}, {CKA_KEY_TYPE, &rsaType, sizeof(rsaType)}});
}

// C_Sign of kMessage (SHA-256, PKCS #1 v1.5) with the key object: `out` is the signature, or empty.
CK_RV P11Sign(P11Session& p11, CK_OBJECT_HANDLE key, Bytes& out) {
    CK_MECHANISM mech{CKM_SHA256_RSA_PKCS, nullptr, 0};
    out.assign(256, 0);
    CK_ULONG length = static_cast<CK_ULONG>(out.size());
    CK_RV rv = p11.f->C_SignInit(p11.h, &mech, key);
    if (rv == CKR_OK)
        rv = p11.f->C_Sign(p11.h, const_cast<CK_BYTE*>(kMessage.data()), static_cast<CK_ULONG>(kMessage.size()),
                           out.data(), &length);
    out.resize(rv == CKR_OK ? length : 0);
    return rv;
}

class HeldContainers : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        programtest::Plug(kMass1.plug);
        const programtest::ProcessResult r = programtest::RunRole("held_prepare", {KeyEnv(kMass1)});
        ASSERT_EQ(0, r.status) << r.output;
    }
};

// GetParam(): the name the second process gives the new RSA container.
TEST_P(HeldContainers, AHandleNeverSignsWithTheKeyOfWhatWasMadeInItsPlace) {
    const std::string name = GetParam();
    const bool sameName = name == kRsaContainer;
    Opened opened(kMass1);
    ASSERT_EQ(SAR_OK, opened.rc);
    P11Session p11;
    ASSERT_EQ(CKR_OK, p11.rv);
    HCONTAINER rsaHandle = nullptr, sm2Handle = nullptr;
    ASSERT_EQ(SAR_OK, SKF(SKF_OpenContainer)(opened.app, kRsaContainer, &rsaHandle));
    ASSERT_EQ(SAR_OK, SKF(SKF_OpenContainer)(opened.app, kSm2Container, &sm2Handle));
    RSAPUBLICKEYBLOB rsaKey{};
    ECCPUBLICKEYBLOB sm2Key{};
    ULONG n = sizeof(rsaKey);
    ASSERT_EQ(SAR_OK, SKF(SKF_ExportPublicKey)(rsaHandle, TRUE, reinterpret_cast<BYTE*>(&rsaKey), &n));
    n = sizeof(sm2Key);
    ASSERT_EQ(SAR_OK, SKF(SKF_ExportPublicKey)(sm2Handle, TRUE, reinterpret_cast<BYTE*>(&sm2Key), &n));

    // Both sign with their own keys; so does the PKCS#11 handle of R1's private key.
    ULONG rc = SAR_OK;
    EXPECT_TRUE(RsaSignedBy(rsaKey, RsaSign(rsaHandle, rc)));
    const Bytes e(32, 0x3D);
    ECCSIGNATUREBLOB sig{};
    ASSERT_EQ(SAR_OK, SKF(SKF_ECCSignData)(sm2Handle, const_cast<BYTE*>(e.data()), 32, &sig));
    EXPECT_TRUE(skfprogram::OsslSm2VerifyDigest(sm2Key, e, sig));
    // R1's is the key's only RSA private key.
    const std::vector<CK_OBJECT_HANDLE> prv = RsaPrivateKeys(p11);
    ASSERT_EQ(1u, prv.size());
    const auto p11Sign = [&](Bytes& out) { return P11Sign(p11, prv[0], out); };
    Bytes p11Sig;
    ASSERT_EQ(CKR_OK, p11Sign(p11Sig));
    EXPECT_TRUE(RsaSignedBy(rsaKey, p11Sig));

    // The second process deletes both and makes new containers and pairs in their slots.
    const programtest::ProcessResult r =
        programtest::RunRole("held_replace", {KeyEnv(kMass1), programtest::SetEnv("NAME", name)});
    ASSERT_EQ(0, r.status) << r.output;
    const size_t line = r.output.find('\n');
    const RSAPUBLICKEYBLOB newRsa = FromHex<RSAPUBLICKEYBLOB>(r.output.substr(0, line));
    const ECCPUBLICKEYBLOB newSm2 = FromHex<ECCPUBLICKEYBLOB>(r.output.substr(line + 1));
    ASSERT_NE(0, std::memcmp(&newRsa, &rsaKey, sizeof(rsaKey)));

    // The held handles: a clean failure, never the new key.
    const Bytes held = RsaSign(rsaHandle, rc);
    EXPECT_NE(SAR_OK, rc) << "SKF_RSASignData on the held handle";
    EXPECT_FALSE(RsaSignedBy(newRsa, held));
    ECCSIGNATUREBLOB heldSig{};
    rc = SKF(SKF_ECCSignData)(sm2Handle, const_cast<BYTE*>(e.data()), 32, &heldSig);
    EXPECT_NE(SAR_OK, rc) << "SKF_ECCSignData on the held handle";
    EXPECT_FALSE(rc == SAR_OK && skfprogram::OsslSm2VerifyDigest(newSm2, e, heldSig));
    const CK_RV rv = p11Sign(p11Sig);
    EXPECT_NE(CKR_OK, rv) << "C_Sign with the held private key";
    EXPECT_FALSE(RsaSignedBy(newRsa, p11Sig));
    SKF(SKF_CloseContainer)(rsaHandle);
    SKF(SKF_CloseContainer)(sm2Handle);

    // Opened by name now: R1 only when it was made again, and then with its new key.
    HCONTAINER again = nullptr;
    rc = SKF(SKF_OpenContainer)(opened.app, kRsaContainer, &again);
    if (!sameName) {
        EXPECT_EQ(SAR_CONTAINER_NOT_EXISTS, rc);
    } else {
        ASSERT_EQ(SAR_OK, rc);
        RSAPUBLICKEYBLOB now{};
        n = sizeof(now);
        ASSERT_EQ(SAR_OK, SKF(SKF_ExportPublicKey)(again, TRUE, reinterpret_cast<BYTE*>(&now), &n));
        EXPECT_EQ(0, std::memcmp(&now, &newRsa, sizeof(now)));
        EXPECT_TRUE(RsaSignedBy(newRsa, RsaSign(again, rc)));
        EXPECT_EQ(SAR_OK, rc);
        SKF(SKF_CloseContainer)(again);
    }
}

// The application's directory filled to its last byte by a file of its own (the largest the key
// still creates; the key keeps it), then R1's pair replaced in its room by a second process: the
// handle held signs for the key SKF exports now, the PKCS#11 object of the old private key no
// longer signs at all.
TEST_F(HeldContainers, APairReplacedOnAFullKeyIsUsedOnlyAsTheKeyNowHoldsIt) {
    Opened opened(kMass1);
    ASSERT_EQ(SAR_OK, opened.rc);
    {
        rawkey::Raw raw(false);
        ASSERT_EQ(SAR_OK, raw.rc);
        size_t fits = 0, fails = 0x8000;
        while (fails - fits > 1) {
            const size_t size = (fits + fails) / 2;
            if (raw.Create(0x7E01, size, 0xF0, 0xF0) == SAR_OK) {
                ASSERT_EQ(SAR_OK, raw.Delete(0x7E01));
                fits = size;
            } else {
                fails = size;
            }
        }
        ASSERT_GT(fits, 0u);
        ASSERT_EQ(SAR_OK, raw.Create(0x7E01, fits, 0xF0, 0xF0));
        ASSERT_EQ(0x6A84u, raw.Create(0x7E02, 1, 0xF0, 0xF0)) << "the directory is full";
    }
    P11Session p11;
    ASSERT_EQ(CKR_OK, p11.rv);
    HCONTAINER rsaHandle = nullptr;
    ASSERT_EQ(SAR_OK, SKF(SKF_OpenContainer)(opened.app, kRsaContainer, &rsaHandle));
    RSAPUBLICKEYBLOB rsaKey{};
    ULONG n = sizeof(rsaKey);
    ASSERT_EQ(SAR_OK, SKF(SKF_ExportPublicKey)(rsaHandle, TRUE, reinterpret_cast<BYTE*>(&rsaKey), &n));
    const std::vector<CK_OBJECT_HANDLE> prv = RsaPrivateKeys(p11);
    ASSERT_EQ(1u, prv.size());
    Bytes p11Sig;
    const auto p11Sign = [&] { return P11Sign(p11, prv[0], p11Sig); };
    ASSERT_EQ(CKR_OK, p11Sign());
    EXPECT_TRUE(RsaSignedBy(rsaKey, p11Sig));
    ULONG rc = SAR_OK;
    EXPECT_TRUE(RsaSignedBy(rsaKey, RsaSign(rsaHandle, rc)));

    const programtest::ProcessResult r = programtest::RunRole("held_regenerate", {KeyEnv(kMass1)});
    ASSERT_EQ(0, r.status) << r.output;
    const RSAPUBLICKEYBLOB newRsa = FromHex<RSAPUBLICKEYBLOB>(r.output.substr(0, r.output.find('\n')));
    ASSERT_NE(0, std::memcmp(&newRsa, &rsaKey, sizeof(rsaKey)));

    RSAPUBLICKEYBLOB now{};
    n = sizeof(now);
    ASSERT_EQ(SAR_OK, SKF(SKF_ExportPublicKey)(rsaHandle, TRUE, reinterpret_cast<BYTE*>(&now), &n));
    EXPECT_EQ(0, std::memcmp(&now, &newRsa, sizeof(now))) << "the held handle exports the new key";
    const Bytes held = RsaSign(rsaHandle, rc);
    EXPECT_EQ(SAR_OK, rc);
    EXPECT_TRUE(RsaSignedBy(newRsa, held)) << "the held handle signs for the key it exports";
    EXPECT_FALSE(RsaSignedBy(rsaKey, held));
    EXPECT_NE(CKR_OK, p11Sign()) << "C_Sign with the old private key object";
    EXPECT_FALSE(RsaSignedBy(newRsa, p11Sig));
    EXPECT_FALSE(RsaSignedBy(rsaKey, p11Sig));
    SKF(SKF_CloseContainer)(rsaHandle);
}

INSTANTIATE_TEST_SUITE_P(Mass1, HeldContainers, ::testing::Values("Z", kRsaContainer),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             return std::string(i.param) == kRsaContainer ? "SameName" : "AnotherName";
                         });

}  // namespace
