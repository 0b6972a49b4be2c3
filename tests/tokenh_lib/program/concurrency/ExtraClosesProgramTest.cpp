// Handles closed more often than they were opened, as programs close them: one process holds a
// key's device, application and container through the SKF interface beside the PKCS#11 module,
// which opens the same objects (one object, one handle each). A caller's closes give back only
// what that caller was given: a close beyond its opens answers 0x0A000005 and changes nothing,
// SKF_CloseHandle closes only the handles it is for, and the other callers go on using the key,
// also while one thread closes again and again and others sign. Every signature is verified
// against the container's key.
#include <openssl/evp.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cryptapi.h"
#include "tokenh_lib/program/SharedKeySupport.h"

using namespace sharedkey;
using skfprogram::Pkey;

namespace {

constexpr char kSigned[] = "signed while handles are closed";
constexpr ULONG kMissCode = SAR_INVALIDHANDLEERR;  // 0x0A000005

const Bytes& Message() {
    static const Bytes m(kSigned, kSigned + std::strlen(kSigned));
    return m;
}

// PKCS#11 signs with the container's RSA key on these families (the Mass2 card signs only what it
// pads itself).
bool Pkcs11Signs(const KeyCase& key) { return key.family != skfprogram::Family::Mass2; }

// SKF_RSASignData over the message's SHA-256 DigestInfo; the signature, or empty.
Bytes SkfSign(HCONTAINER con) {
    const Bytes info = skfprogram::Sha256DigestInfo(Message());
    Bytes signature(512);
    ULONG length = static_cast<ULONG>(signature.size());
    if (SKF(SKF_RSASignData)(con, info.data(), static_cast<ULONG>(info.size()), signature.data(), &length) != SAR_OK)
        return {};
    signature.resize(length);
    return signature;
}

// C_Sign (SHA-256 with RSA) with the private key object; the signature, or empty.
Bytes P11Sign(P11Session& p11, CK_OBJECT_HANDLE key) {
    CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
    if (p11.f->C_SignInit(p11.h, &mechanism, key) != CKR_OK) return {};
    Bytes signature(512);
    CK_ULONG length = static_cast<CK_ULONG>(signature.size());
    if (p11.f->C_Sign(p11.h, const_cast<CK_BYTE_PTR>(Message().data()), static_cast<CK_ULONG>(Message().size()),
                      signature.data(), &length) != CKR_OK)
        return {};
    signature.resize(length);
    return signature;
}

// Crypt_Sign (SHA-1 with RSA) with the context's signing key; the signature, or empty.
Bytes CryptSign(void* ctx) {
    Bytes signature(512);
    uint32_t length = static_cast<uint32_t>(signature.size());
    if (SKF(Crypt_Sign)(ctx, Message().data(), static_cast<uint32_t>(Message().size()), CRYPT_ALG_SHA1_RSA,
                        CRYPT_KEYSPEC_SIGN, signature.data(), &length) != 0)
        return {};
    signature.resize(length);
    return signature;
}

bool VerifiesSha1(EVP_PKEY* key, const Bytes& signature) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    const bool ok = !signature.empty() && EVP_DigestVerifyInit(md, nullptr, EVP_sha1(), nullptr, key) == 1 &&
                    EVP_DigestVerify(md, signature.data(), signature.size(), Message().data(), Message().size()) == 1;
    EVP_MD_CTX_free(md);
    return ok;
}

bool LoggedIn(P11Session& p11) {
    CK_SESSION_INFO info{};
    return p11.f->C_GetSessionInfo(p11.h, &info) == CKR_OK && info.state == CKS_RW_USER_FUNCTIONS;
}

// The key connected, "Default" and the container kContainer open, the user logged in; the
// container's public key as OpenSSL's.
struct Held {
    explicit Held(const KeyCase& key) : opened(key) {
        rc = opened.rc;
        if (rc == SAR_OK) rc = SKF(SKF_OpenContainer)(opened.app, kContainer, &con);
        RSAPUBLICKEYBLOB blob{};
        ULONG length = sizeof(blob);
        if (rc == SAR_OK) rc = SKF(SKF_ExportPublicKey)(con, TRUE, reinterpret_cast<BYTE*>(&blob), &length);
        if (rc == SAR_OK) publicKey = skfprogram::RsaFromBlob(blob);
    }
    ~Held() {
        if (con) SKF(SKF_CloseContainer)(con);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    bool Verifies(const Bytes& signature) const {
        return !signature.empty() && skfprogram::OsslVerifySha256(publicKey.get(), Message(), signature);
    }

    Opened opened;
    HCONTAINER con = nullptr;
    Pkey publicKey;
    ULONG rc = SAR_OK;
};

}  // namespace

// The key prepared with an RSA signing pair in the container kContainer.
TOKEN_PROGRAM_ROLE(closes_prepare) {
    const KeyCase& key = RoleKey();
    std::string failed = skfprogram::PrepareKey(key.family, key.device, kApp);
    if (!failed.empty()) {
        std::printf("%s\n", failed.c_str());
        return 1;
    }
    Opened opened(key);
    HCONTAINER con = nullptr;
    RSAPUBLICKEYBLOB pub{};
    ULONG rc = opened.rc;
    if (rc == SAR_OK) rc = SKF(SKF_CreateContainer)(opened.app, kContainer, &con);
    if (rc == SAR_OK) rc = SKF(SKF_GenRSAKeyPair)(con, 2048, &pub);
    if (con) SKF(SKF_CloseContainer)(con);
    std::printf("%lx\n", static_cast<unsigned long>(rc));
    return rc == SAR_OK ? 0 : 1;
}

namespace {

class ExtraCloses : public ::testing::TestWithParam<KeyCase> {
protected:
    void SetUp() override {
        programtest::Plug(GetParam().plug);
        const programtest::ProcessResult r = programtest::RunRole("closes_prepare", {KeyEnv(GetParam())});
        ASSERT_EQ(0, r.status) << r.output;
    }
    // The PKCS#11 module's private key of the container.
    static CK_OBJECT_HANDLE PrivateKey(P11Session& p11) {
        const std::vector<CK_OBJECT_HANDLE> keys = p11.OfClass(CKO_PRIVATE_KEY);
        return keys.size() == 1 ? keys[0] : CK_INVALID_HANDLE;
    }
};

// Closes beyond a caller's opens, from each SKF close, while the PKCS#11 module and a Crypt context
// hold the same device, application and container: each answers the miss code and the others'
// use goes on; SKF_CloseHandle closes none of them. The program's own handles keep naming the
// same objects.
TEST_P(ExtraCloses, ACloseBeyondTheCallersOpensChangesNothing) {
    P11Session p11;
    ASSERT_EQ(CKR_OK, p11.rv);
    const CK_OBJECT_HANDLE p11Key = PrivateKey(p11);
    ASSERT_NE(CK_INVALID_HANDLE, p11Key);
    void* crypt = nullptr;
    const std::string path = std::string(GetParam().device) + "/" + kContainer;
    ASSERT_EQ(0, SKF(Crypt_OpenDevice)(&crypt, path.c_str(), "", 2050, 0));
    ASSERT_EQ(0, SKF(Crypt_Login)(crypt, skfprogram::kUserPin));
    Held held(GetParam());
    ASSERT_EQ(SAR_OK, held.rc);
    ASSERT_TRUE(held.Verifies(SkfSign(held.con)));

    struct Close {
        const char* what;
        ULONG (*close)(HANDLE);
        HANDLE handle;
        std::vector<ULONG> results;  // of three closes in a row
    };
    const std::vector<ULONG> closedOnce = {SAR_OK, kMissCode, kMissCode};
    const std::vector<ULONG> notItsKind = {kMissCode, kMissCode, kMissCode};
    auto closeHandle = [](HANDLE h) { return SKF(SKF_CloseHandle)(h); };
    const Close closes[] = {
        {"SKF_CloseHandle of the container", closeHandle, held.con, notItsKind},
        {"SKF_CloseHandle of the application", closeHandle, held.opened.app, notItsKind},
        {"SKF_CloseHandle of the device", closeHandle, held.opened.dev, notItsKind},
        {"SKF_CloseContainer", [](HANDLE h) { return SKF(SKF_CloseContainer)(h); }, held.con, closedOnce},
        {"SKF_CloseApplication", [](HANDLE h) { return SKF(SKF_CloseApplication)(h); }, held.opened.app, closedOnce},
        {"SKF_DisConnectDev", [](HANDLE h) { return SKF(SKF_DisConnectDev)(h); }, held.opened.dev, closedOnce},
    };
    for (const Close& c : closes) {
        SCOPED_TRACE(c.what);
        std::vector<ULONG> results;
        for (int i = 0; i < 3; ++i) results.push_back(c.close(c.handle));
        EXPECT_EQ(c.results, results);
        EXPECT_TRUE(LoggedIn(p11));
        if (Pkcs11Signs(GetParam())) EXPECT_TRUE(held.Verifies(P11Sign(p11, p11Key)));
        EXPECT_TRUE(VerifiesSha1(held.publicKey.get(), CryptSign(crypt)));
    }
    EXPECT_EQ(0, SKF(Crypt_CloseDevice)(crypt));
    held.con = nullptr;
    held.opened.app = nullptr;
    held.opened.dev = nullptr;

    // Opened again, the program gets the same handles, which go on naming the same key.
    Held again(GetParam());
    ASSERT_EQ(SAR_OK, again.rc);
    EXPECT_TRUE(held.Verifies(SkfSign(again.con)));
}

// The other interfaces closing their own handles too often: PKCS#11 closes a session twice, all
// sessions, and finalizes twice; the Crypt interface closes its context twice. Each extra close
// answers its interface's invalid-handle or not-initialized code, and the program's SKF handles
// of the same device, application and container go on signing with the container's key.
TEST_P(ExtraCloses, ClosesFromTheOtherInterfacesLeaveTheProgramsHandles) {
    // Started and opened before the program logs in: both read the key's master file, which ends
    // every log-in on Mass0 and Mass1 keys (the card's rule).
    std::unique_ptr<P11Session> p11(new P11Session);
    ASSERT_EQ(CKR_OK, p11->rv);
    void* crypt = nullptr;
    const std::string path = std::string(GetParam().device) + "/" + kContainer;
    ASSERT_EQ(0, SKF(Crypt_OpenDevice)(&crypt, path.c_str(), "", 2050, 0));
    Held held(GetParam());
    ASSERT_EQ(SAR_OK, held.rc);

    EXPECT_EQ(CKR_OK, p11->f->C_CloseSession(p11->h));
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, p11->f->C_CloseSession(p11->h));
    EXPECT_EQ(CKR_OK, p11->f->C_CloseAllSessions(kSlot));
    EXPECT_EQ(CKR_OK, p11->f->C_Finalize(nullptr));
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, p11->f->C_Finalize(nullptr));
    p11.reset();  // and a third C_Finalize
    // The module's last session took the token's log-in with it, which is the key's, for every
    // caller: the program logs in again, on the handles it holds.
    ULONG tries = 0;
    ASSERT_EQ(SAR_OK, SKF(SKF_VerifyPIN)(held.opened.app, USER_TYPE, skfprogram::kUserPin, &tries));
    EXPECT_TRUE(held.Verifies(SkfSign(held.con)));

    EXPECT_EQ(CRYPT_OK, SKF(Crypt_CloseDevice)(crypt));
    EXPECT_EQ(CRYPT_ERR_INVALID_HANDLE, SKF(Crypt_CloseDevice)(crypt));
    EXPECT_TRUE(held.Verifies(SkfSign(held.con)));
    // The handles were the program's all along: each closes once.
    EXPECT_EQ(SAR_OK, SKF(SKF_CloseContainer)(held.con));
    held.con = nullptr;
}

// A session key closed twice while a MAC made from it (which holds it too) is still open: the
// second close changes nothing, and the MAC goes on.
TEST_P(ExtraCloses, ASessionKeyIsClosedOnce) {
    Opened opened(GetParam(), false);
    ASSERT_EQ(SAR_OK, opened.rc);
    const Bytes keyBytes(16, 0x5A);
    HANDLE key = nullptr;
    ASSERT_EQ(SAR_OK, SKF(SKF_SetSymmKey)(opened.dev, keyBytes.data(), SGD_SM4_MAC, &key));
    BLOCKCIPHERPARAM param{};
    param.IVLen = 16;
    HANDLE mac = nullptr;
    ASSERT_EQ(SAR_OK, SKF(SKF_MacInit)(key, &param, &mac));
    EXPECT_EQ(SAR_OK, SKF(SKF_CloseHandle)(key));
    EXPECT_EQ(kMissCode, SKF(SKF_CloseHandle)(key));
    const Bytes data(32, 0x33);
    BYTE out[16] = {};
    ULONG outLength = sizeof(out);
    EXPECT_EQ(SAR_OK, SKF(SKF_Mac)(mac, data.data(), static_cast<ULONG>(data.size()), out, &outLength));
    EXPECT_EQ(SAR_OK, SKF(SKF_CloseHandle)(mac));
}

// One thread opens the application, the container and the device once more and closes each many
// times (and passes each to SKF_CloseHandle) while two threads sign through SKF and one through
// PKCS#11: no crash, only the opens are closed, and every signature is made by the container's
// key.
TEST_P(ExtraCloses, OneThreadClosesAgainAndAgainWhileOthersSign) {
    P11Session p11;
    ASSERT_EQ(CKR_OK, p11.rv);
    const CK_OBJECT_HANDLE p11Key = PrivateKey(p11);
    ASSERT_NE(CK_INVALID_HANDLE, p11Key);
    Held held(GetParam());
    ASSERT_EQ(SAR_OK, held.rc);

    constexpr int kRounds = 6;
    std::atomic<bool> closing{true};
    std::atomic<int> badSkf{0}, badP11{0};
    auto skfSigner = [&] {
        do {
            if (!held.Verifies(SkfSign(held.con))) ++badSkf;
        } while (closing.load());
    };
    auto p11Signer = [&] {
        do {
            if (!LoggedIn(p11) || (Pkcs11Signs(GetParam()) && !held.Verifies(P11Sign(p11, p11Key)))) ++badP11;
        } while (closing.load());
    };
    std::vector<ULONG> results;
    auto closer = [&] {
        DEVHANDLE dev = nullptr;
        HAPPLICATION app = nullptr;
        HCONTAINER con = nullptr;
        results.push_back(SKF(SKF_ConnectDev)(GetParam().device, &dev));
        results.push_back(SKF(SKF_OpenApplication)(dev, kApp, &app));
        results.push_back(SKF(SKF_OpenContainer)(app, kContainer, &con));
        for (int i = 0; i < kRounds; ++i) {
            for (HANDLE h : {HANDLE(con), HANDLE(app), HANDLE(dev)}) results.push_back(SKF(SKF_CloseHandle)(h));
            results.push_back(SKF(SKF_CloseContainer)(con));
            results.push_back(SKF(SKF_CloseApplication)(app));
            results.push_back(SKF(SKF_DisConnectDev)(dev));
        }
        closing = false;
    };
    std::vector<std::thread> threads;
    threads.emplace_back(skfSigner);
    threads.emplace_back(skfSigner);
    threads.emplace_back(p11Signer);
    threads.emplace_back(closer);
    for (std::thread& t : threads) t.join();

    // The closer's three opens, then per round three refusals of SKF_CloseHandle and three closes:
    // the first two rounds close the two opens the program holds (the closer's and the main
    // thread's), the later ones find none left.
    std::vector<ULONG> expected = {SAR_OK, SAR_OK, SAR_OK};
    for (int i = 0; i < kRounds; ++i) {
        const ULONG close = i < 2 ? SAR_OK : kMissCode;
        for (ULONG r : {kMissCode, kMissCode, kMissCode, close, close, close}) expected.push_back(r);
    }
    EXPECT_EQ(expected, results);
    EXPECT_EQ(0, badSkf.load());
    EXPECT_EQ(0, badP11.load());
    EXPECT_TRUE(LoggedIn(p11));
    if (Pkcs11Signs(GetParam())) EXPECT_TRUE(held.Verifies(P11Sign(p11, p11Key)));
    // The program holds none of them now.
    EXPECT_EQ(kMissCode, SKF(SKF_CloseContainer)(held.con));
    held.con = nullptr;
    EXPECT_EQ(kMissCode, SKF(SKF_CloseApplication)(held.opened.app));
    held.opened.app = nullptr;
    EXPECT_EQ(kMissCode, SKF(SKF_DisConnectDev)(held.opened.dev));
    held.opened.dev = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Families, ExtraCloses, ::testing::Values(kMass0, kMass1, kMass2),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

}  // namespace
