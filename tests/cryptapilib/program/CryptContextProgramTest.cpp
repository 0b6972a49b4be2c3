// Crypt contexts as a program that loads libtoken-lib.so meets them: containers opened by path in
// each path form and shared between opens, the user log-in and its cache, and the log lines, on a
// .PFX token and on containers of emulated keys (Mass2 keys: sg3 holds none, sg4 holds "CON1";
// a Mass1 key on sg5_zqw_sk_ukey, which reports its log-in state).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "cryptapilib/program/CryptProgramSupport.h"

using namespace cryptprogram;

namespace {

const char kMass1Node[] = "sg5_zqw_sk_ukey";

// The lines of the run's log that begin with `prefix`.
size_t LinesStartingWith(const std::string& prefix) {
    size_t n = 0;
    for (const auto& l : programtest::LogLines()) n += l.message.rfind(prefix, 0) == 0;
    return n;
}

// A pointer as the log lines show it.
std::string Ptr(const void* p) {
    char b[32];
    std::snprintf(b, sizeof(b), "0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
    return b;
}

// The devices the library connected to, in order.
std::vector<std::string> Connected() {
    std::vector<std::string> names;
    const std::string prefix = "SKF_ConnectDev szName = ";
    for (const auto& l : programtest::LogLines())
        if (l.message.rfind(prefix, 0) == 0)
            names.push_back(l.message.substr(prefix.size(), l.message.find(", phDev") - prefix.size()));
    return names;
}

Bytes ReadCert(void* h, uint32_t number, uint32_t* rc = nullptr) {
    Bytes out;
    const int r =
        Sized([&](unsigned char* b, uint32_t* n) { return int(CRYPT(Crypt_ReadCert)(h, number, b, n)); }, out);
    if (rc) *rc = uint32_t(r);
    return r == 0 ? out : Bytes();
}

TEST(CryptContexts, OpenByEachPathForm) {
    programtest::Unplug(kMass1Node);  // the two Mass2 keys only
    const Token card = MakeMass2Token("sg4");
    ASSERT_FALSE(card.path.empty());
    const Token pfx = MakePfxToken("user.PfX");
    ASSERT_FALSE(pfx.path.empty());

    // A device and its container; the container name alone, found on the second key after the
    // first has none; a .PFX file in any case. Each asks exactly the devices it names.
    struct Opened {
        std::string path;
        const Token& token;
        std::vector<std::string> asked;  // the devices connected for the open, empty: not checked
    };
    const Opened opened[] = {
        {card.path, card, {"/dev/sg4"}},
        {"CON1", card, {}},
        {pfx.path, pfx, {pfx.path}},
    };
    for (const Opened& o : opened) {
        SCOPED_TRACE(o.path);
        const size_t before = Connected().size();
        Context ctx(o.path);
        ASSERT_EQ(0, ctx.rc());
        // A .PFX token shows its certificate once the PIN has opened the file; before, it has none.
        if (&o.token == &pfx) {
            uint32_t rc = 0;
            EXPECT_TRUE(ReadCert(ctx.get(), CRYPT_CERT_SIGNING, &rc).empty());
            EXPECT_EQ(uint32_t(SAR_KEYNOTFOUNTERR), rc);
            ASSERT_EQ(0, CRYPT(Crypt_Login)(ctx.get(), pfx.pin.c_str()));
        }
        EXPECT_EQ(o.token.sign.cert, ReadCert(ctx.get(), CRYPT_CERT_SIGNING));
        const std::vector<std::string> all = Connected();
        const std::vector<std::string> asked(all.begin() + long(before), all.end());
        if (!o.asked.empty()) {
            EXPECT_EQ(o.asked, asked);
        } else {
            // Every present key in the listed order, up to the one that holds the container.
            ASSERT_EQ(2u, asked.size());
            EXPECT_NE(std::string::npos, asked[0].find("sg3"));
            EXPECT_NE(std::string::npos, asked[1].find("sg4"));
        }
    }

    struct Refused {
        std::string path;
        int rc;              // 0: any failure
        std::string device;  // the one device asked, in the path's case; empty: every key
    };
    const Refused refused[] = {
        {"NOSUCH", int(CRYPT_ERR_CONTAINER_NOT_FOUND), ""},
        {"/dev/sg4/OTHER", int(CRYPT_ERR_CONTAINER_NOT_FOUND), "/dev/sg4"},
        {"Slot2", 0, "Slot2"},
        {"sPcie1", 0, "sPcie1"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.path);
        const size_t before = Connected().size();
        void* h = reinterpret_cast<void*>(1);
        const int rc = CRYPT(Crypt_OpenDevice)(&h, r.path.c_str(), "", 0, 0);
        if (r.rc)
            EXPECT_EQ(r.rc, rc);
        else
            EXPECT_NE(0, rc);
        EXPECT_EQ(reinterpret_cast<void*>(1), h);
        const std::vector<std::string> all = Connected();
        const std::vector<std::string> asked(all.begin() + long(before), all.end());
        if (r.device.empty())
            EXPECT_EQ(2u, asked.size());
        else
            EXPECT_EQ(std::vector<std::string>{r.device}, asked);
    }

    // No key at all: nothing to try.
    programtest::Unplug("sg3");
    programtest::Unplug("sg4");
    void* h = nullptr;
    EXPECT_EQ(int(CRYPT_ERR_NO_DEVICE), CRYPT(Crypt_OpenDevice)(&h, "CON1", "", 0, 0));
}

TEST(CryptContexts, EqualOpensShareOneContext) {
    const Token pfx = MakePfxToken("share.pfx");
    ASSERT_FALSE(pfx.path.empty());
    void *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
    ASSERT_EQ(0, CRYPT(Crypt_OpenDevice)(&a, pfx.path.c_str(), nullptr, 2050, 0));
    ASSERT_EQ(0, CRYPT(Crypt_OpenLoginIPGroup)(nullptr, nullptr, nullptr, &b, pfx.path.c_str()));
    EXPECT_EQ(a, b);
    ASSERT_EQ(0, CRYPT(Crypt_OpenDevice)(&c, pfx.path.c_str(), "", 2050, 1));
    EXPECT_NE(a, c);
    // A log-in through one handle counts for the other.
    ASSERT_EQ(0, CRYPT(Crypt_Login)(b, pfx.pin.c_str()));
    const Bytes data = {'s', 'h', 'a', 'r', 'e', 'd'};
    Bytes sig;
    EXPECT_EQ(0, Sized(
                     [&](unsigned char* o, uint32_t* n) {
                         return CRYPT(Crypt_Sign)(a, data.data(), uint32_t(data.size()), CRYPT_ALG_SHA1_RSA,
                                                  CRYPT_KEYSPEC_SIGN, o, n);
                     },
                     sig));

    EXPECT_EQ(0, CRYPT(Crypt_CloseDevice)(a));
    EXPECT_EQ(pfx.sign.cert, ReadCert(b, CRYPT_CERT_SIGNING));
    EXPECT_EQ(0, CRYPT(Crypt_CloseDevice)(b));
    uint32_t rc = 0;
    ReadCert(b, CRYPT_CERT_SIGNING, &rc);
    EXPECT_EQ(uint32_t(CRYPT_ERR_INVALID_HANDLE), rc);
    EXPECT_EQ(CRYPT_ERR_INVALID_HANDLE, CRYPT(Crypt_CloseDevice)(b));
    // The other context is untouched; a new open makes a new context.
    EXPECT_EQ(pfx.sign.cert, ReadCert(c, CRYPT_CERT_SIGNING));
    ASSERT_EQ(0, CRYPT(Crypt_OpenDevice)(&d, pfx.path.c_str(), "", 2050, 0));
    EXPECT_EQ(pfx.sign.cert, ReadCert(d, CRYPT_CERT_SIGNING));
    EXPECT_EQ(0, CRYPT(Crypt_CloseDevice)(c));
    EXPECT_EQ(0, CRYPT(Crypt_CloseDevice)(d));
    EXPECT_EQ(CRYPT_ERR_INVALID_HANDLE, CRYPT(Crypt_Login)(nullptr, "x"));
    EXPECT_EQ(CRYPT_ERR_INVALID_HANDLE, CRYPT(Crypt_Logout)(reinterpret_cast<void*>(0x7FFFFFF0)));
}

// Every export that works through a context answers CRYPT_ERR_INVALID_HANDLE for a handle that
// names none: never opened (null, a value no context had) or closed.
TEST(CryptContexts, AHandleClosedOrNeverOpenedIsAnInvalidHandle) {
    const Token pfx = MakePfxToken("closed.pfx");
    ASSERT_FALSE(pfx.path.empty());
    void* closed = nullptr;
    ASSERT_EQ(0, CRYPT(Crypt_OpenDevice)(&closed, pfx.path.c_str(), nullptr, 2050, 0));
    ASSERT_EQ(0, CRYPT(Crypt_Login)(closed, pfx.pin.c_str()));
    ASSERT_EQ(0, CRYPT(Crypt_CloseDevice)(closed));

    const Bytes data(20, 'd');
    const Bytes key(16, 'k');
    unsigned char out[4096];
    uint32_t outLen = sizeof(out);
    const auto len = [&] {
        outLen = sizeof(out);
        return &outLen;
    };
    struct Use {
        const char* what;
        std::function<int(void*)> call;
    };
    const Use uses[] = {
        {"Crypt_CloseDevice", [&](void* h) { return CRYPT(Crypt_CloseDevice)(h); }},
        {"Crypt_Login", [&](void* h) { return CRYPT(Crypt_Login)(h, pfx.pin.c_str()); }},
        {"Crypt_Logout", [&](void* h) { return CRYPT(Crypt_Logout)(h); }},
        {"Crypt_ReadCert",
         [&](void* h) { return static_cast<int>(CRYPT(Crypt_ReadCert)(h, CRYPT_CERT_SIGNING, out, len())); }},
        {"Crypt_Sign",
         [&](void* h) {
             return CRYPT(Crypt_Sign)(h, data.data(), 20, CRYPT_ALG_SHA1_RSA, CRYPT_KEYSPEC_SIGN, out, len());
         }},
        {"Crypt_SignHash",
         [&](void* h) {
             return CRYPT(Crypt_SignHash)(h, data.data(), 20, CRYPT_ALG_SHA1_RSA, CRYPT_KEYSPEC_SIGN, out, len());
         }},
        {"Crypt_SignData",
         [&](void* h) {
             return CRYPT(Crypt_SignData)(h, data.data(), 20, CRYPT_ALG_SHA1_RSA, nullptr, CRYPT_SIGN_EMBED_CONTENT,
                                          out, len());
         }},
        {"Crypt_Encrypt",
         [&](void* h) {
             return CRYPT(Crypt_Encrypt)(h, CRYPT_ALG_SM4_CBC, key.data(), data.data(), 16, out, len(),
                                         "0123456789abcdef");
         }},
        {"Crypt_Decrypt",
         [&](void* h) {
             return CRYPT(Crypt_Decrypt)(h, CRYPT_ALG_SM4_CBC, key.data(), data.data(), 16, out, len(),
                                         "0123456789abcdef");
         }},
        {"Crypt_ClientHello", [&](void* h) { return CRYPT(Crypt_ClientHello)(h, CRYPT_HELLO_V3, out, len()); }},
    };
    for (void* h : {static_cast<void*>(nullptr), reinterpret_cast<void*>(uintptr_t{0x7EADBEEF}), closed}) {
        for (const Use& use : uses) EXPECT_EQ(CRYPT_ERR_INVALID_HANDLE, use.call(h)) << use.what << " with " << Ptr(h);
    }
}

// A context closed once more than it was opened while another thread signs with it: the extra
// close answers CRYPT_ERR_INVALID_HANDLE and frees nothing the signing thread uses (the
// AddressSanitizer build reports any read of a freed context); the thread's calls answer 0 until
// its own last reference goes, then CRYPT_ERR_INVALID_HANDLE.
TEST(CryptContexts, AnExtraCloseFreesNothingAnotherThreadUses) {
    const Token token = MakeMass2Token("sg4");
    ASSERT_FALSE(token.path.empty());
    const Bytes hash(20, 0x3C);
    for (int round = 0; round < 10; ++round) {
        void* h = nullptr;
        ASSERT_EQ(0, CRYPT(Crypt_OpenDevice)(&h, token.path.c_str(), "", 0, 0));
        ASSERT_EQ(0, CRYPT(Crypt_Login)(h, token.pin.c_str()));
        std::atomic<int> signatures{0}, failure{0};
        std::thread signer([&] {
            for (;;) {
                unsigned char sig[256];
                uint32_t n = sizeof(sig);
                const int rc = CRYPT(Crypt_SignHash)(h, hash.data(), uint32_t(hash.size()), CRYPT_ALG_SHA1_RSA,
                                                     CRYPT_KEYSPEC_SIGN, sig, &n);
                if (rc == CRYPT_ERR_INVALID_HANDLE) return;
                if (rc != 0) {
                    failure = rc;
                    return;
                }
                ++signatures;
            }
        });
        // The thread is at work: a signature is done, the next one under way.
        while (signatures.load() == 0 && failure.load() == 0) std::this_thread::yield();
        EXPECT_EQ(0, CRYPT(Crypt_CloseDevice)(h));
        EXPECT_EQ(CRYPT_ERR_INVALID_HANDLE, CRYPT(Crypt_CloseDevice)(h));
        signer.join();
        EXPECT_EQ(0, failure.load()) << "round " << round;
    }
}

// On each token: the log-in's codes, its cache, and the cache never standing in for a log-in the
// key no longer holds.
class CryptLogin : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        const std::string family = GetParam();
        token = family == "pfx"     ? MakePfxToken("login.pfx")
                : family == "mass1" ? MakeMass1Token(kMass1Node)
                                    : MakeMass2Token("sg4");
        ASSERT_FALSE(token.path.empty());
    }
    // Signs through the context: 0 only while the key holds the user's log-in.
    int Sign(void* h) {
        const Bytes data = {'l', 'o', 'g', 'i', 'n'};
        Bytes sig;
        return Sized(
            [&](unsigned char* o, uint32_t* n) {
                return CRYPT(Crypt_Sign)(h, data.data(), uint32_t(data.size()), CRYPT_ALG_SHA1_RSA, CRYPT_KEYSPEC_SIGN,
                                         o, n);
            },
            sig);
    }
    // The token's application through SKF handles of its own.
    struct App {
        explicit App(const Token& t) {
            const std::string device = t.path.substr(0, t.path.find_last_of('/'));
            EXPECT_EQ(0u, SKF(SKF_ConnectDev)(IsPfx(t) ? t.path.c_str() : device.c_str(), &dev));
            EXPECT_EQ(0u, SKF(SKF_OpenApplication)(dev, IsPfx(t) ? "Default" : "APP1", &app));
        }
        ~App() {
            SKF(SKF_CloseApplication)(app);
            SKF(SKF_DisConnectDev)(dev);
        }
        static bool IsPfx(const Token& t) { return t.path.find(".pfx") != std::string::npos; }
        DEVHANDLE dev = nullptr;
        HAPPLICATION app = nullptr;
    };
    Token token;
};

TEST_P(CryptLogin, CodesAndCache) {
    // One entry line per PIN verification on the key (the token's set-up made its own).
    const std::string verified = "SKF_VerifyPIN, ";
    const size_t setUp = LinesStartingWith(verified);
    Context ctx(token.path);
    ASSERT_EQ(0, ctx.rc());
    EXPECT_EQ(CRYPT_ERR_NULL_ARGUMENT, CRYPT(Crypt_Login)(ctx.get(), nullptr));
    EXPECT_EQ(CRYPT_ERR_EMPTY_PIN, CRYPT(Crypt_Login)(ctx.get(), ""));
    EXPECT_EQ(setUp, LinesStartingWith(verified));
    EXPECT_NE(0, CRYPT(Crypt_Login)(ctx.get(), "wrong-pin"));
    EXPECT_NE(0, Sign(ctx.get()));
    ASSERT_EQ(0, CRYPT(Crypt_Login)(ctx.get(), token.pin.c_str()));
    EXPECT_EQ(0, Sign(ctx.get()));
    ASSERT_EQ(0, CRYPT(Crypt_Logout)(ctx.get()));
    EXPECT_NE(0, Sign(ctx.get()));
    const size_t before = LinesStartingWith(verified);
    ASSERT_EQ(0, CRYPT(Crypt_Login)(ctx.get(), token.pin.c_str()));
    EXPECT_EQ(before + 1, LinesStartingWith(verified));
    EXPECT_EQ(0, Sign(ctx.get()));

    // No line of the run shows the PIN; the log-in's entry line shows the mask.
    for (const auto& l : programtest::LogLines()) EXPECT_EQ(std::string::npos, l.message.find(token.pin)) << l.message;
    EXPECT_LE(1u, LinesStartingWith("Crypt_Login, hProv = "));
    bool masked = false;
    for (const auto& l : programtest::LogLines())
        masked |= l.message.rfind("Crypt_Login, hProv = ", 0) == 0 &&
                  l.message.find(", pPwd = ********") != std::string::npos;
    EXPECT_TRUE(masked);
}

// The key logged out behind the context's back: the same PIN logs in again on the key.
TEST_P(CryptLogin, CachedPinIsNoProofOfALogInTheKeyLost) {
    Context ctx(token.path);
    ASSERT_EQ(0, ctx.rc());
    ASSERT_EQ(0, CRYPT(Crypt_Login)(ctx.get(), token.pin.c_str()));
    {
        App other(token);
        ASSERT_EQ(0u, SKF(SKF_ClearSecureState)(other.app));
    }
    ASSERT_EQ(0, CRYPT(Crypt_Login)(ctx.get(), token.pin.c_str()));
    EXPECT_EQ(0, Sign(ctx.get()));
}

// The PIN changed since it was cached: the old PIN no longer logs in.
TEST_P(CryptLogin, ChangedPinIsVerifiedOnTheKey) {
    if (std::string(GetParam()) == "pfx") GTEST_SKIP() << "a .PFX token's PIN is its file's password";
    Context ctx(token.path);
    ASSERT_EQ(0, ctx.rc());
    ASSERT_EQ(0, CRYPT(Crypt_Login)(ctx.get(), token.pin.c_str()));
    {
        App other(token);
        ULONG tries = 0;
        ASSERT_EQ(0u, SKF(SKF_ChangePIN)(other.app, 1, token.pin.c_str(), "newpin99", &tries));
        SKF(SKF_ClearSecureState)(other.app);
    }
    EXPECT_NE(0, CRYPT(Crypt_Login)(ctx.get(), token.pin.c_str()));
    EXPECT_NE(0, Sign(ctx.get()));
    EXPECT_EQ(0, CRYPT(Crypt_Login)(ctx.get(), "newpin99"));
    EXPECT_EQ(0, Sign(ctx.get()));
}

INSTANTIATE_TEST_SUITE_P(Tokens, CryptLogin, ::testing::Values("pfx", "mass2", "mass1"));

// A key that reports its log-in state: the same PIN again is taken from the cache without a
// verification, while the key still holds the log-in; once the key lost it, the PIN goes to the key.
TEST(CryptLoginCache, SamePinIsVerifiedOnceWhileTheKeyHoldsTheLogIn) {
    const Token token = MakeMass1Token(kMass1Node);
    ASSERT_FALSE(token.path.empty());
    const std::string verified = "SKF_VerifyPIN, ";
    Context ctx(token.path);
    ASSERT_EQ(0, ctx.rc());
    const size_t before = LinesStartingWith(verified);
    ASSERT_EQ(0, CRYPT(Crypt_Login)(ctx.get(), token.pin.c_str()));
    ASSERT_EQ(0, CRYPT(Crypt_Login)(ctx.get(), token.pin.c_str()));
    EXPECT_EQ(before + 1, LinesStartingWith(verified));
    // Logged out behind the context's back: the cached PIN is no proof.
    {
        DEVHANDLE dev = nullptr;
        HAPPLICATION app = nullptr;
        ASSERT_EQ(0u, SKF(SKF_ConnectDev)((std::string("/dev/") + kMass1Node).c_str(), &dev));
        ASSERT_EQ(0u, SKF(SKF_OpenApplication)(dev, "APP1", &app));
        EXPECT_EQ(0u, SKF(SKF_ClearSecureState)(app));
        SKF(SKF_CloseApplication)(app);
        SKF(SKF_DisConnectDev)(dev);
    }
    ASSERT_EQ(0, CRYPT(Crypt_Login)(ctx.get(), token.pin.c_str()));
    EXPECT_EQ(before + 2, LinesStartingWith(verified));
    ASSERT_EQ(0, CRYPT(Crypt_Logout)(ctx.get()));
    ASSERT_EQ(0, CRYPT(Crypt_Login)(ctx.get(), token.pin.c_str()));
    EXPECT_EQ(before + 3, LinesStartingWith(verified));
}

TEST(CryptLogLines, EntryAndExitLinesOfTheContextExports) {
    const Token pfx = MakePfxToken("log.pfx");
    ASSERT_FALSE(pfx.path.empty());
    void* h = nullptr;
    ASSERT_EQ(0, CRYPT(Crypt_OpenDevice)(&h, pfx.path.c_str(), "prov", 7, 0));
    uint32_t n = 0;
    EXPECT_EQ(uint32_t(CRYPT_ERR_CERT_NUMBER), CRYPT(Crypt_ReadCert)(h, 3, nullptr, &n));
    // No certificate before the PIN opened the file: the SKF code, in the exit line as it is.
    EXPECT_EQ(uint32_t(SAR_KEYNOTFOUNTERR), CRYPT(Crypt_ReadCert)(h, 2, nullptr, &n));
    EXPECT_EQ(0, CRYPT(Crypt_CloseDevice)(h));

    std::vector<std::string> crypt;
    for (const auto& l : programtest::LogLines()) {
        if (l.message.rfind("Crypt_", 0) != 0) continue;
        EXPECT_EQ(0u, l.where.rfind("cryptapi.cpp:", 0)) << l.where;
        crypt.push_back(l.message);
    }
    const std::vector<std::string> expected = {
        "Crypt_OpenDevice, phProv = " + Ptr(&h) + ", pszContainer = " + pfx.path +
            ", pszProvider = prov, dwProvType = 7, dwFlags = 0",
        "Crypt_OpenDevice exit, nRet = 0",
        // An unknown certificate number ends without an exit line.
        "Crypt_ReadCert, hProv = " + Ptr(h) + ", dwCertNum = 3, pbCert = 0x0, pcbCert = " + Ptr(&n),
        "Crypt_ReadCert, hProv = " + Ptr(h) + ", dwCertNum = 2, pbCert = 0x0, pcbCert = " + Ptr(&n),
        "Crypt_ReadCert exit, ulRet = 167772187",
        "Crypt_CloseDevice, hProv = " + Ptr(h),
        "Crypt_CloseDevice exit, nRet = 0",
    };
    EXPECT_EQ(expected, crypt);
}

}  // namespace
