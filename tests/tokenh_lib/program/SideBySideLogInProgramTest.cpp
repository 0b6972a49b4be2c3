// A log-in beside other programs' routine calls. A long PKCS#11 session and an SKF signer stay
// logged in to one key and sign again and again, every signature checked with OpenSSL, while short
// programs of every interface come and go one after another: each opens the key, logs in, signs
// and closes (or enters a wrong PIN and closes). After each short program both long ones sign
// again before the next one starts, so whatever a short program's calls did to the key's state
// shows at once.
//
// No answer may be wrong: a signature answered 0 verifies, and a log-in the key no longer holds is
// answered as such (SAR_USER_NOT_LOGGED_IN, CKR_USER_NOT_LOGGED_IN with the session back to
// public), after which a new log-in answers 0 and signs again. No routine call of another program
// ends the log-in on any family: a key's log-in is lost only to the calls the README names (here a
// log-out, SKF_ClearSecureState, and on a Mass0 key the PKCS#11 module's start).
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cryptapi.h"
#include "openssl_helpers.h"
#include "tokenh_lib/program/KeyCases.h"
#include "tokenh_lib/program/SharedKeySupport.h"

using sharedkey::Bytes;
using skfprogram::Family;

namespace {

#define CRYPT(fn) (::skfprogram::Export<decltype(&fn)>(#fn))

constexpr char kEccContainer[] = "C1";
constexpr char kRsaContainer[] = "R1";
constexpr char kWrongPin[] = "00000000";

using Key = keycases::NumberedKey;
using keycases::FamilyName;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

Key RoleKey() {
    const int family = std::atoi(Env("SBS_FAMILY").c_str());
    return Key{static_cast<Family>(family), std::atoi(Env("SBS_NUMBER").c_str())};
}

programtest::Environment KeyEnv(const Key& key, programtest::Environment more = {}) {
    more.push_back(programtest::SetEnv("SBS_FAMILY", std::to_string(static_cast<int>(key.family))));
    more.push_back(programtest::SetEnv("SBS_NUMBER", std::to_string(key.number)));
    return more;
}

std::string StateFile(const std::string& name) { return programtest::StateDirectory() + "/" + name; }

// --- OpenSSL's verdicts ---

using skfprogram::Pkey;

Pkey RsaKey(const Bytes& n, const Bytes& e) {
    return Pkey(osslhelp::NewRsaPublicKey(n.data(), n.size(), e.data(), e.size()));
}

bool VerifyRsa(EVP_PKEY* key, const EVP_MD* md, const Bytes& msg, const Bytes& sig) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = key && EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx, sig.data(), sig.size(), msg.data(), msg.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

// --- SKF ---

// The container's public key: its SM2 signing key, or (rsa) the modulus and exponent of its RSA
// one. SAR_OK or the first failure.
ULONG ExportPublic(HCONTAINER con, ECCPUBLICKEYBLOB* ecc, RSAPUBLICKEYBLOB* rsa) {
    ULONG n = ecc ? sizeof(*ecc) : sizeof(*rsa);
    return SKF(SKF_ExportPublicKey)(con, TRUE, ecc ? reinterpret_cast<BYTE*>(ecc) : reinterpret_cast<BYTE*>(rsa), &n);
}

// One SM2 signature through SKF, checked: SAR_OK with a signature that verifies, the key's answer,
// or SAR_FAIL for a signature answered 0 that does not verify (*bad set).
ULONG SkfSign(HCONTAINER con, const ECCPUBLICKEYBLOB& pub, unsigned round, bool* bad) {
    Bytes digest(32);
    for (size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<unsigned char>(round * 7 + i);
    ECCSIGNATUREBLOB sig{};
    const ULONG rc = SKF(SKF_ECCSignData)(con, digest.data(), static_cast<ULONG>(digest.size()), &sig);
    *bad = rc == SAR_OK && !skfprogram::OsslSm2VerifyDigest(pub, digest, sig);
    return *bad ? SAR_FAIL : rc;
}

// --- PKCS#11 ---

CK_FUNCTION_LIST_PTR P11() { return sharedkey::P11(); }
constexpr CK_SLOT_ID kSlot = sharedkey::kSlot;

CK_RV P11Login(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE h) {
    return f->C_Login(h, CKU_USER, sharedkey::Utf8(skfprogram::kUserPin),
                      static_cast<CK_ULONG>(std::strlen(skfprogram::kUserPin)));
}

CK_STATE SessionState(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE h) {
    CK_SESSION_INFO info{};
    return f->C_GetSessionInfo(h, &info) == CKR_OK ? info.state : 0xFFFF;
}

// The module started, a session open and the user logged in: CKR_OK or the first failure.
CK_RV P11Start(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE* h) {
    CK_RV rv = f->C_Initialize(nullptr);
    if (rv == CKR_OK && !p11wait::WaitForToken(f, kSlot)) rv = CKR_TOKEN_NOT_PRESENT;
    if (rv == CKR_OK) rv = f->C_OpenSession(kSlot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, h);
    if (rv == CKR_OK) rv = P11Login(f, *h);
    return rv;
}

Bytes Attribute(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE a{type, nullptr, 0};
    if (f->C_GetAttributeValue(h, o, &a, 1) != CKR_OK || a.ulValueLen > 4096) return {};
    Bytes v(a.ulValueLen);
    a.pValue = v.data();
    if (f->C_GetAttributeValue(h, o, &a, 1) != CKR_OK) return {};
    v.resize(a.ulValueLen);
    return v;
}

// The RSA key of the given class the session finds first (0: none), with the result of the search.
CK_RV FindRsa(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE h, CK_OBJECT_CLASS cls, CK_OBJECT_HANDLE* key) {
    CK_KEY_TYPE type = CKK_RSA;
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_KEY_TYPE, &type, sizeof(type)}};
    CK_ULONG found = 0;
    *key = 0;
    CK_RV rv = f->C_FindObjectsInit(h, tmpl, 2);
    if (rv == CKR_OK) rv = f->C_FindObjects(h, key, 1, &found);
    f->C_FindObjectsFinal(h);
    if (found == 0) *key = 0;
    return rv;
}

// The RSA public key as the token shows it.
Pkey P11PublicKey(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE h) {
    CK_OBJECT_HANDLE pub = 0;
    if (FindRsa(f, h, CKO_PUBLIC_KEY, &pub) != CKR_OK || pub == 0) return Pkey();
    return RsaKey(Attribute(f, h, pub, CKA_MODULUS), Attribute(f, h, pub, CKA_PUBLIC_EXPONENT));
}

// One RSA signature through PKCS#11: the private key found anew, then signed with. CKR_OK with a
// signature that verifies; a private key not found gives CKR_KEY_HANDLE_INVALID; a signature
// answered CKR_OK that does not verify CKR_GENERAL_ERROR (*bad set).
CK_RV P11Sign(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE h, EVP_PKEY* pub, unsigned round, bool* bad) {
    *bad = false;
    CK_OBJECT_HANDLE key = 0;
    CK_RV rv = FindRsa(f, h, CKO_PRIVATE_KEY, &key);
    if (rv != CKR_OK) return rv;
    if (key == 0) return CKR_KEY_HANDLE_INVALID;
    CK_MECHANISM mech{CKM_SHA256_RSA_PKCS, nullptr, 0};
    Bytes message(40, static_cast<unsigned char>(round)), signature(512);
    CK_ULONG length = static_cast<CK_ULONG>(signature.size());
    rv = f->C_SignInit(h, &mech, key);
    if (rv == CKR_OK)
        rv = f->C_Sign(h, message.data(), static_cast<CK_ULONG>(message.size()), signature.data(), &length);
    if (rv != CKR_OK) return rv;
    signature.resize(length);
    *bad = !VerifyRsa(pub, EVP_sha256(), message, signature);
    return *bad ? CKR_GENERAL_ERROR : CKR_OK;
}

// --- the long programs' record ---

// What a long program met: signatures that verified, log-ins the key lost (each answered as lost
// and recovered by a new log-in), and wrong answers, as lines the test reads.
struct Tally {
    unsigned ok = 0, lost = 0;
    std::vector<std::string> wrong;
    void Wrong(const std::string& what) {
        if (wrong.size() < 20) wrong.push_back(what);
    }
    void Publish(const std::string& mode) const {
        std::ofstream(StateFile("sbs_" + mode + ".count.tmp"))
            << ok + lost + wrong.size() << " " << lost + wrong.size() << "\n";
        std::rename(StateFile("sbs_" + mode + ".count.tmp").c_str(), StateFile("sbs_" + mode + ".count").c_str());
    }
    void Print() const {
        std::printf("ok %u lost %u wrong %zu\n", ok, lost, wrong.size());
        for (const std::string& w : wrong) std::printf("wrong: %s\n", w.c_str());
    }
};

bool Stopped() { return std::ifstream(StateFile("sbs_stop")).good(); }

std::string Hex(unsigned long v) {
    char text[32];
    std::snprintf(text, sizeof(text), "0x%lX", v);
    return text;
}

}  // namespace

namespace skfprogram {
void PrintTo(Family f, std::ostream* os) { *os << FamilyName(f); }
}  // namespace skfprogram

// The owner's preparation: "Default" with the user PIN, an SM2 signing pair (C1) and an RSA pair
// (R1).
TOKEN_PROGRAM_ROLE(sbs_prepare) {
    const Key key = RoleKey();
    std::string failed = skfprogram::PrepareKey(key.family, key.device().c_str(), "Default");
    if (failed.empty()) {
        sharedkey::Opened opened(keycases::KeyCase{"", key.family, "", key.device().c_str()});
        if (opened.rc != SAR_OK) failed = "open " + std::to_string(opened.rc);
        if (failed.empty())
            if (ULONG rc = sharedkey::MakeContainer(opened.app, kEccContainer, "side by side"))
                failed = "ecc " + std::to_string(rc);
        HCONTAINER con = nullptr;
        RSAPUBLICKEYBLOB pub{};
        ULONG rc = SAR_OK;
        if (failed.empty()) rc = SKF(SKF_CreateContainer)(opened.app, kRsaContainer, &con);
        if (failed.empty() && rc == SAR_OK) rc = SKF(SKF_GenRSAKeyPair)(con, 1024, &pub);
        if (con) SKF(SKF_CloseContainer)(con);
        if (failed.empty() && rc != SAR_OK) failed = "rsa " + std::to_string(rc);
    }
    if (!failed.empty()) std::printf("%s\n", failed.c_str());
    return failed.empty() ? 0 : 1;
}

// A long program (MODE p11 or skf): logs in, prints "ready" after its first signature and signs
// until the test stops it, publishing how many answers it has had; then prints its tally.
TOKEN_PROGRAM_ROLE(sbs_long) {
    const Key key = RoleKey();
    const std::string mode = Env("MODE");
    Tally tally;
    bool ready = false;
    auto progress = [&](unsigned round) {
        tally.Publish(mode);
        if (!ready && tally.ok > 0) {
            ready = true;
            std::printf("ready\n");
            std::fflush(stdout);
        }
        if (!ready && round > 20) return false;
        return !Stopped();
    };
    if (mode == "p11") {
        CK_FUNCTION_LIST_PTR f = P11();
        CK_SESSION_HANDLE h = 0;
        if (CK_RV rv = P11Start(f, &h)) {
            std::printf("start %s\n", Hex(rv).c_str());
            return 1;
        }
        Pkey pub = P11PublicKey(f, h);
        if (!pub) {
            std::printf("no public key\n");
            return 1;
        }
        unsigned round = 0;
        do {
            bool bad = false;
            const CK_RV rv = P11Sign(f, h, pub.get(), ++round, &bad);
            if (rv == CKR_OK) {
                ++tally.ok;
            } else if (bad) {
                tally.Wrong("signature answered CKR_OK does not verify");
            } else if (rv == CKR_USER_NOT_LOGGED_IN ||
                       (rv == CKR_KEY_HANDLE_INVALID && SessionState(f, h) == CKS_RW_PUBLIC_SESSION)) {
                // Told so, or the module already knew it: a public session finds no private key.
                // The session is public again, and a new log-in brings the signing back. A key that
                // tells its log-in may hold the other long program's new one already: then the
                // session is the user's again.
                CK_STATE state = SessionState(f, h);
                if (key.family != Family::Mass0 && state == CKS_RW_USER_FUNCTIONS) state = CKS_RW_PUBLIC_SESSION;
                const CK_RV login = P11Login(f, h);
                const CK_RV again = P11Sign(f, h, pub.get(), ++round, &bad);
                if (state != CKS_RW_PUBLIC_SESSION || login != CKR_OK || again != CKR_OK)
                    tally.Wrong("lost log-in: state " + Hex(state) + ", C_Login " + Hex(login) + ", sign " +
                                Hex(again));
                else
                    ++tally.lost;
            } else {
                tally.Wrong("C_Sign " + Hex(rv) + " state " + Hex(SessionState(f, h)));
                (void)P11Login(f, h);
            }
        } while (progress(round));
        f->C_Finalize(nullptr);
    } else {
        sharedkey::Opened opened(keycases::KeyCase{"", key.family, "", key.device().c_str()});
        HCONTAINER con = nullptr;
        ECCPUBLICKEYBLOB pub{};
        ULONG rc = opened.rc;
        if (rc == SAR_OK) rc = SKF(SKF_OpenContainer)(opened.app, kEccContainer, &con);
        if (rc == SAR_OK) rc = ExportPublic(con, &pub, nullptr);
        if (rc != SAR_OK) {
            std::printf("start %s\n", Hex(rc).c_str());
            return 1;
        }
        unsigned round = 0;
        do {
            bool bad = false;
            rc = SkfSign(con, pub, ++round, &bad);
            if (rc == SAR_OK) {
                ++tally.ok;
            } else if (bad) {
                tally.Wrong("signature answered SAR_OK does not verify");
            } else if (rc == SAR_USER_NOT_LOGGED_IN) {
                ULONG tries = 0;
                const ULONG login = SKF(SKF_VerifyPIN)(opened.app, USER_TYPE, skfprogram::kUserPin, &tries);
                const ULONG again = SkfSign(con, pub, ++round, &bad);
                if (login != SAR_OK || again != SAR_OK)
                    tally.Wrong("lost log-in: SKF_VerifyPIN " + Hex(login) + ", sign " + Hex(again));
                else
                    ++tally.lost;
            } else {
                tally.Wrong("SKF_ECCSignData " + Hex(rc));
                ULONG tries = 0;
                (void)SKF(SKF_VerifyPIN)(opened.app, USER_TYPE, skfprogram::kUserPin, &tries);
            }
        } while (progress(round));
        SKF(SKF_CloseContainer)(con);
    }
    tally.Print();
    return 0;
}

// A short program (MODE skf, p11, crypt, wrong_pin or clear): opens the key, logs in, signs once
// with a signature that verifies, and closes; wrong_pin opens, enters a wrong PIN and closes; clear
// opens and ends the log-in on the key (SKF_ClearSecureState). Status 0
// when every answer was right, else what was not on standard output.
TOKEN_PROGRAM_ROLE(sbs_short) {
    const Key key = RoleKey();
    const std::string mode = Env("MODE");
    auto fail = [](const std::string& what, unsigned long rc) {
        std::printf("%s %s\n", what.c_str(), Hex(rc).c_str());
        return 1;
    };
    if (mode == "skf" || mode == "wrong_pin" || mode == "crypt" || mode == "clear") {
        DEVHANDLE dev = nullptr;
        HAPPLICATION app = nullptr;
        HCONTAINER con = nullptr;
        ULONG rc = SKF(SKF_ConnectDev)(key.device().c_str(), &dev);
        if (rc == SAR_OK) rc = SKF(SKF_OpenApplication)(dev, "Default", &app);
        if (rc != SAR_OK) return fail("open", rc);
        ULONG tries = 0;
        int status = 0;
        if (mode == "clear") {
            rc = SKF(SKF_ClearSecureState)(app);
            if (rc != SAR_OK) status = fail("SKF_ClearSecureState", rc);
        } else if (mode == "wrong_pin") {
            rc = SKF(SKF_VerifyPIN)(app, USER_TYPE, kWrongPin, &tries);
            if (rc != SAR_PIN_INCORRECT) status = fail("SKF_VerifyPIN (wrong PIN)", rc);
        } else if (mode == "skf") {
            ECCPUBLICKEYBLOB pub{};
            rc = SKF(SKF_VerifyPIN)(app, USER_TYPE, skfprogram::kUserPin, &tries);
            if (rc == SAR_OK) rc = SKF(SKF_OpenContainer)(app, kEccContainer, &con);
            if (rc == SAR_OK) rc = ExportPublic(con, &pub, nullptr);
            bool bad = false;
            if (rc == SAR_OK) rc = SkfSign(con, pub, 1, &bad);
            if (rc != SAR_OK) status = fail(bad ? "bad signature" : "skf", rc);
        } else {
            // The Crypt context on the RSA container, its signature checked with the container's
            // public key.
            RSAPUBLICKEYBLOB pub{};
            rc = SKF(SKF_OpenContainer)(app, kRsaContainer, &con);
            if (rc == SAR_OK) rc = ExportPublic(con, nullptr, &pub);
            if (rc != SAR_OK) status = fail("export", rc);
            const std::string path = key.device() + "/" + kRsaContainer;
            void* h = nullptr;
            int crc = status ? 0 : CRYPT(Crypt_OpenDevice)(&h, path.c_str(), "", 0, 0);
            if (crc) status = fail("Crypt_OpenDevice", static_cast<unsigned long>(crc));
            if (!status && (crc = CRYPT(Crypt_Login)(h, skfprogram::kUserPin)) != 0)
                status = fail("Crypt_Login", static_cast<unsigned long>(crc));
            const Bytes data(20, 0x42);
            Bytes sig(512);
            uint32_t n = static_cast<uint32_t>(sig.size());
            if (!status && (crc = CRYPT(Crypt_Sign)(h, data.data(), static_cast<uint32_t>(data.size()),
                                                    CRYPT_ALG_SHA1_RSA, CRYPT_KEYSPEC_SIGN, sig.data(), &n)) != 0)
                status = fail("Crypt_Sign", static_cast<unsigned long>(crc));
            sig.resize(n);
            if (!status && !VerifyRsa(skfprogram::RsaFromBlob(pub).get(), EVP_sha1(), data, sig))
                status = fail("bad signature", 0);
            if (h) CRYPT(Crypt_CloseDevice)(h);
        }
        if (con) SKF(SKF_CloseContainer)(con);
        SKF(SKF_CloseApplication)(app);
        SKF(SKF_DisConnectDev)(dev);
        return status;
    }
    if (mode == "p11") {
        CK_FUNCTION_LIST_PTR f = P11();
        CK_SESSION_HANDLE h = 0;
        CK_RV rv = P11Start(f, &h);
        Pkey pub = P11PublicKey(f, h);
        bool bad = false;
        if (rv == CKR_OK) rv = P11Sign(f, h, pub.get(), 1, &bad);
        f->C_Finalize(nullptr);
        return rv == CKR_OK ? 0 : fail(bad ? "bad signature" : "p11", rv);
    }
    return fail("mode", 0);
}

namespace {

class SideBySide : public ::testing::TestWithParam<Family> {};

// The short programs whose calls end every process's log-in on a key of the family, by the card's
// rule: on a Mass0 key the PKCS#11 module's start reads the master file (whether the key holds
// "SAFE_APP", and the token's label), and selecting it ends the log-in of the current directory.
bool EndsLogIns(Family family, const std::string& mode) {
    return mode == "clear" || (family == Family::Mass0 && mode == "p11");
}

// The count of answers a long program has had, and of those that were not a verified signature.
unsigned Answers(const std::string& mode, unsigned* failed = nullptr) {
    unsigned n = 0, f = 0;
    std::ifstream(StateFile("sbs_" + mode + ".count")) >> n >> f;
    if (failed) *failed = f;
    return n;
}

// Until both long programs have answered at least once more than they had at `since`.
bool BothSignedAgain(unsigned sinceP11, unsigned sinceSkf) {
    const auto deadline = std::chrono::steady_clock::now() + programtest::Stretched(60000);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Answers("p11") > sinceP11 + 1 && Answers("skf") > sinceSkf + 1) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

TEST_P(SideBySide, RoutineCallsOfOtherProgramsEndNoLogIn) {
    const Key key{GetParam(), 60 + static_cast<int>(GetParam())};
    programtest::Plug(key.plug());
    const programtest::ProcessResult prepared = programtest::RunRole("sbs_prepare", KeyEnv(key));
    ASSERT_EQ(0, prepared.status) << prepared.output;

    std::unique_ptr<programtest::Process> p11 =
        programtest::StartRole("sbs_long", KeyEnv(key, {programtest::SetEnv("MODE", "p11")}));
    std::unique_ptr<programtest::Process> skf =
        programtest::StartRole("sbs_long", KeyEnv(key, {programtest::SetEnv("MODE", "skf")}));
    std::string line;
    ASSERT_TRUE(p11->ReadLine(line, 60000));
    ASSERT_EQ("ready", line) << p11->Wait().output;
    ASSERT_TRUE(skf->ReadLine(line, 60000));
    ASSERT_EQ("ready", line) << skf->Wait().output;

    for (int round = 0; round < 2; ++round) {
        for (const char* mode : {"crypt", "p11", "skf", "wrong_pin", "clear"}) {
            unsigned p11Failed = 0, skfFailed = 0, p11After = 0, skfAfter = 0;
            Answers("p11", &p11Failed);
            Answers("skf", &skfFailed);
            const programtest::ProcessResult r =
                programtest::RunRole("sbs_short", KeyEnv(key, {programtest::SetEnv("MODE", mode)}));
            EXPECT_EQ(0, r.status) << mode << ": " << r.output;
            // Two answers more each after the short program's end: the first may have been under
            // way while it ran, the second began after it.
            EXPECT_TRUE(BothSignedAgain(Answers("p11"), Answers("skf"))) << "after " << mode;
            Answers("p11", &p11After);
            Answers("skf", &skfAfter);
            if (EndsLogIns(key.family, mode)) continue;
            EXPECT_EQ(p11Failed, p11After) << "the PKCS#11 session after a short " << mode << " program";
            EXPECT_EQ(skfFailed, skfAfter) << "the SKF signer after a short " << mode << " program";
        }
    }
    std::ofstream(StateFile("sbs_stop")) << "stop\n";

    unsigned lostInAll = 0;
    for (auto* long_program : {p11.get(), skf.get()}) {
        const char* name = long_program == p11.get() ? "PKCS#11 session" : "SKF signer";
        const programtest::ProcessResult r = long_program->Wait();
        ASSERT_EQ(0, r.status) << name << ": " << r.output;
        const size_t at = r.output.find("ok ");
        ASSERT_NE(std::string::npos, at) << name << ": " << r.output;
        std::istringstream in(r.output.substr(at));
        std::string ok, lost, wrong;
        unsigned okCount = 0, lostCount = 0, wrongCount = 0;
        ASSERT_TRUE(in >> ok >> okCount >> lost >> lostCount >> wrong >> wrongCount) << r.output;
        EXPECT_EQ(0u, wrongCount) << name << ": " << r.output;
        lostInAll += lostCount;
        EXPECT_GT(okCount, 8u) << name << ": " << r.output;
    }
    // The log-in is the key's, shared by the two: after each log-out (one a round) the first of
    // them to sign again is told it is lost, and its new log-in may serve the other.
    EXPECT_GE(lostInAll, 2u);
}

INSTANTIATE_TEST_SUITE_P(Families, SideBySide, ::testing::Values(Family::Mass0, Family::Mass1, Family::Mass2),
                         [](const ::testing::TestParamInfo<Family>& info) { return FamilyName(info.param); });
